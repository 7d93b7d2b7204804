// Export and Import through the window's buttons, with scripted dialogs, in
// a temporary folder; files compared byte by byte.

#include "record.h"
#include "processes.h"
#include "windowfixture.h"
#include "tform1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

using testfiles::readAll;
using testfiles::writeAll;

// Taken in slotRows() order, so entry i belongs to slot i and the list compares directly with the
// nine-entry lists of the tests.
QStringList decimalTexts(const TForm1 &w) {
    QStringList texts;
    for (const auto &row : w.slotRows())
        texts << row.newDecimal->text();
    return texts;
}

// Read together with markHex: an entry still at BEEF shows that the handler of that slot did not
// run, or ran and converted nothing.
QStringList hexTexts(const TForm1 &w) {
    QStringList texts;
    for (const auto &row : w.slotRows())
        texts << row.newHex->text();
    return texts;
}

// A list shorter than nine clears the remaining fields, because value(i) gives an empty text past
// the end. Each changed text runs the handler of its slot, which rewrites the hex field or brings
// an error box. Tests therefore call markHex after this, and clear dialogs_ where a text is no
// number.
void setDecimals(TForm1 &w, const QStringList &texts) {
    for (int i = 0; i < int(cams::kSlotCount); ++i)
        w.slotRows()[i].newDecimal->setText(texts.value(i));
}

// A hex text no handler would produce: it stays exactly while no handler
// runs for its slot.
void markHex(TForm1 &w) {
    // The hex fields drive nothing, so this leaves the decimal fields as they are.
    for (const auto &row : w.slotRows())
        row.newHex->setText(QStringLiteral("BEEF"));
}

// The same nine values twice, as field texts and as file bytes. Each line ends in CR LF, the ninth
// too, which makes 27 bytes.
const QStringList kOneToNine{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
const QByteArray kOneToNineFile("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");

} // namespace

// A test queues the answer of the file dialog, clicks the button, and then checks the fields, the
// files in the folder and what dialogs_ recorded. The hex fields serve as the trace of which
// handlers ran.
class PresetsTest : public QObject, public WindowFixture {
    Q_OBJECT

    // A camera file with the record of ID 101 at byte 0 holding `values` in
    // slot order, remembered in Cameras.txt so that Load is enabled.
    void makeCameraFile(const std::array<std::uint16_t, cams::kSlotCount> &values) {
        // On failure this returns only from the helper. The calling test goes on, already marked
        // as failed.
        QVERIFY(rememberCameraFile(testfiles::cameraFile(304, 0, values)));
    }

    // The answer has to be queued before the click, since the click runs the whole export, dialog
    // included, before it returns.
    void exportTo(TForm1 &w, const QString &file) {
        dialogs_.savePresets.push_back(file);
        w.Button5->click();
    }
    // Open and save answers have queues of their own, so a test can mix exports and imports
    // without one taking the other's answer.
    void importFrom(TForm1 &w, const QString &file) {
        dialogs_.openPresets.push_back(file);
        w.Button4->click();
    }

private slots:
    // Runs before each test function and before each data row, so no row sees the files of
    // another. When it fails, the test function is not run.
    void init() {
        QVERIFY(enter());
    }
    // Called after a failed check as well, because QVERIFY and QCOMPARE return only from the test
    // function. That is why no test ends with leave() itself.
    void cleanup() {
        leave();
    }

