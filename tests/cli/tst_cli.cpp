// camedit-cli as scripts call it: the built program run as a process in a
// temporary folder, under LANG=C.UTF-8, on camera files built by the test.
// Each case compares stdout, stderr and the exit status exactly, and the
// camera file byte by byte.

#include "camerafile.h"
#include "processes.h"
#include "camerafiles.h"
#include "catalogue.h"
#include "lines.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include "syscalls.h"
#define NOMINMAX
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace cams;
using testfiles::readAll;
using testfiles::withValues;
using testfiles::writeAll;

namespace {

using Values = std::array<std::uint16_t, kSlotCount>;

// Three records: two catalogue vehicles (AC 289, and ALFA BRERA whose
// catalogue name ends with a blank) and an ID the catalogue does not know.
constexpr Values kAc{1, 2, 3, 4, 5, 266, 7, 8, 65535};
// Nine different values, none of them shared with the preset, so each slot shows a change when the
// preset is applied, and a value put into the wrong slot would show.
constexpr Values kBrera{10, 20, 30, 40, 50, 60, 70, 80, 90};
// Equal in all nine slots. This record serves lookups by a bare ID, and it shows that batches over
// the catalogue leave it alone: fileAfter keeps it the same in each state. 4242 lies above the
// catalogue's highest ID, 1510.
constexpr Values kOther{100, 100, 100, 100, 100, 100, 100, 100, 100};
// Marker positions. The values lie after the marker: at the default offset of 24 the nine slots
// lie within marker + 130 to marker + 303, here 230 to 403, 1130 to 1303 and 2130 to 2303, so the
// three records do not overlap in a file of 4000 bytes.
constexpr int kAcMarker = 100;
constexpr int kBreraMarker = 1000;
constexpr int kOtherMarker = 2000;

// What "set ... CameraX=300 LookZ=$FFFF" and the test preset make of AC 289.
constexpr Values kAcSet{300, 2, 3, 4, 5, 65535, 7, 8, 65535};
// In slot order: CameraX, CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, WheelTilt, Binocular.
// Both ends of the range, 0 and 65535, are in it, and each slot differs from what AC 289 and ALFA
// BRERA hold, so a batch over both changes eighteen slots.
constexpr Values kPreset{300, 300, 0, 65535, 1, 2, 3, 4, 5};
// The second line is written in hexadecimal: $12C is 1 * 256 + 2 * 16 + 12 = 300, the same as the
// first. Lines end with CR LF here; the test with standard input also feeds plain LF.
const QByteArray kPresetText = "300\r\n$12C\r\n0\r\n65535\r\n1\r\n2\r\n3\r\n4\r\n5\r\n";

// With its defaults this gives the file that init() lays down for each row. The filler byte 0x55
// makes a slot read where no record was written come out as 21845 (0x5555), a number that the rows
// with an odd offset or an overlapping record expect as the old value.
QByteArray cameraFile(const Values &ac = kAc, const Values &brera = kBrera) {
    QByteArray data(4000, '\x55');
    data = withValues(data, kAcMarker, 101, ac);
    data = withValues(data, kBreraMarker, 275, brera);
    return withValues(data, kOtherMarker, 4242, kOther);
}

// The file after a command, by name.
QByteArray fileAfter(const QString &state) {
    // Each name maps to a whole file rebuilt from scratch, not to a patch of the file on disk, so
    // a comparison with it covers the bytes outside the changed slots too. In this state and the
    // next ALFA BRERA keeps its values.
    if (state == QLatin1String("set AC"))
        return cameraFile(kAcSet);
    if (state == QLatin1String("preset AC"))
        return cameraFile(kPreset);
    if (state == QLatin1String("preset AC, BRERA"))
        return cameraFile(kPreset, kPreset);
    if (state == QLatin1String("brera AC"))
        return cameraFile(kBrera);
    if (state == QLatin1String("unchanged"))
        return cameraFile();
    qFatal("unknown state %s", qPrintable(state));
}

// The text that export writes: nine decimal lines, each ended by CR LF. Hexadecimal is accepted on
// reading but does not come out again, so presetText(kPreset) differs from kPresetText: its second
// line is 300 instead of $12C.
QByteArray presetText(const Values &values) {
    QByteArray text;
    for (std::uint16_t v : values)
        text += QByteArray::number(v) + "\r\n";
    return text;
}

// What stderr says of the catalogue vehicles without a record when --all
// skips them: every one but AC 289 and ALFA BRERA.
QString skippedByAll(const QStringList &withRecord = {"101", "275"}) {
    // The list follows the catalogue's order, because the program's message is compared as one
    // exact string. withRecord holds IDs as text; a test whose file has other records passes its
    // own list, as the one with ID 1 does.
    QString text =
        QStringLiteral("В файле «Cameras.bin» нет записи камеры у этих машин, они пропущены:\n");
    for (const cams::Vehicle &v : kVehicles) {
        if (withRecord.contains(QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size()))))
            continue;
        // The two-argument arg fills both places in one pass, so nothing in a name could be taken
        // for a place to fill. trimmed() matters for AUDI S4 CABRIOLET, whose catalogue name ends
        // with a blank that the message leaves out.
        text += QStringLiteral("  %1 (ID %2)\n")
                    .arg(QString::fromUtf8(v.name.data(), qsizetype(v.name.size())).trimmed(),
                         QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size())));
    }
    return text;
}

// The five catalogue names that contain `part`, closest first: the
// shortest, and of the same length the first in the catalogue.
QString namesWith(const QString &part) {
    QStringList names;
    for (const cams::Vehicle &v : kVehicles) {
        const QString name = QString::fromUtf8(v.name.data(), qsizetype(v.name.size())).trimmed();
        if (name.contains(part))
            names << name;
    }
    // stable_sort keeps names of equal length in catalogue order; with a plain sort their order
    // would be open and the exact comparison could fail by chance. The match above is
    // case-sensitive, so the caller passes capitals.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.size() < b.size(); });
    return names.mid(0, 5).join(QStringLiteral(", "));
}

// The columns are label, slot name, the value in decimal and the same value in four hexadecimal
// digits: 266 is 010A, 65535 is FFFF. The numbers are right-aligned, so the blanks inside the
// literal are part of what is compared.
const QString kShowAc = QStringLiteral("AC 289 (ID 101)\n"
                                       "  Позиция маркера: 100\n"
                                       "  Камера, ось X  CameraX        1  0001\n"
                                       "  Камера, ось Y  CameraY        2  0002\n"
                                       "  Камера, ось Z  CameraZ        3  0003\n"
                                       "  Взгляд, ось X  LookX          4  0004\n"
                                       "  Взгляд, ось Y  LookY          5  0005\n"
                                       "  Взгляд, ось Z  LookZ        266  010A\n"
                                       "  Поворот руля   WheelTurn      7  0007\n"
                                       "  Наклон руля    WheelTilt      8  0008\n"
                                       "  Бинокль        Binocular  65535  FFFF\n");
const QString kShowBrera = QStringLiteral("ALFA BRERA (ID 275)\n"
                                          "  Позиция маркера: 1000\n"
                                          "  Камера, ось X  CameraX       10  000A\n"
                                          "  Камера, ось Y  CameraY       20  0014\n"
                                          "  Камера, ось Z  CameraZ       30  001E\n"
                                          "  Взгляд, ось X  LookX         40  0028\n"
                                          "  Взгляд, ось Y  LookY         50  0032\n"
                                          "  Взгляд, ось Z  LookZ         60  003C\n"
                                          "  Поворот руля   WheelTurn     70  0046\n"
                                          "  Наклон руля    WheelTilt     80  0050\n"
                                          "  Бинокль        Binocular     90  005A\n");
const QString kShowOther = QStringLiteral("ID 4242\n"
                                          "  Позиция маркера: 2000\n"
                                          "  Камера, ось X  CameraX      100  0064\n"
                                          "  Камера, ось Y  CameraY      100  0064\n"
                                          "  Камера, ось Z  CameraZ      100  0064\n"
                                          "  Взгляд, ось X  LookX        100  0064\n"
                                          "  Взгляд, ось Y  LookY        100  0064\n"
                                          "  Взгляд, ось Z  LookZ        100  0064\n"
                                          "  Поворот руля   WheelTurn    100  0064\n"
                                          "  Наклон руля    WheelTilt    100  0064\n"
                                          "  Бинокль        Binocular    100  0064\n");

// Slots are listed in slot order, whatever order the bytes have in the file: WheelTurn lies before
// CameraX there (106 against 194 bytes on from marker + offset), yet comes seventh here. A slot
// whose value stays the same is left out of such a line.
const QString kPresetOnAc = QStringLiteral(
    "AC 289 (ID 101): CameraX 1 → 300, CameraY 2 → 300, CameraZ 3 → 0, LookX 4 → 65535, LookY 5 "
    "→ 1, LookZ 266 → 2, WheelTurn 7 → 3, WheelTilt 8 → 4, Binocular 65535 → 5\n");
const QString kPresetOnBrera = QStringLiteral(
    "ALFA BRERA (ID 275): CameraX 10 → 300, CameraY 20 → 300, CameraZ 30 → 0, LookX 40 → 65535, "
    "LookY 50 → 1, LookZ 60 → 2, WheelTurn 70 → 3, WheelTilt 80 → 4, Binocular 90 → 5\n");

// The message for a file this test holds the lock on: the holder is named
// by its process, and the advice follows what --wait asked.
QString busy(int waitedSeconds = -1) {
#ifdef _WIN32
    // Windows does not say which process holds a lock: the likely holders are named.
    const QString holder = QStringLiteral(
        "Возможно, он загружен в окне редактора (нажмите там «Записать изменения» или закройте "
        "окно) или с ним работает другая команда camedit-cli.");
#else
    // The lock is held by the test process itself, so its own name and process number are what the
    // program must report.
    const QString holder = QStringLiteral("Его держит программа «tst_cli» (процесс %1).")
                               .arg(QCoreApplication::applicationPid());
#endif
    // Each chained arg fills the lowest-numbered place that is left, so the calls must stay in the
    // order 1, 2, 3. A negative waitedSeconds means that --wait was not given: the parenthesis
    // about waiting drops out and the advice offers --wait. With busy(1) the text says «ждали 1 с»
    // and advises a longer wait.
    return QStringLiteral("Не удалось открыть файл «Cameras.bin»: файл используется другой "
                          "программой%1.\n%2 %3\n")
        .arg(waitedSeconds < 0 ? QString() : QStringLiteral(" (ждали %1 с)").arg(waitedSeconds))
        .arg(holder)
        .arg(waitedSeconds < 0
                 ? QStringLiteral("Чтобы дождаться, пока файл освободится, добавьте --wait или "
                                  "--wait=СЕКУНДЫ.")
                 : QStringLiteral("Чтобы ждать дольше, укажите больше секунд в --wait=СЕКУНДЫ "
                                  "или --wait без числа (ждать сколько угодно)."));
}

using testfiles::Run;

// How a run differs from the plain one.
struct RunWith {
    // The members have initialisers, so a test names just what differs, as in {.stdinData =
    // input}. Designated initialisers must follow the order of declaration: inChild has to come
    // before program, as readOnlyFileAsAnotherUser writes them.
    QString stdoutFile = {};            // stdout goes there
    QByteArray stdinData = {};          // written to stdin, then closed
    std::function<void()> inChild = {}; // before exec, in the child
    QString program = QStringLiteral(CAMEDIT_CLI);
};

// The file's modification time, to the nanosecond (to the 100 ns Windows keeps).
std::optional<std::pair<qint64, qint64>> modified(const QString &file) {
#ifdef _WIN32
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(file.toStdWString(), ec);
    if (ec)
        return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    return std::pair<qint64, qint64>(ns.count() / 1000000000, ns.count() % 1000000000);
#else
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return std::nullopt;
    return std::pair<qint64, qint64>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
#endif
}

// Sets the file's modification time far in the past (2001); false when that fails.
bool makeOld(const QString &file) {
#ifdef _WIN32
    QFile f(file);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000),
                                                         QFileDevice::FileModificationTime);
#else
    // Access time and modification time both get the same moment. Being years back, it cannot be
    // confused with the time of a write made during the test, even where the file system keeps
    // coarse times.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), old, 0) == 0;
#endif
}

