// The window as it starts, its focus order, and where the camera file is
// remembered (Cameras.txt in the start-up directory, Browse).

#include "application.h"
#include "placement.h"
#include "screens.h"
#include "windowfixture.h"
#include "tform1.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using testfiles::readAll;
using testfiles::writeAll;

// Collects the texts in box order, so one QCOMPARE covers both the count and the order. An item
// with an empty text still yields an entry, which the "empty first line" row of startup relies on.
QStringList entries(const QComboBox *box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// available() compares the label's text colour with this for equality, so even a nearby shade of
// green fails.
const QColor kGreen(0, 128, 0);

} // namespace

// Each slot builds its own TForm1 with the fixture's scripted dialogs_, then checks the widgets,
// the dialogs recorded and the Cameras.txt left on disk. QObject has to stay the first base class,
// because moc requires that under multiple inheritance.
class WindowTest : public QObject, public WindowFixture {
    Q_OBJECT

    QString camerasTxt() const { return path(QStringLiteral("Cameras.txt")); }
    // Writes 400 zero bytes, enough for tests that need the file to exist but never read a record
    // from it. Returns the full path, ready to be a scripted dialog answer or a line of
    // Cameras.txt, or a null string if writing failed.
    QString makeCameraFile(const QString &name = QStringLiteral("Cameras.bin")) {
        return writeAll(path(name), QByteArray(400, '\0')) ? path(name) : QString();
    }
    // Text and colour must both match. A label with the new text in the old colour is not counted
    // as available.
    bool available(const TForm1 &w) const {
        return w.Label19->text() == QStringLiteral("Cameras.bin доступен") &&
               w.Label19->palette().color(QPalette::WindowText) == kGreen;
    }
    // This is not the negation of available(): a label changed only halfway fails both. The colour
    // is compared with the window's own palette, since the default text colour depends on the
    // style.
    bool notAvailable(const TForm1 &w) const {
        return w.Label19->text() == QStringLiteral("Cameras.bin не доступен") &&
               w.Label19->palette().color(QPalette::WindowText) ==
                   w.palette().color(QPalette::WindowText);
    }

public:
    // A screen with room for the window where it is designed to open.
    static void initMain() { useOffscreenScreens("large-screen.json"); }

private slots:
    // Qt runs this before every test function and every data row. The fresh folder has to be
    // current before a TForm1 is built, because the window takes its start-up directory from it;
    // if this fails, the test body is not run.
    void init() {
        QVERIFY(enter());
    }
    // The windows are locals of the test functions, so they are already destroyed when the folder
    // is left and deleted here.
    void cleanup() {
        leave();
    }

