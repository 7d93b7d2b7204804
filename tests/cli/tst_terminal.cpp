// camedit-cli among the shell's habits: bash runs the built program in
// loops, pipelines and background jobs, and the test sends the signals a
// terminal would. Every camera file is compared byte by byte.

#include "camerafiles.h"
#include "processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testfiles::readAll;
using testfiles::withValues;
using testfiles::writeAll;

namespace {

using Values = std::array<std::uint16_t, cams::kSlotCount>;

// Nine values chosen to show byte mistakes: 266 does not fit in one byte and 65535 is the largest
// a slot can hold.
constexpr Values kAc{1, 2, 3, 4, 5, 266, 7, 8, 65535};
// Differs from kAc in every slot, so a record written or read in place of the other cannot pass a
// comparison.
constexpr Values kBrera{10, 20, 30, 40, 50, 60, 70, 80, 90};
constexpr Values kPreset{300, 300, 0, 65535, 1, 2, 3, 4, 5};
// The same nine values as kPreset, as text. The second line is hexadecimal: $12C is 1*256 + 2*16 +
// 12 = 300, so both notations must lead to the same number. Keep the two constants in step, as the
// tests apply this text and then compare with kPreset.
const QByteArray kPresetText = "300\r\n$12C\r\n0\r\n65535\r\n1\r\n2\r\n3\r\n4\r\n5\r\n";

// Builds the file the tests start from and, with other values, the one they expect afterwards:
// 0x55 throughout, a record for ID 101 at position 100 and one for ID 275 at position 1000. The
// filler makes a stray write outside the records show in a comparison of the whole file.
QByteArray cameraFile(const Values &ac = kAc, const Values &brera = kBrera) {
    QByteArray data(4000, '\x55');
    data = withValues(data, 100, 101, ac);
    return withValues(data, 1000, 275, brera);
}

using testfiles::Run;

// A process that holds an exclusive lock on a file under a name of its
// choosing ("camedit": the window, "camedit-cli": another command), as
// /proc shows it, until dropped.
class LockHolder {
public:
    // Forks a child that takes the lock and then sleeps. The pipe carries one byte back once flock
    // has succeeded, so the constructor does not return with held() true before the lock really
    // exists.
    LockHolder(const QString &file, const char *name) {
        int ready[2];
        // Without a pipe nothing is forked: pid_ stays -1 and held_ false, which the destructor
        // and the caller can both handle.
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        // The child must not leave this block, or a second copy of the test would go on running.
        // It sleeps in a loop because pause() returns after a handled signal. The name set here
        // has to fit the 15 characters Linux keeps for it; "camedit-cli" has 11.
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, name);
            // Reading access is enough for an exclusive flock. The descriptor is deliberately left
            // open, since the lock lasts as long as it does, that is, until the child is killed.
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
            if (fd >= 0 && ::flock(fd, LOCK_EX) == 0)
                (void)::write(ready[1], "1", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        // Blocks until the child reports. The parent has closed its own writing end first, so a
        // child that dies early gives end of file and a result of 0 instead of an endless wait. A
        // failed fork is caught by the test of pid_ before the read.
        held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() {
        // The guard matters: kill(-1, SIGKILL) would go to every process the user may signal.
        // Waiting for the child afterwards means that the lock is gone when the destructor
        // returns, and that no zombie stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // One object owns the child. A copy would kill and wait for the same process ID a second time,
    // when it may already belong to another process.
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    [[nodiscard]] bool held() const { return held_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    // Stays -1 when no child was made; a positive value is a child that the destructor has to end.
    pid_t pid_ = -1;
    bool held_ = false;
};

} // namespace

// Qt Test calls the private slots. A slot with a `_data` partner runs once for each row of that
// table, and init() comes before every such run, so rows may change or delete files without regard
// to one another.
class TestTerminal : public QObject {
    Q_OBJECT

private slots:
    void init();
    void ctrlCStopsTheLoop();
    void ignoredSignalsStayIgnored_data();
    void ignoredSignalsStayIgnored();
    void readerThatLeaves_data();
    void readerThatLeaves();
    void presetsFromAnySource_data();
    void presetsFromAnySource();
    void duplicateRecords();
    void messages_data();
    void messages();

private:
    // `script` run by bash in the temporary folder, in a session of its own
    // (so that a signal can go to the whole group, as Ctrl-C does), with
    // $CLI the program and $FAULTS the fault library. `meanwhile` is called
    // once bash has started, with its process ID.
    Run shell(const QString &script, const std::function<void(qint64)> &meanwhile = {}) const;
    // Waits (at most 30 s) until the file is there.
    static bool waitFor(const QString &file);
    // Absolute paths for the test's own reads and writes; the scripts use bare names, because
    // shell() starts bash in this same folder.
    QString path(const QString &name) const { return dir_->filePath(name); }

    // Held by pointer so that init() can replace it; replacing it deletes the previous folder with
    // all that the last script left there.
    std::unique_ptr<QTemporaryDir> dir_;
};

// A failed check here makes Qt Test skip the test function for that row, so no script runs on a
// half-made folder.
void TestTerminal::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(writeAll(path("Cameras.bin"), cameraFile()));
    QVERIFY(writeAll(path("preset.cameras"), kPresetText));
}

// Blocks until bash has ended and its output is collected. When bash does not start within 60 s or
// end within 120 s, a default-made Run is returned; after a failed start `meanwhile` is not
// called.
Run TestTerminal::shell(const QString &script, const std::function<void(qint64)> &meanwhile) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testfiles::useCUtf8(env);
    env.insert(QStringLiteral("CLI"), QStringLiteral(CAMEDIT_CLI));
    env.insert(QStringLiteral("FAULTS"), QStringLiteral(CAMEDIT_FAULT_PRELOAD));
    testfiles::allowPreload(env);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    // Runs in the child between fork and exec. After setsid() bash leads its own group, so its
    // process ID is also the group's and kill(-pid) reaches bash and its commands but not the
    // test. The signals are reset because an ignored one stays ignored across exec, and a script's
    // bash cannot undo that: with SIGINT ignored, for example, the Ctrl-C test could not stop the
    // loop.
    p.setChildProcessModifier([] {
        ::setsid();
        // Whatever this test was started with, bash starts as from a terminal.
        for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGPIPE})
            std::signal(sig, SIG_DFL);
    });
    // The user's startup files are kept out, as an alias or a variable set there could change a
    // script's result.
    p.start(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile"),
                                     QStringLiteral("-c"), script});
    if (!p.waitForStarted(60000))
        return {};
    // Called on the test's own thread while bash runs, so it may wait for a file and send signals,
    // but the time it takes comes before the 120 s below.
    if (meanwhile)
        meanwhile(p.processId());
    if (!p.waitForFinished(120000))
        return {};
    return testfiles::collected(p);
}