#ifdef _WIN32
// Whether the test runs under Wine, whose ntdll says so.
bool underWine() {
    // ntdll is loaded in each Windows process, so its handle is there without a LoadLibrary; the
    // export wine_get_version exists in Wine's copy and not in Windows' own.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Not a lock: the file open in another program that lets no one else write
// it meanwhile (a handle that does not share writing), as Windows has it.
constexpr int kNoWriteSharing = 0x100;
#endif

// A flock on the file held by the test, as another reader or writer would
// (on Windows through the file layer, whose lock the program takes).
class HeldLock {
public:
#ifdef _WIN32
    // Two ways to be in the program's way. With LOCK_SH or LOCK_EX a lock is taken through
    // sys::calls().flock; with kNoWriteSharing no lock is taken and the handle's sharing mode does
    // the work. Both leave a descriptor in fd_, so release() treats them alike.
    HeldLock(const QString &file, int operation) {
        if (operation != kNoWriteSharing) {
            fd_ = sys::open(file.toStdString(), O_RDONLY);
            held_ = fd_ >= 0 && sys::calls().flock(fd_, operation | LOCK_NB) == 0;
            return;
        }
        const std::wstring native = QDir::toNativeSeparators(file).toStdWString();
        // Without FILE_SHARE_WRITE, another open that asks for write access fails with a sharing
        // violation while this handle lives, whereas opens for reading go through.
        HANDLE h = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        // The descriptor takes the handle over: closing the descriptor closes the handle, so h is
        // not closed separately.
        if (h != INVALID_HANDLE_VALUE)
            fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
        held_ = fd_ >= 0;
    }
#else
    // LOCK_NB turns a lock that somebody else holds into a failure seen in held(), instead of a
    // test that hangs. A flock belongs to the open file description, so it conflicts with the one
    // the started program takes on its own open of the same file; O_CLOEXEC keeps this descriptor,
    // and with it the lock, out of that program.
    HeldLock(const QString &file, int operation)
        : fd_(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, operation | LOCK_NB) == 0;
    }
#endif
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    [[nodiscard]] bool held() const { return held_; }
    // May be called twice: fd_ becomes -1 after the first close, so the destructor does nothing
    // after an early release. Closing the descriptor is what drops the lock. lockHeldByAnother
    // calls this from a second thread while the main one is waiting in run().
    void release() {
#ifdef _WIN32
        if (fd_ >= 0)
            sys::close(fd_);
#else
        if (fd_ >= 0)
            ::close(fd_);
#endif
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace

// Qt Test calls init() before each data row, so a row finds a fresh folder with Cameras.bin and
// preset.cameras and no history from the row before. A slot named X_data fills the table that slot
// X then runs through, a row at a time, fetching the columns by name. run() and runFaulty() start
// the program and give back what testfiles::collected gathered from it.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void init();
    void commands_data();
    void commands();
    void usageErrors_data();
    void usageErrors();
    void failures_data();
    void failures();
    void exports_data();
    void exports();
    void lockedFile_data();
    void lockedFile();
    void listTable();
    void listCsv();
    void backUpAndPutBack();
    void helpAndVersion();
    void stdoutThatCannotBeWritten();
    void readOnlyFileAsAnotherUser_data();
    void readOnlyFileAsAnotherUser();
    void lockHeldByAnother_data();
    void lockHeldByAnother();
    void unreadableRecordNearTheEnd_data();
    void unreadableRecordNearTheEnd();
    void noCatalogueRecord_data();
    void noCatalogueRecord();
    void writesThatChangeNothing_data();
    void writesThatChangeNothing();
    void writesThatWouldBreakARecord_data();
    void writesThatWouldBreakARecord();
    void exportStoppedPartWay();
    void exportMakesItsFoldersDurable();
    void presetFromStandardInput_data();
    void presetFromStandardInput();
    void pathsThatAreNotUtf8_data();
    void pathsThatAreNotUtf8();
    void cyrillicAndLongPaths_data();
    void cyrillicAndLongPaths();
    void killedWhileWriting_data();
    void killedWhileWriting();
    void signalsWhileWriting_data();
    void signalsWhileWriting();
    void changesThatCannotBeShown_data();
    void changesThatCannotBeShown();
    void shortAndInterruptedReads_data();
    void shortAndInterruptedReads();

private:
    Run run(const QStringList &args, const RunWith &with = {}) const;
    // run with the fault library loaded and `faults` in the environment;
    // on Windows, the twin of camedit-cli that makes those faults itself.
    // `meanwhile` is called once the process has started.
    Run runFaulty(const QStringList &args, const QStringList &faults,
                  const std::function<void(QProcess &)> &meanwhile = {}) const;
    QString path(const QString &name) const { return dir_->filePath(name); }

    // Held by pointer so that init() can replace it: the assignment destroys the previous
    // QTemporaryDir, which by default removes its folder and what the last row left there.
    std::unique_ptr<QTemporaryDir> dir_;
    // The state folder of the programs run (XDG_STATE_HOME): their history
    // of writes lands there, never in the user's own.
    std::unique_ptr<QTemporaryDir> state_;
    testfiles::ReachableCopies forOtherUser_; // camedit-cli for children that drop root
};

// What this writes is the state fileAfter calls "unchanged". Its two files are also what
// usageErrors and exports expect to find in the folder afterwards, so a further file made here
// would have to be added to their lists.
void TestCli::init() {
    dir_ = testfiles::reachableTempDir();
    QVERIFY(dir_->isValid());
    state_ = testfiles::reachableTempDir();
    QVERIFY(state_->isValid());
    QVERIFY(QDir(state_->path()).mkdir(QStringLiteral("camedit")));
    QVERIFY(writeAll(path("Cameras.bin"), cameraFile()));
    QVERIFY(writeAll(path("preset.cameras"), kPresetText));
}

// Starts the program inside the temporary folder, which lets the rows name files by short relative
// paths and lets messages show them as typed. An empty Run comes back when the program does not
// start or has not ended within 60 seconds; QProcess's destructor then kills one that is still
// running.
Run TestCli::run(const QStringList &args, const RunWith &with) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testfiles::useCUtf8(env);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state_->path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    if (!with.stdoutFile.isEmpty())
        p.setStandardOutputFile(with.stdoutFile);
#ifndef _WIN32
    // The modifier runs in the child between fork and exec, so limits, signal dispositions and the
    // user it sets there hold for the program and leave the test process alone. QProcess offers it
    // on Unix alone.
    if (with.inChild)
        p.setChildProcessModifier(with.inChild);
#endif
    p.start(with.program, args);
    if (p.waitForStarted()) {
        p.write(with.stdinData);
        // Closing the channel gives the program an end of file, also when stdinData is empty;
        // without it a command that reads its preset from "-" would wait for more until the time
        // limit.
        p.closeWriteChannel();
    }
    if (!p.waitForFinished(60000))
        return {};
    return testfiles::collected(p);
}

// The main path of every command, and what a script sees when a vehicle has
// no record or the preset holds a bad line.
void TestCli::commands_data() {
    // A row holds the arguments, the exact status, stdout and stderr, and the name of the state
    // that fileAfter builds for Cameras.bin. Plain literals become QString in operator<<, and the
    // values of a row have to follow the order of these columns.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("file");

    // %1 counts records written, not vehicles named: the row where ALFA BRERA already holds the
    // preset's values expects 1 for two vehicles.
    const QString written =
        QStringLiteral("Значения записаны в файл «Cameras.bin» (записей: %1).\n");
    const QString dryRun = QStringLiteral("Пробный запуск: файл «Cameras.bin» не изменён.\n");

    QTest::newRow("show by ID") << QStringList{"show", "Cameras.bin", "101"} << 0 << kShowAc << ""
                                << "unchanged";
    // "$65" is 6 * 16 + 5 = 101. The blocks come in the order of the arguments, with an empty line
    // between them.
    QTest::newRow("show by hex ID, by name in another case with blanks, by unknown ID")
        << QStringList{"show", "Cameras.bin", "$65", "alfa brera  ", "4242"} << 0
        << kShowAc + "\n" + kShowBrera + "\n" + kShowOther << ""
        << "unchanged";
    // $18 is 24, the default offset, so the output is that of a run without --offset.
    QTest::newRow("show, options after the arguments")
        << QStringList{"show", "Cameras.bin", "ALFA BRERA", "--offset", "$18"} << 0 << kShowBrera
        << ""
        << "unchanged";
    // show goes on past a vehicle without a record: the others are printed, the missing one is
    // named on stderr and the status is 1. set and apply, given such a vehicle by name, refuse the
    // whole command instead.
    QTest::newRow("show a vehicle without a record")
        << QStringList{"show", "Cameras.bin", "101", "AC 427"} << 1 << kShowAc
        << "В файле «Cameras.bin» нет записи камеры у этих машин, они пропущены:\n  AC 427 (ID "
           "102)\n"
        << "unchanged";
    // A vehicle named twice, by name and by ID, is shown once. apply keeps the same rule in a row
    // further down, where the count of records written is 1.
    QTest::newRow("show, same vehicle by ID and by name")
        << QStringList{"show", "Cameras.bin", "AC 289", "101"} << 0 << kShowAc << ""
        << "unchanged";

    // Vehicle names and slot names are matched without regard to case ("ac 289", "lookz"), while
    // the output uses the catalogue's and the slot's own spelling. $FFFF is 65535, the largest
    // value a slot can hold.
    QTest::newRow("set") << QStringList{"set", "Cameras.bin", "ac 289", "CameraX=300",
                                        "lookz=$FFFF"}
                         << 0 << "AC 289 (ID 101): CameraX 1 → 300, LookZ 266 → 65535\n"
                         << written.arg(1) << "set AC";
    QTest::newRow("set, dry run") << QStringList{"set", "--dry-run",   "Cameras.bin",
                                                 "101", "CameraX=300", "LookZ=65535"}
                                  << 0 << "AC 289 (ID 101): CameraX 1 → 300, LookZ 266 → 65535\n"
                                  << dryRun << "unchanged";
    QTest::newRow("set the values it has")
        << QStringList{"set", "Cameras.bin", "101", "CameraX=1"} << 0
        << "AC 289 (ID 101): без изменений\n"
        << "Файл «Cameras.bin»: без изменений, ничего не записано.\n"
        << "unchanged";
    // Blanks and tabs are cut from around the vehicle, the slot and the value, and --offset may
    // stand before the command. Offset 24 is the default, so the result equals that of the plain
    // set row.
    QTest::newRow("options before the command, blanks around vehicles, slots and values")
        << QStringList{"--offset",      "24", "set", "Cameras.bin", " 101 ", " CameraX =300 ",
                       "LookZ= $FFFF\t"}
        << 0 << "AC 289 (ID 101): CameraX 1 → 300, LookZ 266 → 65535\n"
        << written.arg(1) << "set AC";
    QTest::newRow("show by name with blanks at both ends, --offset=N and -offset N")
        << QStringList{"show", "-offset", "24", "Cameras.bin", " ALFA BRERA", "--offset=24"} << 0
        << kShowBrera << ""
        << "unchanged";
    // The comparison is of values, not of spelling: 24 and $18 are the same number, so repeating
    // the option is accepted. Two different numbers are a usage error, as with 24 and $20 in
    // usageErrors_data.
    QTest::newRow("one offset given twice, in two forms")
        << QStringList{"show", "--offset", "24", "Cameras.bin", "101", "--offset=$18"} << 0
        << kShowAc << ""
        << "unchanged";
    QTest::newRow("--wait=2 given twice")
        << QStringList{"show", "--wait=2", "Cameras.bin", "101", "--wait= 2"} << 0 << kShowAc << ""
        << "unchanged";
    // After "--" a word that starts with a dash is an argument. Without it -Cameras.bin would be
    // read as an option, as the usage errors show for -weird.bin. commands() copies Cameras.bin to
    // this name, and show prints no file name on stdout, so the output is the plain one.
    QTest::newRow("a path that starts with a dash, after --")
        << QStringList{"show", "--", "-Cameras.bin", "101"} << 0 << kShowAc << ""
        << "unchanged";
    // brera.cameras holds ALFA BRERA's own values, so its record needs no write: the line says
    // «без изменений», the count is 1 and the file differs from the old one in AC 289 alone.
    QTest::newRow("apply where one record already holds the preset: only the other is written")
        << QStringList{"apply", "Cameras.bin", "brera.cameras", "--all"} << 0
        << "AC 289 (ID 101): CameraX 1 → 10, CameraY 2 → 20, CameraZ 3 → 30, LookX 4 → 40, LookY "
           "5 → 50, LookZ 266 → 60, WheelTurn 7 → 70, WheelTilt 8 → 80, Binocular 65535 → 90\n"
           "ALFA BRERA (ID 275): без изменений\n"
        << skippedByAll() + written.arg(1) << "brera AC";
    QTest::newRow("set, vehicle without a record")
        << QStringList{"set", "Cameras.bin", "102", "CameraX=300"} << 1 << ""
        << "В файле «Cameras.bin» нет записи камеры: AC 427 (ID 102). Ничего не записано.\n"
        << "unchanged";

    QTest::newRow("apply to named vehicles")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "ALFA BRERA"} << 0
        << kPresetOnAc + kPresetOnBrera << written.arg(2) << "preset AC, BRERA";
    // commands() writes both UTF-16 files from kPresetText, so the change lines and the resulting
    // file must equal those of the plain preset.
    QTest::newRow("apply a preset Notepad saved as Unicode (UTF-16)")
        << QStringList{"apply", "Cameras.bin", "unicode.cameras", "101"} << 0 << kPresetOnAc
        << written.arg(1) << "preset AC";
    QTest::newRow("apply a preset saved as Unicode big endian")
        << QStringList{"apply", "Cameras.bin", "bigendian.cameras", "101"} << 0 << kPresetOnAc
        << written.arg(1) << "preset AC";
    QTest::newRow("apply to a vehicle named twice")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "AC 289"} << 0
        << kPresetOnAc << written.arg(1) << "preset AC";
    QTest::newRow("apply to all") << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all"}
                                  << 0 << kPresetOnAc + kPresetOnBrera
                                  << skippedByAll() + written.arg(2) << "preset AC, BRERA";
    QTest::newRow("apply to all, dry run")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all", "--dry-run"} << 0
        << kPresetOnAc + kPresetOnBrera << skippedByAll() + dryRun << "unchanged";
    // AC 427 and 102 are one vehicle, so the message names it once. AC 289 has a record but is not
    // written either: with named vehicles it is all or nothing.
    QTest::newRow("apply, one named vehicle without a record")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "AC 427", "102"} << 1 << ""
        << "В файле «Cameras.bin» нет записи камеры: AC 427 (ID 102). Ничего не записано.\n"
        << "unchanged";
    // An ID outside the catalogue is accepted by apply as well; its line is headed by the ID
    // alone. The dry run leaves the file as it was, so fileAfter needs no state for a changed
    // record 4242.
    QTest::newRow("apply, ID the catalogue does not know")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "4242", "--dry-run"} << 0
        << "ID 4242: CameraX 100 → 300, CameraY 100 → 300, CameraZ 100 → 0, LookX 100 → 65535, "
           "LookY 100 → 1, LookZ 100 → 2, WheelTurn 100 → 3, WheelTilt 100 → 4, Binocular 100 → 5\n"
        << dryRun << "unchanged";
}

