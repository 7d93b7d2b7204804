// Load and Write through the window, on camera files built in temporary
// folders and compared byte by byte before and after.

#include "camerafile_testing.h"
#include "syscalls.h"
#include "tform1.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <memory>
#include <utility>

namespace {

using testfiles::readAll;
using testfiles::writeAll;

// A camera file of `size` filler bytes with the record of `id` at `marker`
// and slot i holding the value (i + 1) * 0x0101 + 9 (all distinct).
QByteArray cameraFile(int size, int marker, int id = 101, int baseOffset = 24) {
    // Worked out here and again in loadFillsGrid, so the two formulas must change together. Slot 0
    // holds 0x010A (266), slot 8 holds 0x0912 (2322). In the file the low byte comes first: 266
    // lies there as 0A 01.
    std::array<std::uint16_t, 9> values;
    for (int i = 0; i < 9; ++i)
        values[i] = std::uint16_t((i + 1) * 0x0101 + 9);
    // The slots are placed from the base, which is marker + baseOffset: with the marker at 1000
    // and the default 24 it is 1024, the number most checks below count from.
    return testfiles::cameraFile(size, marker, values, id, baseOffset, char(0x5A));
}

// Another open file description of `path`, for reading, as another program
// has it: its descriptor, or -1. On Windows through the file layer, whose
// flock is the byte-range lock the editor takes there.
int openOther(const QString &path) {
#ifdef _WIN32
    return cams::sys::open(path.toStdString(), O_RDONLY);
#else
    // O_CLOEXEC keeps the descriptor out of processes started later. A child that inherited it
    // would share the open file description, and a lock taken on it would outlive closeOther.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
#endif
}
// Returns 0 when the lock is granted. With LOCK_NB a conflict returns at once with an error
// instead of waiting, which matters here because the window and the test run in one thread.
int flockOther(int fd, int operation) {
#ifdef _WIN32
    return cams::sys::systemCalls().flock(fd, operation);
#else
    return ::flock(fd, operation);
#endif
}
// Closing also gives up the lock, since no other descriptor refers to this open file description.
// No test unlocks explicitly.
void closeOther(int fd) {
#ifdef _WIN32
    cams::sys::close(fd);
#else
    ::close(fd);
#endif
}

// Another program's save by rename over `to`, and its delete of `path`. On
// Windows through the file layer: a rename over a file held open replaces it
// only with POSIX semantics, and a deleted name goes at once only with them
// (as DeleteFileW on NTFS does since Windows 10), which Wine's has not.
bool renameOver(const QString &from, const QString &to) {
#ifdef _WIN32
    return cams::sys::systemCalls().renameat(AT_FDCWD, from.toStdString().c_str(), AT_FDCWD,
                                             to.toStdString().c_str()) == 0;
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}
bool removeName(const QString &path) {
#ifdef _WIN32
    return cams::sys::systemCalls().unlinkat(AT_FDCWD, path.toStdString().c_str(), 0) == 0;
#else
    return QFile::remove(path);
#endif
}

// True when another open file description can take the exclusive lock now,
// i.e. the editor does not hold the file.
bool lockable(const QString &path) {
    // A file that can't be opened counts as not lockable, so !lockable() means "held" only where
    // the file is known to exist.
    const int fd = openOther(path);
    if (fd < 0)
        return false;
    // flock conflicts between open file descriptions, not between processes, so this probe sees a
    // lock held by a window of this same process. If the lock is free, the probe itself holds it
    // until the close below.
    const bool ok = flockOther(fd, LOCK_EX | LOCK_NB) == 0;
    closeOther(fd);
    return ok;
}

// A Write that stops dead after `g_writesLeft` two-byte writes, as a killed
// process would: nothing after that point runs.
struct Stopped {};
// Set by the test before it installs stoppingPwrite, and counted down by one per call. With 4,
// calls one to four go through and the fifth finds 0 and throws.
int g_writesLeft = 0;
ssize_t stoppingPwrite(int fd, const void *buf, size_t count, cams::sys::Off offset) {
    if (g_writesLeft-- == 0)
        throw Stopped{};
    // Goes through the system call table directly and not through the replaceable function, which
    // at this moment is stoppingPwrite itself.
    return cams::sys::systemCalls().pwrite(cams::sys::Target::CameraFile, fd, buf, count, offset);
}

} // namespace

// Each test drives a real TForm1 through its widgets. Button1 is Load, Button2 is Write and
// Button3 is Browse. The fixture's dialogs_ stands in for the message boxes and file choosers: it
// records the texts in errors and messages, so a test counts boxes instead of having to close
// them. QObject has to stay the first base, as moc requires.
class LoadWriteTest : public QObject, public WindowFixture {
    Q_OBJECT