// Looks every 5 ms. The answer comes from one more look after the loop, so a file that appears
// during the last sleep still counts.
bool TestTerminal::waitFor(const QString &file) {
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(file) && waited.elapsed() < 30000)
        QThread::msleep(5);
    return QFile::exists(file);
}

namespace {
// The line expected on stderr when a signal arrives during a write, before the closing line that
// tells how the write ended.
const QString kFinishing =
    QStringLiteral("Сигнал получен: запись доводится до конца, чтобы файл остался целым.");
} // namespace

// Ctrl-C (SIGINT to the whole process group) during the first file's
// write: that write is finished, the command dies of SIGINT, and so bash
// stops the loop; the second file is never made.
void TestTerminal::ctrlCStopsTheLoop() {
    // The command's stdout is thrown away, so anything in r.out can come only from the script's
    // echoes. Its stderr is appended to err.txt, where it can be read after bash has died.
    const Run r =
        shell(QStringLiteral("for f in a b c; do cp Cameras.bin $f.bin; "
                             "LD_PRELOAD=$FAULTS CAMEDIT_FAULT_PWRITE_DELAY_MS=60 "
                             "\"$CLI\" apply $f.bin preset.cameras --all >/dev/null 2>>err.txt; "
                             "echo \"$f: $?\"; done; echo finished"),
              [&](qint64 pid) {
                  // The journal is the sign that the write of a.bin has begun. A signal sent
                  // earlier could end the command with the file untouched, which is another case
                  // than the one tested here.
                  if (waitFor(path("a.bin.camedit-journal")))
                      ::kill(-pid_t(pid), SIGINT);
              });
    // bash dies of SIGINT itself only if the command it waited for did so too. Had the command
    // caught the signal and left with an ordinary exit status, bash would have gone on to b.
    QCOMPARE(r.signal, int(SIGINT));
    // Not even "a: ..." is printed: the loop ends before the echo that follows the interrupted
    // command.
    QCOMPARE(r.out, QString());
    // --all puts the preset into both records, so a write cut short between them would leave
    // kBrera at position 1000 and fail here.
    QCOMPARE(readAll(path("a.bin")), cameraFile(kPreset, kPreset));
    // The cp at the head of the second round would have made this file even if its apply had
    // failed.
    QVERIFY(!QFile::exists(path("b.bin")));
    QVERIFY(!QFile::exists(path("a.bin.camedit-journal")));
    const QString err = QString::fromUtf8(readAll(path("err.txt")));
    QVERIFY2(err.contains(kFinishing), qPrintable(err));
    QVERIFY2(err.endsWith(QStringLiteral("Команда прервана сигналом SIGINT во время записи; запись "
                                         "доведена до конца, файл «a.bin» записан.\n")),
             qPrintable(err));
}