void TestCli::commands() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, file);
    QVERIFY(writeAll(path("brera.cameras"), presetText(kBrera)));
    QVERIFY(writeAll(path("unicode.cameras"), testfiles::utf16(QString::fromLatin1(kPresetText))));
    QVERIFY(writeAll(path("bigendian.cameras"),
                     testfiles::utf16(QString::fromLatin1(kPresetText), true)));
    QVERIFY(QFile::copy(path("Cameras.bin"), path("-Cameras.bin")));
    const Run r = run(args);
    // QCOMPARE leaves the function at the first difference, so with stderr first a failing run
    // shows the program's own message rather than a bare status.
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter(file));
}

// Exit status 2, nothing on stdout, the file untouched, and a message that
// says what is wrong and where help is.
void TestCli::usageErrors_data() {
    // The status, the empty stdout and the untouched folder are the same for each row, so
    // usageErrors() checks them and a row holds just arguments and message.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");

    // The last line of a message points to the general help when the arguments name no command
    // with a help of its own, and otherwise to the help of that command: list with a second file
    // gives camedit-cli list --help.
    const QString help = QStringLiteral("\nСправка: camedit-cli --help\n");
    auto commandHelp = [](const char *command) {
        return QStringLiteral("\nСправка: camedit-cli %1 --help\n").arg(QLatin1String(command));
    };

    QTest::newRow("no command") << QStringList{} << "Не указана команда." + help;
    // Added where a word was read as an unknown option next to a known command: it may have been
    // meant as a path or as a negative ID such as -101. An option that other commands have, such
    // as --force given to list, gets the names of those commands instead.
    const QString dash = QStringLiteral(" Аргумент, который начинается с «-», ставьте после «--».");
    QTest::newRow("unknown command")
        << QStringList{"remove", "Cameras.bin"} << "Неизвестная команда «remove»." + help;
    QTest::newRow("mistyped command") << QStringList{"--offset", "24", "shwo", "Cameras.bin", "101"}
                                      << "Неизвестная команда «shwo». Может быть: show?" + help;
    QTest::newRow("only options") << QStringList{"--offset", "5"} << "Не указана команда." + help;
    QTest::newRow("help for an unknown command after an option with its value")
        << QStringList{"--offset", "3", "help", "nosuch"} << "Неизвестная команда «nosuch»." + help;
    QTest::newRow("help for an unknown command as the first word")
        << QStringList{"help", "nosuch", "--offset", "3"} << "Неизвестная команда «nosuch»." + help;
    // The value of --wait is optional, so a number after a blank could just as well be an
    // argument: it has to be joined with "=". The message shows that form with the number that was
    // typed.
    QTest::newRow("help, then --wait 5")
        << QStringList{"help", "--wait", "5"}
        << "Число секунд пишется после «=»: --wait=5. Без числа --wait ждёт сколько угодно." + help;
    QTest::newRow("help-all without a command")
        << QStringList{"--help-all"} << "Неизвестный параметр «--help-all»." + help;
    QTest::newRow("option of another command")
        << QStringList{"list", "Cameras.bin", "--force"}
        << "У команды list нет параметра «--force»: он есть у команды export." +
               commandHelp("list");
    QTest::newRow("unknown option before the command")
        << QStringList{"--frobnicate=1", "list", "Cameras.bin"}
        << "Неизвестный параметр «--frobnicate»." + dash + commandHelp("list");
    QTest::newRow("option of other commands")
        << QStringList{"show", "Cameras.bin", "101", "--dry-run"}
        << "У команды show нет параметра «--dry-run»: он есть у команд set, apply, export, "
           "restore, copy, merge, patch, undo." +
               commandHelp("show");
    QTest::newRow("help-all is not an option")
        << QStringList{"show", "--help-all"}
        << "Неизвестный параметр «--help-all»." + dash + commandHelp("show");
    QTest::newRow("a path that starts with a dash, without --")
        << QStringList{"show", "-weird.bin", "101"}
        << "Неизвестный параметр «-weird.bin»." + dash + commandHelp("show");
    QTest::newRow("offset without its value")
        << QStringList{"list", "Cameras.bin", "--offset"}
        << "Отсутствует значение после «--offset»." + commandHelp("list");
    QTest::newRow("offset not a number")
        << QStringList{"list", "Cameras.bin", "--offset", "2 4"}
        << "Смещение \"2 4\" не является целым числом." + commandHelp("list");
    QTest::newRow("show without vehicles")
        << QStringList{"show", "Cameras.bin"}
        << "Не хватает аргументов. Вызов: camedit-cli show ФАЙЛ МАШИНА..." + commandHelp("show");
    QTest::newRow("list with a second file")
        << QStringList{"list", "Cameras.bin", "Other.bin"}
        << "Лишний аргумент «Other.bin»." + commandHelp("list");
    // Several catalogue names fit the text, so nothing is picked. Names that contain what was
    // typed come before those that just resemble it: F1 GT and F1 GTR before F1 and F1 LM.
    QTest::newRow("ambiguous name")
        << QStringList{"show", "Cameras.bin", "mclaren f1 g"}
        << "Название «mclaren f1 g» подходит к нескольким машинам. Может быть: MCLAREN F1 GT, "
           "MCLAREN F1 GTR, MCLAREN F1, MCLAREN F1 LM." +
               commandHelp("show");
    QTest::newRow("name many vehicles share: five names at most")
        << QStringList{"show", "Cameras.bin", "ferrari"}
        << "Название «ferrari» подходит к нескольким машинам. Может быть: " + namesWith("FERRARI") +
               "." + commandHelp("show");
    // A part of a name is not enough even when it fits one vehicle alone: in a command that
    // writes, a guess could change the wrong record. The full name is offered instead.
    QTest::newRow("part of one name picks nothing")
        << QStringList{"set", "Cameras.bin", "brera", "CameraX=1"}
        << "Машины «brera» нет в каталоге. Может быть: ALFA BRERA." + commandHelp("set");
    QTest::newRow("unknown name sharing a word")
        << QStringList{"set", "Cameras.bin", "ALFA 147", "CameraX=1"}
        << "Машины «ALFA 147» нет в каталоге. Может быть: ALFA 8C, ALFA BRERA, ALFA GT 3.2 V6 "
           "24V." +
               commandHelp("set");
    QTest::newRow("mistyped name")
        << QStringList{"set", "Cameras.bin", "ALFA BERRA ", "CameraX=1"}
        << "Машины «ALFA BERRA» нет в каталоге. Может быть: ALFA BRERA, ALFA 8C, ALFA GT 3.2 V6 "
           "24V." +
               commandHelp("set");
    QTest::newRow("unknown name")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "Zeppelin"}
        << "Машины «Zeppelin» нет в каталоге. Все названия и ID показывает команда list." +
               commandHelp("apply");
    QTest::newRow("camera ID too large")
        << QStringList{"show", "Cameras.bin", "70000"}
        << "ID камеры 70000 вне пределов от 0 до 65535." + commandHelp("show");
    QTest::newRow("negative camera ID after --")
        << QStringList{"show", "Cameras.bin", "101", "--", "-1"}
        << "ID камеры -1 вне пределов от 0 до 65535." + commandHelp("show");
    QTest::newRow("camera ID just too large, with blanks")
        << QStringList{"show", "Cameras.bin", " 65536 "}
        << "ID камеры 65536 вне пределов от 0 до 65535." + commandHelp("show");
    // This number is past 64 bits (2^64 has twenty digits too, but begins with 1844), so it does
    // not fit an ordinary integer; it must still be reported as out of range and not as something
    // that is no number.
    QTest::newRow("camera ID of twenty digits")
        << QStringList{"show", "Cameras.bin", "99999999999999999999"}
        << "ID камеры 99999999999999999999 вне пределов от 0 до 65535." + commandHelp("show");
    // $1000000000 is 2^36. Cut to 32 bits it would be 0, a valid ID, so the check has to see the
    // whole number.
    QTest::newRow("camera ID of ten hex digits")
        << QStringList{"show", "Cameras.bin", "$1000000000"}
        << "ID камеры $1000000000 вне пределов от 0 до 65535." + commandHelp("show");
    // 2^31, one more than a signed 32-bit integer holds. Negative offsets are within the range,
    // and the rows with -106 further down use one.
    QTest::newRow("offset past 32 bits")
        << QStringList{"show", "Cameras.bin", "101", "--offset", "2147483648"}
        << "Смещение 2147483648 вне пределов от -2147483648 до 2147483647." + commandHelp("show");
    QTest::newRow("offset twice, different values")
        << QStringList{"show", "Cameras.bin", "101", "--offset", "24", "--offset=30"}
        << "--offset указан с разными значениями («24», «30»): оставьте одно." +
               commandHelp("show");
    // $20 is 32, not 24, so the two forms disagree. Options before and after the command are
    // compared together, and the message quotes both as typed.
    QTest::newRow("offset before the command and after it, different values")
        << QStringList{"--offset", "24", "set", "Cameras.bin", "101", "CameraX=1", "-offset", "$20"}
        << "--offset указан с разными значениями («24», «$20»): оставьте одно." +
               commandHelp("set");
    // --wait without a number waits without limit and so counts as a value of its own, different
    // from 5.
    QTest::newRow("wait for ever and for five seconds")
        << QStringList{"list", "--wait", "Cameras.bin", "--wait=5"}
        << "--wait указан с разными значениями (без числа, «5»): оставьте одно." +
               commandHelp("list");
    QTest::newRow("wait=5 and wait=7")
        << QStringList{"--wait=5", "list", "Cameras.bin", "--wait=7"}
        << "--wait указан с разными значениями («5», «7»): оставьте одно." + commandHelp("list");
    QTest::newRow("wait not a number")
        << QStringList{"show", "Cameras.bin", "101", "--wait=soon"}
        << "Время ожидания \"soon\" не является целым числом." + commandHelp("show");
    QTest::newRow("wait negative")
        << QStringList{"list", "--wait=-1", "Cameras.bin"}
        << "Время ожидания -1 вне пределов от 0 до 2147483647." + commandHelp("list");
    // Before "--" a word with a leading dash is read as an option, so a negative ID ends here;
    // after "--" the same form reaches the range check, as in the row with -1 above.
    QTest::newRow("negative camera ID read as an option")
        << QStringList{"show", "Cameras.bin", "-101"}
        << "Неизвестный параметр «-101»." + dash + commandHelp("show");
    QTest::newRow("set without slots")
        << QStringList{"set", "Cameras.bin", "101"}
        << "Не хватает аргументов. Вызов: camedit-cli set ФАЙЛ МАШИНА СЛОТ=ЗНАЧЕНИЕ..." +
               commandHelp("set");
    QTest::newRow("set, no equals sign")
        << QStringList{"set", "Cameras.bin", "101", "CameraX"}
        << "«CameraX» не имеет вида СЛОТ=ЗНАЧЕНИЕ." + commandHelp("set");
    QTest::newRow("set, unknown slot")
        << QStringList{"set", "Cameras.bin", "101", "CameraW=1"}
        << "Слота «CameraW» нет. Слоты: CameraX, CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, "
           "WheelTilt, Binocular." +
               commandHelp("set");
    // LookX and lookx are one slot, since case does not count. Giving it twice is refused rather
    // than letting the last value win.
    QTest::newRow("set, slot twice")
        << QStringList{"set", "Cameras.bin", "101", "LookX=1", "lookx=2"}
        << "Слот LookX указан дважды." + commandHelp("set");
    QTest::newRow("set, value too large")
        << QStringList{"set", "Cameras.bin", "101", "CameraX=1", "Binocular=65536"}
        << "Значение Binocular 65536 вне пределов от 0 до 65535." + commandHelp("set");
    QTest::newRow("set, value of twelve digits")
        << QStringList{"set", "Cameras.bin", "101", "CameraX=100000000000 "}
        << "Значение CameraX 100000000000 вне пределов от 0 до 65535." + commandHelp("set");
    QTest::newRow("set, negative value")
        << QStringList{"set", "Cameras.bin", "101", "CameraX=-1"}
        << "Значение CameraX -1 вне пределов от 0 до 65535." + commandHelp("set");
    QTest::newRow("set, value not a number")
        << QStringList{"set", "Cameras.bin", "101", "CameraX=3,5"}
        << "Значение CameraX \"3,5\" не является целым числом." + commandHelp("set");
    QTest::newRow("apply without vehicles") << QStringList{"apply", "Cameras.bin", "preset.cameras"}
                                            << "Укажите машины или --all." + commandHelp("apply");
    QTest::newRow("apply to all and to a vehicle")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all", "101"}
        << "С --all машины не указываются." + commandHelp("apply");
    QTest::newRow("export without output")
        << QStringList{"export", "Cameras.bin", "101"}
        << "Не хватает аргументов. Вызов: camedit-cli export ФАЙЛ МАШИНА ПРЕСЕТ | ФАЙЛ --all "
           "ПАПКА" +
               commandHelp("export");
    QTest::newRow("export all with a vehicle")
        << QStringList{"export", "Cameras.bin", "--all", "101", "backup"}
        << "С --all машина не указывается: нужны только файл и папка." + commandHelp("export");
    QTest::newRow("export all to stdout")
        << QStringList{"export", "Cameras.bin", "--all", "-"}
        << "С --all нужна папка: в стандартный вывод пишется только пресет одной машины." +
               commandHelp("export");
}