    QString bin_;

    // The file has to be remembered before the window is built, because the constructor is where a
    // window picks up the remembered path. The content ends up at bin_. Gives null when the file
    // could not be set up.
    std::unique_ptr<TForm1> windowFor(const QByteArray &content) {
        if (!rememberCameraFile(content))
            return nullptr;
        return std::make_unique<TForm1>(&dialogs_);
    }
    // The texts of all rows, four per row in a fixed order, so that two snapshots can be compared
    // in one step and a difference shows its index.
    static QStringList grid(const TForm1 &w) {
        QStringList texts;
        for (const auto &r : w.slotRows())
            texts << r.originalDecimal->text() << r.newDecimal->text() << r.originalHex->text()
                  << r.newHex->text();
        return texts;
    }

private slots:
    // Qt Test runs init and cleanup around each test function and each of its data rows, so every
    // row starts with its own folder and no file from the row before.
    void init() {
        QVERIFY(enter());
        // The same name rememberCameraFile writes to. The tests read and change the file through
        // bin_ behind the window's back.
        bin_ = QDir(dirPath()).filePath(QStringLiteral("Cameras.bin"));
    }
    // Runs after the test function has returned, so windows held in its local variables are
    // already destroyed and have let go of their files.
    void cleanup() { leave(); }

    void loadFillsGrid() {
        auto w = windowFor(cameraFile(2000, 1000));
        QVERIFY(w->Button1->isEnabled());
        w->Button1->click();
        QVERIFY(dialogs_.errors.isEmpty());
        QVERIFY(!w->Button1->isEnabled());
        QVERIFY(w->Button2->isEnabled());
        QVERIFY(w->cameraFileOpen());
        QVERIFY(!lockable(bin_)); // held between Load and Write
        QVERIFY(w->locatedRecord());
        // The marker at 1000 plus the base offset 24.
        QCOMPARE(w->locatedRecord()->base, qint64(1024));
        for (int i = 0; i < 9; ++i) {
            const int value = (i + 1) * 0x0101 + 9;
            const auto &r = w->slotRows()[i];
            const QString dec = QString::number(value);
            // Four digits, padded with zeros and in upper case: 266 becomes 010A. The fields are
            // compared as text, so the padding and the case count too.
            const QString hex = QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
            QCOMPARE(r.originalDecimal->text(), dec);
            QCOMPARE(r.newDecimal->text(), dec);
            QCOMPARE(r.originalHex->text(), hex);
            QCOMPARE(r.newHex->text(), hex);
        }
        QCOMPARE(w->Edit11->text(), QStringLiteral("266")); // 0A 01 at CameraX
        QCOMPARE(w->Edit3->text(), QStringLiteral("010A"));
    }

    // A false start that overlaps the true marker. At 0 the bytes 65 00 match and the third, 65,
    // does not. A search that went on after the bytes it had already compared would step over the
    // marker at 2. The right base is 2 + 24 = 26.
    void overlappingCandidate() {
        QByteArray bytes = cameraFile(600, 2);
        bytes[0] = 0x65;
        bytes[1] = 0x00; // 65 00 65 00 00 00 17: the record is at 2, not 0
        auto w = windowFor(bytes);
        w->Button1->click();
        QVERIFY(w->locatedRecord());
        QCOMPARE(w->locatedRecord()->base, qint64(26));
        QCOMPARE(w->Edit11->text(), QStringLiteral("266"));
    }