    // Every row expects nine lines whatever the fields hold, since Import finds the slot of a text
    // by its line number alone.
    void exportWrites_data() {
        QTest::addColumn<QStringList>("texts"); // empty: the fields as at start-up
        QTest::addColumn<QByteArray>("bytes");
        // Nine empty fields still give nine breaks, 18 bytes, not an empty file.
        QTest::newRow("after start-up") << QStringList() << QByteArray("\r\n").repeated(9);
        QTest::newRow("1 to 9") << kOneToNine << kOneToNineFile;
        // The empty fields keep their lines, so 12345 stays on line nine.
        QTest::newRow("five digits and empty fields")
            << QStringList{"65535", "", "0", "", "", "", "", "", "12345"}
            << QByteArray("65535\r\n\r\n0\r\n\r\n\r\n\r\n\r\n\r\n12345\r\n");
        // Whatever a field holds is written as it stands.
        QTest::newRow("texts as they stand")
            << QStringList{"70000", "-1", "  42", "12,5", "12.5", "$1F", "abc", "0010", "42 "}
            << QByteArray("70000\r\n-1\r\n  42\r\n12,5\r\n12.5\r\n$1F\r\nabc\r\n0010\r\n42 \r\n");
        // The file is UTF-8: the three letters take six bytes, followed by their own break and the
        // eight breaks of the empty fields.
        QTest::newRow("Cyrillic") << QStringList{"сто", "", "", "", "", "", "", "", ""}
                                  << QByteArray("\xd1\x81\xd1\x82\xd0\xbe\r\n") +
                                         QByteArray("\r\n").repeated(8);
    }
    // Fills the window, exports once, then compares the bytes, the boxes, the fields and the
    // folder listing.
    void exportWrites() {
        QFETCH(QStringList, texts);
        QFETCH(QByteArray, bytes);
        TForm1 w(&dialogs_);
        // An empty list means that no field is touched, so the first row exports the window
        // exactly as its constructor left it.
        if (!texts.isEmpty())
            setDecimals(w, texts);
        // Has to follow setDecimals, whose handlers would overwrite the marks.
        markHex(w);
        const QStringList decimalsBefore = decimalTexts(w);
        // Texts such as "abc" have already brought boxes while they were set. Without this they
        // would count against Export below.
        dialogs_.clear();

        exportTo(w, path(QStringLiteral("front.cameras")));
        QCOMPARE(dialogs_.dialogsOpened, 1);
        QCOMPARE(readAll(path(QStringLiteral("front.cameras"))), bytes);
        QCOMPARE(dialogs_.errors.size(), 0);
        QVERIFY(dialogs_.messages.isEmpty());
        // Export changes nothing in the window.
        QCOMPARE(decimalTexts(w), decimalsBefore);
        // BEEF in all nine fields shows that Export ran no handler.
        QCOMPARE(hexTexts(w), QStringList(9, QStringLiteral("BEEF")));
        // Hidden files are listed too, so a leftover whose name begins with a dot would be seen.
        QCOMPARE(QDir(dirPath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("front.cameras")}); // no temporary left behind
    }

    // Load turns the numbers of the record into field texts and Export writes those texts, so the
    // values 1 to 9 must arrive as the same 27 bytes as typed ones.
    void exportAfterLoad() {
        makeCameraFile({1, 2, 3, 4, 5, 6, 7, 8, 9});
        TForm1 w(&dialogs_);
        w.Button1->click();
        QCOMPARE(dialogs_.errors, QStringList());
        QCOMPARE(decimalTexts(w), kOneToNine);
        exportTo(w, path(QStringLiteral("loaded.cameras")));
        QCOMPARE(readAll(path(QStringLiteral("loaded.cameras"))), kOneToNineFile);
        QCOMPARE(dialogs_.errors.size(), 0);
        QVERIFY(w.cameraFileOpen()); // Export leaves the camera file alone
    }

    // The old file has 1000 bytes and the new content 27. Writing over the start without cutting
    // the rest would leave 973 old bytes, which the comparison catches.
    void exportReplacesExistingFile() {
        const QString file = path(QStringLiteral("old.cameras"));
        QVERIFY(writeAll(file, QByteArray(1000, 'x')));
        TForm1 w(&dialogs_);
        setDecimals(w, kOneToNine);
        exportTo(w, file);
        QCOMPARE(readAll(file), kOneToNineFile);
        QCOMPARE(dialogs_.errors.size(), 0);
        QVERIFY(dialogs_.messages.isEmpty()); // no question before replacing
    }

