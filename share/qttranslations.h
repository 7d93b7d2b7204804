#pragma once
// Where Qt's own translations are: inside the program on Windows (the
// cams_qttranslations resource), with the system's Qt elsewhere.

#include <QLibraryInfo>
#include <QString>

namespace cams {

inline QString qtTranslationsFolder() {
#ifdef _WIN32
    return QStringLiteral(":/translations");
#else
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
}

} // namespace cams