    // How Load ends: buttons, open file, record and grid for each way.
    void loadEndStates_data() {
        // The columns from boxes on are the expected outcome: the number of error boxes, whether
        // Load can be clicked again, whether the file is still open and whether a record was
        // found. Write is expected to be the opposite of loadEnabled in every row.
        QTest::addColumn<QString>("baseOffset");
        QTest::addColumn<QString>("cameraId");
        QTest::addColumn<bool>("deleteFile");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<bool>("loadEnabled");
        QTest::addColumn<bool>("fileOpen");
        QTest::addColumn<bool>("located");
        // A bad base offset is refused before the file is opened, so Load stays enabled for
        // another try. In the rows after these two Load gets further and the buttons swap, even
        // when it fails.
        QTest::newRow("base offset not a number") << "abc"
                                                  << "101" << false << 1 << true << false << false;
        QTest::newRow("base offset empty") << ""
                                           << "101" << false << 1 << true << false << false;
        QTest::newRow("file gone") << "24"
                                   << "101" << true << 1 << false << false << false;
        // A blank after the number makes the ID invalid, while one before it is accepted. The file
        // stays open in both cases, since the ID is judged only after the opening.
        QTest::newRow("ID with a blank after") << "24"
                                               << "101 " << false << 1 << false << true << false;
        QTest::newRow("ID with a blank before") << "24"
                                                << " 101" << false << 0 << false << true << true;
        // A number for which the file has no record is not an error: no box comes, but no record
        // is located either.
        QTest::newRow("ID 70000") << "24"
                                  << "70000" << false << 0 << false << true << false;
        QTest::newRow("ID -5") << "24"
                               << "-5" << false << 0 << false << true << false;
        // The $ prefix marks hex: $65 is 101, the ID the file was built with.
        QTest::newRow("ID as hex") << "24"
                                   << "$65" << false << 0 << false << true << true;
        // The marker is found, but the base would be 1000 + 5000 = 6000 in a file of 2000 bytes.
        // The next row gives 1000 - 1200 = -200. Both must be refused before a slot is read.
        QTest::newRow("slots past the end") << "5000"
                                            << "101" << false << 1 << false << true << false;
        QTest::newRow("slots before the start") << "-1200"
                                                << "101" << false << 1 << false << true << false;
    }
    void loadEndStates() {
        QFETCH(QString, baseOffset);
        QFETCH(QString, cameraId);
        QFETCH(bool, deleteFile);
        QFETCH(int, boxes);
        QFETCH(bool, loadEnabled);
        QFETCH(bool, fileOpen);
        QFETCH(bool, located);
        const QByteArray content = cameraFile(2000, 1000);
        auto w = windowFor(content);
        // Puts something into the grid, so that the comparison below would notice a failed Load
        // that clears the fields or fills them in part.
        w->Edit12->setText(QStringLiteral("7")); // the grid before Load
        const QStringList before = grid(*w);
        w->Edit2->setText(baseOffset);
        w->Edit1->setText(cameraId);
        // Only now, after the window has been built with the file in place: this is a file that
        // vanishes between the start and the Load.
        if (deleteFile)
            QVERIFY(QFile::remove(bin_));
        w->Button1->click();
        QCOMPARE(dialogs_.errors.size(), boxes);
        QCOMPARE(w->Button1->isEnabled(), loadEnabled);
        QCOMPARE(w->Button2->isEnabled(), !loadEnabled);
        QCOMPARE(w->cameraFileOpen(), fileOpen);
        QCOMPARE(w->locatedRecord().has_value(), located);
        // Only rows that find no record keep the old grid. A successful Load replaces it.
        if (!located)
            QCOMPARE(grid(*w), before);
        if (!deleteFile)
            QCOMPARE(readAll(bin_), content); // Load never changes the file
    }