// A signal the command was started with ignored is not heard at all: the
// write ends as any other, with status 0.
void TestTerminal::ignoredSignalsStayIgnored_data() {
    QTest::addColumn<QString>("start"); // how bash starts the command; $! in pid.txt
    QTest::addColumn<QList<int>>("sent");
    // Exported, so that it reaches the command through the subshell and nohup as well as directly.
    const QString slow =
        QStringLiteral("export LD_PRELOAD=$FAULTS CAMEDIT_FAULT_PWRITE_DELAY_MS=60; ");
    const QString command = QStringLiteral("\"$CLI\" apply Cameras.bin preset.cameras --all");
    // exec replaces the subshell by the command, which keeps both its process ID and the ignored
    // signals. Without it, $! would name the subshell and the signals would miss the command.
    // `wait $!` then makes the command's status that of the script.
    QTest::newRow("trap '' INT HUP")
        << slow + "(trap '' INT HUP; exec " + command + ") & echo $! >pid.txt; wait $!"
        << QList<int>{SIGINT, SIGHUP};
    // nohup also becomes the command by exec, so $! is right here too. It ignores SIGHUP alone,
    // and so that is the one signal sent.
    QTest::newRow("nohup") << slow + "nohup " + command + " & echo $! >pid.txt; wait $!"
                           << QList<int>{SIGHUP};
    // bash itself ignores SIGINT in the background jobs of a script.
    QTest::newRow("background job of a script")
        << slow + command + " & echo $! >pid.txt; wait $!" << QList<int>{SIGINT};
}

void TestTerminal::ignoredSignalsStayIgnored() {
    QFETCH(QString, start);
    QFETCH(QList<int>, sent);
    const Run r = shell(start, [&](qint64) {
        // As in the Ctrl-C test, the signals have to fall within the write to prove anything.
        if (!waitFor(path("Cameras.bin.camedit-journal")))
            return;
        const pid_t pid = pid_t(readAll(path("pid.txt")).trimmed().toLongLong());
        // An empty or unreadable pid.txt gives 0, and kill(0, ...) would signal the test's own
        // group. A failure here leaves just the lambda; it is recorded, and the checks after
        // shell() still run.
        QVERIFY(pid > 0);
        // Sent to the command alone, not to the group, so that bash survives to report its status.
        // The pause keeps two signals apart, so each arrives on its own.
        for (int sig : sent) {
            ::kill(pid, sig);
            QThread::msleep(50);
        }
    });
    QCOMPARE(r.status, 0);
    // The word that opens kFinishing: not even the notice of a signal may appear.
    QVERIFY2(!r.err.contains(QStringLiteral("Сигнал")), qPrintable(r.err));
    QVERIFY2(
        r.err.endsWith(QStringLiteral("Значения записаны в файл «Cameras.bin» (записей: 2).\n")),
        qPrintable(r.err));
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile(kPreset, kPreset));
}

