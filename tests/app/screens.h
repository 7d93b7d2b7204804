#pragma once
// The screens a window test runs on. Qt's offscreen platform shows one
// 800 x 800 screen unless a JSON file describes others; a test class picks
// its file in its static initMain(), which QTEST_MAIN runs before the
// application exists. On any other platform the real screens stay.

#include <QByteArray>
#include <QDir>
#include <QtGlobal>

inline void useOffscreenScreens(const char *configFile) {
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return;
    QByteArray path = QByteArray(CAMS_TEST_DATA "/") + configFile;
#ifdef _WIN32
    // The platform's arguments are split at every ':', a drive's too: the
    // file is named from the root of the current drive, which the tests
    // start on (Wine's Z:, as the data's).
    if (path.size() > 2 && path[1] == ':' &&
        QDir::currentPath().startsWith(QString::fromLatin1(path.left(2)), Qt::CaseInsensitive))
        path = path.mid(2);
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path);
}