void TestCli::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    const Run r = run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.status, 2);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
    // The folder must hold the same two files as before: no output file, no journal, no folder
    // "backup" from a refused export. Hidden files do not count, since QDir::Hidden is not asked
    // for.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             (QStringList{"Cameras.bin", "preset.cameras"}));
}

// Exit status 1 with a message and nothing on stdout: files that cannot be
// used, presets the window's Write would refuse.
void TestCli::failures_data() {
    QTest::addColumn<QStringList>("args");
    // An empty QByteArray in this column keeps the preset that init() wrote, so a preset without
    // any bytes cannot be tested through this table; presetFromStandardInput has that case.
    QTest::addColumn<QByteArray>("preset"); // preset.cameras, replaced when not empty
    QTest::addColumn<QString>("err");

    const QStringList apply{"apply", "Cameras.bin", "preset.cameras", "101"};
    const QString refused =
        QStringLiteral("Строка %1 пресета «preset.cameras» (%2): \"%3\" не "
                       "является целым числом от 0 до 65535. Ничего не записано.\n");

    QTest::newRow("missing camera file")
        << QStringList{"show", "Missing.bin", "101"} << QByteArray()
        << "Не удалось открыть файл «Missing.bin»: файл не найден\n";
    QTest::newRow("folder for a camera file")
        << QStringList{"set", ".", "101", "CameraX=1"} << QByteArray()
        << "Не удалось открыть файл «.»: это папка, а не файл\n";
    QTest::newRow("path through a file")
        << QStringList{"list", "Cameras.bin/Cameras.bin"} << QByteArray()
        << "Не удалось открыть файл «" + QDir::toNativeSeparators("Cameras.bin/Cameras.bin") +
               "»: часть пути не является папкой\n";
    // The first value byte is at marker + offset + 106 and the last at + 279: 2000 + 1800 + 106 =
    // 3906 and 2000 + 1800 + 279 = 4079, while the last byte of the file is 3999. The marker
    // itself is found, so the message differs from that for a vehicle without a record.
    QTest::newRow("record too near the end for the offset")
        << QStringList{"show", "Cameras.bin", "4242", "--offset", "1800"} << QByteArray()
        << "Запись камеры 4242 найдена в файле «Cameras.bin» на позиции 2000, но при смещении 1800 "
           "её значения выходят за пределы файла: нужны байты с 3906 по 4079, а длина файла 4000 "
           "байт. Значения не загружены. Машина пропущена.\n";
    QTest::newRow("missing preset")
        << QStringList{"apply", "Cameras.bin", "none.cameras", "101"} << QByteArray()
        << "Не удалось открыть файл «none.cameras»: файл не найден\n";
    QTest::newRow("folder for a preset")
        << QStringList{"apply", "Cameras.bin", ".", "101"} << QByteArray()
        << "Не удалось открыть файл «.»: это папка, а не файл\n";
    QTest::newRow("preset value too large")
        << apply << QByteArray("1\r\n2\r\n70000\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n")
        << refused.arg("3", "Камера, ось Z", "70000");
    QTest::newRow("preset value negative")
        << apply << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n-1\r\n")
        << refused.arg("9", "Бинокль", "-1");
    QTest::newRow("preset line not a number")
        << apply << QByteArray("1\r\n2\r\n3\r\n4\r\nfive\r\n6\r\n7\r\n8\r\n9\r\n")
        << refused.arg("5", "Взгляд, ось Y", "five");
    QTest::newRow("preset line empty")
        << apply << QByteArray("1\r\n\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n")
        << refused.arg("2", "Камера, ось Y", "");
    QTest::newRow("UTF-16 preset cut by one byte")
        << apply << testfiles::utf16(QString::fromLatin1(kPresetText)).chopped(1)
        << "Текст файла «preset.cameras» в кодировке UTF-16 повреждён: в нём нечётное число "
           "байтов (файл обрезан?). Сохраните файл заново как текст в кодировке UTF-8 или "
           "UTF-16. Ничего не записано.\n";
    // The line break after the eighth value does not open a ninth, empty line: the count reported
    // is 8.
    QTest::newRow("preset with eight lines")
        << apply << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n")
        << "В пресете «preset.cameras» строк меньше девяти: 8. Ничего не записано.\n";
    QTest::newRow("preset refused for all, before the camera file is opened")
        << QStringList{"apply", "Missing.bin", "preset.cameras", "--all"}
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n65536")
        << refused.arg("9", "Бинокль", "65536");
}

void TestCli::failures() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, preset);
    QFETCH(QString, err);
    if (!preset.isEmpty())
        QVERIFY(writeAll(path("preset.cameras"), preset));
    const Run r = run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.status, 1);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

void TestCli::exports_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // Paths relative to the temporary folder. The column values runs parallel to this one: the
    // preset at files[i] must hold values[i]. The column existing names files that are made before
    // the run with an old text, which the run then keeps or replaces.
    QTest::addColumn<QStringList>("files");    // that must exist afterwards
    QTest::addColumn<QList<Values>>("values"); // their contents as presets
    QTest::addColumn<QStringList>("existing"); // made before, holding kOld

    const QString inTheWay =
        QStringLiteral("Эти файлы уже есть, ничего не записано (--force — заменить их):\n");

    QTest::newRow("one vehicle") << QStringList{"export", "Cameras.bin", "alfa brera",
                                                "brera.cameras"}
                                 << 0 << "brera.cameras\n"
                                 << "" << QStringList{"brera.cameras"} << QList<Values>{kBrera}
                                 << QStringList{};
    // preset.cameras comes from init(), so this row needs nothing in existing. Without --force the
    // export refuses, and exports() checks that the old preset is still there.
    QTest::newRow("one vehicle over an old preset")
        << QStringList{"export", "Cameras.bin", "101", "preset.cameras"} << 1 << ""
        << inTheWay + "  «preset.cameras»\n"
        << QStringList{} << QList<Values>{} << QStringList{};
    QTest::newRow("one vehicle over an old preset, forced")
        << QStringList{"export", "--force", "Cameras.bin", "101", "preset.cameras"} << 0
        << "preset.cameras\n"
        << "" << QStringList{"preset.cameras"} << QList<Values>{kAc} << QStringList{};
    QTest::newRow("one vehicle to stdout") << QStringList{"export", "Cameras.bin", "101", "-"} << 0
                                           << QString::fromLatin1(presetText(kAc)) << ""
                                           << QStringList{} << QList<Values>{} << QStringList{};
    QTest::newRow("an ID the catalogue does not know")
        << QStringList{"export", "Cameras.bin", "4242", "other.cameras"} << 0 << "other.cameras\n"
        << "" << QStringList{"other.cameras"} << QList<Values>{kOther} << QStringList{};
    // Neither backup nor backup/cameras exists beforehand: the folders are made on the way. A file
    // name is the ID, then the vehicle's name with blanks turned into underscores; the blank at
    // the end of ALFA BRERA leaves no trace in it.
    QTest::newRow("every vehicle into a new folder")
        << QStringList{"export", "Cameras.bin", "--all", "backup/cameras"} << 0
        << "backup/cameras/101_AC_289.cameras\nbackup/cameras/275_ALFA_BRERA.cameras\n"
        << skippedByAll()
        << QStringList{"backup/cameras/101_AC_289.cameras", "backup/cameras/275_ALFA_BRERA.cameras"}
        << QList<Values>{kAc, kBrera} << QStringList{};
    QTest::newRow("every vehicle, dry run: the names, nothing written")
        << QStringList{"export", "Cameras.bin", "--all", "backup", "--dry-run"} << 0
        << "backup/101_AC_289.cameras\nbackup/275_ALFA_BRERA.cameras\n"
        << skippedByAll() + "Пробный запуск: файлы не записаны.\n"
        << QStringList{} << QList<Values>{} << QStringList{};
    // One of the two targets is enough to stop the whole export: 101_AC_289.cameras is not there
    // yet, but the status is 1 and stdout stays empty. The slash at the end of the folder is not
    // doubled in the printed paths.
    QTest::newRow("running the backup again")
        << QStringList{"export", "Cameras.bin", "--all", "backup/"} << 1 << ""
        << skippedByAll() + inTheWay + "  «" +
               QDir::toNativeSeparators("backup/275_ALFA_BRERA.cameras") + "»\n"
        << QStringList{} << QList<Values>{} << QStringList{"backup/275_ALFA_BRERA.cameras"};
    QTest::newRow("running the backup again, forced")
        << QStringList{"export", "Cameras.bin", "--all", "--force", "backup/"} << 0
        << "backup/101_AC_289.cameras\nbackup/275_ALFA_BRERA.cameras\n"
        << skippedByAll()
        << QStringList{"backup/101_AC_289.cameras", "backup/275_ALFA_BRERA.cameras"}
        << QList<Values>{kAc, kBrera} << QStringList{"backup/275_ALFA_BRERA.cameras"};
    QTest::newRow("vehicle without a record")
        << QStringList{"export", "Cameras.bin", "102", "new.cameras"} << 1 << ""
        << "В файле «Cameras.bin» нет записи камеры: AC 427 (ID 102). Ничего не записано.\n"
        << QStringList{} << QList<Values>{} << QStringList{};
    QTest::newRow("a file where the folder should be")
        << QStringList{"export", "Cameras.bin", "--all", "preset.cameras"} << 1 << ""
        << skippedByAll() +
               "Не удалось создать папку «preset.cameras»: по этому пути уже есть файл\n"
        << QStringList{} << QList<Values>{} << QStringList{};
}

void TestCli::exports() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, files);
    QFETCH(QList<Values>, values);
    QFETCH(QStringList, existing);
    const QByteArray old = "old\r\n";
    for (const QString &e : existing) {
        QVERIFY(QDir(dir_->path()).mkpath(QFileInfo(path(e)).path()));
        QVERIFY(writeAll(path(e), old));
    }
    const Run r = run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    for (qsizetype i = 0; i < files.size(); ++i)
        QCOMPARE(readAll(path(files[i])), presetText(values[i]));
    // Just the first part of each path is compared, since entryList does not go into folders:
    // "backup/cameras/101_AC_289.cameras" counts as "backup". Both lists are sorted with capitals
    // first, so Cameras.bin stands before backup.
    QStringList expected{"Cameras.bin", "preset.cameras"};
    for (const QString &f : files + existing)
        if (!expected.contains(f.section('/', 0, 0)))
            expected << f.section('/', 0, 0);
    expected.sort();
    QCOMPARE(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name),
             expected);
    if (status != 0) {
        QCOMPARE(readAll(path("preset.cameras")), kPresetText);
        for (const QString &e : existing)
            QCOMPARE(readAll(path(e)), old);
    }
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

// While the window holds the file loaded (CameraFile::open, as its Load
// does), every command is kept out, writes nothing, creates nothing, and
// says what to do about it.
void TestCli::lockedFile_data() {
    QTest::addColumn<QStringList>("args");
    // Reading commands are in the table as well: the window's hold keeps readers out too, unlike a
    // shared flock, which lockHeldByAnother shows them passing.
    QTest::newRow("show") << QStringList{"show", "Cameras.bin", "101"};
    QTest::newRow("list") << QStringList{"list", "--csv", "Cameras.bin"};
    QTest::newRow("set") << QStringList{"set", "Cameras.bin", "101", "CameraX=5"};
    QTest::newRow("apply") << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all"};
    QTest::newRow("export") << QStringList{"export", "Cameras.bin", "--all", "backup"};
}

void TestCli::lockedFile() {
    QFETCH(QStringList, args);
    // optional lets the test end the CameraFile's life halfway with reset(), which gives the lock
    // back, and then run the same command again. The file is opened in the test process, so busy()
    // names this process as the holder.
    std::optional<CameraFile> window;
    window.emplace(CameraFile::open(QFile::encodeName(path("Cameras.bin")).toStdString()));
    const Run r = run(args);
    QCOMPARE(r.err, busy());
    QCOMPARE(r.out, QString());
    QCOMPARE(r.status, 1);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
    QVERIFY(!QFile::exists(path("backup")));

    // Once the window lets go, the same command goes through.
    window.reset();
    QCOMPARE(run(args).status, 0);
}

