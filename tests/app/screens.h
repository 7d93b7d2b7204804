#pragma once
// The screens a window test runs on. Qt's offscreen platform shows one
// 800 x 800 screen unless a JSON file describes others; a test class picks
// its file in its static initMain(), which QTEST_MAIN runs before the
// application exists. On any other platform the real screens stay.

#include <QByteArray>
#include <QtGlobal>

inline void useOffscreenScreens(const char *configFile) {
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM",
                QByteArray("offscreen:configfile=" CAMS_TEST_DATA "/") + configFile);
}
