// The window on a screen too small for it: two screens, the wide primary
// one to the right and a small one holding the window's designed place.

#include "screens.h"
#include "tform1.h"
#include "windowfixture.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

class ScreensTest : public QObject, public WindowFixture {
    Q_OBJECT

public:
    static void initMain() { useOffscreenScreens("small-screens.json"); }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QSKIP("the small screens are the offscreen platform's; on real screens see tst_realwindow");
        // Where the test needs them: 349,195 on the small screen, which is
        // not the primary one.
        QScreen *small = QGuiApplication::screenAt({349, 195});
        QVERIFY(small);
        QCOMPARE(small->availableGeometry(), QRect(0, 0, 500, 400));
        QVERIFY(small != QGuiApplication::primaryScreen());
    }
    void init() { QVERIFY(enter()); }
    void cleanup() { leave(); }

    void fitsTheScreenItOpensOn() {
        TForm1 w(&dialogs_);
        QCOMPARE(w.pos(), QPoint(0, 0));
        QCOMPARE(w.size(), QSize(500, 400));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.frameGeometry(), QRect(0, 0, 500, 400));
        QCOMPARE(w.screen()->name(), QStringLiteral("2-small"));
    }

    void everyControlReachable() {
        TForm1 w(&dialogs_);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *area = w.findChild<QScrollArea *>();
        QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
        QVERIFY(area->verticalScrollBar()->isVisible());
        for (QPushButton *button : {w.Button1, w.Button2, w.Button4, w.Button5}) {
            area->ensureWidgetVisible(button, 0, 0);
            const QRect shown(button->mapTo(area->viewport(), QPoint()), button->size());
            QVERIFY2(area->viewport()->rect().contains(shown), qPrintable(button->objectName()));
        }
    }
};

QTEST_MAIN(ScreensTest)
#include "tst_screens.moc"