void TestCli::listTable() {
    const Run r = run({"list", "Cameras.bin"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    const QStringList lines = r.out.split('\n');
    QCOMPARE(lines.size(), qsizetype(kVehicleCount) + 2); // header, vehicles, final break
    QCOMPARE(lines.back(), QString());
    auto words = [](const QString &line) { return line.simplified(); };
    QCOMPARE(words(lines[0]),
             QStringLiteral("Название ID камеры Позиция маркера CameraX CameraY "
                            "CameraZ LookX LookY LookZ WheelTurn WheelTilt Binocular"));
    QCOMPARE(words(lines[1]), QStringLiteral("AC 289 101 100 1 2 3 4 5 266 7 8 65535"));
    QCOMPARE(words(lines[2]), QStringLiteral("AC 427 102 нет записи"));
    QCOMPARE(words(lines[4]), QStringLiteral("ALFA BRERA 275 1000 10 20 30 40 50 60 70 80 90"));
    // Columns line up: every value ends where its heading ends.
    QCOMPARE(lines[1].size(), lines[0].size());
    // The six characters are the blank and the five digits of 65535. Sizes are counted in UTF-16
    // units, so a Cyrillic letter in the heading counts as one and not as its two bytes in UTF-8.
    QCOMPARE(lines[1].indexOf(QStringLiteral(" 65535")) + 6, lines[0].size());
    QVERIFY(!lines[2].endsWith(' '));
}

void TestCli::listCsv() {
    const Run r = run({"list", "--csv", "Cameras.bin", "--offset", "24"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);

    QString expected = QStringLiteral("name,camera_id,position,CameraX,CameraY,CameraZ,"
                                      "LookX,LookY,LookZ,WheelTurn,WheelTilt,Binocular\r\n");
    for (const cams::Vehicle &v : kVehicles) {
        const QString id = QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size()));
        QString row =
            QString::fromUtf8(v.name.data(), qsizetype(v.name.size())).trimmed() + ',' + id;
        if (id == QLatin1String("101"))
            row += QStringLiteral(",100,1,2,3,4,5,266,7,8,65535");
        else if (id == QLatin1String("275"))
            row += QStringLiteral(",1000,10,20,30,40,50,60,70,80,90");
        else
            row += QStringLiteral(",,,,,,,,,,");
        // CR LF ends each line. A vehicle without a record keeps its name and ID, followed by ten
        // empty fields for the position and the nine values, so each row has the twelve columns of
        // the heading.
        expected += row + "\r\n";
    }
    QCOMPARE(r.out, expected);
    // A name the catalogue ends with a blank is written without it, so that
    // a lookup of the name a person reads finds it.
    QVERIFY(r.out.contains(QStringLiteral("\r\nALFA BRERA,275,1000,")));
}

// The README's example: back up every vehicle, change things, put each
// backup back: the file is as it was, byte for byte.
void TestCli::backUpAndPutBack() {
    QCOMPARE(run({"export", "Cameras.bin", "--all", "backup"}).status, 0);
    QCOMPARE(run({"apply", "Cameras.bin", "preset.cameras", "--all"}).status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter("preset AC, BRERA"));
    const QStringList backups =
        QDir(path("backup")).entryList({"*.cameras"}, QDir::Files, QDir::Name);
    QCOMPARE(backups, (QStringList{"101_AC_289.cameras", "275_ALFA_BRERA.cameras"}));
    for (const QString &b : backups) {
        // The part before the first underscore is the ID, "101" of "101_AC_289.cameras", and an ID
        // is accepted where a vehicle is named, so the file name is enough to put its preset back.
        const QString id = b.section('_', 0, 0);
        const Run r = run({"apply", "Cameras.bin", "backup/" + b, id});
        QCOMPARE(r.status, 0);
    }
    // Holds byte for byte because apply writes the nine slots of a record and nothing around them;
    // record 4242, unknown to the catalogue, took no part in either step.
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

void TestCli::helpAndVersion() {
    const Run version = run({"--version"});
    QCOMPARE(version.out, QStringLiteral("camedit-cli " CAMEDIT_VERSION "\n"));
    QCOMPARE(version.err, QString());
    QCOMPARE(version.status, 0);

    const Run help = run({"--help"});
    QCOMPARE(help.err, QString());
    QCOMPARE(help.status, 0);
    // The program's name, not the path it was started by; every command;
    // the options every command takes.
    QVERIFY2(help.out.startsWith(QStringLiteral("Использование: camedit-cli КОМАНДА")),
             qPrintable(help.out));
    // The line break and the two blanks tie the match to the start of a line in the command list,
    // so a command's name inside a sentence does not count.
    for (const char *command : {"show", "list", "set", "apply", "export"})
        QVERIFY2(help.out.contains(QStringLiteral("\n  %1 ").arg(QLatin1String(command))),
                 qPrintable(help.out));
    for (const char *option :
         {"\n  --offset N ", "\n  --wait[=СЕКУНДЫ] ", "\n  --dry-run ", "\n  -- "})
        QVERIFY2(help.out.contains(QString::fromUtf8(option)), qPrintable(help.out));

    for (const char *command : {"show", "list", "set", "apply", "export"}) {
        const Run r = run({QLatin1String(command), "--help"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Использование: camedit-cli [параметры] %1 ")
                                      .arg(QLatin1String(command))),
                 qPrintable(r.out));
        // Qt's own texts come through the Russian translation.
        QVERIFY2(r.out.contains(QStringLiteral("--offset <N>")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\n  --wait ")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("Аргументы:")), qPrintable(r.out));
    }
    QVERIFY(run({"set", "--help"}).out.contains(QStringLiteral("--dry-run")));
    QVERIFY(run({"export", "--help"}).out.contains(QStringLiteral("--force")));
    QCOMPARE(run({"--help", "list"}).out, run({"list", "--help"}).out);
    // As git has it: help, and help COMMAND.
    QCOMPARE(run({"help"}).out, help.out);
    QCOMPARE(run({"help", "diff"}).out, run({"diff", "--help"}).out);
    QCOMPARE(run({"--offset", "24", "help", "apply"}).out, run({"apply", "--help"}).out);
    QVERIFY(run({"list", "--help"}).out.contains(QStringLiteral("--csv")));
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

// Data that does not reach stdout is a failure, not a silent success.
void TestCli::stdoutThatCannotBeWritten() {
#ifdef _WIN32
    QSKIP("Not on Windows: /dev/full");
#endif
    // /dev/full accepts the open and fails writes for lack of space. A program that ignored the
    // result of its last flush would end with 0 here.
    const Run r = run({"list", "--csv", "Cameras.bin"}, {QStringLiteral("/dev/full")});
    QCOMPARE(r.err, QStringLiteral("Не удалось вывести данные: на диске нет места.\n"));
    QCOMPARE(r.status, 1);
}

// Commands that only read need no write rights: the camera file may be
// read, not written, by the user the child runs as (uid 65534 under root).
void TestCli::readOnlyFileAsAnotherUser_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // how stdout starts
    QTest::addColumn<QString>("err");

    const QString dryRun = QStringLiteral("Пробный запуск: файл «Cameras.bin» не изменён.\n");
    QTest::newRow("show") << QStringList{"show", "Cameras.bin", "101"} << 0 << kShowAc << "";
    QTest::newRow("list") << QStringList{"list", "--csv", "Cameras.bin"} << 0
                          << "name,camera_id,position,CameraX"
                          << "";
    QTest::newRow("export to stdout") << QStringList{"export", "Cameras.bin", "101", "-"} << 0
                                      << QString::fromLatin1(presetText(kAc)) << "";
    // A dry run of set needs read access alone, so it works where the real set in the last row is
    // refused at the open.
    QTest::newRow("set, dry run") << QStringList{"set", "--dry-run", "Cameras.bin", "101",
                                                 "CameraX=300"}
                                  << 0 << "AC 289 (ID 101): CameraX 1 → 300\n"
                                  << dryRun;
    QTest::newRow("apply, dry run")
        << QStringList{"apply", "--dry-run", "Cameras.bin", "preset.cameras", "101"} << 0
        << kPresetOnAc << dryRun;
    QTest::newRow("set") << QStringList{"set", "Cameras.bin", "101", "CameraX=300"} << 1 << ""
                         << "Не удалось открыть файл «Cameras.bin»: нет прав доступа\n";
}

void TestCli::readOnlyFileAsAnotherUser() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // This gives the file mode 0444 and the folder below 0705: a user who is neither the owner nor
    // in the group can enter and read, but not write. The change of user matters when the test
    // runs as root, whom the mode bits do not hold back.
    QVERIFY(QFile::setPermissions(path("Cameras.bin"),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther));
    // The built program may lie in a folder the other user cannot enter, so a path that user can
    // reach is asked for; an empty one means there is none, and the row is skipped with the
    // reason.
    const QString cli = forOtherUser_.of(QStringLiteral(CAMEDIT_CLI));
    if (cli.isEmpty())
        QSKIP(qPrintable(forOtherUser_.errorString()));
#ifdef _WIN32
    // One user there: the file's read-only attribute is what refuses the write.
    if (status != 0 && QFile(path("Cameras.bin")).open(QIODevice::ReadWrite))
        QSKIP("Not under Wine as root: the read-only attribute is the Unix write bits, which "
              "do not keep root out");
    const Run r = run(args, {.program = cli});
#else
    const Run r = run(args, {.inChild = testfiles::dropToOtherUser, .program = cli});
#endif
    QCOMPARE(r.err, err);
    // An empty expectation is checked by isEmpty(), because startsWith would accept any output for
    // an empty text. The list row gives just the beginning of stdout.
    QVERIFY2(out.isEmpty() ? r.out.isEmpty() : r.out.startsWith(out), qPrintable(r.out));
    QCOMPARE(r.status, status);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

// A flock another program holds: readers share it, a writer waits or is
// refused; --wait waits for ever or at most the seconds given.
void TestCli::lockHeldByAnother_data() {
    QTest::addColumn<int>("lock");           // LOCK_SH or LOCK_EX
    QTest::addColumn<int>("releaseAfterMs"); // -1: held to the end
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    // Bounds for the running time: the lower one shows that the program waited, the upper one that
    // it did not go on waiting. The lower bounds lie a little under the nominal 1 s and 600 ms,
    // since the clock starts after the releasing thread and timers are not exact.
    QTest::addColumn<double>("minSeconds");
    QTest::addColumn<double>("maxSeconds");
    QTest::addColumn<QString>("file");

    const QString written =
        QStringLiteral("Значения записаны в файл «Cameras.bin» (записей: 1).\n");
    const QString kBusy = busy();
    const QString waited1 = busy(1);
    const QStringList show{"show", "Cameras.bin", "101"};
    const QStringList set{"set", "Cameras.bin", "ac 289", "CameraX=300", "LookZ=65535"};

    QTest::newRow("shared, show") << LOCK_SH << -1 << show << 0 << "" << 0.0 << 30.0 << "unchanged";
    QTest::newRow("shared, list") << LOCK_SH << -1 << QStringList{"list", "Cameras.bin"} << 0 << ""
                                  << 0.0 << 30.0 << "unchanged";
    // A dry run shares the lock as readers do; the real set in the next row needs it alone and is
    // refused.
    QTest::newRow("shared, set dry run")
        << LOCK_SH << -1 << QStringList{"set", "--dry-run", "Cameras.bin", "101", "CameraX=300"}
        << 0 << "Пробный запуск: файл «Cameras.bin» не изменён.\n"
        << 0.0 << 30.0 << "unchanged";
    QTest::newRow("shared, set") << LOCK_SH << -1 << set << 1 << kBusy << 0.0 << 5.0 << "unchanged";
    QTest::newRow("exclusive, show")
        << LOCK_EX << -1 << show << 1 << kBusy << 0.0 << 5.0 << "unchanged";
    QTest::newRow("exclusive, show --wait=1") << LOCK_EX << -1 << show + QStringList{"--wait=1"}
                                              << 1 << waited1 << 0.9 << 10.0 << "unchanged";
    QTest::newRow("exclusive, released while show --wait waits")
        << LOCK_EX << 600 << QStringList{"--wait"} + show << 0 << "" << 0.5 << 30.0 << "unchanged";
    QTest::newRow("shared, released while set --wait=30 waits")
        << LOCK_SH << 600 << set + QStringList{"--wait=30"} << 0 << written << 0.5 << 30.0
        << "set AC";
#ifdef _WIN32
    // Readers share such a file; a writer's open is refused, and waited for as a lock.
    QTest::newRow("held without write sharing, show")
        << kNoWriteSharing << -1 << show << 0 << "" << 0.0 << 30.0 << "unchanged";
    QTest::newRow("held without write sharing, set")
        << kNoWriteSharing << -1 << set << 1 << kBusy << 0.0 << 5.0 << "unchanged";
    QTest::newRow("held without write sharing, set --wait=1")
        << kNoWriteSharing << -1 << set + QStringList{"--wait=1"} << 1 << waited1 << 0.9 << 10.0
        << "unchanged";
    QTest::newRow("held without write sharing, released while set --wait=30 waits")
        << kNoWriteSharing << 600 << set + QStringList{"--wait=30"} << 0 << written << 0.5 << 30.0
        << "set AC";
#endif
}

void TestCli::lockHeldByAnother() {
    QFETCH(int, lock);
    QFETCH(int, releaseAfterMs);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(double, minSeconds);
    QFETCH(double, maxSeconds);
    QFETCH(QString, file);
    HeldLock held(path("Cameras.bin"), lock);
    QVERIFY(held.held());
    std::thread releaser;
    // The lambda uses held by reference. The reference stays valid because the thread is joined
    // before this function can return, and the main thread does not touch held meanwhile.
    if (releaseAfterMs >= 0)
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(releaseAfterMs));
            held.release();
        });
    QElapsedTimer timer;
    timer.start();
    const Run r = run(args);
    const double seconds = double(timer.elapsed()) / 1000;
    // Joined before the first comparison: QCOMPARE returns from the function when it fails, and
    // destroying a std::thread that is still joinable ends the whole test program.
    if (releaser.joinable())
        releaser.join();
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, status);
    QVERIFY2(seconds >= minSeconds && seconds <= maxSeconds, qPrintable(QString::number(seconds)));
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter(file));
}