    // The folder is empty at this point, so this is the window as built with no Cameras.txt and
    // before show() has been called.
    void initialState() {
        TForm1 w(&dialogs_);
        QCOMPARE(w.objectName(), QStringLiteral("Form1"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Kardo Cameras.bin editor"));
        // Position and size are the same rectangle, 349, 195, 606 x 525, that fitFrame() starts
        // from below.
        QCOMPARE(w.pos(), QPoint(349, 195));
        QCOMPARE(w.size(), QSize(606, 525));
        QVERIFY(!w.Button1->isEnabled());
        QVERIFY(!w.Button2->isEnabled());
        QVERIFY(w.Button3->isEnabled() && w.Button4->isEnabled() && w.Button5->isEnabled());
        QVERIFY(notAvailable(w));
        QCOMPARE(w.Cameras->count(), 0);
        // -1 is how Qt reports that a combo box has no current item.
        QCOMPARE(w.Cameras->currentIndex(), -1);
        QCOMPARE(w.Edit1->text(), QStringLiteral("101"));
        QCOMPARE(w.Edit2->text(), QStringLiteral("24"));
        QCOMPARE(w.ComboBox1->count(), 151);
        QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("AC 289"));
        QCOMPARE(w.ComboBox2.Text(), QStringLiteral("101"));
        QVERIFY(w.ListBox1.empty());
        QCOMPARE(w.startupDirectory(), dirPath());
        // Visits the four edits of each slot row. The object name is passed as the failure text,
        // as otherwise nothing would tell which of the many fields was wrong.
        for (const auto &row : w.slotRows())
            for (QLineEdit *e : {row.originalDecimal, row.newDecimal, row.originalHex, row.newHex})
                QVERIFY2(e->text().isEmpty() && !e->isReadOnly(), qPrintable(e->objectName()));
        QVERIFY(dialogs_.errors.isEmpty() && dialogs_.messages.isEmpty());
    }

    // Name, text and place of a sample of widgets. A geometry with width -1 marks a label:
    // controls() then compares only the top left corner and ignores the size.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("Button1") << "Button1" << "Загрузить" << QRect(440, 32, 145, 25);
        QTest::newRow("Button2") << "Button2" << "Записать изменения" << QRect(216, 424, 129, 25);
        QTest::newRow("Button3") << "Button3" << "Обзор" << QRect(8, 48, 75, 25);
        QTest::newRow("Button4") << "Button4" << "Импорт" << QRect(432, 456, 75, 25);
        QTest::newRow("Button5") << "Button5" << "Экспорт" << QRect(512, 456, 75, 25);
        QTest::newRow("Edit1") << "Edit1" << "101" << QRect(136, 112, 121, 21);
        QTest::newRow("Edit2") << "Edit2" << "24" << QRect(304, 112, 121, 21);
        QTest::newRow("Cameras") << "Cameras" << "" << QRect(8, 24, 233, 21);
        QTest::newRow("ComboBox1") << "ComboBox1" << "AC 289" << QRect(264, 8, 321, 19);
        QTest::newRow("Edit11") << "Edit11" << "" << QRect(64, 192, 57, 21);
        QTest::newRow("Edit4") << "Edit4" << "" << QRect(136, 216, 57, 21);
        QTest::newRow("Edit26") << "Edit26" << "" << QRect(288, 264, 57, 21);
        QTest::newRow("Edit21") << "Edit21" << "" << QRect(368, 288, 57, 21);
        QTest::newRow("Edit40") << "Edit40" << "" << QRect(440, 360, 57, 21);
        QTest::newRow("Edit34") << "Edit34" << "" << QRect(440, 384, 57, 21);
        QTest::newRow("Label1") << "Label1" << "Индикационный байт" << QRect(136, 96, -1, -1);
        QTest::newRow("Label2") << "Label2" << "Смещение" << QRect(304, 96, -1, -1);
        QTest::newRow("Label3") << "Label3" << "Ось X (влево/вправо)" << QRect(72, 152, -1, -1);
        QTest::newRow("Label5") << "Label5" << "Ось Z (вперед/назад)" << QRect(375, 152, -1, -1);
        QTest::newRow("Label11") << "Label11" << "Новое" << QRect(440, 176, -1, -1);
        QTest::newRow("Label15") << "Label15" << "Взгляд(H)" << QRect(8, 292, -1, -1);
        QTest::newRow("Label17") << "Label17" << "H" << QRect(48, 388, -1, -1);
        QTest::newRow("Label20") << "Label20" << "Наклон руля" << QRect(248, 336, -1, -1);
        QTest::newRow("Label22") << "Label22" << "Бинокль" << QRect(416, 336, -1, -1);
        QTest::newRow("Label19") << "Label19" << "Cameras.bin не доступен" << QRect(8, 8, -1, -1);
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        TForm1 w(&dialogs_);
        // The lookup goes by object name, so each row tests the name as well. A misspelt name
        // gives a null pointer, and the QVERIFY returns before it is used.
        auto *widget = w.findChild<QWidget *>(name);
        QVERIFY(widget);
        QString text;
        // Each widget class exposes its text through a different call. A widget of another class
        // leaves `text` empty and so passes only where the caption is empty too.
        if (auto *b = qobject_cast<QPushButton *>(widget))
            text = b->text();
        else if (auto *e = qobject_cast<QLineEdit *>(widget))
            text = e->text();
        else if (auto *c = qobject_cast<QComboBox *>(widget))
            text = c->currentText();
        else if (auto *l = qobject_cast<QLabel *>(widget))
            text = l->text();
        QCOMPARE(text, caption);
        if (geometry.width() < 0)
            QCOMPARE(widget->pos(), geometry.topLeft()); // labels size to their text
        else
            QCOMPARE(widget->geometry(), geometry);
    }

