#pragma once
// Application-wide set-up that is not the window's business.

#include <QString>

class QApplication;
class QIcon;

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
// identity.
void prepareApplication(QApplication &app);

[[nodiscard]] QIcon applicationIcon();

} // namespace cams