// A chance match of ID 1 (in the catalogue) 100 bytes before the end of a
// 1 MiB file: its values would lie past the end. Every other vehicle is
// still shown, listed and exported; a write naming it is refused whole.
void TestCli::unreadableRecordNearTheEnd_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("outIsPart"); // out is one whole line of stdout
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("changed"); // the records of AC 289 and ALFA BRERA hold the preset

    // The marker is at 1048576 - 100 = 1048476. With offset 24 the values would lie between
    // 1048476 + 24 + 106 = 1048606 and 1048476 + 24 + 279 = 1048779, past the last byte, 1048575.
    const QString reason = QStringLiteral(
        "Запись камеры ASTON MARTIN DB9 COUPE (ID 1) найдена в файле «Cameras.bin» на позиции "
        "1048476, но при смещении 24 её "
        "значения выходят за пределы файла: нужны байты с 1048606 по 1048779, а длина файла "
        "1048576 байт. Значения не загружены.");
    const QString skipped = reason + QStringLiteral(" Машина пропущена.\n");
    // ID 1 counts as found, so it is missing from the list of vehicles without a record and gets
    // its own message.
    const QString others = skippedByAll({"1", "101", "275"});

    // list reports the bad record in its row and on stderr and still ends with 0; show was asked
    // for this vehicle by ID and ends with 1.
    QTest::newRow("list") << QStringList{"list", "Cameras.bin"} << 0
                          << "ASTON MARTIN DB9 COUPE 1 1048476 значения выходят за пределы файла"
                          << true << reason + "\n"
                          << false;
    QTest::newRow("list, CSV") << QStringList{"list", "--csv", "Cameras.bin"} << 0
                               << "ASTON MARTIN DB9 COUPE,1,1048476,,,,,,,,," << true
                               << reason + "\n"
                               << false;
    QTest::newRow("show") << QStringList{"show", "Cameras.bin", "101", "1", "275"} << 1
                          << kShowAc + "\n" + kShowBrera << false << skipped << false;
    QTest::newRow("export all") << QStringList{"export", "Cameras.bin", "--all", "backup"} << 0
                                << "backup/101_AC_289.cameras\nbackup/275_ALFA_BRERA.cameras\n"
                                << false << others + skipped << false;
    // In a batch over the catalogue the unreadable record is passed over and the other two are
    // written; in the next row, where it is named, AC 289 is not written either.
    QTest::newRow("apply to all") << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all"}
                                  << 0 << kPresetOnAc + kPresetOnBrera << false
                                  << others + skipped +
                                         "Значения записаны в файл «Cameras.bin» (записей: 2).\n"
                                  << true;
    QTest::newRow("apply naming it")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "1"} << 1 << "" << false
        << reason + "\nНичего не записано.\n"
        << false;
    QTest::newRow("set it") << QStringList{"set", "Cameras.bin", "1", "CameraX=5"} << 1 << ""
                            << false << reason + "\nНичего не записано.\n"
                            << false;
}

void TestCli::unreadableRecordNearTheEnd() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(bool, outIsPart);
    QFETCH(QString, err);
    QFETCH(bool, changed);
    // Builds the file before the run and, with the preset's values, the one expected after it, so
    // the comparison covers the whole MiB including the stray marker.
    auto bigFile = [](const Values &ac, const Values &brera) {
        QByteArray data(1 << 20, '\x55');
        data = withValues(data, kAcMarker, 101, ac);
        data = withValues(data, kBreraMarker, 275, brera);
        return testfiles::withRecord(data, data.size() - 100, 1);
    };
    QVERIFY(writeAll(path("Cameras.bin"), bigFile(kAc, kBrera)));
    const Run r = run(args);
    QCOMPARE(r.err, err);
    if (outIsPart) {
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString &l) { return l.simplified() == out; }),
                 qPrintable(r.out));
    } else {
        QCOMPARE(r.out, out);
    }
    QCOMPARE(r.status, status);
    QCOMPARE(readAll(path("Cameras.bin")),
             changed ? bigFile(kPreset, kPreset) : bigFile(kAc, kBrera));
}

// An empty file, or one that is no camera file: said once, and a batch over
// the whole catalogue has nothing to do, which is a failure.
void TestCli::noCatalogueRecord_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");

    const QString message = QStringLiteral("Ни у одной машины каталога нет записи в файле "
                                           "«Cameras.bin»: это точно файл камер?\n");
    const QByteArray wrong(4000, '\x55');
    QTest::newRow("empty file, list")
        << QByteArray() << QStringList{"list", "Cameras.bin"} << message;
    QTest::newRow("wrong file, list as CSV")
        << wrong << QStringList{"list", "--csv", "Cameras.bin"} << message;
    QTest::newRow("wrong file, export all")
        << wrong << QStringList{"export", "Cameras.bin", "--all", "backup"} << message;
    QTest::newRow("wrong file, apply to all")
        << wrong << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all"} << message;
    QTest::newRow("empty file, apply to all, dry run")
        << QByteArray()
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all", "--dry-run"} << message;
    QTest::newRow("wrong file, show")
        << wrong << QStringList{"show", "Cameras.bin", "101"}
        << "В файле «Cameras.bin» нет записи камеры у этих машин, они пропущены:\n  AC 289 (ID "
           "101)\n";
}

void TestCli::noCatalogueRecord() {
    QFETCH(QByteArray, data);
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    QVERIFY(writeAll(path("Cameras.bin"), data));
    const Run r = run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, 1);
    QCOMPARE(readAll(path("Cameras.bin")), data);
    // A failed export --all must not leave an empty folder behind.
    QVERIFY(!QFile::exists(path("backup")));
}

// A write in which every new value equals the old one does not touch the
// file: same bytes, same modification time.
void TestCli::writesThatChangeNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");

    QTest::newRow("set") << QStringList{"set", "Cameras.bin", "101", "CameraX=1", "LookZ=$10A"}
                         << "AC 289 (ID 101): без изменений\n";
    QTest::newRow("apply to two vehicles")
        << QStringList{"apply", "Cameras.bin", "ac.cameras", "AC 289", "4242"}
        << "AC 289 (ID 101): без изменений\nID 4242: без изменений\n";
}

void TestCli::writesThatChangeNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    // Record 4242 gets AC 289's values, so that one preset fits both records and neither has
    // anything to change.
    QVERIFY(writeAll(path("Cameras.bin"), withValues(cameraFile(), kOtherMarker, 4242, kAc)));
    QVERIFY(writeAll(path("ac.cameras"), presetText(kAc)));
    const QByteArray before = readAll(path("Cameras.bin"));
    // An old time makes a write visible; without it, a write soon after the file was made could
    // leave an equal time on a file system with coarse times.
    QVERIFY(makeOld(path("Cameras.bin")));
    const auto mtime = modified(path("Cameras.bin"));

    const Run r = run(args);
    QCOMPARE(r.err, QStringLiteral("Файл «Cameras.bin»: без изменений, ничего не записано.\n"));
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), before);
    QCOMPARE(modified(path("Cameras.bin")), mtime);
}

// A write that would change a byte of a record's marker is refused whole,
// before its first byte: the record written (an offset that lays WheelTurn
// on its own marker), or another catalogue vehicle's record that overlaps
// it (ALFA BRERA's marker under AC 289's LookX, at 334 to 338). Rewriting
// such a byte with the value it holds breaks nothing.
void TestCli::writesThatWouldBreakARecord_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString breaksBrera = QStringLiteral(
        "Запись значений испортила бы запись машины ALFA BRERA (ID 275): слот LookX машины AC 289 "
        "(ID 101) (байты 334 и 335 файла «Overlap.bin») лежит на маркере записи ALFA BRERA (ID "
        "275) (байты 334–338), и после записи её нельзя было бы найти. Проверьте смещение. "
        "Ничего не записано.\n");
    // WheelTurn lies at marker + offset + 106, so offset -106 puts it on the marker: 100 - 106 +
    // 106 = 100. The old value shown, 101, is the camera ID in the marker's first two bytes.
    QTest::newRow("set WheelTurn on its own marker")
        << QStringList{"set", "--offset", "-106", "Cameras.bin", "101", "WheelTurn=5"} << 1
        << "AC 289 (ID 101): WheelTurn 101 → 5\n"
        << "Запись значений испортила бы запись машины AC 289 (ID 101): слот WheelTurn машины AC "
           "289 (ID 101) (байты 100 и 101 файла «Cameras.bin») лежит на маркере записи AC 289 (ID "
           "101) (байты 100–104), и после записи её нельзя было бы найти. Проверьте смещение. "
           "Ничего не записано.\n";
    // CameraX lies 194 bytes on from marker + offset: 100 - 106 + 194 = 188. That is filler, hence
    // the old value 21845, and no marker is there, so the write goes through at the same odd
    // offset.
    QTest::newRow("set another slot at that offset")
        << QStringList{"set", "--offset", "-106", "Cameras.bin", "101", "CameraX=5"} << 0
        << "AC 289 (ID 101): CameraX 21845 → 5\n"
        << "Значения записаны в файл «Cameras.bin» (записей: 1).\n";
    // The check runs in a dry run too, so it foretells the refusal with the same message and
    // status as the real run.
    QTest::newRow("set, dry run")
        << QStringList{"set", "--dry-run", "--offset", "-106", "Cameras.bin", "101",
                       "WheelTurn=5"}
        << 1 << "AC 289 (ID 101): WheelTurn 101 → 5\n"
        << "Запись значений испортила бы запись машины AC 289 (ID 101): слот WheelTurn машины AC "
           "289 (ID 101) (байты 100 и 101 файла «Cameras.bin») лежит на маркере записи AC 289 (ID "
           "101) (байты 100–104), и после записи её нельзя было бы найти. Проверьте смещение. "
           "Ничего не записано.\n";
    // LookX of AC 289 is at 100 + 24 + 210 = 334, where ALFA BRERA's marker starts in Overlap.bin.
    // Its old value reads 275 because the ID is stored low byte first: 0x13, 0x01 is 0x0113.
    QTest::newRow("set a slot over another vehicle's marker")
        << QStringList{"set", "Overlap.bin", "101", "LookX=1"} << 1
        << "AC 289 (ID 101): LookX 275 → 1\n" << breaksBrera;
    QTest::newRow("set a slot beside it")
        << QStringList{"set", "Overlap.bin", "101", "CameraX=9"} << 0
        << "AC 289 (ID 101): CameraX 1 → 9\n"
        << "Значения записаны в файл «Overlap.bin» (записей: 1).\n";
    // Overlap.bin holds two markers with ID 275, at 334 and at 1000, and the first one counts: the
    // old values shown for ALFA BRERA are filler, 21845, and not 10 to 90. The lines of changes
    // come out before the refusal.
    QTest::newRow("apply to all")
        << QStringList{"apply", "Overlap.bin", "preset.cameras", "--all"} << 1
        << "AC 289 (ID 101): CameraX 1 → 300, CameraY 2 → 300, CameraZ 3 → 0, LookX 275 → 65535, "
           "LookY 23 → 1, LookZ 266 → 2, WheelTurn 7 → 3, WheelTilt 8 → 4, Binocular 65535 → 5\n"
           "ALFA BRERA (ID 275): CameraX 21845 → 300, CameraY 21845 → 300, CameraZ 21845 → 0, "
           "LookX 21845 → 65535, LookY 21845 → 1, LookZ 21845 → 2, WheelTurn 21845 → 3, "
           "WheelTilt 21845 → 4, Binocular 21845 → 5\n"
        << skippedByAll().replace(QStringLiteral("«Cameras.bin»"), QStringLiteral("«Overlap.bin»")) +
               breaksBrera.left(breaksBrera.indexOf(QStringLiteral(" Ничего"))) +
               " Ничего не записано.\n";
    // copy takes AC 289's values from Cameras.bin. Just LookX and LookY differ, the two slots
    // changed by the marker laid over them; the other seven are equal in both files and so are not
    // listed.
    QTest::newRow("copy into it")
        << QStringList{"copy", "Cameras.bin", "Overlap.bin", "101"} << 1
        << "AC 289 (ID 101): LookX 275 → 4, LookY 23 → 5\n" << breaksBrera;
}