    void focusOrder() {
        // With an existing file named in Cameras.txt, Button1 starts enabled and can hold the
        // focus. Without this line the order would begin at Edit1, as
        // firstFocusWithoutCameraFile() shows.
        QVERIFY(writeAll(camerasTxt(), makeCameraFile().toUtf8() + "\r\n"));
        TForm1 w(&dialogs_);
        w.show();
        w.activateWindow();
        // focusWidget() is null while no window of the application is active, and the loop below
        // dereferences it.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(QApplication::focusWidget(), w.Button1);

        QStringList order;
        // The name is noted before Tab is pressed, so entry 0 is the starting focus. 46 steps are
        // one more than the 45 expected names: 3 at the start, 36 edits and 6 at the end.
        for (int i = 0; i < 46; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QStringList expected{"Button1", "Edit1", "Edit2"};
        // Section by section, H row before D row: Edit3..8, Edit11..16, then
        // the look and wheel sections, Edit17..40, in number order.
        for (int n = 3; n <= 40; ++n)
            if (n < 9 || n > 10)
                expected << QStringLiteral("Edit%1").arg(n);
        // Button2 is disabled and passed over; the order wraps to Button1.
        expected << "ComboBox1" << "Button3" << "Cameras" << "Button4" << "Button5" << "Button1";
        // Only the first 45 recorded names are compared; the last recorded step lies beyond the
        // wrap to Button1.
        QCOMPARE(order.mid(0, expected.size()), expected);
    }

    // With no Cameras.txt Button1 stays disabled, and a disabled widget cannot take the focus, so
    // it falls to Edit1, the next one in the order above.
    void firstFocusWithoutCameraFile() {
        TForm1 w(&dialogs_);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(QApplication::focusWidget(), w.Edit1);
    }

    // Arriving by Tab must select the whole default "24", so that typing replaces it instead of
    // adding to it.
    void tabSelectsWholeText() {
        TForm1 w(&dialogs_);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(w.Edit1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.Edit2);
        QCOMPARE(w.Edit2->selectedText(), QStringLiteral("24"));
    }

    // dialogsOpened is a running count, so the expected values go 0, 1, 2. No answer is scripted,
    // as only the opening of the dialog matters here.
    void enterClicksOnlyTheFocusedButton() {
        TForm1 w(&dialogs_);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(w.Edit1, Qt::Key_Return); // no default button to click
        // Escape closes a QDialog; here the window has to stay visible and no dialog may open.
        QTest::keyClick(w.Edit1, Qt::Key_Escape);
        QCOMPARE(dialogs_.dialogsOpened, 0);
        QVERIFY(w.isVisible());
        w.Button3->setFocus();
        QTest::keyClick(w.Button3, Qt::Key_Return);
        QCOMPARE(dialogs_.dialogsOpened, 1);
        QTest::keyClick(w.Button3, Qt::Key_Space);
        QCOMPARE(dialogs_.dialogsOpened, 2);
    }

    // frameGeometry() includes any window decoration, so the comparison holds only on a platform
    // that adds none, such as the offscreen one chosen in initMain().
    void opensInPlaceOnALargeScreen() {
        TForm1 w(&dialogs_);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.frameGeometry(), QRect(349, 195, 606, 525));
    }

