#pragma once
// What the window tests share: a temporary folder as the current directory
// (the window keeps Cameras.txt there), scripted dialogs, and files built in
// that folder.

#include "record.h"
#include "scripteddialogs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <memory>

namespace testfiles {

inline QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

[[nodiscard]] inline bool writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// `size` bytes of `filler` holding the record of `id` at `marker` with
// `values` in its slots (slots that would fall outside are left out).
inline QByteArray cameraFile(int size, int marker,
                             const std::array<std::uint16_t, cams::kSlotCount> &values,
                             int id = 101, int baseOffset = cams::kDefaultBaseOffset,
                             char filler = 0) {
    QByteArray bytes(size, filler);
    const char start[] = {char(id & 0xFF), char((id >> 8) & 0xFF), 0x00, 0x00, 0x17};
    bytes.replace(marker, int(sizeof start), start, int(sizeof start));
    for (std::size_t i = 0; i < cams::kSlotCount; ++i) {
        const qint64 at = qint64(marker) + baseOffset + cams::kSlots[i].offset;
        if (at >= 0 && at + 1 < size) {
            bytes[int(at)] = char(values[i] & 0xFF);
            bytes[int(at) + 1] = char(values[i] >> 8);
        }
    }
    return bytes;
}

} // namespace testfiles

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