void TestCli::writesThatWouldBreakARecord() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // 100 + 24 + 210 = 334 is AC 289's LookX. The new marker overwrites the bytes of LookX and
    // LookY, which from then on read 275 and 23 instead of 4 and 5.
    const QByteArray overlap = testfiles::withRecord(cameraFile(), kAcMarker + 24 + 210, 275);
    QVERIFY(writeAll(path("Overlap.bin"), overlap));
    const Run r = run(args);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, status);
    const QByteArray base = cameraFile();
    if (status != 0) {
        QCOMPARE(readAll(path("Cameras.bin")), base);
        QCOMPARE(readAll(path("Overlap.bin")), overlap);
    } else if (args.contains(QStringLiteral("Overlap.bin"))) {
        // The expected values take 275 and 23 over as they are: they are ALFA BRERA's marker seen
        // through AC 289's slots, and the write of CameraX must leave them.
        QCOMPARE(readAll(path("Overlap.bin")), withValues(overlap, kAcMarker, 101, {9, 2, 3, 275,
                                                                                    23, 266, 7, 8,
                                                                                    65535}));
    } else {
        QByteArray expected = base;
        // CameraX at offset -106 is at byte 188; the value 5 goes in low byte first, 5 and then 0.
        expected[kAcMarker - 106 + 194] = 5;
        expected[kAcMarker - 106 + 195] = 0;
        QCOMPARE(readAll(path("Cameras.bin")), expected);
    }
}

// The second preset cannot be written (a file size limit stands in for a
// disk that fills): the first stays, and the message says what is missing.
void TestCli::exportStoppedPartWay() {
#ifdef _WIN32
    QSKIP("Not on Windows: a file size limit (setrlimit, SIGXFSZ)");
#else
    const Run r =
        run({"export", "Cameras.bin", "--all", "backup"}, {.inChild = [] {
                // SIGXFSZ would by default kill the process at the limit; ignored, it makes the
                // write fail with EFBIG, an error the program can report. Both the ignored signal
                // and the limit outlive exec.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{34, 34}; // the first preset has 33 bytes, the second 36
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }});
    QCOMPARE(r.out, QStringLiteral("backup/101_AC_289.cameras\n"));
    QVERIFY2(r.err.startsWith(skippedByAll() +
                              "Не удалось записать файл «backup/275_ALFA_BRERA.cameras»"),
             qPrintable(r.err));
    QVERIFY2(r.err.endsWith("\nЗаписано файлов: 1 из 2. Не записаны:\n"
                            "  «backup/275_ALFA_BRERA.cameras»\n"),
             qPrintable(r.err));
    QCOMPARE(r.status, 1);
    // QDir::Hidden is included so that a temporary file left by the failed write would show up,
    // even one whose name starts with a dot.
    QCOMPARE(QDir(path("backup")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{"101_AC_289.cameras"});
    QCOMPARE(readAll(path("backup/101_AC_289.cameras")), presetText(kAc));
#endif
}

// export --all into folders it makes: each folder made is synced into its
// parent before the next is made in it and before any preset is written,
// so that presets reported written cannot vanish with their folder.
void TestCli::exportMakesItsFoldersDurable() {
#ifdef _WIN32
    QSKIP("Not on Windows: the syncs are logged by the fault library (LD_PRELOAD)");
#endif
    const QString log = path("syncs.log");
    const Run r = runFaulty({"export", "Cameras.bin", "--all", "new/backup"},
                            {QStringLiteral("CAMEDIT_FAULT_SYNC_LOG=") + log});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("new/backup/101_AC_289.cameras\n"
                                   "new/backup/275_ALFA_BRERA.cameras\n"));
    // The log holds paths read from /proc/self/fd, where symbolic links are already resolved, so
    // the temporary folder's path has to be canonical for the comparison.
    const QString top = QFileInfo(dir_->path()).canonicalFilePath();
    const QStringList syncs = QString::fromUtf8(readAll(log)).split('\n', Qt::SkipEmptyParts);
    // At least four: the folder that new is made in, new itself, and two or more below new/backup
    // for the two presets. The count has to be checked before syncs[0] and syncs[1] are read.
    QVERIFY2(syncs.size() >= 4, qPrintable(syncs.join('\n')));
    QCOMPARE(syncs[0], top);
    QCOMPARE(syncs[1], top + "/new");
    for (const QString &s : syncs.mid(2))
        QVERIFY2(s.startsWith(top + "/new/backup"), qPrintable(s));
}

// "-" as apply's preset reads stdin.
void TestCli::presetFromStandardInput_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("file");

    QTest::newRow("a whole preset, blanks around a value")
        << QByteArray(kPresetText).replace("$12C", " $12C ") << 0
        << "Значения записаны в файл «Cameras.bin» (записей: 1).\n"
        << "preset AC";
    QTest::newRow("two lines") << QByteArray("1\n2\n") << 1
                               << "В пресете из стандартного ввода строк меньше девяти: 2. Ничего "
                                  "не записано.\n"
                               << "unchanged";
    QTest::newRow("nothing") << QByteArray() << 1
                             << "В пресете из стандартного ввода строк меньше девяти: 0. Ничего не "
                                "записано.\n"
                             << "unchanged";
}

void TestCli::presetFromStandardInput() {
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(QString, file);
    const Run r = run({"apply", "Cameras.bin", "-", "101"}, {.stdinData = input});
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, status == 0 ? kPresetOnAc : QString());
    QCOMPARE(r.status, status);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter(file));
}

// A path reaches the file system as the bytes typed, even when they are not
// UTF-8 (\xcf\xf0 is «Пр» in CP1251): the shell builds the argument, since
// QProcess would encode it as text.
void TestCli::pathsThatAreNotUtf8_data() {
    QTest::addColumn<QByteArray>("script"); // run by sh -c with $0 the program
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QByteArrayList>(
        "files"); // that must exist afterwards, as presets of AC, BRERA

    // The octal 317 360 in printf gives the bytes cf f0. exec puts the program in the shell's
    // place, so its status and output are what QProcess sees.
    QTest::newRow("export into an existing folder")
        << QByteArray(R"sh(exec "$0" export Cameras.bin --all "$(printf '\317\360')")sh")
        << QByteArray("\xcf\xf0/101_AC_289.cameras\n\xcf\xf0/275_ALFA_BRERA.cameras\n")
        << skippedByAll()
        << QByteArrayList{"\xcf\xf0/101_AC_289.cameras", "\xcf\xf0/275_ALFA_BRERA.cameras"};
    QTest::newRow("export one vehicle into it")
        << QByteArray(R"sh(exec "$0" export Cameras.bin 101 "$(printf '\317\360/\317.cameras')")sh")
        << QByteArray("\xcf\xf0/\xcf.cameras\n") << QString()
        << QByteArrayList{"\xcf\xf0/\xcf.cameras"};
    QTest::newRow("show a camera file")
        << QByteArray(R"sh(exec "$0" show "$(printf '\317\360.bin')" 101)sh") << kShowAc.toUtf8()
        << QString() << QByteArrayList{};
    QTest::newRow("apply a preset in it")
        << QByteArray(
               R"sh(exec "$0" apply --dry-run Cameras.bin "$(printf '\317\360/p.cameras')" 101)sh")
        << kPresetOnAc.toUtf8() << "Пробный запуск: файл «Cameras.bin» не изменён.\n"
        << QByteArrayList{};
}

void TestCli::pathsThatAreNotUtf8() {
#ifdef _WIN32
    QSKIP("Not on Windows: its paths are UTF-16, never bytes that are not UTF-8; /bin/sh");
#else
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, out);
    QFETCH(QString, err);
    QFETCH(QByteArrayList, files);
    const QByteArray folder = QFile::encodeName(dir_->path()) + '/';
    // QTemporaryDir removes by decoded names, which cannot reach these.
    const auto removeRaw = qScopeGuard([&] {
        std::error_code ec;
        std::filesystem::remove_all(std::string(folder + "\xcf\xf0"), ec);
        std::filesystem::remove(std::string(folder + "\xcf\xf0.bin"), ec);
    });
    QCOMPARE(::mkdir(folder + "\xcf\xf0", 0755), 0);
    std::ofstream(std::string(folder + "\xcf\xf0.bin"), std::ios::binary)
        << cameraFile().toStdString();
    std::ofstream(std::string(folder + "\xcf\xf0/p.cameras"), std::ios::binary)
        << kPresetText.toStdString();
    // Taken after the test's own files are made, so it holds them in whatever form Qt decodes
    // their names; the list after the run has to equal it, whatever that form is.
    const QStringList before =
        QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    // sh -c takes the word after the script as $0, which is the program to run. The script is
    // plain ASCII, so the way through QString loses nothing.
    const Run r = run({"-c", QString::fromLatin1(script), QStringLiteral(CAMEDIT_CLI)},
                      {.program = QStringLiteral("/bin/sh")});
    QCOMPARE(r.err, err);
    // The raw bytes are compared, since decoding cf f0 as UTF-8 would replace them and could hide
    // a difference.
    QCOMPARE(r.outBytes, out);
    QCOMPARE(r.status, 0);
    const QList<Values> values{kAc, kBrera};
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Opened by std::ifstream with the raw bytes of the path; QFile would encode a QString and
        // reach another name.
        std::ifstream in(std::string(folder + files[i]), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        QCOMPARE(QByteArray::fromStdString(bytes), presetText(values[i]));
    }
    // Nothing was made under another name.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
#endif
}

// Names in Russian and paths longer than Windows' 260 characters reach the
// file system whole, and stdout and the messages give them back as typed.
void TestCli::cyrillicAndLongPaths_data() {
    QTest::addColumn<QStringList>("cameraFiles"); // made before, as cameraFile()
    QTest::addColumn<QString>("preset");          // made before, holding the test preset
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("file");         // the camera file afterwards...
    QTest::addColumn<QString>("state");        // ...as fileAfter() names it
    QTest::addColumn<QStringList>("exported"); // presets of AC 289 and ALFA BRERA afterwards

    const QString written = QStringLiteral("Значения записаны в файл «%1» (записей: 1).\n");
    const QString setOut = QStringLiteral("AC 289 (ID 101): CameraX 1 → 300, LookZ 266 → 65535\n");
    // Three folder names of 100 letters and two slashes make 302 characters, more than 260 even
    // without the temporary folder in front, while each name stays under the 255 that common file
    // systems allow.
    const QString deep = QString(100, QLatin1Char('a')) + QLatin1Char('/') +
                         QString(100, QLatin1Char('b')) + QLatin1Char('/') +
                         QString(100, QLatin1Char('c'));
    const QString deepFile = deep + QStringLiteral("/Cameras.bin");

    QTest::newRow("set in a camera file of a Russian name")
        << QStringList{"Камеры.bin"} << QString()
        << QStringList{"set", "Камеры.bin", "101", "CameraX=300", "LookZ=$FFFF"} << 0 << setOut
        << written.arg("Камеры.bin") << "Камеры.bin"
        << "set AC" << QStringList{};
    QTest::newRow("show in a Russian folder") << QStringList{"Игра/Камеры.bin"} << QString()
                                              << QStringList{"show", "Игра/Камеры.bin", "101"} << 0
                                              << kShowAc << QString() << "Игра/Камеры.bin"
                                              << "unchanged" << QStringList{};
    QTest::newRow("apply a preset of a Russian name")
        << QStringList{} << "Пресеты/мой.cameras"
        << QStringList{"apply", "Cameras.bin", "Пресеты/мой.cameras", "101"} << 0 << kPresetOnAc
        << written.arg("Cameras.bin") << "Cameras.bin"
        << "preset AC" << QStringList{};
    QTest::newRow("export into a Russian folder")
        << QStringList{} << QString() << QStringList{"export", "Cameras.bin", "--all", "Пресеты"}
        << 0 << "Пресеты/101_AC_289.cameras\nПресеты/275_ALFA_BRERA.cameras\n"
        << skippedByAll() << "Cameras.bin"
        << "unchanged"
        << QStringList{"Пресеты/101_AC_289.cameras", "Пресеты/275_ALFA_BRERA.cameras"};
    QTest::newRow("a missing file of a Russian name")
        << QStringList{} << QString() << QStringList{"show", "Нет такого.bin", "101"} << 1
        << QString() << "Не удалось открыть файл «Нет такого.bin»: файл не найден\n"
        << "Cameras.bin"
        << "unchanged" << QStringList{};
    // Messages show a path with the system's own separators, while stdout repeats it with the
    // slashes as typed; hence toNativeSeparators here and plain slashes in the export row below.
    QTest::newRow("set in a camera file deeper than 260 characters")
        << QStringList{deepFile} << QString()
        << QStringList{"set", deepFile, "101", "CameraX=300", "LookZ=$FFFF"} << 0 << setOut
        << written.arg(QDir::toNativeSeparators(deepFile)) << deepFile << "set AC" << QStringList{};
    QTest::newRow("export into folders deeper than 260 characters")
        << QStringList{} << QString() << QStringList{"export", "Cameras.bin", "--all", deep} << 0
        << deep + "/101_AC_289.cameras\n" + deep + "/275_ALFA_BRERA.cameras\n"
        << skippedByAll() << "Cameras.bin"
        << "unchanged"
        << QStringList{deep + "/101_AC_289.cameras", deep + "/275_ALFA_BRERA.cameras"};
}

void TestCli::cyrillicAndLongPaths() {
    QFETCH(QStringList, cameraFiles);
    QFETCH(QString, preset);
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QString, state);
    QFETCH(QStringList, exported);
#ifdef _WIN32
    if (underWine() &&
        std::any_of(args.begin(), args.end(), [](const QString &a) { return a.size() > 260; }))
        QSKIP("Not under Wine: its GetFinalPathNameByHandleW takes no path longer than MAX_PATH");