// Whether the file is written does not depend on when the reader of stdout
// leaves: twenty runs, one outcome, the status of the command 0.
void TestTerminal::readerThatLeaves_data() {
    // Put in place of %1 at the end of the pipeline.
    QTest::addColumn<QString>("reader");
    QTest::newRow("head -c 1") << "head -c 1 >/dev/null";
    QTest::newRow("head -1") << "head -1 >/dev/null";
    QTest::newRow("grep -q") << "grep -q AC";
    // Closes its stdin before reading anything, then lives on a little, so the command may find no
    // reader from its first output on. The braces run in a subshell of the pipeline, so the
    // script's own stdin stays open.
    QTest::newRow("a reader that closes at once") << "{ exec 0<&-; sleep 0.05; }";
}

void TestTerminal::readerThatLeaves() {
    QFETCH(QString, reader);
    QVERIFY(writeAll(path("expected.bin"), cameraFile(kPreset, kPreset)));
    // Every round starts from a fresh copy. PIPESTATUS has to be saved at once, since the next
    // command overwrites it; its first entry is the command's status, where $? would give the
    // reader's. A death by SIGPIPE would show as 141, that is 128 + 13.
    const Run r = shell(QStringLiteral("for i in $(seq 20); do cp Cameras.bin t.bin; "
                                       "\"$CLI\" apply t.bin preset.cameras --all 2>err.txt | %1; "
                                       "s=${PIPESTATUS[0]}; cmp -s t.bin expected.bin && "
                                       "echo \"$s written\" || echo \"$s not written\"; "
                                       "tail -n 1 err.txt; done")
                            .arg(reader));
    QCOMPARE(r.status, 0);
    // One different round among the twenty breaks the comparison, which is how a result that
    // depends on timing is caught.
    QCOMPARE(
        r.out,
        QStringLiteral("0 written\nЗначения записаны в файл «t.bin» (записей: 2).\n").repeated(20));
    QVERIFY(!QFile::exists(path("t.bin.camedit-journal")));
}

