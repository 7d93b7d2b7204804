// Picking a vehicle in the real vehicle list: the user's picks fill in the
// camera ID field and nothing else; the list opens 30 rows at a time.

#include "record.h"
#include "windowfixture.h"
#include "tform1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// "name=text" of the camera ID field's neighbours: every edit box of the
// window but the camera ID field, and the path box.
QStringList otherTexts(const TForm1 &w) {
    QStringList texts;
    for (const QLineEdit *e : w.findChildren<QLineEdit *>())
        if (e != w.Edit1 && !e->objectName().isEmpty())
            texts << e->objectName() + QLatin1Char('=') + e->text();
    texts.sort();
    texts << QStringLiteral("Cameras=") + w.Cameras->currentText();
    return texts;
}

QTestEventList keyEvents(std::initializer_list<Qt::Key> keys) {
    QTestEventList events;
    for (Qt::Key key : keys)
        events.addKeyClick(key);
    return events;
}

QTestEventList typed(const char *text) {
    QTestEventList events;
    events.addKeyClicks(QString::fromLatin1(text));
    return events;
}

} // namespace

class VehiclesTest : public QObject, public WindowFixture {
    Q_OBJECT

    // A camera file with the record of ID 101 at byte 0, slots 1 to 9,
    // remembered in Cameras.txt so that Load is enabled at start-up.
    void makeCameraFile() {
        std::array<std::uint16_t, cams::kSlotCount> values;
        for (std::size_t i = 0; i < cams::kSlotCount; ++i)
            values[i] = std::uint16_t(i + 1);
        QVERIFY(rememberCameraFile(testfiles::cameraFile(304, 0, values)));
    }

    static void pickInOpenList(TForm1 &w, QTestEventList &events) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(w.ComboBox1, Qt::Key_F4);
        QAbstractItemView *view = w.ComboBox1->view();
        QTRY_VERIFY(view->isVisible());
        events.simulate(view);
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_VERIFY(!view->isVisible());
    }

