#pragma once
// What the window tests share: a temporary folder as the current directory
// (the window keeps Cameras.txt there), scripted dialogs, and files built in
// that folder.

#include "camerafiles.h"
#include "scripteddialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>


// Mixed into each window test class: call enter() from init() and leave()
// from cleanup().
class WindowFixture {
public:
    [[nodiscard]] bool enter() {
        home_ = QDir::currentPath();
        dir_ = std::make_unique<QTemporaryDir>();
        dialogs_ = ScriptedDialogs();
        return dir_->isValid() && QDir::setCurrent(dir_->path());
    }
    void leave() {
        QDir::setCurrent(home_);
        dir_.reset();
    }

    [[nodiscard]] QString dirPath() const { return dir_->path(); }
    [[nodiscard]] QString path(const QString &name) const { return QDir(dirPath()).filePath(name); }

    // Cameras.bin with `bytes`, named in Cameras.txt so Load starts enabled.
    [[nodiscard]] bool rememberCameraFile(const QByteArray &bytes) {
        const QString bin = path(QStringLiteral("Cameras.bin"));
        return testfiles::writeAll(bin, bytes) &&
               testfiles::writeAll(path(QStringLiteral("Cameras.txt")),
                                   QFile::encodeName(bin) + "\r\n");
    }

protected:
    ScriptedDialogs dialogs_;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString home_;
};