// A preset is read once from start to end from whatever holds it; it is
// nine lines, and blank lines after them are all that may follow. An
// output that is a stream is written, not refused as a file that exists.
void TestTerminal::presetsFromAnySource_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("applied");   // AC 289 holds the preset afterwards
    QTest::addColumn<QString>("output"); // a file the script made: the preset of AC 289

    const QString written =
        QStringLiteral("Значения записаны в файл «Cameras.bin» (записей: 1).\n");
    // %1 is the source as the message names it. The line number is fixed at 10, so it suits rows
    // whose surplus text follows the ninth line directly.
    const QString tenth = QStringLiteral("Строка 10 %1 не пустая: в пресете девять строк, "
                                         "после них могут быть только пустые строки. Ничего не "
                                         "записано.\n");
    // bash passes a /dev/fd path that leads to a pipe: it has no size to ask for and cannot be
    // rewound.
    QTest::newRow("process substitution")
        << "\"$CLI\" apply Cameras.bin <(cat preset.cameras) 101" << 0 << written << true << "";
    QTest::newRow("/dev/stdin, a pipe")
        << "cat preset.cameras | \"$CLI\" apply Cameras.bin /dev/stdin 101" << 0 << written << true
        << "";
    QTest::newRow("/dev/stdin, a file")
        << "\"$CLI\" apply Cameras.bin /dev/stdin 101 <preset.cameras" << 0 << written << true
        << "";
    // cat runs in the background because opening a FIFO for writing blocks until someone opens it
    // for reading.
    QTest::newRow("a FIFO")
        << "mkfifo f && { cat preset.cameras >f & } && \"$CLI\" apply Cameras.bin f 101" << 0
        << written << true << "";
    // Four more lines: an empty one, two spaces, a tab and an empty one, with both kinds of line
    // ending. Whitespace alone counts as blank.
    QTest::newRow("blank lines after the ninth")
        << "{ cat preset.cameras; printf '\\r\\n  \\r\\n\\t\\n\\n'; } | \"$CLI\" apply "
           "Cameras.bin - 101"
        << 0 << written << true << "";
    QTest::newRow("a tenth line")
        << "{ cat preset.cameras; echo 'это не пресет'; } | \"$CLI\" apply Cameras.bin - 101" << 1
        << tenth.arg("стандартного ввода") << false << "";
    QTest::newRow("a tenth line after blank ones, in a file")
        << "{ cat preset.cameras; printf '\\r\\n\\r\\n7\\r\\n'; } >ten.cameras; \"$CLI\" "
           "apply Cameras.bin ten.cameras 101"
        << 1
        << QStringLiteral("Строка 12 файла «ten.cameras» не пустая: в пресете девять строк, "
                          "после них могут быть только пустые строки. Ничего не записано.\n")
        << false << "";
    QTest::newRow("two presets run together")
        << "cat preset.cameras preset.cameras | \"$CLI\" apply Cameras.bin - 101" << 1
        << tenth.arg("стандартного ввода") << false << "";
    // yes never ends, so the command has to stop reading by itself. The size limit is reported
    // here, not the surplus tenth line.
    QTest::newRow("an endless source")
        << "yes 1 | \"$CLI\" apply Cameras.bin /dev/stdin 101" << 1
        << "Не удалось прочитать файл «/dev/stdin»: в нём больше 1 МиБ, а это слишком много для "
           "пресета\n"
        << false << "";
    // The shell creates out.cameras before the command starts, so the output already exists when
    // export opens it.
    QTest::newRow("export to /dev/stdout, a file made by >")
        << "\"$CLI\" export Cameras.bin 101 /dev/stdout >out.cameras" << 0 << "" << false
        << "out.cameras";
    // The status is saved before `wait`, which would replace it. The wait itself lets cat finish,
    // so that out.cameras is complete when the test reads it.
    QTest::newRow("export into a FIFO")
        << "mkfifo g && { cat g >out.cameras & } && \"$CLI\" export Cameras.bin 101 g; s=$?; "
           "wait; exit $s"
        << 0 << "" << false << "out.cameras";
}

void TestTerminal::presetsFromAnySource() {
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(bool, applied);
    QFETCH(QString, output);
    const Run r = shell(script);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, status);
    // With one argument cameraFile() changes ID 101 alone; the record of 275 must keep kBrera, and
    // rows that fail or export must leave the whole file as it was.
    QCOMPARE(readAll(path("Cameras.bin")), applied ? cameraFile(kPreset) : cameraFile());
    if (!output.isEmpty()) {
        // Export writes plain decimal numbers with CRLF endings: kAc begins "1\r\n2\r\n" and its
        // sixth line is "266\r\n".
        QByteArray preset;
        for (std::uint16_t v : kAc)
            preset += QByteArray::number(v) + "\r\n";
        QCOMPARE(readAll(path(output)), preset);
    }
}

// Further records of a vehicle's ID: the lowest is used, as ever, and show
// and list say where the others lie; JSON lists them, the CSV keeps its
// columns.
void TestTerminal::duplicateRecords() {
    const QByteArray single = cameraFile();
    QVERIFY(writeAll(path("single.bin"), single));
    // Gives ID 101 records at 100, 2000 and 3000. The added ones hold other values than kAc, so
    // using either of them would change the output.
    QVERIFY(writeAll(path("Cameras.bin"),
                     withValues(withValues(single, 3000, 101, kPreset), 2000, 101, kBrera)));
    const QString note =
        QStringLiteral("У машины AC 289 (ID 101) в файле «Cameras.bin» не одна запись: "
                       "используется первая (позиция 100), ещё записи на позициях 2000, 3000.\n");
    for (const QString &args : {QStringLiteral("show %1 101 275"), QStringLiteral("list %1"),
                                QStringLiteral("list --csv %1")}) {
        // The same command on a file without and with further records. Equal stdout shows that the
        // note goes to stderr alone and does not disturb a script that reads the output.
        const Run once = shell("\"$CLI\" " + args.arg("single.bin"));
        const Run twice = shell("\"$CLI\" " + args.arg("Cameras.bin"));
        QCOMPARE(once.err, QString());
        QCOMPARE(twice.err, note);
        QCOMPARE(twice.out, once.out);
        QCOMPARE(twice.status, 0);
    }
    const Run json = shell(QStringLiteral("\"$CLI\" show --json Cameras.bin 101 275"));
    QCOMPARE(json.status, 0);
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(array.size(), 2);
    // Entries follow the order of the arguments, so 101 comes first. Its `duplicates` leave out
    // position 100, the record in use, which `position` gives.
    QCOMPARE(array[0].toObject()["duplicates"].toArray(), (QJsonArray{2000, 3000}));
    QCOMPARE(array[0].toObject()["position"].toInteger(), 100);
    // A vehicle with one record has no such key at all, rather than an empty list.
    QVERIFY(!array[1].toObject().contains("duplicates"));
}