private slots:
    void init() {
        QVERIFY(enter());
    }
    void cleanup() {
        leave();
    }

    void startsOnFirstEntry() {
        TForm1 w(&dialogs_);
        QCOMPARE(w.ComboBox1->count(), 151);
        QCOMPARE(w.ComboBox1->currentIndex(), 0);
        QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("AC 289"));
        QCOMPARE(w.ComboBox2.Items.size(), 151);
        QCOMPARE(w.ComboBox2.ItemIndex, 0);
        QCOMPARE(w.Edit1->text(), QStringLiteral("101"));
        QVERIFY(!w.ComboBox1->isEditable());
        // Catalogue order, not sorted.
        QCOMPARE(w.ComboBox1->itemText(6), QStringLiteral("ASTON MARTIN DB7 AR1"));
        QCOMPARE(w.ComboBox1->itemText(7), QStringLiteral("ASTON MARTIN DB4 ZAGATO"));
        QCOMPARE(w.ComboBox1->itemText(150), QStringLiteral("WIESMANN ROADSTER MF3"));
    }

    // Keys as the user presses them: on the closed list (where a blank
    // opens the list), or typed into the list opened with F4 and picked
    // with Enter.
    void pick_data() {
        QTest::addColumn<QTestEventList>("events");
        QTest::addColumn<bool>("inOpenList");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cameraId");
        QTestEventList alfaDown = typed("ALFA");
        alfaDown.addKeyClick(Qt::Key_Down);
        // clang-format off
        QTest::newRow("Down")
            << keyEvents({Qt::Key_Down}) << false << 1 << "AC 427" << "102";
        QTest::newRow("End: the last")
            << keyEvents({Qt::Key_End}) << false << 150 << "WIESMANN ROADSTER MF3" << "280";
        QTest::newRow("End, Up")
            << keyEvents({Qt::Key_End, Qt::Key_Up}) << false << 149 << "WIESMANN GT" << "273";
        QTest::newRow("End, Home: the first")
            << keyEvents({Qt::Key_End, Qt::Key_Home}) << false << 0 << "AC 289" << "101";
        QTest::newRow("Down, Up: the first")
            << keyEvents({Qt::Key_Down, Qt::Key_Up}) << false << 0 << "AC 289" << "101";
        QTest::newRow("Down three times")
            << keyEvents({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}) << false << 3
            << "ALFA BRERA " << "275";
        QTest::newRow("typing LOTUS")
            << typed("LOTUS") << false << 94 << "LOTUS ELISE" << "70";
        QTest::newRow("typing DEFAULT")
            << typed("DEFAULT") << false << 42 << "DEFAULT BIKE" << "666";
        QTest::newRow("typing ALFA, Down")
            << alfaDown << false << 3 << "ALFA BRERA " << "275";
        QTest::newRow("list: ALFA B")
            << typed("ALFA B") << true << 3 << "ALFA BRERA " << "275";
        QTest::newRow("list: AUDI S")
            << typed("AUDI S") << true << 18 << "AUDI S4 CABRIOLET " << "1001";
        QTest::newRow("list: DEFAULT C")
            << typed("DEFAULT C") << true << 43 << "DEFAULT CAR" << "999";
        QTest::newRow("list: ASTON MARTIN DB9 C")
            << typed("ASTON MARTIN DB9 C") << true << 10 << "ASTON MARTIN DB9 COUPE" << "1";
        QTest::newRow("list: LAMBORGHINI GALLARDO C")
            << typed("LAMBORGHINI GALLARDO C") << true << 84 << "LAMBORGHINI GALLARDO COUPE"
            << "15";
        QTest::newRow("list: End")
            << keyEvents({Qt::Key_End}) << true << 150 << "WIESMANN ROADSTER MF3" << "280";
        // clang-format on
    }
    void pick() {
        QFETCH(QTestEventList, events);
        QFETCH(bool, inOpenList);
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, cameraId);
        TForm1 w(&dialogs_);
        // Typing into the camera ID field runs nothing and leaves the list.
        QTest::keyClick(w.Edit1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w.Edit1, QStringLiteral("1234"));
        QCOMPARE(w.Edit1->text(), QStringLiteral("1234"));
        QCOMPARE(w.ComboBox1->currentIndex(), 0);
        QCOMPARE(w.ComboBox2.ItemIndex, 0);

        QSignalSpy picks(w.ComboBox1, &QComboBox::activated);
        if (inOpenList)
            pickInOpenList(w, events);
        else
            events.simulate(w.ComboBox1);
        QVERIFY(!picks.isEmpty()); // the user's picks
        QCOMPARE(w.ComboBox1->currentIndex(), index);
        QCOMPARE(w.ComboBox1->currentText(), name);
        QCOMPARE(w.ComboBox2.ItemIndex, index);
        QCOMPARE(w.ComboBox2.Text(), cameraId);
        QCOMPARE(w.Edit1->text(), cameraId); // nothing of the typed text left
        QCOMPARE(dialogs_.errors.size(), 0);
        QVERIFY(dialogs_.messages.isEmpty());
    }

    // A pick through the open list, with the mouse's choice of row.
    void pickFromOpenList() {
        TForm1 w(&dialogs_);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ComboBox1->showPopup();
        QAbstractItemView *view = w.ComboBox1->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex row = view->model()->index(43, 0);
        view->scrollTo(row);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("DEFAULT CAR"));
        QCOMPARE(w.Edit1->text(), QStringLiteral("999"));
    }

    void samePickAgainReplacesTypedText() {
        TForm1 w(&dialogs_);
        QTest::keyClick(w.ComboBox1, Qt::Key_Down);
        QCOMPARE(w.Edit1->text(), QStringLiteral("102"));
        w.Edit1->setText(QStringLiteral("55"));
        // Re-picking the entry already selected is a pick too.
        emit w.ComboBox1->activated(1);
        QCOMPARE(w.Edit1->text(), QStringLiteral("102"));
        QCOMPARE(w.ComboBox2.ItemIndex, 1);
    }

    void selectionSetByCodeRunsNothing() {
        TForm1 w(&dialogs_);
        w.ComboBox1->setCurrentIndex(43);
        QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("DEFAULT CAR"));
        QCOMPARE(w.Edit1->text(), QStringLiteral("101"));
        QCOMPARE(w.ComboBox2.ItemIndex, 0);
        QCOMPARE(w.ComboBox2.Text(), QStringLiteral("101"));
        // The next pick goes from where the list stands.
        QTest::keyClick(w.ComboBox1, Qt::Key_Down);
        QCOMPARE(w.Edit1->text(), QStringLiteral("276"));
        QCOMPARE(w.ComboBox2.ItemIndex, 44);
    }

    // After a Load: the grid, the buttons, the path box and the open camera
    // file stay; only the camera ID field changes.
    void pickAfterLoadChangesOnlyTheCameraId() {
        makeCameraFile();
        TForm1 w(&dialogs_);
        QVERIFY(w.Button1->isEnabled());
        w.Button1->click();
        QCOMPARE(dialogs_.errors, QStringList());
        QVERIFY(w.cameraFileOpen());
        QVERIFY(w.locatedRecord().has_value());
        QCOMPARE(w.Edit12->text(), QStringLiteral("1"));
        QCOMPARE(w.Edit34->text(), QStringLiteral("0009"));
        w.Edit14->setText(QStringLiteral("300")); // a new value not yet written
        const QStringList before = otherTexts(w);
        const std::int64_t base = w.locatedRecord()->base;

        QTestEventList ferrariEnzo;
        ferrariEnzo.addKeyClicks(QStringLiteral("FERRARI E"));
        pickInOpenList(w, ferrariEnzo);
        QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("FERRARI ENZO"));
        QCOMPARE(w.Edit1->text(), QStringLiteral("1030"));
        QCOMPARE(otherTexts(w), before);
        QVERIFY(!w.Button1->isEnabled());
        QVERIFY(w.Button2->isEnabled());
        QVERIFY(w.Button3->isEnabled() && w.Button4->isEnabled() && w.Button5->isEnabled());
        QVERIFY(w.cameraFileOpen());
        QCOMPARE(w.locatedRecord()->base, base);
        QCOMPARE(dialogs_.errors.size(), 0);
    }

    void pickBeforeLoadLeavesButtons() {
        TForm1 w(&dialogs_);
        w.Edit4->setText(QStringLiteral("BEEF"));
        const QStringList before = otherTexts(w);
        QTest::keyClick(w.ComboBox1, Qt::Key_End);
        QCOMPARE(w.Edit1->text(), QStringLiteral("280"));
        QCOMPARE(otherTexts(w), before);
        QVERIFY(!w.Button1->isEnabled());
        QVERIFY(!w.Button2->isEnabled());
        QVERIFY(!w.cameraFileOpen());
    }

    void opensThirtyRows() {
        TForm1 w(&dialogs_);
        QCOMPARE(w.ComboBox1->maxVisibleItems(), 30);
        // Without this the style shows the list as a menu and ignores the 30.
        QCOMPARE(w.ComboBox1->style()->styleHint(QStyle::SH_ComboBox_Popup, nullptr, w.ComboBox1),
                 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ComboBox1->showPopup();
        QAbstractItemView *view = w.ComboBox1->view();
        QTRY_VERIFY(view->isVisible());
        const int rowHeight = view->sizeHintForRow(0);
        QCOMPARE(rowHeight, 13);
        const int rows = view->viewport()->height() / rowHeight;
        QVERIFY2(rows == 30, qPrintable(QString::number(rows)));
        QCOMPARE(view->indexAt(QPoint(2, 1)).row(), 0);
        QCOMPARE(view->indexAt(QPoint(2, 29 * rowHeight + 1)).row(), 29);
        w.ComboBox1->hidePopup();
        QCOMPARE(w.Edit1->text(), QStringLiteral("101")); // opening is no pick
    }
};

QTEST_MAIN(VehiclesTest)
#include "tst_vehicles.moc"