    // A first Export fills both the file and the line buffer, then the fields change. If the
    // cancelled one wrote the file or refilled the buffer, sevens would appear in place of 1 to 9.
    void exportCancelled() {
        TForm1 w(&dialogs_);
        setDecimals(w, kOneToNine);
        exportTo(w, path(QStringLiteral("first.cameras")));
        setDecimals(w, QStringList(9, QStringLiteral("7")));
        // A dialog answer without a value stands for Cancel.
        dialogs_.savePresets.push_back(std::nullopt);
        w.Button5->click();
        // The second dialog did open, so it was the cancelled answer that stopped the export and
        // nothing before it.
        QCOMPARE(dialogs_.dialogsOpened, 2);
        QCOMPARE(QDir(dirPath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("first.cameras")});
        // The file of the first Export is not written again under its remembered name.
        QCOMPARE(readAll(path(QStringLiteral("first.cameras"))), kOneToNineFile);
        // The line buffer keeps the lines of the last Export.
        QCOMPARE(w.ListBox1,
                 std::vector<std::string>({"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
        QCOMPARE(dialogs_.errors.size(), 0);
        QVERIFY(dialogs_.messages.isEmpty());
    }

    // Failures that hold for root too: a folder where the file should be,
    // a path through a regular file, a folder that does not exist.
    void exportCannotWrite_data() {
        // Paths relative to the folder of the test. The test sets up all the obstacles for every
        // row, so each row also checks that the other ones stay untouched.
        QTest::addColumn<QString>("target");
        QTest::newRow("a folder in its place") << "taken.cameras";
        QTest::newRow("through a regular file") << "plain.txt/x.cameras";
        QTest::newRow("missing folder") << "nowhere/x.cameras";
    }
    // Expects exactly one error box, unchanged surroundings, and a window that can still export
    // afterwards.
    void exportCannotWrite() {
        QFETCH(QString, target);
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("taken.cameras")));
        // With a file inside, a folder that was removed or replaced would show as lost content.
        QVERIFY(writeAll(path(QStringLiteral("taken.cameras/inside")), "kept"));
        QVERIFY(writeAll(path(QStringLiteral("plain.txt")), "old content\r\n"));
        TForm1 w(&dialogs_);
        setDecimals(w, kOneToNine);
        exportTo(w, path(target));
        QCOMPARE(dialogs_.errors.size(), 1);
        // Only the last part of the path is looked for, for example x.cameras from
        // plain.txt/x.cameras, so the check does not depend on how the box writes the folders.
        QVERIFY2(dialogs_.errors[0].contains(QFileInfo(target).fileName()),
                 qPrintable(dialogs_.errors[0]));
        QVERIFY(dialogs_.messages.isEmpty());
        QVERIFY(QFileInfo(path(QStringLiteral("taken.cameras"))).isDir());
        QCOMPARE(readAll(path(QStringLiteral("taken.cameras/inside"))), QByteArray("kept"));
        QCOMPARE(readAll(path(QStringLiteral("plain.txt"))), QByteArray("old content\r\n"));
        // Export does not create a missing folder on the way to its file.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("nowhere"))));
        // The filter leaves out folders, so taken.cameras is not in the list and only plain.txt
        // may be.
        QCOMPARE(QDir(dirPath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("plain.txt")});
        QCOMPARE(decimalTexts(w), kOneToNine);
        // The window goes on: the next Export works.
        exportTo(w, path(QStringLiteral("good.cameras")));
        QCOMPARE(readAll(path(QStringLiteral("good.cameras"))), kOneToNineFile);
        // Still the one box of the failed attempt: the good export added none.
        QCOMPARE(dialogs_.errors.size(), 1);
    }

    // Export, change some fields, Import: the file's texts come back, and
    // only the slots whose text differs run their handler.
    void roundTrip() {
        // The texts include ones that do not convert, since Export and Import carry texts and not
        // numbers.
        TForm1 w(&dialogs_);
        const QStringList texts{"1", "", "65535", "70000", "-1", "0010", "сто", "12,5", "9"};
        setDecimals(w, texts);
        dialogs_.clear(); // "сто" and "12,5" are no numbers
        const QString file = path(QStringLiteral("set.cameras"));
        exportTo(w, file);
        QCOMPARE(dialogs_.errors.size(), 0);

        // This edit and the next make slots 2 and 8 the only ones whose text differs from the
        // file.
        w.Edit16->setText(QStringLiteral("5")); // CameraZ changed
        w.Edit40->setText(QStringLiteral(""));  // Binocular emptied
        // Placed after the edits, which have just run handlers of their own.
        markHex(w);
        importFrom(w, file);
        QCOMPARE(decimalTexts(w), texts);
        // 65535 and 9 were put back and converted. The other seven texts equalled their fields, so
        // nothing ran for them, and the two that are no numbers brought no box.
        QCOMPARE(hexTexts(w), (QStringList{"BEEF", "BEEF", "FFFF", "BEEF", "BEEF", "BEEF", "BEEF",
                                           "BEEF", "0009"}));
        QCOMPARE(dialogs_.errors.size(), 0);
        // The texts take 28 bytes, with six for the Cyrillic one and none for the empty one, and
        // nine breaks add 18, so the file has 46.
        QCOMPARE(readAll(file).size(), qsizetype(1 + 5 + 5 + 2 + 4 + 6 + 4 + 1 + 18));
    }

    // Fields before each Import: every decimal field "7", every hex field BEEF.
    void import_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("decimals");
        QTest::addColumn<QStringList>("hexes");
        // A part of the text each box must contain: the bad line itself, or the number of the
        // first missing line when the file is too short.
        QTest::addColumn<QStringList>("boxMentions"); // one entry per box, in order
        const QStringList seven(9, QStringLiteral("7"));
        const QStringList beef(9, QStringLiteral("BEEF"));
        const QStringList values{"11", "22", "33", "44", "55", "66", "77", "88", "99"};
        const QStringList valueHexes{"000B", "0016", "0021", "002C", "0037",
                                     "0042", "004D", "0058", "0063"};
        const QByteArray lines[] = {"11", "22", "33", "44", "55", "66", "77", "88", "99"};
        // Puts the break after every line, the last one included. A count below nine gives a file
        // with too few lines.
        const auto joined = [&](const QByteArray &end, int count = 9) {
            QByteArray bytes;
            for (int i = 0; i < count; ++i)
                bytes += lines[i % 9] + end;
            return bytes;
        };
        QTest::newRow("CR LF") << joined("\r\n") << values << valueHexes << QStringList();
        QTest::newRow("LF only") << joined("\n") << values << valueHexes << QStringList();
        QTest::newRow("CR only") << joined("\r") << values << valueHexes << QStringList();
        // Cuts the last CR LF: a ninth line that ends with the file counts like any other.
        QTest::newRow("no final break")
            << joined("\r\n").chopped(2) << values << valueHexes << QStringList();
        // CR LF is one break, but LF followed by CR is two, which puts an empty line between 44
        // and 55. Everything after it moves one slot down, so 88 lands in the last slot and 99 is
        // a tenth line that goes unused.
        QTest::newRow("mixed breaks")
            << QByteArray("11\n22\r33\r\n44\n\r55\r\n66\r\n77\r\n88\r\n99")
            << QStringList{"11", "22", "33", "44", "", "55", "66", "77", "88"}
            << QStringList{"000B", "0016", "0021", "002C", "BEEF", "0037", "0042", "004D", "0058"}
            << QStringList();
        // The surplus lines are no numbers, yet no box comes: they never reach a field.
        QTest::newRow("twelve lines uses nine") << joined("\r\n") + "abc\r\n-\r\nx\r\n"
                                                << values << valueHexes << QStringList();
        // Only the ninth text differs from the 7 in its field, so only the ninth hex field is
        // converted.
        QTest::newRow("same text as the field runs nothing")
            << QByteArray("7\r\n7\r\n7\r\n7\r\n7\r\n7\r\n7\r\n7\r\n8\r\n")
            << seven.mid(0, 8) + QStringList{"8"} << beef.mid(0, 8) + QStringList{"0008"}
            << QStringList();
        // An empty line empties its field. The handler neither converts an empty text nor
        // complains about it, so the mark stays.
        QTest::newRow("empty lines")
            << QByteArray("\r\n\r\n33\r\n\r\n\r\n\r\n\r\n\r\n\r\n")
            << QStringList{"", "", "33", "", "", "", "", "", ""}
            << QStringList{"BEEF", "BEEF", "0021", "BEEF", "BEEF", "BEEF", "BEEF", "BEEF", "BEEF"}
            << QStringList();
        QTest::newRow("five lines") << joined("\r\n", 5) << values.mid(0, 5) + seven.mid(5)
                                    << valueHexes.mid(0, 5) + beef.mid(5) << QStringList{"6"};
        QTest::newRow("one line without break")
            << QByteArray("11") << QStringList{"11"} + seven.mid(1)
            << QStringList{"000B"} + beef.mid(1) << QStringList{"2"};
        QTest::newRow("empty file") << QByteArray() << seven << beef << QStringList{"1"};
        QTest::newRow("zero byte after the fourth line")
            << QByteArray("11\r\n22\r\n33\r\n44") + '\0' + "\r\n55\r\n66\r\n77\r\n88\r\n99\r\n"
            << values.mid(0, 4) + seven.mid(4) << valueHexes.mid(0, 4) + beef.mid(4)
            << QStringList{"5"};
        // The fourth line is cut to "4", which still converts to 0004. The digit after the zero
        // byte is lost with the rest.
        QTest::newRow("zero byte inside the fourth line")
            << QByteArray("11\r\n22\r\n33\r\n4") + '\0' + "4\r\n55\r\n"
            << QStringList{"11", "22", "33", "4"} + seven.mid(4)
            << QStringList{"000B", "0016", "0021", "0004"} + beef.mid(4) << QStringList{"5"};
        // A line that does not convert still lands in its field and brings its box, and the lines
        // after it are applied as usual.
        QTest::newRow("abc at line 2")
            << QByteArray("11\r\nabc\r\n33\r\n44\r\n55\r\n66\r\n77\r\n88\r\n99\r\n")
            << QStringList{"11", "abc", "33", "44", "55", "66", "77", "88", "99"}
            << QStringList{"000B", "BEEF", "0021", "002C", "0037", "0042", "004D", "0058", "0063"}
            << QStringList{"abc"};
        // Lines are not trimmed: the conversion decides.
        QTest::newRow("one box per bad line, in slot order")
            << QByteArray(
                   "  42\r\n42 \r\n-1\r\n12,5\r\n$1F\r\n2147483648\r\n+5\r\n12.5\r\n0x10\r\n")
            << QStringList{"  42", "42 ", "-1", "12,5", "$1F", "2147483648", "+5", "12.5", "0x10"}
            << QStringList{"002A", "BEEF", "FFFFFFFF", "BEEF", "001F",
                           "BEEF", "0005", "BEEF",     "0010"}
            << QStringList{"42 ", "12,5", "2147483648", "12.5"};
        QTest::newRow("bad lines then too few")
            << QByteArray("x\r\n\r\ny\r\n") << QStringList{"x", "", "y"} + seven.mid(3) << beef
            << QStringList{"x", "y", "4"};
    }
    // Starts from known fields, imports the content once and compares both columns of fields, the
    // boxes, the original fields and the file.
    void import() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, decimals);
        QFETCH(QStringList, hexes);
        QFETCH(QStringList, boxMentions);
        const QString file = path(QStringLiteral("in.cameras"));
        QVERIFY(writeAll(file, content));
        TForm1 w(&dialogs_);
        setDecimals(w, QStringList(9, QStringLiteral("7")));
        // Follows setDecimals, which has just written 0007 into each hex field.
        markHex(w);
        // These two are the original decimal and hex fields of the first slot, the ones Load
        // fills.
        const QStringList originals{w.Edit11->text(), w.Edit3->text()};
        dialogs_.clear();

        importFrom(w, file);
        QCOMPARE(dialogs_.dialogsOpened, 1);
        QCOMPARE(decimalTexts(w), decimals);
        QCOMPARE(hexTexts(w), hexes);
        // Compared before the loop: a different count ends the test here, so the index below stays
        // within the list.
        QCOMPARE(dialogs_.errors.size(), boxMentions.size());
        for (qsizetype i = 0; i < boxMentions.size(); ++i)
            QVERIFY2(dialogs_.errors[i].contains(boxMentions[i]), qPrintable(dialogs_.errors[i]));
        QVERIFY(dialogs_.messages.isEmpty());
        QCOMPARE((QStringList{w.Edit11->text(), w.Edit3->text()}), originals);
        QCOMPARE(readAll(file), content); // Import only reads
    }

    // A preset that an interrupted save left half-written (the saver killed
    // part-way through writing a hard-linked file in place): Import gets the
    // earlier content, which the file code put back, and a box says so. Each
    // step starts in a folder of its own: what an earlier step left (a copy
    // for a file since replaced) would change the steps of the next save.
    void importHalfWrittenPreset() {
#ifdef _WIN32
        QSKIP("Not on Windows: the fault library is loaded with LD_PRELOAD");
#else
        // The new content lives in a file because the saver is another process and gets it by
        // path.
        const QString newContent = path(QStringLiteral("new.bin"));
        // 54 bytes against the 27 of the new content, so a file caught in the middle of a save can
        // be told from both.
        const QByteArray old("1000\r\n2000\r\n3000\r\n4000\r\n5000\r\n6000\r\n7000\r\n8000\r\n"
                             "9000\r\n");
        QVERIFY(writeAll(newContent, kOneToNineFile));
        QString file;
        bool mixed = false;
        // The step at which a kill leaves a mix is not known beforehand, so it is searched for
        // from 1 upwards. The limit ends the search if no step does, and the check after the loop
        // reports that.
        for (int step = 1; step < 40 && !mixed; ++step) {
            const QString folder = path(QStringLiteral("step%1").arg(step));
            QVERIFY(QDir().mkdir(folder));
            file = folder + QStringLiteral("/p.cameras");
            QVERIFY(writeAll(file, old));
            // The second name makes this a hard-linked file, which the saver writes in place.
            // Without it there might be no half-written state to find.
            QCOMPARE(::link(QFile::encodeName(file).constData(),
                            QFile::encodeName(folder + QStringLiteral("/q.cameras")).constData()),
                     0);
            QProcess saver;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // With HOME in the folder of the step and no inherited XDG_STATE_HOME, state kept by
            // the XDG rules falls into that folder and not into the account running the test.
            env.insert(QStringLiteral("HOME"), folder);
            env.remove(QStringLiteral("XDG_STATE_HOME"));
            // Only the environment of the child is changed: the kill must end the saver, not this
            // process.
            testfiles::withFaultLibrary(
                env, QStringLiteral(CAMEDIT_FAULT_PRELOAD),
                {QStringLiteral("CAMEDIT_FAULT_KILL_AT_STEP=%1").arg(step)});
            saver.setProcessEnvironment(env);
            saver.start(QStringLiteral(SAVEFILE_HELPER), {QStringLiteral("save"), file, newContent});
            // True for a killed process as well. How it ended is not checked, because being killed
            // is the expected case.
            QVERIFY(saver.waitForFinished(60000));
            const QByteArray left = readAll(file);
            // A kill too early leaves the old bytes and a kill too late the complete new ones.
            // Anything else is the mix wanted here.
            mixed = left != old && left != kOneToNineFile;
        }
        QVERIFY2(mixed, "no step of the save left a mix");

        TForm1 w(&dialogs_);
        dialogs_.clear();
        // The path is still that of the step which left the mix, since the loop ends before
        // assigning another.
        importFrom(w, file);
        QCOMPARE(dialogs_.errors, QStringList());
        // The recovery is told as a message and not as an error, because the import itself
        // succeeds.
        QCOMPARE(dialogs_.messages.size(), 1);
        QVERIFY2(dialogs_.messages[0].startsWith(
                     QStringLiteral("Последняя запись в файл «%1» была прервана; прежнее "
                                    "содержимое восстановлено из копии")
                         .arg(QDir::toNativeSeparators(file))),
                 qPrintable(dialogs_.messages[0]));
        QCOMPARE(decimalTexts(w), (QStringList{"1000", "2000", "3000", "4000", "5000", "6000",
                                               "7000", "8000", "9000"}));
        // The earlier content is back in the file too, not only in the fields.
        QCOMPARE(readAll(file), old);
#endif
    }

    // Three paths that cannot be read as a file; the test creates the folder and the regular file
    // they run into.
    void importCannotRead_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("missing file") << "gone.cameras";
        QTest::newRow("a folder") << "folder.cameras";
        QTest::newRow("through a regular file") << "plain.txt/x.cameras";
    }
    // A failed read must bring one box and leave the fields alone, although it does empty the line
    // buffer.
    void importCannotRead() {
        QFETCH(QString, source);
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("folder.cameras")));
        QVERIFY(writeAll(path(QStringLiteral("plain.txt")), "1\r\n"));
        TForm1 w(&dialogs_);
        setDecimals(w, kOneToNine);
        exportTo(w, path(QStringLiteral("earlier.cameras"))); // fills the line buffer
        // Makes sure there is something to empty, or the last check would prove nothing.
        QCOMPARE(w.ListBox1.size(), std::size_t(9));
        markHex(w);

        importFrom(w, path(source));
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors[0].contains(QFileInfo(source).fileName()),
                 qPrintable(dialogs_.errors[0]));
        QCOMPARE(decimalTexts(w), kOneToNine);
        QCOMPARE(hexTexts(w), QStringList(9, QStringLiteral("BEEF")));
        QVERIFY(w.ListBox1.empty()); // emptied before the file was read
    }

    // The first import fills the fields and the buffer. Then the fields are changed, so a second
    // import taking place after all would show as 1 to 9.
    void importCancelled() {
        const QString file = path(QStringLiteral("set.cameras"));
        QVERIFY(writeAll(file, kOneToNineFile));
        TForm1 w(&dialogs_);
        importFrom(w, file);
        QCOMPARE(decimalTexts(w), kOneToNine);
        setDecimals(w, QStringList(9, QStringLiteral("7")));
        markHex(w);

        dialogs_.openPresets.push_back(std::nullopt);
        w.Button4->click();
        QCOMPARE(dialogs_.dialogsOpened, 2);
        QCOMPARE(decimalTexts(w), QStringList(9, QStringLiteral("7")));
        QCOMPARE(hexTexts(w), QStringList(9, QStringLiteral("BEEF")));
        // Unlike a failed read, a cancelled dialog keeps the buffer: it is emptied only once a
        // file has been chosen.
        QCOMPARE(w.ListBox1.size(), std::size_t(9)); // the last lines stay
        QCOMPARE(dialogs_.errors.size(), 0);
    }

    // Import touches no button and no original field; the next Load that
    // locates a record replaces what was imported.
    void loadReplacesImportedValues() {
        // Values that differ from the preset in every slot, ending with the largest a 16-bit field
        // holds.
        makeCameraFile({100, 200, 300, 400, 500, 600, 700, 800, 65535});
        const QString file = path(QStringLiteral("set.cameras"));
        QVERIFY(writeAll(file, kOneToNineFile));
        TForm1 w(&dialogs_);
        importFrom(w, file);
        QCOMPARE(decimalTexts(w), kOneToNine);
        // Import before any Load leaves the buttons in their start state: Button1 can be clicked,
        // Button2 cannot.
        QVERIFY(w.Button1->isEnabled());
        QVERIFY(!w.Button2->isEnabled());
        QVERIFY(w.Edit11->text().isEmpty() && w.Edit3->text().isEmpty());

        // The values of the record replace the imported ones in the new fields and also fill the
        // original fields.
        w.Button1->click();
        QCOMPARE(dialogs_.errors, QStringList());
        QCOMPARE(decimalTexts(w),
                 (QStringList{"100", "200", "300", "400", "500", "600", "700", "800", "65535"}));
        QCOMPARE(hexTexts(w), (QStringList{"0064", "00C8", "012C", "0190", "01F4", "0258", "02BC",
                                           "0320", "FFFF"}));

        // Import after Load sets the new fields only; the buttons stay.
        importFrom(w, file);
        QCOMPARE(decimalTexts(w), kOneToNine);
        // The original fields still show what the camera file holds, 100 and 0064, while the new
        // fields show the preset.
        QCOMPARE(w.Edit11->text(), QStringLiteral("100"));
        QCOMPARE(w.Edit3->text(), QStringLiteral("0064"));
        QVERIFY(!w.Button1->isEnabled());
        QVERIFY(w.Button2->isEnabled());
        QVERIFY(w.cameraFileOpen());
        QCOMPARE(dialogs_.errors.size(), 0);
    }
};

// Supplies main() with the application object the widgets need. The moc include below is there
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(PresetsTest)
#include "tst_presets.moc"