    void loadWhenLockedByAnotherProgram() {
        auto w = windowFor(cameraFile(2000, 1000));
        const int fd = openOther(bin_);
        QVERIFY(fd >= 0);
        // The lock is taken through a second open file description in this process, which
        // conflicts with the editor's just as one of another process would.
        QCOMPARE(flockOther(fd, LOCK_EX | LOCK_NB), 0);
        w->Button1->click();
        // Closed before the checks, since a failing check returns from the function and would
        // leave the descriptor open.
        closeOther(fd);
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors[0].contains(QStringLiteral("другой программ")),
                 qPrintable(dialogs_.errors[0]));
        // The same end state as for a file that is gone: Write is enabled although nothing is
        // open. A click on it then refuses and enables Load again, as writeWithoutLocatedRecord
        // checks.
        QVERIFY(!w->Button1->isEnabled());
        QVERIFY(w->Button2->isEnabled());
        QVERIFY(!w->cameraFileOpen());
    }

    // Held by another process, the box names it as camedit-cli does: by
    // the name it runs under (flock(1) under the name of each kind of
    // holder) and its process ID.
    void loadWhenHeldByAnotherProcess_data() {
        QTest::addColumn<QString>("runAs");
        QTest::addColumn<QString>("named"); // %1: the holder's process ID
        QTest::newRow("another program") << "flock"
                                         << "Его держит программа «flock» (процесс %1).";
        QTest::newRow("another window")
            << "camedit"
            << "Его держит другое окно редактора camedit (процесс %1): нажмите там "
               "«Записать изменения» или закройте окно.";
        QTest::newRow("camedit-cli") << "camedit-cli"
                                     << "С ним работает команда camedit-cli (процесс %1).";
    }
    void loadWhenHeldByAnotherProcess() {
        QFETCH(QString, runAs);
        QFETCH(QString, named);
#ifdef _WIN32
        QSKIP("Not on Windows: flock(1), and the holder of a lock is not told there");
#endif
        const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
        if (flock.isEmpty())
            QSKIP("flock(1) (util-linux) is not installed");
        auto w = windowFor(cameraFile(2000, 1000));
        // A link in the test folder under the wanted name. The process started through it runs
        // under the link's name, which is what the box is expected to tell.
        const QString program = path(runAs);
        QVERIFY(QFile::link(flock, program));
        // flock holds the lock while cat runs, and cat runs until its input closes.
        QProcess holder;
        holder.start(program, {QStringLiteral("-x"), bin_, QStringLiteral("cat")});
        QVERIFY(holder.waitForStarted());
        // Ends the holder however the test returns, including by a failed check. Closing its input
        // ends cat, and with it flock; the kill is for a holder that has not ended after ten
        // seconds. The guard is declared after holder and so runs before the QProcess is
        // destroyed.
        const auto release = qScopeGuard([&holder] {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(10000))
                holder.kill();
        });
        // waitForStarted only tells that the process runs, not that it has the lock yet. Without
        // this wait the Load could win the race and succeed.
        QVERIFY(QTest::qWaitFor([this] { return !lockable(bin_); }, 10000));

        w->Button1->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        const QString expected =
            QStringLiteral("используется другой программой.\n") + named.arg(holder.processId());
        // Compared at the end of the text, so the sentence about the holder must be the last one
        // and carry the process ID of flock, not that of cat.
        QVERIFY2(dialogs_.errors[0].endsWith(expected), qPrintable(dialogs_.errors[0]));
        QVERIFY(dialogs_.errors[0].contains(bin_));
        QVERIFY(!w->Button1->isEnabled());
        QVERIFY(!w->cameraFileOpen());
    }

    // A Write stopped part-way leaves a torn record and its journal; the
    // next start's Load puts the old values back, says so in a box (after
    // its progress box has gone), and goes on to show them.
    void writeStoppedPartWay() {
        const QByteArray content = cameraFile(2000, 1000);
        {
            auto w = windowFor(content);
            w->Button1->click();
            // ABCD differs from each of the old values, 010A to 0912, so every slot that gets
            // written changes the file.
            for (const auto &row : w->slotRows())
                row.newHex->setText(QStringLiteral("ABCD"));
            // Fewer than the nine slots, so the record is left partly new and partly old.
            g_writesLeft = 4;
            cams::testing::setPwriteFunction(stoppingPwrite);
            w->Button2->click(); // the window's guard takes the stop as an error
            // Taken out before the first check: a failing QVERIFY returns at once and would leave
            // the stopping function in place for the tests that follow.
            cams::testing::setPwriteFunction(nullptr);
            QVERIFY(readAll(bin_) != content);
            QVERIFY(QFile::exists(bin_ + QStringLiteral(".camedit-journal")));
        }
        // Drops the box of the stopped Write, so the checks below see only what the second window
        // says.
        dialogs_.clear();
        auto w = std::make_unique<TForm1>(&dialogs_);
        // The box comes once the search's progress box has gone.
        const int delay = std::exchange(TForm1::progressDelayMs, 0);
        bool progressShownWithBox = false;
        // Called while a box is being shown. It looks for a visible progress box among the
        // top-level windows and also for one that is still a child of the window, even if hidden,
        // so it must be destroyed by then and not just closed.
        dialogs_.onBox = [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                progressShownWithBox = progressShownWithBox ||
                                       (qobject_cast<QProgressDialog *>(top) && top->isVisible());
            progressShownWithBox = progressShownWithBox || w->findChild<QProgressDialog *>();
        };
        w->Button1->click();
        TForm1::progressDelayMs = delay;
        dialogs_.onBox = nullptr;
        QVERIFY(!progressShownWithBox);
        QCOMPARE(dialogs_.messages,
                 QStringList{QStringLiteral("Последняя запись в файл «%1» была прервана. Прежние "
                                            "значения восстановлены.")
                                 .arg(QDir::toNativeSeparators(bin_))});
        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        QCOMPARE(readAll(bin_), content);
        QVERIFY(!QFile::exists(bin_ + QStringLiteral(".camedit-journal")));
        // The restored value and not 43981, which is ABCD: the grid was read after the old values
        // were put back.
        QCOMPARE(w->Edit11->text(), QStringLiteral("266"));
        QVERIFY(w->Button2->isEnabled());
        // Loading again finds nothing to put right.
        w->Button1->click();
        QCOMPARE(dialogs_.messages.size(), 1);
    }

    void writeChangesOnlySlotBytes() {
        const QByteArray content = cameraFile(2000, 1000);
        auto w = windowFor(content);
        w->Button1->click();
        // Setting the decimal field updates the hex field beside it, and Write takes its values
        // from the hex fields. 300 is 012C, stored as 2C 01 at base + 194.
        w->Edit12->setText(QStringLiteral("300")); // typed decimal reaches the file via hex
        QCOMPARE(w->Edit4->text(), QStringLiteral("012C"));
        w->Edit34->setText(QStringLiteral("1a2b")); // hand-typed hex, lower case
        w->Button2->click();
        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        QVERIFY(w->Button1->isEnabled());
        QVERIFY(!w->Button2->isEnabled());
        QVERIFY(!w->cameraFileOpen());
        // A finished Write closes the file and gives up the lock, so other programs can use it
        // before the next Load.
        QVERIFY(lockable(bin_));

        // Built from the whole old content with just four bytes changed, so the comparison also
        // catches a stray write anywhere else and a change of length.
        QByteArray expected = content;
        expected[1024 + 194] = char(0x2C);
        expected[1024 + 195] = char(0x01);
        // 1a2b with the low byte first. The letters typed in lower case give the same bytes as
        // upper case would.
        expected[1024 + 278] = char(0x2B);
        expected[1024 + 279] = char(0x1A);
        QCOMPARE(readAll(bin_), expected);
        // The original fields still show what Load read.
        QCOMPARE(w->Edit11->text(), QStringLiteral("266"));
    }

    // Only exactly four hex digits are taken. The last two rows are four characters long, so a
    // check of the length alone would let them through.
    void writeRefusesBadHexText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("two digits") << "7F";
        QTest::newRow("five digits") << "11170";
        QTest::newRow("eight digits") << "FFFFFFFF";
        QTest::newRow("empty") << "";
        QTest::newRow("blank inside") << " 1 2";
        QTest::newRow("not hex") << "12G4";
    }
    void writeRefusesBadHexText() {
        QFETCH(QString, text);
        const QByteArray content = cameraFile(2000, 1000);
        auto w = windowFor(content);
        w->Button1->click();
        w->Edit22->setText(text); // LookZ
        w->Button2->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors[0].contains(QStringLiteral("Взгляд, ось Z")),
                 qPrintable(dialogs_.errors[0]));
        QCOMPARE(readAll(bin_), content);
        QVERIFY(!w->Button1->isEnabled()); // as they were: correct and write again
        QVERIFY(w->Button2->isEnabled());
        QVERIFY(w->cameraFileOpen());
        QVERIFY(w->locatedRecord());

        w->Edit22->setText(QStringLiteral("BEEF"));
        w->Button2->click();
        // Still the one box from the first try: the corrected Write added none. It works without a
        // new Load because the refusal kept the file open and the record located.
        QCOMPARE(dialogs_.errors.size(), 1);
        QByteArray expected = content;
        // BEEF with the low byte first, at base + 218, the place of LookZ.
        expected[1024 + 218] = char(0xEF);
        expected[1024 + 219] = char(0xBE);
        QCOMPARE(readAll(bin_), expected);
    }

    void writeWithoutLocatedRecord_data() {
        QTest::addColumn<QString>("cameraId");
        QTest::addColumn<bool>("deleteFile");
        QTest::newRow("no record") << "102" << false;
        QTest::newRow("ID not a number") << "x" << false;
        QTest::newRow("open failed") << "101" << true;
    }
    void writeWithoutLocatedRecord() {
        QFETCH(QString, cameraId);
        QFETCH(bool, deleteFile);
        const QByteArray content = cameraFile(2000, 1000);
        auto w = windowFor(content);
        w->Edit1->setText(cameraId);
        // Moved away instead of deleted, so that it can come back after the failed Load. Write
        // then has a perfectly good file under the name and must still refuse, because its own
        // Load found nothing.
        if (deleteFile)
            QVERIFY(QFile::rename(bin_, bin_ + QStringLiteral(".away")));
        w->Button1->click();
        if (deleteFile)
            QVERIFY(QFile::rename(bin_ + QStringLiteral(".away"), bin_));
        // Some of the rows already showed a box during Load. Cleared, so that the count below is
        // that of Write alone.
        dialogs_.clear();
        // Valid hex in every row, so the refusal can only come from the missing record and not
        // from the text check.
        for (const auto &r : w->slotRows())
            r.newHex->setText(QStringLiteral("1234"));
        w->Button2->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        // Even a refused Write ends the round here: the file is closed and Load is offered again.
        // This differs from bad hex text, where the user can correct the field and the file stays
        // open.
        QVERIFY(w->Button1->isEnabled());
        QVERIFY(!w->Button2->isEnabled());
        QVERIFY(!w->cameraFileOpen());
        QVERIFY(lockable(bin_));
        QCOMPARE(readAll(bin_), content);
    }

    void writeRefusesWhenFileChangedMeanwhile_data() {
        // The reason is a part of the message, so each row proves that its own check fired and not
        // just that Write refused somehow.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("slot bytes changed") << "slot"
                                            << "значения записи уже не те";
        QTest::newRow("file shrank") << "shrink"
                                     << "длина была 2000 байт";
        QTest::newRow("marker zeroed") << "marker"
                                       << "её маркера больше нет в файле";
        QTest::newRow("an earlier record of the vehicle written")
            << "earlier"
            << "первая запись этой машины теперь на позиции 100";
    }
    void writeRefusesWhenFileChangedMeanwhile() {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        auto w = windowFor(cameraFile(2000, 1000));
        w->Button1->click();
        // Another program that ignores advisory locks changes the file in place.
        QFile other(bin_);
#ifdef _WIN32
        // The failed opening is itself the check on Windows. The rest of the test needs a change
        // that can't be made there.
        QVERIFY(!other.open(QIODevice::ReadWrite));
        QSKIP("Not on Windows: no other program may write the file between Load and Write "
              "(the editor holds it open without sharing writes)");
#endif
        QVERIFY(other.open(QIODevice::ReadWrite));
        if (change == QLatin1String("shrink")) {
            // The last slot ends at 1024 + 279 = 1303, still inside 1500 bytes. Marker and slots
            // are all intact, so only the length gives the change away.
            QVERIFY(other.resize(1500));
        } else {
            // Three changes that keep the length. "slot" overwrites the value at base + 110,
            // "marker" wipes the five marker bytes at 1000, and "earlier" puts a second marker of
            // 101 at 100. In the last case the loaded record is untouched, but a search from the
            // start would now stop at 100.
            const std::pair<qint64, QByteArray> bytes =
                change == QLatin1String("slot")     ? std::pair{1024 + 110, QByteArray("\x77\x77")}
                : change == QLatin1String("marker") ? std::pair{1000, QByteArray(5, '\0')}
                                                    : std::pair{100, testfiles::marker(101)};
            QVERIFY(other.seek(bytes.first));
            QCOMPARE(other.write(bytes.second), qint64(bytes.second.size()));
        }
        // QFile buffers what it writes. Closing it brings the bytes into the file before the test
        // and the window read it.
        other.close();
        // Taken after the change: a refused Write must leave the other program's version as it is,
        // not bring back the one that was loaded.
        const QByteArray changed = readAll(bin_);
        w->Edit4->setText(QStringLiteral("0001"));
        w->Button2->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors.front().contains(QStringLiteral("изменился после загрузки")),
                 qPrintable(dialogs_.errors.front()));
        QVERIFY2(dialogs_.errors.front().contains(reason), qPrintable(dialogs_.errors.front()));
        QCOMPARE(readAll(bin_), changed);
        QVERIFY(w->Button1->isEnabled());
        QVERIFY(!w->Button2->isEnabled());
        QVERIFY(!w->cameraFileOpen());
    }

    void writeNeverBreaksAnotherRecord() {
        // AC 427 (ID 102)'s marker lies under LookX of 101's record: a
        // Write of a new LookX would make 102's record unfindable.
        QByteArray content = cameraFile(2000, 1000);
        // 1024 + 210 = 1234 is both the LookX slot of 101's record and the start of 102's marker.
        content = testfiles::withRecord(content, 1024 + 210, 102);
        auto w = windowFor(content);
        w->Button1->click();
        QVERIFY(dialogs_.errors.isEmpty());
        // Would put 01 00 at 1234 and 1235, over the first two bytes of 102's marker. Write has to
        // see this beforehand, since the file must come out unchanged.
        w->Edit18->setText(QStringLiteral("0001")); // new LookX, hex
        w->Button2->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors.front().contains(QStringLiteral("AC 427 (ID 102)")),
                 qPrintable(dialogs_.errors.front()));
        QCOMPARE(readAll(bin_), content);
        QVERIFY(w->Button1->isEnabled());
        QVERIFY(!w->cameraFileOpen());
    }

    void loadAfterBrowseClosesEarlierFile() {
        auto w = windowFor(cameraFile(2000, 1000));
        w->Button1->click();
        QVERIFY(!lockable(bin_));
        const QString second = QDir(dirPath()).filePath(QStringLiteral("Second.bin"));
        QVERIFY(writeAll(second, cameraFile(1500, 300)));
        // Queues the answer for the next file dialog. It must be there before Browse is clicked.
        dialogs_.cameraFiles.push_back(second);
        w->Button3->click();
        // Choosing another file makes Load available again although the first one was never
        // written. Without that the click below would do nothing, as a disabled button ignores it.
        QVERIFY(w->Button1->isEnabled() && w->Button2->isEnabled());
        w->Button1->click();
        QVERIFY(dialogs_.errors.isEmpty());
        // The lock must have moved: the first file is free again and the second is held. The new
        // base is 300 + 24 = 324.
        QVERIFY(lockable(bin_));
        QVERIFY(!lockable(second));
        QCOMPARE(w->locatedRecord()->base, qint64(324));
    }

    void recordBeyond2GiB() {
        // Sparse: only the record's bytes take space on disk.
        const qint64 marker = (qint64(1) << 31) + 4093;
        // A small camera file that begins with its marker, so its base is 24 and its last slot
        // ends at 24 + 279 = 303, well inside the 400 bytes.
        const QByteArray record = cameraFile(400, 0);
        QVERIFY(rememberCameraFile(QByteArray()));
        {
            QFile f(bin_);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Seeking past the end and writing there leaves a hole. A file system that can't do
            // this, or has no room, skips the test instead of failing it.
            if (!f.seek(marker) || f.write(record) != record.size())
                QSKIP("cannot create a sparse file over 2 GiB here");
        }
        const qint64 length = marker + record.size();
        TForm1 w(&dialogs_);
        w.Button1->click();
        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        QVERIFY(w.locatedRecord());
        QCOMPARE(w.locatedRecord()->base, marker + 24);
        QCOMPARE(w.Edit11->text(), QStringLiteral("266"));
        w.Edit40->setText(QStringLiteral("4660")); // 1234 hex
        w.Button2->click();
        QVERIFY(dialogs_.errors.isEmpty());
        QFile f(bin_);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Write must change bytes in place and leave the length alone. Only the record is read
        // back below, as reading the whole file would take over 2 GiB of memory.
        QCOMPARE(f.size(), length);
        QVERIFY(f.seek(marker));
        QByteArray expected = record;
        // 4660 is 1234 hex, stored as 34 12 at base + 278.
        expected[24 + 278] = char(0x34);
        expected[24 + 279] = char(0x12);
        QCOMPARE(f.read(record.size()), expected);
    }

    // A camera file in a folder with a Cyrillic name: Browse remembers it in
    // Cameras.txt as UTF-8, and Load and Write reach it (on Windows through
    // its UTF-16 name, which the ANSI code page cannot hold).
    void cyrillicFolder() {
        const QString folder = path(QStringLiteral("Игры/Кардо"));
        QVERIFY(QDir().mkpath(folder));
        const QString chosen = folder + QStringLiteral("/Cameras.bin");
        const QByteArray content = cameraFile(2000, 1000);
        QVERIFY(writeAll(chosen, content));
        {
            // This window lives only in this block. Its end stands for closing the editor, so the
            // second one can know the path only from Cameras.txt.
            TForm1 w(&dialogs_);
            dialogs_.cameraFiles.push_back(chosen);
            w.Button3->click();
            QVERIFY2(dialogs_.messages.isEmpty(), qPrintable(dialogs_.messages.join('\n')));
            // The whole content is compared: the one path in UTF-8, ended by CR LF on every
            // platform.
            QCOMPARE(readAll(path(QStringLiteral("Cameras.txt"))), chosen.toUtf8() + "\r\n");
        }
        TForm1 w(&dialogs_); // the next start takes it from Cameras.txt
        QCOMPARE(w.Cameras->currentText(), chosen);
        QVERIFY(w.Button1->isEnabled());
        w.Button1->click();
        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        QCOMPARE(w.Edit11->text(), QStringLiteral("266"));
        w.Edit12->setText(QStringLiteral("300"));
        w.Button2->click();
        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        QByteArray expected = content;
        expected[1024 + 194] = char(0x2C);
        expected[1024 + 195] = char(0x01);
        QCOMPARE(readAll(chosen), expected);
    }

    void writeThenLoadAgainShowsNewValues() {
        auto w = windowFor(cameraFile(2000, 1000));
        w->Button1->click();
        // The largest value a two-byte slot can hold. Read back as a signed number it would show
        // as -1.
        w->Edit40->setText(QStringLiteral("65535"));
        w->Button2->click();
        // The second Load works because the Write before it has enabled the button again. It fills
        // the original fields from the file, so they show the new value now.
        w->Button1->click();
        QCOMPARE(w->Edit39->text(), QStringLiteral("65535"));
        QCOMPARE(w->Edit33->text(), QStringLiteral("FFFF"));
        QVERIFY(dialogs_.errors.isEmpty());
    }

    // A long Load shows its progress in a dialog; Cancel ends it as a failed
    // Load: nothing loaded, Write refuses, the file untouched.
    void longLoadShowsProgress_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("runs to the end") << false;
        QTest::newRow("cancelled") << true;
    }
    void longLoadShowsProgress() {
        QFETCH(bool, cancel);
        const qint64 marker = qint64(48) << 20; // 48 blocks of search
        const QByteArray record = cameraFile(400, 0);
        QVERIFY(rememberCameraFile(QByteArray()));
        {
            QFile f(bin_);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(marker) && f.write(record) == record.size());
        }
        const QByteArray before = readAll(bin_);
        TForm1 w(&dialogs_);
        // Shows the dialog at once, however fast the machine gets through the 48 MiB. It is a
        // static member shared by all windows, hence put back right after the click.
        const int delay = std::exchange(TForm1::progressDelayMs, 0);
        int seenMaximum = 0;
        bool sawDialog = false;
        QTimer watch;
        // The click below returns only when the Load is over, so the dialog has to be watched from
        // within it. A timer of 0 ms fires whenever events are handled, which relies on Load
        // handling them while it searches.
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, [&] {
            if (auto *dialog = w.findChild<QProgressDialog *>()) {
                // Remembered once seen, as the dialog may be hidden or gone by a later tick.
                sawDialog = sawDialog || dialog->isVisible();
                seenMaximum = dialog->maximum();
                if (cancel)
                    dialog->cancel();
            }
        });
        watch.start();
        w.Button1->click();
        watch.stop();
        TForm1::progressDelayMs = delay;
        QVERIFY(sawDialog);
        // The range is a fixed 1000 steps and does not grow with the file, so a large file can't
        // overflow the dialog's int range.
        QCOMPARE(seenMaximum, 1000);
        QVERIFY(w.findChild<QProgressDialog *>() == nullptr); // gone with the Load
        if (!cancel) {
            QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
            QCOMPARE(w.locatedRecord()->base, marker + 24);
            return;
        }
        QCOMPARE(dialogs_.errors,
                 QStringList{
                     QStringLiteral("Загрузка прервана: значения не загружены, файл не изменён.")});
        QVERIFY(!w.locatedRecord());
        QVERIFY(!w.cameraFileOpen());
        QCOMPARE(w.Edit11->text(), QString());
        // A cancelled Load leaves Write enabled like other failed ones. The click must be answered
        // with a refusal, which is the second box, hence last().
        w.Button2->click();
        QVERIFY(dialogs_.errors.last().startsWith(
            QStringLiteral("Записывать некуда: загрузка не удалась")));
        QCOMPARE(readAll(bin_), before);
    }

    // Another program saves the camera file the usual safe way (a new file
    // renamed over it) or deletes it after Load: Write must not put the
    // values into the old file, which no longer has a name.
    void writeAfterFileReplacedOrDeleted_data() {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("what");
        QTest::newRow("saved over by rename") << true << "заменён другим файлом";
        QTest::newRow("deleted") << false << "удалён";
    }
    void writeAfterFileReplacedOrDeleted() {
        QFETCH(bool, replace);
        QFETCH(QString, what);
#ifdef _WIN32
        if (!replace)
            QSKIP("Not under Wine: a name deleted while the file is open stays until the last "
                  "handle closes (Windows on NTFS removes it at once)");
#endif
        auto w = windowFor(cameraFile(2000, 1000));
        w->Button1->click();
        QVERIFY(w->locatedRecord());
        // The first 2000 bytes equal those that were loaded, so marker and values are all where
        // Write expects them. It must still notice that the name now leads to another file.
        const QByteArray saved = cameraFile(2000, 1000) + "new";
        if (replace) {
            // In the same folder, so the rename stays within one file system and replaces the name
            // in one step.
            const QString temp = bin_ + QStringLiteral(".tmp");
            QVERIFY(writeAll(temp, saved));
            QVERIFY(renameOver(temp, bin_));
        } else {
            QVERIFY(removeName(bin_));
        }
        w->Edit12->setText(QStringLiteral("300"));
        w->Button2->click();
        // The whole list is compared, so this must be the only box. Passing both texts to one
        // arg() call fills them in together, so a percent sign in the path is not taken for a
        // placeholder.
        QCOMPARE(dialogs_.errors,
                 QStringList{QStringLiteral("Файл «%1» был %2 после загрузки. Загрузите его "
                                            "заново. Ничего не записано.")
                                 .arg(QDir::toNativeSeparators(bin_), what)});
        QVERIFY(w->Button1->isEnabled());
        QVERIFY(!w->Button2->isEnabled());
        // The new file must be as the other program saved it, and a deleted one must not be
        // created again by the Write.
        if (replace)
            QCOMPARE(readAll(bin_), saved);
        else
            QVERIFY(!QFile::exists(bin_));
    }
};

// Supplies main() with the application object that the widgets need. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(LoadWriteTest)
#include "tst_loadwrite.moc"