// Each message points the right way: one wording for each situation,
// whichever command meets it. %PID is the process holding the lock.
void TestTerminal::messages_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("holder"); // the name of a process holding Cameras.bin, or none
    // In this table 2 stands for a command line that cannot be used and 1 for a file that cannot
    // be read, written or locked.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");

    // Starts with a line break because the messages it is added to have none at their end.
    auto help = [](const char *command) {
        return QStringLiteral("\nСправка: camedit-cli %1 --help\n").arg(QLatin1String(command));
    };
    const QString folder = QStringLiteral("Не удалось открыть файл «.»: это папка, а не файл\n");
    // %1 is the time waited, or nothing, %2 who holds the file and %3 what to do. The three are
    // filled in by one call of arg(), which leaves %PID alone, as it is no numbered place.
    const QString busy = QStringLiteral(
        "Не удалось открыть файл «Cameras.bin»: файл используется другой программой%1.\n%2 %3\n");
    const QString addWait = QStringLiteral(
        "Чтобы дождаться, пока файл освободится, добавьте --wait или --wait=СЕКУНДЫ.");
    const QString window = QStringLiteral(
        "Его держит окно редактора camedit (процесс %PID): нажмите там «Записать изменения» или закройте "
        "окно.");
    const QString command =
        QStringLiteral("С ним работает другая команда camedit-cli (процесс %PID).");

    QTest::newRow("one preset into a folder")
        << "mkdir dd; \"$CLI\" export Cameras.bin 101 dd"
        << "" << 1 << "Не удалось записать файл «dd»: это папка, а не файл\n";
    QTest::newRow("one preset into a folder, --force")
        << "mkdir dd; \"$CLI\" export --force Cameras.bin 101 dd"
        << "" << 1 << "Не удалось записать файл «dd»: это папка, а не файл\n";
    // No file named 5 exists here, so the 5 is taken for a misplaced number of seconds. The row
    // with a file of that name shows the other reading.
    QTest::newRow("--wait 5 with a blank")
        << "\"$CLI\" set --wait 5 Cameras.bin 101 CameraX=1"
        << "" << 2
        << "Число секунд пишется после «=»: --wait=5. Без числа --wait ждёт сколько угодно." +
               help("set");
    QTest::newRow("--wait 5 before the command")
        << "\"$CLI\" --wait 5 show Cameras.bin 101"
        << "" << 2
        << "Число секунд пишется после «=»: --wait=5. Без числа --wait ждёт сколько угодно.\n"
           "Справка: camedit-cli --help\n";
    // The 5 is now a camera file and --wait has no number. The script changes the copy, since
    // messages() demands an untouched Cameras.bin after every row.
    QTest::newRow("--wait and a file named 5")
        << "cp Cameras.bin 5; \"$CLI\" set --wait 5 101 CameraX=7 >/dev/null"
        << "" << 0 << "Значения записаны в файл «5» (записей: 1).\n";
    // show merely reads, and yet an exclusive lock held elsewhere stops it as well.
    QTest::newRow("busy: the window holds it") << "\"$CLI\" show Cameras.bin 101"
                                               << "camedit" << 1 << busy.arg("", window, addWait);
    QTest::newRow("busy: another camedit-cli holds it")
        << "\"$CLI\" set Cameras.bin 101 CameraX=1"
        << "camedit-cli" << 1 << busy.arg("", command, addWait);
    // The holder keeps its lock for the whole run, so the second is sure to run out.
    QTest::newRow("busy after --wait=1 ran out")
        << "\"$CLI\" set --wait=1 Cameras.bin 101 CameraX=1"
        << "camedit-cli" << 1
        << busy.arg(" (ждали 1 с)", command,
                    "Чтобы ждать дольше, укажите больше секунд в --wait=СЕКУНДЫ или --wait без "
                    "числа (ждать сколько угодно).");
    QTest::newRow("a folder for the camera file: show") << "\"$CLI\" show . 101"
                                                        << "" << 1 << folder;
    QTest::newRow("a folder for the camera file: list") << "\"$CLI\" list --csv ."
                                                        << "" << 1 << folder;
    QTest::newRow("a folder for the camera file: set") << "\"$CLI\" set . 101 CameraX=1"
                                                       << "" << 1 << folder;
    // The first file can be read; the message has to name the second.
    QTest::newRow("a folder for the camera file: diff") << "\"$CLI\" diff Cameras.bin . 101"
                                                        << "" << 1 << folder;
    QTest::newRow("a folder for a preset") << "\"$CLI\" apply Cameras.bin . 101"
                                           << "" << 1 << folder;
    // The option takes the next word as its value, which leaves the command without a vehicle. The
    // message says where the 101 went.
    QTest::newRow("--offset took the vehicle")
        << "\"$CLI\" show Cameras.bin --offset 101"
        << "" << 2
        << "Не хватает аргументов: «101» прочитано как значение --offset. Вызов: camedit-cli "
           "show ФАЙЛ МАШИНА..." +
               help("show");
    QTest::newRow("an option of other commands")
        << "\"$CLI\" show --csv Cameras.bin 101"
        << "" << 2
        << "У команды show нет параметра «--csv»: он есть у команд list, diff, merge, patch, log, "
           "undo." +
               help("show");
    QTest::newRow("a short form that is not there")
        << "\"$CLI\" diff -q Cameras.bin Cameras.bin"
        << "" << 2 << "Неизвестный параметр «-q». Может быть: --quiet?" + help("diff");
    QTest::newRow("a mistyped option")
        << "\"$CLI\" list --jsno Cameras.bin"
        << "" << 2 << "Неизвестный параметр «--jsno». Может быть: --json?" + help("list");
    QTest::newRow("a mistyped option without a command")
        << "\"$CLI\" --verison"
        << "" << 2
        << "Неизвестный параметр «--verison». Может быть: --version?\nСправка: camedit-cli "
           "--help\n";
    QTest::newRow("a negative number is an argument after --")
        << "\"$CLI\" show Cameras.bin -101"
        << "" << 2
        << "Неизвестный параметр «-101». Аргумент, который начинается с «-», ставьте после «--»." +
               help("show");
}

void TestTerminal::messages() {
    QFETCH(QString, script);
    QFETCH(QString, holder);
    QFETCH(int, status);
    QFETCH(QString, err);
    // Declared outside the block so that the lock outlasts shell(); inside, it would be dropped
    // before the command started.
    std::unique_ptr<LockHolder> held;
    if (!holder.isEmpty()) {
        held = std::make_unique<LockHolder>(path("Cameras.bin"), holder.toLatin1().constData());
        QVERIFY(held->held());
        // The process ID is known only now, so the table carries %PID and it is filled in here.
        // QFETCH made err a local copy, so the row itself is not changed.
        err.replace(QStringLiteral("%PID"), QString::number(held->pid()));
    }
    const Run r = shell(script);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, status);
    // No row may alter the camera file, neither those that fail nor the one that succeeds. The
    // holder's lock does not hinder this read, as flock is advisory.
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

// Runs the tests with a QCoreApplication, so no display is needed. The include below brings in the
// moc output, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TestTerminal)
#include "tst_terminal.moc"