#endif
    for (const QString &f : cameraFiles) {
        QVERIFY(QDir(dir_->path()).mkpath(QFileInfo(path(f)).path()));
        QVERIFY(writeAll(path(f), cameraFile()));
    }
    if (!preset.isEmpty()) {
        QVERIFY(QDir(dir_->path()).mkpath(QFileInfo(path(preset)).path()));
        QVERIFY(writeAll(path(preset), kPresetText));
    }
    const Run r = run(args);
    // QTEST compares with the column of that name in the current row, so out, err and status are
    // not fetched above.
    QTEST(r.err, "err");
    QTEST(r.out, "out");
    QTEST(r.status, "status");
    QCOMPARE(readAll(path(file)), fileAfter(state));
    const QList<Values> values{kAc, kBrera};
    for (qsizetype i = 0; i < exported.size(); ++i)
        QCOMPARE(readAll(path(exported[i])), presetText(values[i]));
}

// Like run(), but with the fault settings in the environment and a hook that gets the running
// process, for example to send it signals. An entry of faults has the form NAME=VALUE. An empty
// Run comes back when the start or the end takes more than 60 seconds.
Run TestCli::runFaulty(const QStringList &args, const QStringList &faults,
                       const std::function<void(QProcess &)> &meanwhile) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testfiles::useCUtf8(env);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state_->path());
#ifdef _WIN32
    // Cut at the first "=": the section from 0 to 0 is the name, the section from 1 on is all that
    // follows, further "=" signs included.
    for (const QString &f : faults)
        env.insert(f.section(QLatin1Char('='), 0, 0), f.section(QLatin1Char('='), 1));
    const QString program = QStringLiteral(CAMEDIT_CLI_FAULTS);
#else
    testfiles::withFaultLibrary(env, QStringLiteral(CAMEDIT_FAULT_PRELOAD), faults);
    const QString program = QStringLiteral(CAMEDIT_CLI);
#endif
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    p.start(program, args);
    if (!p.waitForStarted(60000))
        return {};
    if (meanwhile)
        meanwhile(p);
    if (!p.waitForFinished(60000))
        return {};
    return testfiles::collected(p);
}

namespace {
const QString kRecovered = QStringLiteral(
    "Последняя запись в файл «Cameras.bin» была прервана. Прежние значения восстановлены.\n");
// Both vehicles change in all nine slots, which gives the eighteen slot writes that the numbers in
// the fault settings count on.
const QStringList kApplyAll{"apply", "Cameras.bin", "preset.cameras", "--all"};
// What a run killed by the faults ends with: SIGKILL, or on Windows the
// status the twin of camedit-cli terminates itself with
// (faultcalls_win.cpp), which QProcess gives as the code of a crash.
#ifdef _WIN32
const int kKilled = int(0xC000013Au);
#else
const int kKilled = SIGKILL;
#endif
} // namespace

// apply --all writes the journal (one pwrite), its history entry (one
// more), then 18 slots; it syncs the journal, its folder, the history and
// its folder (made by this first write), the file, and the folder once the
// journal is gone.
// Killed at any of these, the next command finds the old file, and says so
// when it had to put values back; once every slot is written, it finds the
// new one, and the journal of that completed write goes without a word.
void TestCli::killedWhileWriting_data() {
    QTest::addColumn<QString>("fault");
    // touched is checked right after the kill, the other two columns after the next command:
    // notice says whether it reports restored values, state what the file holds then.
    QTest::addColumn<bool>("touched"); // the file differs from the old one when killed
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QString>("state");

    // The kill comes in place of the first pwrite, so the journal is there but empty. Nothing has
    // reached the camera file, and the next reader has nothing to report.
    QTest::newRow("journal created, not written")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=1" << false << false << "unchanged";
    // The journal is complete as the next process sees it: a killed process does not lose what it
    // has already handed to the system. So the journal is acted on and the notice appears, though
    // no slot had changed.
    QTest::newRow("journal written, not synced")
        << "CAMEDIT_FAULT_KILL_AT_SYNC=1" << false << true << "unchanged";
    QTest::newRow("history entry not written")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=2" << false << true << "unchanged";
    QTest::newRow("history entry written, not synced")
        << "CAMEDIT_FAULT_KILL_AT_SYNC=3" << false << true << "unchanged";
    QTest::newRow("before the first slot")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=3" << false << true << "unchanged";
    // The first pwrite is the journal and the second the history, so pwrite N, from 3 to 20, is
    // slot N - 2. At 4 one slot is written: the kill replaces the second.
    QTest::newRow("after the first slot")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=4" << true << true << "unchanged";
    // Twelve slots are written by then (pwrites 3 to 14): the nine of the first record and three
    // of the second.
    QTest::newRow("in the second record")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=15" << true << true << "unchanged";
    QTest::newRow("before the last slot")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=20" << true << true << "unchanged";
    QTest::newRow("every slot written, before the flush")
        << "CAMEDIT_FAULT_KILL_AT_SYNC=5" << true << false << "preset AC, BRERA";
    QTest::newRow("journal removed")
        << "CAMEDIT_FAULT_KILL_AT_SYNC=6" << true << false << "preset AC, BRERA";
}

void TestCli::killedWhileWriting() {
    QFETCH(QString, fault);
    QFETCH(bool, touched);
    QFETCH(bool, notice);
    QFETCH(QString, state);
    const Run killed = runFaulty(kApplyAll, {fault});
    QCOMPARE(killed.signal, kKilled);
    // The changes were out before the first byte of the file.
    QCOMPARE(killed.out, kPresetOnAc + kPresetOnBrera);
    QCOMPARE(readAll(path("Cameras.bin")) != cameraFile(), touched);

    // A reading command does the recovery: the next program to open the file puts it right,
    // whether it means to write or not.
    const Run next = run({"show", "Cameras.bin", "101", "275"});
    QCOMPARE(next.err, notice ? kRecovered : QString());
    QCOMPARE(next.status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter(state));
    // The history never calls the write "in the file" unless the file
    // holds it: an entry torn or not synced is none, a complete one of a
    // write put back is not in the file.
    const Run log = run({"log", "Cameras.bin", "--csv"});
    QCOMPARE(log.status, 0);
    const bool written = state != QLatin1String("unchanged");
    QCOMPARE(log.out.contains(QStringLiteral(",in-file,")), written);
    if (written)
        QVERIFY(!log.out.contains(QStringLiteral(",not-in-file,")));
    // A reader needs no write rights, so a journal that never protected a
    // write may stay for the next writer, which removes it.
    const Run writer = run(kApplyAll);
    QCOMPARE(writer.status, 0);
    QVERIFY(!writer.err.contains(QStringLiteral("прервана")));
    QVERIFY(!QFile::exists(path("Cameras.bin.camedit-journal")));
    QCOMPARE(run({"show", "Cameras.bin", "101"}).err, QString()); // put right once
}

// SIGINT, SIGTERM and SIGHUP in the write phase: heard at once, the batch
// goes on to its end, and then the process dies of the signal, as a shell
// expects of a child it sent Ctrl-C to. Before the write they end the
// command at once.
void TestCli::signalsWhileWriting_data() {
#ifdef _WIN32
    QSKIP("Not on Windows: POSIX signals, and the fault library (LD_PRELOAD)");
#else
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("writing"); // sent in the write phase, else at the open
    QTest::newRow("SIGINT while writing") << int(SIGINT) << true;
    QTest::newRow("SIGTERM while writing") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP while writing") << int(SIGHUP) << true;
    QTest::newRow("SIGINT before writing") << int(SIGINT) << false;
#endif
}

void TestCli::signalsWhileWriting() {
#ifndef _WIN32
    QFETCH(int, sig);
    QFETCH(bool, writing);
    const QString journal = path("Cameras.bin.camedit-journal");
    // Twenty pwrites with 100 ms before each make a write phase of about two seconds, long enough
    // for both signals. In the other case the 3 s before flock hold the program at the open, and
    // the signal goes out after 300 ms.
    const QStringList slow = writing ? QStringList{"CAMEDIT_FAULT_PWRITE_DELAY_MS=100"}
                                     : QStringList{"CAMEDIT_FAULT_FLOCK_DELAY_MS=3000"};
    bool sent = false;
    const Run r = runFaulty(kApplyAll, slow, [&](QProcess &p) {
        // The limit of 30 seconds below ends the wait if the journal does not appear.
        QElapsedTimer waited;
        waited.start();
        // In the write phase once the journal is there; at the open, while
        // the lock is slow to come.
        while (writing && !QFile::exists(journal) && waited.elapsed() < 30000)
            QThread::msleep(5);
        if (!writing)
            QThread::msleep(300);
        // The program is the process QProcess started, with no shell between, so the signal
        // reaches it directly.
        sent = ::kill(pid_t(p.processId()), sig) == 0;
        // A second one while the first is being finished.
        QThread::msleep(100);
        if (writing)
            ::kill(pid_t(p.processId()), sig);
    });
    QVERIFY(sent);
    QVERIFY(!QFile::exists(journal));
    // The process must die of the signal itself and not end with a status such as 130, so that a
    // calling shell can tell an interruption from a failure.
    QCOMPARE(r.signal, sig);
    if (!writing) {
        QCOMPARE(r.out, QString());
        QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
        return;
    }
    const QString name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    QCOMPARE(r.err,
             skippedByAll() +
                 QStringLiteral("\nСигнал получен: запись доводится до конца, чтобы файл остался "
                                "целым. Подождите…\n"
                                "Запись ещё идёт: она будет доведена до конца, файл останется "
                                "целым. Подождите…\n"
                                "Значения записаны в файл «Cameras.bin» (записей: 2).\n"
                                "Команда прервана сигналом %1 во время записи; запись "
                                "доведена до конца, файл «Cameras.bin» записан.\n")
                     .arg(name));
    QCOMPARE(r.out, kPresetOnAc + kPresetOnBrera);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter("preset AC, BRERA"));
#endif
}

// What a write would change goes to stdout first; when stdout cannot keep
// it (a full disk, an I/O error), nothing is written and the status is 1.
// A reader that has gone is another matter: see tst_terminal.
void TestCli::changesThatCannotBeShown_data() {
    QTest::addColumn<QString>("shell"); // how stdout is broken
    QTest::addColumn<QString>("reason");
    // In the script $0 is the program and "$@" its arguments; the shell redirects stdout before
    // exec, so the program starts with a stdout that fails on writing.
    QTest::newRow("full disk") << "exec \"$0\" \"$@\" >/dev/full"
                               << "на диске нет места";
}

void TestCli::changesThatCannotBeShown() {
#ifdef _WIN32
    QSKIP("Not on Windows: bash and /dev/full");
#endif
    QFETCH(QString, shell);
    QFETCH(QString, reason);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), state_->path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    p.start(QStringLiteral("bash"), QStringList{"-c", shell, QStringLiteral(CAMEDIT_CLI)} + kApplyAll);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             skippedByAll() + QStringLiteral("Не удалось вывести список изменений: %1. Файл "
                                             "«Cameras.bin» не изменён, ничего не записано.\n")
                                  .arg(reason));
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
    // The list of changes goes out before the write is begun, so no journal may be there.
    QVERIFY(!QFile::exists(path("Cameras.bin.camedit-journal")));
}

// Stands before the last two methods and the moc include; that works because main needs just the
// class as declared above, and the definitions follow in the same file.
QTEST_GUILESS_MAIN(TestCli)
// The search reads the file a block (1 MiB) at a time; reads that come back
// short or interrupted find the same records: one in the first block, one
// across the second block's end, one after it.
void TestCli::shortAndInterruptedReads_data() {
    QTest::addColumn<QString>("fault");
    // 4093 does not divide the block size: 1 MiB takes 256 such reads and a last one of 768 bytes,
    // so a search that took a short read for the end of the file would miss records.
    QTest::newRow("short reads") << "CAMEDIT_FAULT_PREAD_AT_MOST=4093";
    // The first pread fails, the second passes, the third fails and so on, so each interrupted
    // read has to be tried again.
    QTest::newRow("interrupted reads") << "CAMEDIT_FAULT_PREAD_EINTR=1";
}

void TestCli::shortAndInterruptedReads() {
    QFETCH(QString, fault);
    constexpr int kMiB = 1 << 20;
    QByteArray data(3 * kMiB, '\x55');
    data = withValues(data, 100, 101, kAc);
    // The marker starts two bytes before the end of the second block, so its ID lies in that block
    // and the other three of its five bytes in the next; the search must not lose a marker that
    // two blocks share.
    data = withValues(data, 2 * kMiB - 2, 275, kBrera);
    data = withValues(data, 2 * kMiB + 5000, 4242, kOther);
    QVERIFY(writeAll(path("Big.bin"), data));
    const QStringList args{"show", "Big.bin", "101", "275", "4242"};
    // The plain run of the same command gives the expected output, and the count of three shows
    // that it found all three records; otherwise two equal failures could pass.
    const Run whole = run(args);
    QCOMPARE(whole.status, 0);
    QCOMPARE(whole.out.count(QStringLiteral("Позиция маркера")), 3);
    const Run faulty = runFaulty(args, {fault});
    QCOMPARE(faulty.err, whole.err);
    QCOMPARE(faulty.out, whole.out);
    QCOMPARE(faulty.status, 0);
    QCOMPARE(readAll(path("Big.bin")), data);
}

#include "tst_cli.moc"
