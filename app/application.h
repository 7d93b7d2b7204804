#pragma once
// Application-wide set-up that is not the window's business.

#include <QString>

class QApplication;
class QIcon;
class QWidget;

namespace cams {

// The program file's name without folder, cut at its first full stop, every
// character after the first in lower case: "camedit" -> "Camedit".
[[nodiscard]] QString titleFromProgramName(const QString &programName);
[[nodiscard]] QString applicationTitle();

// Qt's own Russian texts (file dialogs, box buttons) whatever the system
// locale, no settings file of Qt's own, and the desktop identity (the icon
// follows with setIconOnceShown).
void prepareApplication(QApplication &app);

// Sizes, dates and file types in Qt's dialogs read Russian whatever the
// system locale; QLocale::system() (the decimal separator) stays the user's.
void useRussianDisplayLocale();

[[nodiscard]] QIcon applicationIcon();

// Gives every window the icon once `window` has first been painted. On X11
// handing over the six images costs more than building the whole window
// (about 20 ms), and the desktop needs them only after the window shows.
void setIconOnceShown(QWidget &window);

} // namespace cams