    // The outer frame against a screen's free area.
    void fitFrame_data() {
        // The rows pin down one rule for each axis: keep the designed place if it fits, otherwise
        // move back just far enough, never start before the area's own corner, and shrink only
        // when the area is smaller than the window.
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("frame");
        const QRect designed(349, 195, 606, 525);
        QTest::newRow("room to spare") << QRect(0, 0, 1920, 1080) << designed;
        QTest::newRow("exactly enough")
            << QRect(349, 195, 606, 525) << designed;
        // The frame would end at 195 + 525 = 720, below 614, so it moves up to 614 - 525 = 89. The
        // width fits and x stays 349.
        QTest::newRow("short laptop, 125 %")
            << QRect(0, 0, 1093, 614) << QRect(349, 89, 606, 525);
        // Both axes move: 800 - 606 = 194 and 600 - 525 = 75.
        QTest::newRow("800 x 600") << QRect(0, 0, 800, 600) << QRect(194, 75, 606, 525);
        QTest::newRow("panel at the bottom")
            << QRect(0, 0, 1024, 708) << QRect(349, 183, 606, 525);
        // The free area starts at x = 400, right of the designed 349, so the frame moves to 400.
        // Vertically 720 is within 900 and y stays 195.
        QTest::newRow("panel at the left")
            << QRect(400, 0, 1200, 900) << QRect(400, 195, 606, 525);
        QTest::newRow("narrower and lower")
            << QRect(0, 0, 533, 400) << QRect(0, 0, 533, 400);
        // The axes are independent: the width shrinks to 500 and x goes to 0, while y and height
        // keep their designed values.
        QTest::newRow("narrower only")
            << QRect(0, 0, 500, 1000) << QRect(0, 195, 500, 525);
        QTest::newRow("screen right of the place")
            << QRect(1920, 0, 1280, 1024) << QRect(1920, 195, 606, 525);
        // The area's lower edge is -1080 + 1080 = 0, so the frame moves up to 0 - 525 = -525.
        QTest::newRow("screen above the place")
            << QRect(0, -1080, 1920, 1080) << QRect(349, -525, 606, 525);
        // A null rectangle means there is nothing to fit into, and the designed frame comes back
        // unchanged.
        QTest::newRow("no screen known") << QRect() << designed;
    }
    void fitFrame() {
        QFETCH(QRect, area);
        QFETCH(QRect, frame);
        QCOMPARE(cams::fitFrame(QRect(349, 195, 606, 525), area), frame);
    }

    void scrollsWhenSmaller() {
        TForm1 w(&dialogs_);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect before = w.Button5->geometry();
        w.resize(300, 200);
        // The scroll bars appear only once the resize has been processed, so this check is retried
        // for a while instead of being made once.
        QTRY_VERIFY(w.findChild<QScrollArea *>()->horizontalScrollBar()->isVisible());
        QVERIFY(w.findChild<QScrollArea *>()->verticalScrollBar()->isVisible());
        // geometry() is relative to the parent widget. Equality shows that the controls keep their
        // designed places and are scrolled, not squeezed together.
        QCOMPARE(w.Button5->geometry(), before);
    }

    void startup_data() {
        QTest::addColumn<QByteArray>("content"); // %1 stands for the camera file
        QTest::addColumn<bool>("cameraFileExists");
        QTest::addColumn<QStringList>("expectedEntries");
        QTest::addColumn<bool>("loadEnabled");
        const QString bin = QStringLiteral("%1");
        QTest::newRow("CR LF") << QByteArray("%1\r\n") << true << QStringList{bin} << true;
        QTest::newRow("LF only") << QByteArray("%1\n") << true << QStringList{bin} << true;
        QTest::newRow("no final break") << QByteArray("%1") << true << QStringList{bin} << true;
        // A path whose file is missing still appears in the box; only Button1 and the label show
        // that it cannot be used.
        QTest::newRow("missing file") << QByteArray("%1\r\n") << false << QStringList{bin} << false;
        QTest::newRow("empty") << QByteArray() << true << QStringList{} << false;
        // The first line alone decides. It is empty here, so loading stays disabled although the
        // second entry names an existing file.
        QTest::newRow("empty first line")
            << QByteArray("\r\n%1\r\n") << true << QStringList{QString(), bin} << false;
        QTest::newRow("three lines")
            << QByteArray("%1\r\n/elsewhere/Cameras.bin\n/third\r\n") << true
            << QStringList{bin, "/elsewhere/Cameras.bin", "/third"} << true;
        // The length is passed explicitly because a plain C string would end at the zero byte, and
        // the part behind it would never reach the file.
        QTest::newRow("zero byte ends the text")
            << QByteArray("%1\r\n\0/hidden\r\n", 15) << true << QStringList{bin} << true;
    }
    void startup() {
        QFETCH(QByteArray, content);
        QFETCH(bool, cameraFileExists);
        QFETCH(QStringList, expectedEntries);
        QFETCH(bool, loadEnabled);
        const QString bin = path(QStringLiteral("Cameras.bin"));
        if (cameraFileExists)
            makeCameraFile();
        // The temporary path is known only at run time, so %1 is filled in here for the file's
        // bytes and below for the expected entries.
        content.replace("%1", bin.toUtf8());
        QVERIFY(writeAll(camerasTxt(), content));
        expectedEntries.replaceInStrings(QStringLiteral("%1"), bin);

        TForm1 w(&dialogs_);
        QCOMPARE(entries(w.Cameras), expectedEntries);
        QCOMPARE(w.Cameras->currentIndex(), expectedEntries.isEmpty() ? -1 : 0);
        QCOMPARE(w.Button1->isEnabled(), loadEnabled);
        QVERIFY(!w.Button2->isEnabled());
        QVERIFY(loadEnabled ? available(w) : notAvailable(w));
        QVERIFY(dialogs_.errors.isEmpty() && dialogs_.messages.isEmpty());
        QCOMPARE(readAll(camerasTxt()), content); // start-up never writes it

        // In "three lines" entry 1 does not exist and Button1 stays enabled; in "empty first line"
        // entry 1 does exist and Button1 stays disabled.
        if (expectedEntries.size() > 1) { // picking another entry runs nothing
            w.Cameras->setCurrentIndex(1);
            QCOMPARE(w.Button1->isEnabled(), loadEnabled);
        }
    }

