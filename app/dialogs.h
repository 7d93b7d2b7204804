#pragma once
// Every file dialog and message box the window opens goes through this
// interface, so tests can script the answers and see what was shown.

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace cams {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The chosen file name, or nullopt when the user cancels. Names of
    // files that do not exist are returned as typed.
    virtual std::optional<QString> openCameraFile() = 0; // Browse
    virtual std::optional<QString> openPreset() = 0;     // Import
    virtual std::optional<QString> savePreset() = 0;     // Export

    // Modal box with the application title, no icon, one OK button,
    // centred over the window and in its font.
    virtual void message(const QString &text) = 0;
    // The standard error box: error icon, application title, OK.
    virtual void error(const QString &text) = 0;
};

// Qt's own widget dialogs (never the desktop's native ones). Each file
// dialog is built the first time it is needed, since most sessions never
// open one, and then kept for the life of the window so it reopens on the
// name and filter chosen last.
class QtDialogs final : public Dialogs {
public:
    QtDialogs(QWidget *window, QString title);
    ~QtDialogs() override;

    std::optional<QString> openCameraFile() override;
    std::optional<QString> openPreset() override;
    std::optional<QString> savePreset() override;
    void message(const QString &text) override;
    void error(const QString &text) override;

private:
    struct Chooser;
    std::optional<QString> run(Chooser &chooser);
    void box(int icon, const QString &text); // icon: a QMessageBox::Icon

    QWidget *window_;
    QString title_;
    std::unique_ptr<Chooser> import_, browse_, export_;
};

} // namespace cams
