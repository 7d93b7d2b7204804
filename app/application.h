#pragma once
// Application-wide set-up that is not the window's business.

#include <QString>
#include <QStringList>

#include <functional>

class QApplication;
class QIcon;
class QObject;
class QWidget;

namespace cams {

// The program file's name without folder, cut at its first full stop, every
// character after the first in lower case: "camedit" -> "Camedit".
[[nodiscard]] QString titleFromProgramName(const QString &programName);
[[nodiscard]] QString applicationTitle();

// The desktop entry's and the AppStream component's name.
inline constexpr char kDesktopId[] = "local.camedit.camedit";

// Makes Tahoma, the font the window is designed for, available when the
// system lacks it and fonts-wine is installed; otherwise nothing changes.
void loadDesignFont();

// Qt's own Russian texts (file dialogs, box buttons) whatever the system
// locale, no settings file of Qt's own, the design font and the desktop
// identity (the icon follows with setIconOnceShown).
void prepareApplication(QApplication &app);

// Sizes, dates and file types in Qt's dialogs read Russian whatever the
// system locale; QLocale::system() (the decimal separator) stays the user's.
void useRussianDisplayLocale();

// On Windows, calls `changed` on every change of the user's regional
// settings while `owner` lives: Qt there hands QEvent::LocaleChange to no
// widget, so the application's own is watched (prepareApplication makes one
// of the system's WM_SETTINGCHANGE). Elsewhere nothing: each widget gets the
// event itself (changeEvent).
void onLocaleChange(QObject &owner, std::function<void()> changed);

[[nodiscard]] QIcon applicationIcon();

// The command line `camedit [--config-folder] [FILE]`.
struct StartArguments {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString file;              // FILE as given; empty: none
    bool configFolder = false; // --config-folder: Cameras.txt in the user's configuration
    QString error;             // UsageError: what is wrong, in Russian
    QStringList unknownOptions;
};

// Reads the arguments (the first is the program). Options are words that
// start with "-" (one dash or two) before "--".
[[nodiscard]] StartArguments parseStartArguments(const QStringList &arguments);

// Whether `name` (without dashes) is one of the options QApplication
// itself takes (-platform, -style, ...): a command line that holds one is
// read again once the application has taken its own.
[[nodiscard]] bool isQtOption(const QString &name);

// --help and --version texts, in Russian, each ending in a line break.
[[nodiscard]] QString startHelp(const QString &program);
[[nodiscard]] QString versionText(const QString &program);

// Gives every window the icon once `window` has first been painted. On X11
// handing over the six images costs more than building the whole window
// (about 20 ms), and the desktop needs them only after the window shows.
void setIconOnceShown(QWidget &window);

} // namespace cams