    // The file is looked for after the window was built, so this also shows that starting up does
    // not create it.
    void startupWithoutCamerasTxt() {
        TForm1 w(&dialogs_);
        QVERIFY(!QFile::exists(camerasTxt()));
        QVERIFY(notAvailable(w));
        QVERIFY(dialogs_.errors.isEmpty() && dialogs_.messages.isEmpty());
    }

    // At start-up the directory is passed over without an error box. Browse, which has to replace
    // it, does report one; see browseWhenCamerasTxtCannotBeWritten().
    void directoryNamedCamerasTxtCountsAsAbsent() {
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("Cameras.txt")));
        TForm1 w(&dialogs_);
        QCOMPARE(w.Cameras->count(), 0);
        QVERIFY(notAvailable(w));
        QVERIFY(dialogs_.errors.isEmpty());
    }

    void browseToExistingFile() {
        const QString bin = makeCameraFile();
        TForm1 w(&dialogs_);
        // Queues the answer the scripted file dialog gives. click() runs the handler before it
        // returns, so the results can be checked straight away.
        dialogs_.cameraFiles.push_back(bin);
        w.Button3->click();
        QCOMPARE(dialogs_.dialogsOpened, 1);
        QVERIFY(available(w));
        QVERIFY(w.Button1->isEnabled());
        QCOMPARE(entries(w.Cameras), QStringList{bin});
        QCOMPARE(readAll(camerasTxt()), bin.toUtf8() + "\r\n");
        QVERIFY(dialogs_.errors.isEmpty() && dialogs_.messages.isEmpty());

        // Again, to another file: Cameras.txt replaced, path box holds one entry.
        const QString other = makeCameraFile(QStringLiteral("Other.bin"));
        dialogs_.cameraFiles.push_back(other);
        w.Button3->click();
        QCOMPARE(entries(w.Cameras), QStringList{other});
        QCOMPARE(readAll(camerasTxt()), other.toUtf8() + "\r\n");
        QVERIFY(w.Button1->isEnabled());
    }

    void browseToMissingPath_data() {
        QTest::addColumn<bool>("earlierSuccess");
        QTest::addColumn<bool>("directory");
        QTest::newRow("first run") << false << false;
        QTest::newRow("after a success") << true << false;
        QTest::newRow("a directory") << true << true;
    }
    void browseToMissingPath() {
        QFETCH(bool, earlierSuccess);
        QFETCH(bool, directory);
        const QString bin = makeCameraFile();
        TForm1 w(&dialogs_);
        if (earlierSuccess) {
            dialogs_.cameraFiles.push_back(bin);
            w.Button3->click();
        }
        // Taken before the second Browse, so the last check holds whether or not an earlier
        // success has written Cameras.txt.
        const QByteArray remembered = readAll(camerasTxt());
        // The folder "gone" is never created, so this path cannot exist.
        QString missing = path(QStringLiteral("gone/Cameras.bin"));
        if (directory) {
            missing = path(QStringLiteral("folder"));
            QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("folder")));
        }
        dialogs_.cameraFiles.push_back(missing);
        w.Button3->click();
        // A path that is not found is a plain message and not an error, hence the separate list
        // and the empty `errors` below.
        QCOMPARE(dialogs_.messages, QStringList{QStringLiteral("Не удалось найти Cameras.bin")});
        QVERIFY(dialogs_.errors.isEmpty());
        QVERIFY(!w.Button1->isEnabled());
        QCOMPARE(entries(w.Cameras), QStringList{missing});
        // The label keeps the state from before this Browse, although Button1 is disabled and the
        // box already shows the missing path.
        QVERIFY(earlierSuccess ? available(w) : notAvailable(w));
        QCOMPARE(readAll(camerasTxt()), remembered);
    }

    void browseCancelled() {
        const QString bin = makeCameraFile();
        QVERIFY(writeAll(camerasTxt(), bin.toUtf8() + "\r\n"));
        TForm1 w(&dialogs_);
        // std::nullopt scripts a dialog closed without a choice; the box, the label, Button1 and
        // Cameras.txt must all stay as they were.
        dialogs_.cameraFiles.push_back(std::nullopt);
        w.Button3->click();
        QCOMPARE(dialogs_.dialogsOpened, 1);
        QCOMPARE(entries(w.Cameras), QStringList{bin});
        QVERIFY(available(w) && w.Button1->isEnabled());
        QCOMPARE(readAll(camerasTxt()), bin.toUtf8() + "\r\n");
        QVERIFY(dialogs_.errors.isEmpty() && dialogs_.messages.isEmpty());
    }

    void browseWhenCamerasTxtCannotBeWritten() {
        // A directory where Cameras.txt should be: replacing it fails, for root too.
        const QString bin = makeCameraFile();
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("Cameras.txt")));
        TForm1 w(&dialogs_);
        dialogs_.cameraFiles.push_back(bin);
        w.Button3->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors[0].contains(QStringLiteral("Cameras.txt")),
                 qPrintable(dialogs_.errors[0]));
        // The label and the path box already show the chosen file although remembering it failed.
        QVERIFY(available(w));
        QVERIFY(!w.Button1->isEnabled()); // kept its state from before Browse
        QCOMPARE(entries(w.Cameras), QStringList{bin});
        QVERIFY(QFileInfo(camerasTxt()).isDir());
    }

    // The window is built before the current directory changes. A Cameras.txt path resolved at
    // Browse time would end up in `elsewhere`, which the last check rules out.
    void camerasTxtStaysInStartupDirectory() {
        const QString bin = makeCameraFile();
        TForm1 w(&dialogs_);
        QTemporaryDir elsewhere;
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        dialogs_.cameraFiles.push_back(bin);
        w.Button3->click();
        QCOMPARE(readAll(camerasTxt()), bin.toUtf8() + "\r\n");
        QVERIFY(!QFile::exists(QDir(elsewhere.path()).filePath(QStringLiteral("Cameras.txt"))));
    }

    void failureInHandlerShowsOneBox() {
        // Letters in the base offset: Load stops before touching anything.
        const QString bin = makeCameraFile();
        QVERIFY(writeAll(camerasTxt(), bin.toUtf8() + "\r\n"));
        TForm1 w(&dialogs_);
        w.Edit2->setText(QStringLiteral("abc"));
        w.Button1->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        // Button1 stays enabled so the load can be tried again once the offset is corrected.
        QVERIFY(w.Button1->isEnabled());
        QVERIFY(!w.Button2->isEnabled());
        QVERIFY(!w.cameraFileOpen());
    }

    // The rule is to drop the folder, cut at the first full stop, keep the first character and
    // lower the rest. "CAM2.bin" becomes "CAM2" and then "Cam2".
    void title_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("title");
        QTest::newRow("first character kept") << "camedit" << "camedit";
        QTest::newRow("folder and case") << "/usr/bin/CamEdit" << "Camedit";
        QTest::newRow("cut at first full stop") << "Kardo.Cams.exe" << "Kardo";
        QTest::newRow("digits kept") << "CAM2.bin" << "Cam2";
    }
    void title() {
        QFETCH(QString, program);
        QFETCH(QString, title);
        QCOMPARE(cams::titleFromProgramName(program), title);
    }
};

// Creates a QApplication, which widgets need, and calls initMain() before it, while the choice of
// platform and screens can still take effect.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
