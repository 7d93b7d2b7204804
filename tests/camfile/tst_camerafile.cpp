/*
 * Runs CameraFile against real files in a temporary folder and compares the bytes on disk and the
 * exact Russian messages with what is expected. Before each test a fresh Cameras.bin with one
 * planted record is written; a test then opens it, locates records by ID, writes slot values and
 * reads the file back by its own route. Faults are injected through replaceable pwrite and flock
 * functions, which are plain function pointers, so the lambdas installed there talk to the tests
 * through file-level globals that have to be set before the call. Locks of other programs come
 * from OtherProcessLock, a forked child on POSIX and a second handle on Windows.
 */
#include "camerafile.h"
#include "camerafile_testing.h"

#include "camerafiles.h"
#include "fdcalls.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <mutex>
#include <thread>
#else
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <vector>

using namespace cams;
using testfiles::randomBytes;
using testfiles::withRecord;

namespace {

// Returns the path in the file system's encoding, the form CameraFile::open takes, so a test can
// create a file and keep its name in one step. A failure ends the whole run through qFatal, since
// the checks that follow would mean nothing without the file.
std::string writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return QFile::encodeName(path).toStdString();
}

// Reads through a separate handle, so it shows what is on disk and not what CameraFile holds. An
// unreadable file gives a marker text instead of an empty array, so a comparison with real
// contents fails visibly.
QByteArray readFile(const std::string &path) {
    QFile f(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

// A path as messages show it (backslashes on Windows).
QString shown(const std::string &path) {
    return QDir::toNativeSeparators(QString::fromStdString(path));
}

// Another program that ignores the lock writes `data` over the file; false
// where it cannot. On Windows no other open may write a camera file opened
// for writing: that program's write is refused there, and the file stays
// as it was, which the caller checks.
bool othersWrite(const std::string &path, const QByteArray &data) {
#ifdef _WIN32
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
#else
    // flock is advisory on POSIX, so a plain open writes straight past it. The file is truncated
    // and refilled in place, which keeps it the same file: the CameraFile that is already open
    // sees the new bytes.
    writeFile(QString::fromStdString(path), data);
    return true;
#endif
}

// The message of the exception `f` throws; empty if it throws none.
template <class F> QString failure(F &&f) {
    // Turns an outcome into a string, so that one expression can check both success (empty) and
    // the wording of a refusal. Only std::exception is caught; anything else leaves the helper and
    // reaches the test framework.
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// One value per slot, in slot order. The set includes both extremes, 0x0000 and 0xFFFF, and values
// whose two bytes differ, such as 0x1A2B, so swapped bytes or swapped slots show up in a
// comparison.
constexpr std::array<std::uint16_t, kSlotCount> kNewValues{
    0x1A2B, 0x0000, 0xFFFF, 0x0102, 0x8000, 0x00FF, 0x7F00, 0xABCD, 0x0001};

// Applies `values` to `data` as the record format lays them out.
QByteArray patched(QByteArray data, std::int64_t base,
                   const std::array<std::uint16_t, kSlotCount> &values) {
    // The tests' own model of a write, kept apart from CameraFile's code: low byte first, then
    // high. The fourth value 0x0102 goes into the slot at +210, so base+210 becomes 02 and
    // base+211 becomes 01. All other bytes stay as they came in.
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        data[qsizetype(base + kSlots[i].offset)] = char(values[i] & 0xFF);
        data[qsizetype(base + kSlots[i].offset + 1)] = char(values[i] >> 8);
    }
    return data;
}

// The pwrite seam is process-wide: restore it whatever the test does.
struct PwriteOverride {
    explicit PwriteOverride(testing::PwriteFunction fn) { testing::setPwriteFunction(fn); }
    // Passing nullptr puts the normal pwrite back. As a destructor it also runs when a failed
    // QVERIFY or QCOMPARE returns early from the test, so an injected fault cannot leak into the
    // next one.
    ~PwriteOverride() { testing::setPwriteFunction(nullptr); }
};

// Shared with the seam lambdas, which convert to plain function pointers and so cannot capture
// anything. The values survive from test to test, so each test that counts resets them before
// installing its seam.
int g_calls = 0;
std::vector<std::pair<std::int64_t, std::size_t>> g_writes;

// How a failed write ends: rolled back, or (the disk gone) left to the journal.
QString outcomeText(bool journalLeft, const std::string &path) {
    // The two endings a write error may have. Without a journal the message promises that the old
    // values are back; with one it names the journal, which is the camera file's path plus
    // ".camedit-journal", and leaves the restoring to the next open.
    if (!journalLeft)
        return QStringLiteral("Прежние значения восстановлены, файл не изменён.");
    return QStringLiteral("Часть значений могла быть уже записана; прежние значения будут "
                          "восстановлены из журнала записи «%1.camedit-journal» при следующем "
                          "открытии файла.")
        .arg(shown(path));
}

#ifdef _WIN32

// Another program holding a lock on the file: another open of it here that
// takes `operation` (LOCK_SH or LOCK_EX) and keeps it until release() or for
// `holdMs`. A byte-range lock belongs to its handle, so it keeps this
// process's opens out as another program's would.
class OtherProcessLock {
public:
    OtherProcessLock(const std::string &path, int operation, int holdMs = -1) {
        fd_ = testfiles::openFd(path, O_RDONLY);
        // False when either the open or the lock failed. The tests check locked() first, because a
        // refusal or success seen without the lock in place would prove nothing.
        locked_ = fd_ >= 0 && ::flock(fd_, operation) == 0;
        // A negative holdMs means no timer: the lock then stays until release() or the destructor.
        // The thread starts last, when fd_ and locked_ are already set, because it goes on to use
        // fd_.
        if (holdMs >= 0)
            releaser_ = std::thread([this, holdMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                release();
            });
    }
    ~OtherProcessLock() {
        // The timer thread uses this object's members, so it has to be finished before they are
        // destroyed. A timed lock therefore keeps its owner here until the time is up.
        if (releaser_.joinable())
            releaser_.join();
        release();
    }
    [[nodiscard]] bool locked() const { return locked_; }
    void release() {
        // The timer thread and the test may both get here. The mutex together with fd_ set to -1
        // makes the second call do nothing, so a descriptor number that may have been reused
        // meanwhile is not closed by mistake.
        const std::lock_guard lock(mutex_);
        if (fd_ >= 0)
            testfiles::closeFd(fd_);
        fd_ = -1;
    }

private:
    std::mutex mutex_;
    std::thread releaser_;
    int fd_ = -1;
    bool locked_ = false;
};

#else

// Another program holding a lock on the file: a child that takes `operation`
// (LOCK_SH or LOCK_EX) and keeps it until release() or for `holdMs`.
class OtherProcessLock {
public:
    OtherProcessLock(const std::string &path, int operation, int holdMs = -1) {
        // One pipe brings the child's report to the parent, the other keeps the child waiting
        // until release(). The parent keeps both ends of both pipes open until the destructor.
        if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0)
            qFatal("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            // The child opens the file itself: a flock lock belongs to the open file description,
            // and one inherited from the parent would be shared with it. The child leaves through
            // _exit, which skips destructors and exit handlers, so it does not remove the parent's
            // temporary folder; its exit also drops the lock.
            const int fd = ::open(path.c_str(), O_RDONLY);
            char c = (fd >= 0 && ::flock(fd, operation) == 0) ? 'L' : 'E';
            (void)!::write(toParent_[1], &c, 1);
            if (holdMs >= 0)
                ::usleep(useconds_t(holdMs) * 1000);
            else
                (void)!::read(toChild_[0], &c, 1);
            ::_exit(0);
        }
        char c = 0;
        // This read blocks until the child has reported, so when the constructor returns the lock
        // is either held or known to have failed. 'L' means held and 'E' means the open or the
        // flock failed.
        locked_ = ::read(toParent_[0], &c, 1) == 1 && c == 'L';
    }
    ~OtherProcessLock() {
        // The child has to be told to stop and be reaped before the pipes are closed, since
        // release() still writes to one of them.
        release();
        for (int fd : {toParent_[0], toParent_[1], toChild_[0], toChild_[1]})
            ::close(fd);
    }
    [[nodiscard]] bool locked() const { return locked_; }
    void release() {
        // Waits for the child's exit, so the lock is gone when this returns and the next open can
        // rely on it. If a timed child has already exited, the write still finds a reader, because
        // the parent holds the read end too. Setting child_ to -1 makes a second call harmless.
        if (child_ > 0) {
            (void)!::write(toChild_[1], "x", 1);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

private:
    int toParent_[2]{-1, -1}, toChild_[2]{-1, -1};
    pid_t child_ = -1;
    bool locked_ = false;
};

// Runs `f` in a child without root's rights (uid and gid 65534); its exit
// status, or -1 when it did not exit normally.
template <class F> int asOtherUser(F &&f) {
    // The rights are dropped in a child because a process that gave up root could not take it back
    // for the remaining tests. Only an exit status comes back, so `f` reports through small
    // numbers instead of QVERIFY.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: after setuid the process no longer has the right to change it.
        // When the tests do not run as root nothing is switched, as the file's mode already binds
        // an ordinary user. Status 99 means that the rights could not be dropped.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        ::_exit(f());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

#endif

} // namespace

// Qt Test runs the private slots in the order they are declared, takes the rows of a test from the
// slot with the same name plus _data, and calls init() before each row. A new test needs its
// declaration here as well as its body, or it is not run.
class TestCameraFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void openFailures_data();
    void openFailures();
    void openLeavesFileAlone();
    void lockedByAnotherProcess();
    void secondOpenInSameProcess();
    void locksBetweenOpens_data();
    void locksBetweenOpens();
    void waitsForTheLock();
    void readOnlyNeedsNoWriteRights();
    void readOnlyRefusesWrites();
    void locateEachKeepsTheOthers();
    void locateReadsSlots();
    void locateNoRecord();
    void locateSlotsOutside_data();
    void locateSlotsOutside();
    void writeChangesOnlySlotBytes();
    void writeInSlotOrder();
    void writeRefusesChangedFile_data();
    void writeRefusesChangedFile();
    void writeRefusesRecordOutside();
    void writeFailureSurfaces_data();
    void writeFailureSurfaces();
    void writeRetriesShortAndInterrupted();
    void writeAfterClose();
    void locateAll_data();
    void locateAll();
    void locateAllProgress();
    void batchWrite_data();
    void batchWrite();
    void writeKeepsMarkersWhole_data();
    void writeKeepsMarkersWhole();
    void markersOfASettledFile();
    void batchWriteFailureRestoresEveryRecord_data();
    void batchWriteFailureRestoresEveryRecord();
    void writeChecksThePath_data();
    void writeChecksThePath();
    void lockFallback_data();
    void lockFallback();

private:
    // One folder for the whole run, not one per test. Files left by an earlier row are still there
    // for the next, so tests that create extra names must accept or remove leftovers.
    QTemporaryDir dir_;
    // The file under test. init() points it at Cameras.bin; a test that needs other contents
    // writes its own file and repoints this, which lasts until the next init().
    std::string path_;
    // What init() wrote to Cameras.bin, kept in memory as the reference for "nothing has changed"
    // checks.
    QByteArray content_;
};

void TestCameraFile::init() {
    QVERIFY(dir_.isValid());
    // The marker of vehicle 101 sits at 500 in 2000 bytes. With the default base offset of 24 the
    // record's base is 524, and its slots lie between 524+106 = 630 and 524+279 = 803, well inside
    // the file.
    content_ = withRecord(randomBytes(2000, 7), 500, 101);
    path_ = writeFile(dir_.filePath(QStringLiteral("Cameras.bin")), content_);
}

void TestCameraFile::openFailures_data() {
    QTest::addColumn<QString>("name"); // inside the temporary folder
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "none.bin" << "файл не найден";
    QTest::newRow("directory") << "folder" << "это папка";
    // Cameras.bin is a regular file written by init(), so the path asks for a name inside
    // something that is not a folder. The message has to tell this apart from a file that is
    // simply missing.
    QTest::newRow("path through a regular file") << "Cameras.bin/inner.bin"
                                                 << "часть пути не является папкой";
    QTest::newRow("fifo") << "pipe" << "это не обычный файл";
}

void TestCameraFile::openFailures() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder")));
#ifdef _WIN32
    if (name == QLatin1String("pipe"))
        QSKIP("Not on Windows: FIFOs");
#else
    // The pipe is created in each row, whichever name the row opens, and the folder outlives the
    // rows. From the second row on it already exists, so EEXIST counts as success.
    QVERIFY(::mkfifo(QFile::encodeName(dir_.filePath(QStringLiteral("pipe"))).constData(), 0600) ==
                0 ||
            errno == EEXIST);
#endif
    const std::string path = QFile::encodeName(dir_.filePath(name)).toStdString();
    const QString message = failure([&] { (void)CameraFile::open(path); });
    QVERIFY2(message.startsWith(QStringLiteral("Не удалось открыть файл «")), qPrintable(message));
    QVERIFY2(message.contains(shown(path)), qPrintable(message));
    // The prefix, the path and the reason are checked separately, and text after the reason is
    // allowed. The leading ": " makes sure that the reason stands in its own place and is not just
    // part of the path.
    QVERIFY2(message.contains(QStringLiteral(": ") + reason), qPrintable(message));
}

void TestCameraFile::openLeavesFileAlone() {
    // Never created, never truncated.
    const std::string missing = QFile::encodeName(dir_.filePath(QStringLiteral("new.bin"))).toStdString();
    QVERIFY(!failure([&] { (void)CameraFile::open(missing); }).isEmpty());
    QVERIFY(!QFile::exists(QString::fromStdString(missing)));

    CameraFile file = CameraFile::open(path_);
    QVERIFY(file.fd() >= 0);
    QCOMPARE(file.path(), path_);
    file.close();
    QCOMPARE(readFile(path_), content_);
}

void TestCameraFile::lockedByAnotherProcess() {
#ifdef _WIN32
    QString message;
    {
        OtherProcessLock other(path_, LOCK_EX);
        QVERIFY(other.locked());
        // The refusal is collected while the lock is held, and the inner block then ends it. The
        // checks are shared with the POSIX branch below, which is why this branch also supplies a
        // `c` of 'L'.
        message = failure([&] { (void)CameraFile::open(path_); });
    }
    const char c = 'L';
#else
    int toParent[2], toChild[2];
    QVERIFY(::pipe(toParent) == 0 && ::pipe(toChild) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'L' : 'E';
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Waits for the child's report, so the open below runs when the child already holds the lock
    // and cannot win a race against it.
    QCOMPARE(::read(toParent[0], &c, 1), ssize_t(1));
    const QString message = failure([&] { (void)CameraFile::open(path_); });
    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
#endif

    // Checked only now, with the child reaped and the pipes closed, so a failed comparison does
    // not leave a child waiting.
    QCOMPARE(c, 'L');
    QCOMPARE(message, QStringLiteral("Не удалось открыть файл «%1»: файл используется другой программой")
                          .arg(shown(path_)));
    // Released with the other program's exit.
    QVERIFY(CameraFile::open(path_).fd() >= 0);
}

void TestCameraFile::secondOpenInSameProcess() {
    // flock ties a lock to one open of the file and not to the process, so a second open here is
    // kept out just as another program's would be, and gets the same message.
    CameraFile first = CameraFile::open(path_);
    QVERIFY(failure([&] { (void)CameraFile::open(path_); }).contains(QStringLiteral("другой программой")));
    CameraFile moved = std::move(first); // the lock moves with the file
    // The moved-from object must give up its descriptor: if both kept it, the destruction of
    // `first` could close the file under `moved` and drop the lock.
    QCOMPARE(first.fd(), -1);
    QVERIFY(!failure([&] { (void)CameraFile::open(path_); }).isEmpty());
    moved.close();
    QVERIFY(CameraFile::open(path_).fd() >= 0);
}

void TestCameraFile::locksBetweenOpens_data() {
    QTest::addColumn<int>("held"); // by another program
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("opens");

    // Shared locks go together and an exclusive one goes with nothing, so of the four pairs only
    // reader with reader opens. A read-only open takes the shared lock, a read-write open the
    // exclusive one.
    QTest::newRow("reader beside a reader") << LOCK_SH << true << true;
    QTest::newRow("writer beside a reader") << LOCK_SH << false << false;
    QTest::newRow("reader beside a writer") << LOCK_EX << true << false;
    QTest::newRow("writer beside a writer") << LOCK_EX << false << false;
}

void TestCameraFile::locksBetweenOpens() {
    QFETCH(int, held);
    QFETCH(bool, readOnly);
    QFETCH(bool, opens);
    OtherProcessLock other(path_, held);
    QVERIFY(other.locked());
    // With kNoWait a held lock is reported at once, so a refused row does not sit through a wait.
    const OpenOptions options{readOnly ? Access::ReadOnly : Access::ReadWrite, kNoWait};
    bool busy = false;
    try {
        CameraFile file = CameraFile::open(path_, options);
        QCOMPARE(file.access(), options.access);
        QVERIFY(file.locked());
    } catch (const FileBusy &e) {
        busy = true;
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Не удалось открыть файл «%1»: файл используется другой программой")
                     .arg(shown(path_)));
    }
    // FileBusy is the type callers can tell from other failures. It must be thrown exactly in the
    // rows that do not open; any other exception type leaves the try block and fails the test.
    QCOMPARE(busy, !opens);

    // Readers of one process share too, and a writer waits for them all.
    other.release();
    // The other program's lock had to go first: in the LOCK_EX rows even these read-only opens
    // would be refused. With both readers open and only one then closed, a writer must still be
    // kept out by the other.
    CameraFile first = CameraFile::open(path_, {Access::ReadOnly});
    CameraFile second = CameraFile::open(path_, {Access::ReadOnly});
    QVERIFY(second.locked());
    second.close();
    QVERIFY(failure([&] { (void)CameraFile::open(path_); }).contains(QStringLiteral("другой программой")));
    first.close();
    QVERIFY(CameraFile::open(path_).locked());
    QCOMPARE(readFile(path_), content_);
}

void TestCameraFile::waitsForTheLock() {
    using namespace std::chrono;
    {
        // Released while we wait: the open goes on.
        OtherProcessLock other(path_, LOCK_EX, 300);
        QVERIFY(other.locked());
        const auto start = steady_clock::now();
        CameraFile file = CameraFile::open(path_, {Access::ReadWrite, milliseconds(20000)});
        QVERIFY(file.locked());
        // The holder's 300 ms start before this clock does, because the constructor returns after
        // the lock is taken. The bound is therefore 250 ms, leaving 50 ms for that gap, while the
        // 20 s limit leaves plenty of time for a slow machine.
        QVERIFY(steady_clock::now() - start >= milliseconds(250));
    }
    {
        // Held for longer than asked: refused once the wait is over, not before.
        OtherProcessLock other(path_, LOCK_EX);
        QVERIFY(other.locked());
        const auto start = steady_clock::now();
        bool busy = false;
        try {
            (void)CameraFile::open(path_, {Access::ReadOnly, milliseconds(300)});
        } catch (const FileBusy &) {
            busy = true;
        }
        QVERIFY(busy);
        // A refusal before the 300 ms are over would mean that the open gave up without using the
        // whole wait it was given.
        QVERIFY(steady_clock::now() - start >= milliseconds(300));
    }
}

// A game installed by root: the user may read the camera file, not write it.
// On Windows (one user) the file's read-only attribute stands for the
// rights the user lacks.
void TestCameraFile::readOnlyNeedsNoWriteRights() {
#ifdef _WIN32
    const QString name = QString::fromStdString(path_);
    QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup |
                                            QFile::ReadOther));
    // Makes the file writable again on each way out of the test, including the skip below and a
    // failed check that returns early. init() writes to the same path before the next test.
    struct Writable {
        QString name;
        ~Writable() {
            QFile::setPermissions(name, QFile::permissions(name) | QFile::WriteOwner |
                                            QFile::WriteUser);
        }
    } writable{name};
    if (QFile probe(name); probe.open(QIODevice::ReadWrite))
        QSKIP("Not under Wine as root: the read-only attribute is the Linux mode there, which "
              "root's opens pass");
    // Stands in for the POSIX helper of the same name, so the body below serves both platforms.
    // Here it simply runs the function in this process.
    const auto asOtherUser = [](auto &&f) { return f(); };
#else
    // QTemporaryDir creates its folder for the owner alone, so another user could not even reach
    // the file inside. Opening up the folder leaves the file's own mode, 0444, as the only thing
    // that forbids writing.
    QCOMPARE(::chmod(dir_.path().toLocal8Bit().constData(), 0755), 0);
    QCOMPARE(::chmod(path_.c_str(), 0444), 0);
#endif
    // The result is a code, as this may run in a child: 0 is success, 1 an exception while
    // reading, 2 a record missing or not at 500 + 24, 3 a read-write open that was not refused for
    // lack of rights. The helper adds 99 and -1.
    const int status = asOtherUser([&] {
        try {
            CameraFile file = CameraFile::open(path_, {Access::ReadOnly});
            const std::vector<LocateResult> found = file.locateEach(std::vector<std::int32_t>{101}, kDefaultBaseOffset);
            if (!found[0].record || found[0].record->base != 500 + kDefaultBaseOffset)
                return 2;
        } catch (...) {
            return 1;
        }
        const QString refused = failure([&] { (void)CameraFile::open(path_); });
        return refused.contains(QStringLiteral("нет прав доступа")) ? 0 : 3;
    });
    QCOMPARE(status, 0);
    QCOMPARE(readFile(path_), content_);
}

void TestCameraFile::readOnlyRefusesWrites() {
    CameraFile file = CameraFile::open(path_, {Access::ReadOnly});
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.checkRecords({{*record, kNewValues}}); // a dry run only reads
    // Writing through a read-only file is a mistake of the calling code, not of the disk or the
    // user, so it is a std::logic_error. The check above shows that the same batch is acceptable
    // when nothing is written.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, file.write(*record, kNewValues));
    QCOMPARE(readFile(path_), content_);
}

// A chance match near the end of the file (a record whose values would lie
// past it) must not hide the records that can be read.
void TestCameraFile::locateEachKeepsTheOthers() {
    // Marker 102 goes at 1900 of 2000 bytes, so its base is 1924 and its last slot would end at
    // 1924 + 280 = 2204, past the end of the file.
    QByteArray data = withRecord(content_, qsizetype(content_.size()) - 100, 102);
    path_ = writeFile(dir_.filePath(QStringLiteral("chance.bin")), data);
    CameraFile file = CameraFile::open(path_, {Access::ReadOnly});
    const std::vector<std::int32_t> ids{102, 101, 103};
    const std::vector<LocateResult> found = file.locateEach(ids, kDefaultBaseOffset);
    QCOMPARE(found.size(), std::size_t(3));
    // The three results show the three possible answers: found but unreadable (a marker position
    // and an error, no record), found (a record, no error), and absent (none of them). Absence is
    // not an error.
    QVERIFY(!found[0].record);
    QCOMPARE(found[0].marker, std::optional<std::int64_t>(data.size() - 100));
    QVERIFY(QString::fromStdString(found[0].error).contains(QStringLiteral("за пределы файла")));
    QVERIFY(found[1].record && found[1].error.empty());
    QCOMPARE(found[1].record->base, std::int64_t(500 + kDefaultBaseOffset));
    QVERIFY(!found[2].record && !found[2].marker && found[2].error.empty());
    // The all-or-nothing form still refuses with the same words.
    QCOMPARE(failure([&] { (void)file.locateAll(ids, kDefaultBaseOffset); }),
             QString::fromStdString(found[0].error));
}

void TestCameraFile::locateReadsSlots() {
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    // The marker at 500 plus the default offset of 24. The slot positions below are counted from
    // this base, not from the marker.
    QCOMPARE(record->base, std::int64_t(524));
    QCOMPARE(record->fileLength, std::int64_t(content_.size()));
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const qsizetype pos = qsizetype(record->base + kSlots[i].offset);
        QCOMPARE(record->values[i].low, std::uint8_t(content_[pos]));
        QCOMPARE(record->values[i].high, std::uint8_t(content_[pos + 1]));
    }
    QCOMPARE(readFile(path_), content_); // reading changes nothing
}

void TestCameraFile::locateNoRecord() {
    CameraFile file = CameraFile::open(path_);
    // An ID that is not in the file and IDs that cannot be there give the same empty answer,
    // without an exception. Neither -5 nor 70000 fits the 16 bits a record's ID has, and they must
    // not be cut down to some other vehicle's number.
    QVERIFY(!file.locate(102, kDefaultBaseOffset));
    QVERIFY(!file.locate(-5, kDefaultBaseOffset));
    QVERIFY(!file.locate(70000, kDefaultBaseOffset));
}

void TestCameraFile::locateSlotsOutside_data() {
    QTest::addColumn<int>("marker");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("baseOffset");
    QTest::addColumn<bool>("fits");

    // The base is 100 + 24 = 124 and the last slot takes the two bytes at +278 and +279, that is
    // 402 and 403. A length of 404 is just enough; 403, in the next row, cuts off the high byte.
    QTest::newRow("last slot ends at the end") << 100 << 404 << 24 << true;
    QTest::newRow("last slot one byte past the end") << 100 << 403 << 24 << false;
    QTest::newRow("marker in the last five bytes") << 395 << 400 << 24 << false;
    // The base may be negative as long as the slots are not: 10 - 116 = -106, and the lowest slot,
    // at +106, lands on byte 0. With -117 it would land on byte -1.
    QTest::newRow("first slot at byte 0") << 10 << 400 << -116 << true;
    QTest::newRow("first slot before byte 0") << 10 << 400 << -117 << false;
    // Adding the marker to INT_MAX overflows a 32-bit int, so the position has to be worked out in
    // 64 bits. A wrapped sum could look like a valid place in the file.
    QTest::newRow("largest base offset") << 10 << 400 << INT_MAX << false;
    QTest::newRow("smallest base offset") << 10 << 400 << INT_MIN << false;
}

void TestCameraFile::locateSlotsOutside() {
    QFETCH(int, marker);
    QFETCH(int, length);
    QFETCH(int, baseOffset);
    QFETCH(bool, fits);
    const QByteArray data = withRecord(QByteArray(length, '\x33'), marker, 101);
    path_ = writeFile(dir_.filePath(QStringLiteral("short.bin")), data);
    CameraFile file = CameraFile::open(path_);
    std::optional<LocatedRecord> record;
    const QString message = failure([&] { record = file.locate(101, baseOffset); });
    if (fits) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QVERIFY(record);
        QCOMPARE(record->base, std::int64_t(marker) + baseOffset);
        for (const SlotValue &v : record->values)
            QVERIFY(v.low == 0x33 && v.high == 0x33);
    } else {
        QVERIFY(!record);
        QVERIFY2(message.contains(QStringLiteral("за пределы файла")), qPrintable(message));
        QVERIFY2(message.contains(shown(path_)), qPrintable(message));
    }
}

void TestCameraFile::writeChangesOnlySlotBytes() {
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.write(*record, kNewValues);
    file.close();

    const QByteArray after = readFile(path_);
    QCOMPARE(after.size(), content_.size());
    QCOMPARE(after, patched(content_, record->base, kNewValues));
    // CameraX 1A2B: low byte at +194, high byte at +195.
    QCOMPARE(quint8(after[524 + 194]), quint8(0x2B));
    QCOMPARE(quint8(after[524 + 195]), quint8(0x1A));
    int changed = 0;
    for (qsizetype i = 0; i < after.size(); ++i)
        changed += after[i] != content_[i];
    // Nine slots of two bytes give 18 at most. The count may be lower, because a random byte can
    // already equal the new one.
    QVERIFY(changed <= 18);
}

void TestCameraFile::writeInSlotOrder() {
    g_writes.clear();
    PwriteOverride seam([](int fd, const void *buf, size_t count, sys::Off offset) -> ssize_t {
        g_writes.emplace_back(offset, count);
        return ::pwrite(fd, buf, count, offset);
    });
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.write(*record, kNewValues);

    // The offsets follow the slot order, not the position in the file: +106 and +110 are written
    // after +218. Each slot goes out as one two-byte write, on which the failure tests rely when
    // they count calls.
    const std::int64_t expected[] = {194, 198, 202, 210, 214, 218, 106, 110, 278};
    QCOMPARE(g_writes.size(), std::size(expected));
    for (std::size_t i = 0; i < g_writes.size(); ++i) {
        QCOMPARE(g_writes[i].first, record->base + expected[i]);
        QCOMPARE(g_writes[i].second, std::size_t(2));
    }
}

void TestCameraFile::writeRefusesChangedFile_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("file shrank") << "shrink";
    QTest::newRow("file grew") << "grow";
    QTest::newRow("slot byte changed") << "slot";
    QTest::newRow("slot byte rewritten with the same value") << "same";
}

void TestCameraFile::writeRefusesChangedFile() {
    QFETCH(QString, change);
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);

    // Another program that ignores the lock.
    QByteArray changed = content_;
    // The high byte of the last slot, 524 + 279 = 803. A check that stopped early, or looked only
    // at low bytes, would miss a change here.
    const qsizetype binocular = qsizetype(record->base + 279);
    if (change == QLatin1String("shrink"))
        changed.chop(1);
    else if (change == QLatin1String("grow"))
        changed.append('\0');
    else if (change == QLatin1String("slot"))
        changed[binocular] = char(changed[binocular] ^ 0x01);
    if (!othersWrite(path_, changed)) {
        QCOMPARE(readFile(path_), content_);
        return;
    }

    const QString message = failure([&] { file.write(*record, kNewValues); });
    // Rewriting the same bytes touches the file but not its contents, so the write must go ahead:
    // what counts is the length and the values, not that someone wrote to the file.
    if (change == QLatin1String("same")) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(readFile(path_), patched(content_, record->base, kNewValues));
        return;
    }
    QVERIFY2(message.contains(QStringLiteral("изменился после загрузки")), qPrintable(message));
    QVERIFY2(message.endsWith(QStringLiteral("Ничего не записано.")), qPrintable(message));
    QCOMPARE(readFile(path_), changed);
}

void TestCameraFile::writeRefusesRecordOutside() {
    CameraFile file = CameraFile::open(path_);
    LocatedRecord record;
    // The true length is filled in so that the changed-length check has nothing to object to and
    // the refusal has to come from the position. The record was not located but made by hand, as a
    // caller's mistake might do.
    record.fileLength = content_.size();
    // For 2000 bytes the first base is 1721, and 1721 + 280 = 2001 is one byte too far. With -107
    // the slot at +106 would start at byte -1. INT_MIN is far outside.
    for (const std::int64_t base : {record.fileLength - 279, std::int64_t(-107), std::int64_t(INT_MIN)}) {
        record.base = base;
        QVERIFY(!failure([&] { file.write(record, kNewValues); }).isEmpty());
    }
    QCOMPARE(readFile(path_), content_);
}

void TestCameraFile::writeFailureSurfaces_data() {
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<bool>("persistent"); // every write from then on fails too
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    QTest::newRow("first write, no space") << 1 << false << -1 << ENOSPC << "на диске нет места";
    QTest::newRow("third write, I/O error") << 3 << false << -1 << EIO << "ошибка ввода-вывода";
    QTest::newRow("last write, quota") << 9 << false << -1 << EDQUOT << "превышена дисковая квота";
    // A pwrite that returns 0 sets no error, so errno is 0 here. The writer has to treat it as an
    // I/O error; to try again without end would hang.
    QTest::newRow("write makes no progress") << 5 << false << 0 << 0 << "ошибка ввода-вывода";
    QTest::newRow("disk gone for good") << 4 << true << -1 << EIO << "ошибка ввода-вывода";
}

namespace {
int g_failingCall = 0;
bool g_persistent = false;
ssize_t g_result = 0;
int g_error = 0;
} // namespace

void TestCameraFile::writeFailureSurfaces() {
    QFETCH(int, failingCall);
    QFETCH(bool, persistent);
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(QString, reason);
    g_calls = 0;
    g_failingCall = failingCall;
    g_persistent = persistent;
    g_result = result;
    g_error = error;
    PwriteOverride seam([](int fd, const void *buf, size_t count, sys::Off offset) -> ssize_t {
        ++g_calls;
        // In the rows that are not persistent only this one call fails, so the rollback that
        // follows can write. In the persistent row each later call fails as well, the rollback's
        // included.
        if (g_calls == g_failingCall || (g_persistent && g_calls > g_failingCall)) {
            errno = g_error;
            return g_result;
        }
        return ::pwrite(fd, buf, count, offset);
    });
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    const QString message = failure([&] { file.write(*record, kNewValues); });
    QCOMPARE(message, QStringLiteral("Не удалось записать в файл «%1»: %2. %3")
                          .arg(shown(path_), reason, outcomeText(persistent, path_)));
    // Stopped at the failure, then put back every slot it had touched.
    QCOMPARE(g_calls, 2 * failingCall);
    QCOMPARE(readFile(path_).size(), content_.size());
    if (!persistent)
        QCOMPARE(readFile(path_), content_);
    // Whatever the rollback managed, the next open finds the old file.
    testing::setPwriteFunction(nullptr);
    // The file must be closed first, as its lock would refuse the open below, and the normal
    // pwrite must be back, as recovery writes. A recovery notice is expected only where the
    // rollback failed; either way no journal may remain.
    file.close();
    QCOMPARE(CameraFile::open(path_).recoveryNotice().has_value(), persistent);
    QCOMPARE(readFile(path_), content_);
    QVERIFY(!QFile::exists(QString::fromStdString(path_ + ".camedit-journal")));
}

void TestCameraFile::writeRetriesShortAndInterrupted() {
    g_calls = 0;
    PwriteOverride seam([](int fd, const void *buf, size_t, sys::Off offset) -> ssize_t {
        // Calls 1, 4, 7 and so on are interrupted and the others write a single byte. Each
        // two-byte slot thus takes three calls: EINTR, the low byte, the high byte. A writer that
        // took the short count for success would lose the high bytes.
        if (++g_calls % 3 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::pwrite(fd, buf, 1, offset); // one byte at a time
    });
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.write(*record, kNewValues);
    QCOMPARE(readFile(path_), patched(content_, record->base, kNewValues));
}

void TestCameraFile::writeAfterClose() {
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.close();
    QVERIFY(!failure([&] { file.write(*record, kNewValues); }).isEmpty());
    QVERIFY(!failure([&] { (void)file.locate(101, kDefaultBaseOffset); }).isEmpty());
    QCOMPARE(readFile(path_), content_);
}

namespace {

// Four records: 101, 102 and 103 far apart, and 104 twelve bytes after 101,
// so that two of 104's slots share bytes with two of 101's (CameraY with
// LookX, CameraZ with LookY).
QByteArray batchFile() {
    QByteArray data = randomBytes(3000, 11);
    // Record 104 has its base at 312 + 24 = 336, so its slot at +198 is byte 534, the same as 324
    // + 210 for record 101. In the same way 336 + 202 and 324 + 214 both give 538.
    for (const auto &[at, id] : {std::pair{300, 101}, {700, 102}, {1100, 103}, {312, 104}})
        data = withRecord(data, at, quint16(id));
    return data;
}

constexpr std::array<std::uint16_t, kSlotCount> kOtherValues{1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr std::array<std::uint16_t, kSlotCount> kSameEverywhere{7, 7, 7, 7, 7, 7, 7, 7, 7};

std::array<std::uint16_t, kSlotCount> valueSet(int which) {
    switch (which) {
    case 0:
        return kNewValues;
    case 1:
        return kOtherValues;
    default:
        return kSameEverywhere;
    }
}

// Locates each ID in the open file, so the batch carries the values as they are at this moment.
// Tests that change the file have to do so after this call for the change to be noticed.
std::vector<RecordWrite> batchOf(CameraFile &file, const QList<int> &ids, const QList<int> &sets) {
    std::vector<RecordWrite> batch;
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const std::optional<LocatedRecord> record = file.locate(ids[k], kDefaultBaseOffset);
        if (!record)
            qFatal("no record of %d", ids[k]);
        batch.push_back({*record, valueSet(sets[k])});
    }
    return batch;
}

QByteArray patchedBatch(QByteArray data, const std::vector<RecordWrite> &batch) {
    // The batches checked with this agree wherever they share bytes, so the order in which the
    // records are applied does not matter.
    for (const RecordWrite &w : batch)
        data = patched(data, w.record.base, w.values);
    return data;
}

} // namespace

void TestCameraFile::locateAll_data() {
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<qint64>>("bases"); // -1: no record

    QTest::newRow("in file order") << QList<int>{101, 102, 103} << QList<qint64>{324, 724, 1124};
    QTest::newRow("in another order") << QList<int>{103, 101} << QList<qint64>{1124, 324};
    QTest::newRow("missing and impossible IDs")
        << QList<int>{105, 101, -1, 70000} << QList<qint64>{-1, 324, -1, -1};
    // The results follow the request and not the file: a repeated ID gets its record in each of
    // its places, although the search finds it once in the file.
    QTest::newRow("an ID twice") << QList<int>{102, 104, 102} << QList<qint64>{724, 336, 724};
    QTest::newRow("no IDs") << QList<int>{} << QList<qint64>{};
}

void TestCameraFile::locateAll() {
    QFETCH(QList<int>, ids);
    QFETCH(QList<qint64>, bases);
    const QByteArray data = batchFile();
    path_ = writeFile(dir_.filePath(QStringLiteral("batch.bin")), data);
    CameraFile file = CameraFile::open(path_);
    const std::vector<std::int32_t> wanted(ids.begin(), ids.end());
    const std::vector<std::optional<LocatedRecord>> records = file.locateAll(wanted, kDefaultBaseOffset);
    QCOMPARE(records.size(), std::size_t(bases.size()));
    for (qsizetype k = 0; k < bases.size(); ++k) {
        QCOMPARE(records[k].has_value(), bases[k] >= 0);
        if (!records[k])
            continue;
        // The same as locating the ID alone.
        QCOMPARE(records[k]->base, bases[k]);
        // Compares the whole record, values and file length included, so the search for many IDs
        // cannot drift away from the search for one.
        QVERIFY(*records[k] == *file.locate(ids[k], kDefaultBaseOffset));
    }
    QCOMPARE(readFile(path_), data);
}

void TestCameraFile::locateAllProgress() {
    CameraFile file = CameraFile::open(path_);
    const std::vector<std::int32_t> ids{101, 102, 101};
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const auto records = file.locateAll(ids, kDefaultBaseOffset, [&](std::int64_t done, std::int64_t total) {
        calls.emplace_back(done, total);
        return true;
    });
    QVERIFY(records[0] && !records[1] && records[2]);
    QVERIFY(!calls.empty());
    // What a progress bar needs: `done` stays within the total and does not go back, the total
    // does not change on the way, and the last call reports completion.
    for (std::size_t k = 0; k < calls.size(); ++k) {
        QVERIFY(calls[k].first >= 0 && calls[k].first <= calls[k].second);
        QCOMPARE(calls[k].second, calls.front().second);
        if (k > 0)
            QVERIFY(calls[k].first >= calls[k - 1].first);
    }
    QCOMPARE(calls.back().first, calls.back().second);

    // Told to stop, it stops with SearchCancelled at once.
    int asked = 0;
    try {
        (void)file.locateAll(ids, kDefaultBaseOffset, [&](std::int64_t, std::int64_t) {
            ++asked;
            return false;
        });
        QFAIL("not cancelled");
    } catch (const SearchCancelled &) {
    }
    QCOMPARE(asked, 1);
    QCOMPARE(readFile(path_), content_);
}

// `ids` and `sets` make the batch: record of ids[k] gets value set sets[k]
// (0: kNewValues, 1: kOtherValues, 2: seven in every slot). `tamper`
// changes the file after locating. `refusal` is part of the message when
// nothing may be written; `pwrites` counts the two-byte writes.
void TestCameraFile::batchWrite_data() {
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<int>>("sets");
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("pwrites");

    QTest::newRow("three records") << QList<int>{101, 102, 103} << QList<int>{0, 1, 0} << ""
                                   << "" << 27;
    QTest::newRow("one record") << QList<int>{102} << QList<int>{1} << "" << "" << 9;
    QTest::newRow("empty batch") << QList<int>{} << QList<int>{} << "" << "" << 0;
    // The repeated record is dropped when its values are the same, which leaves two records of
    // nine slots, 18 writes.
    QTest::newRow("same record twice, same values written once")
        << QList<int>{102, 103, 102} << QList<int>{0, 1, 0} << "" << "" << 18;
    QTest::newRow("same record twice, different values")
        << QList<int>{102, 103, 102} << QList<int>{0, 0, 1} << ""
        << "принадлежит нескольким записям" << 0;
    // Both records put 7 in each slot, so the shared bytes at 534 and 538 get the same value from
    // either. The count stays 2 x 9 = 18: only whole repeated records are dropped, and shared
    // bytes are simply written twice.
    QTest::newRow("records sharing bytes that agree")
        << QList<int>{101, 104} << QList<int>{2, 2} << "" << "" << 18;
    // At byte 534 record 101 wants its fourth value, 0x0102, and record 104 its second, 2.
    // Whichever was written last would spoil the other, so the batch is refused as a whole.
    QTest::newRow("records sharing bytes that differ")
        << QList<int>{101, 104} << QList<int>{0, 1} << "" << "принадлежит нескольким записям"
        << 0;
    // Records 101 and 102 are unchanged and come first, yet no write is expected: the whole batch
    // is checked before any of it is written.
    QTest::newRow("last record changed after locating")
        << QList<int>{101, 102, 103} << QList<int>{0, 0, 0} << "slot of 103"
        << "значения записи уже не те" << 0;
    QTest::newRow("file grew after locating")
        << QList<int>{101, 102} << QList<int>{0, 0} << "grow" << "длина была 3000 байт" << 0;
    QTest::newRow("a record outside the file")
        << QList<int>{101, 102} << QList<int>{0, 0} << "base of 102"
        << "за пределами файла" << 0;
}

void TestCameraFile::batchWrite() {
    QFETCH(QList<int>, ids);
    QFETCH(QList<int>, sets);
    QFETCH(QString, tamper);
    QFETCH(QString, refusal);
    QFETCH(int, pwrites);
    const QByteArray data = batchFile();
    path_ = writeFile(dir_.filePath(QStringLiteral("batch.bin")), data);
    CameraFile file = CameraFile::open(path_);
    std::vector<RecordWrite> batch = batchOf(file, ids, sets);

    QByteArray before = data;
    if (tamper == QLatin1String("slot of 103")) {
        before[qsizetype(batch.back().record.base + kSlots[8].offset)] ^= 0x01;
        if (!othersWrite(path_, before)) {
            QCOMPARE(readFile(path_), data);
            return;
        }
    } else if (tamper == QLatin1String("grow")) {
        before.append('\0');
        if (!othersWrite(path_, before)) {
            QCOMPARE(readFile(path_), data);
            return;
        }
    } else if (tamper == QLatin1String("base of 102")) {
        // Moves the record so that its last slot ends one byte past the end of the file. The first
        // record of the batch is still good and must not be written either.
        batch[1].record.base = data.size() - kSlotSpanEnd + 1;
    }

    g_calls = 0;
    PwriteOverride seam([](int fd, const void *buf, size_t count, sys::Off offset) -> ssize_t {
        ++g_calls;
        return ::pwrite(fd, buf, count, offset);
    });
    // A dry run refuses exactly what the write would refuse, and writes nothing.
    QCOMPARE(failure([&] { file.checkRecords(batch); }).isEmpty(), refusal.isEmpty());
    QCOMPARE(g_calls, 0);
    const QString message = failure([&] { file.writeRecords(batch); });
    QCOMPARE(g_calls, pwrites);
    if (refusal.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(readFile(path_), patchedBatch(data, batch));
    } else {
        QVERIFY2(message.contains(refusal), qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral("Ничего не записано.")), qPrintable(message));
        QCOMPARE(readFile(path_), before);
    }
}

// Record 101's marker at 300 (base 324 at offset 24: WheelTurn 430-431,
// WheelTilt 434-435, CameraX 518-519 ...), and `markers` more records
// (position, ID) planted after it. `kept` are the catalogue's IDs, named
// "Машина N (ID N)"; `change` is "all" (kNewValues) or "CameraX" (only that
// slot, the others rewritten as read). `tamper` changes the file after
// locating; `refusal` is part of the message when nothing may be written,
// `victim` the vehicle it names.
void TestCameraFile::writeKeepsMarkersWhole_data() {
    QTest::addColumn<QList<int>>("markers");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QList<int>>("kept");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("victim");

    const QString breaks = QStringLiteral("испортила бы запись машины");
    // The base is 300 - 106 = 194, so the slot at +106 covers bytes 300 and 301 and the one at
    // +110 starts at 304. Both lie on the record's own five-byte marker, 300 to 304, and new
    // values there would make the record impossible to find.
    QTest::newRow("WheelTurn on its own marker (offset -106)")
        << QList<int>{} << -106 << QList<int>{} << "all" << "" << breaks << "ID 101";
    QTest::newRow("its own marker, named by the catalogue")
        << QList<int>{} << -106 << QList<int>{101} << "all" << "" << breaks
        << "Машина 101 (ID 101)";
    // The slots still lie on the marker, but only CameraX, at 194 + 194 = 388, gets a new value.
    // The rule is about bytes that would change, not about slots that merely overlap a marker.
    QTest::newRow("its own marker rewritten with the bytes it holds")
        << QList<int>{} << -106 << QList<int>{101} << "CameraX" << "" << "" << "";
    // Marker 102 covers 533 to 537, and the LookX of record 101 is written to 534 and 535, in the
    // middle of it.
    QTest::newRow("another vehicle's marker under LookX")
        << QList<int>{533, 102} << 24 << QList<int>{101, 102} << "all" << "" << breaks
        << "Машина 102 (ID 102)";
    // These four rows test the edges of a five-byte marker. At 435 it begins on the high byte of
    // WheelTilt, at 426 it ends on 430, the low byte of WheelTurn; both are refused. At 436 and at
    // 425, which ends on 429, it only touches the slots from outside.
    QTest::newRow("only WheelTilt's high byte on another marker")
        << QList<int>{435, 102} << 24 << QList<int>{102} << "all" << "" << breaks
        << "Машина 102 (ID 102)";
    QTest::newRow("only WheelTurn's low byte on another marker")
        << QList<int>{426, 102} << 24 << QList<int>{102} << "all" << "" << breaks
        << "Машина 102 (ID 102)";
    QTest::newRow("another marker just after WheelTilt")
        << QList<int>{436, 102} << 24 << QList<int>{102} << "all" << "" << "" << "";
    QTest::newRow("another marker just before WheelTurn")
        << QList<int>{425, 102} << 24 << QList<int>{102} << "all" << "" << "" << "";
    QTest::newRow("a vehicle outside the catalogue is not kept")
        << QList<int>{533, 102} << 24 << QList<int>{} << "all" << "" << "" << "";
    // The search gives the first record of an ID, here the one at 100. The marker at 533 is not
    // the one that would be found, so overwriting it loses nothing.
    QTest::newRow("a later record of a kept vehicle is not the one found")
        << QList<int>{100, 102, 533, 102} << 24 << QList<int>{102} << "all" << "" << "" << "";
    QTest::newRow("its marker zeroed after locating")
        << QList<int>{} << 24 << QList<int>{101} << "all" << "zero marker"
        << "изменился после загрузки" << "Машина 101 (ID 101)";
    // A new record of 101 at 50 comes before the one located at 300, so a fresh search would
    // answer differently and the write would go to a record no longer in use. The list of kept
    // vehicles is empty here, so the message has only the bare ID to show.
    QTest::newRow("an earlier record of it written after locating")
        << QList<int>{} << 24 << QList<int>{} << "all" << "earlier marker"
        << "теперь на позиции 50" << "ID 101";
}

void TestCameraFile::writeKeepsMarkersWhole() {
    QFETCH(QList<int>, markers);
    QFETCH(int, offset);
    QFETCH(QList<int>, kept);
    QFETCH(QString, change);
    QFETCH(QString, tamper);
    QFETCH(QString, refusal);
    QFETCH(QString, victim);
    QByteArray data = withRecord(randomBytes(2000, 5), 300, 101);
    // The list is flat, position then ID, so it is read two at a time; an empty list plants
    // nothing.
    for (qsizetype k = 0; k + 1 < markers.size(); k += 2)
        data = withRecord(data, markers[k], quint16(markers[k + 1]));
    path_ = writeFile(dir_.filePath(QStringLiteral("markers.bin")), data);
    KeptRecords names;
    for (const int id : kept)
        names[id] = QStringLiteral("Машина %1 (ID %1)").arg(id).toStdString();

    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, offset);
    QVERIFY(record);
    QCOMPARE(record->marker, qint64(300));
    std::array<std::uint16_t, kSlotCount> values = kNewValues;
    if (change == QLatin1String("CameraX")) {
        for (std::size_t i = 0; i < kSlotCount; ++i)
            values[i] = std::uint16_t(record->values[i].low | record->values[i].high << 8);
        values[0] = 0x1234;
    }
    QByteArray before = data;
    if (tamper == QLatin1String("zero marker"))
        before[300] = 0;
    else if (tamper == QLatin1String("earlier marker"))
        before = withRecord(before, 50, 101);
    if (before != data && !othersWrite(path_, before)) {
        QCOMPARE(readFile(path_), data);
        return;
    }

    const std::vector<RecordWrite> batch{{*record, values}};
    QCOMPARE(failure([&] { file.checkRecords(batch, names); }).isEmpty(), refusal.isEmpty());
    const QString message = failure([&] { file.writeRecords(batch, names); });
    if (refusal.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(readFile(path_), patched(data, record->base, values));
        return;
    }
    QVERIFY2(message.contains(refusal), qPrintable(message));
    QVERIFY2(message.contains(victim), qPrintable(message));
    QVERIFY2(message.endsWith(QStringLiteral("Ничего не записано.")), qPrintable(message));
    QCOMPARE(readFile(path_), before);
}

void TestCameraFile::batchWriteFailureRestoresEveryRecord_data() {
    QTest::addColumn<int>("failingCall"); // of the 27 two-byte writes
    QTest::addColumn<bool>("persistent");

    QTest::newRow("first slot of the first record") << 1 << false;
    // Nine writes belong to the first record, so call 13 is the second record's fourth slot; 19 is
    // 18 + 1, the third record's first. The rollback therefore has to reach back over records that
    // were already complete.
    QTest::newRow("fourth slot of the second record") << 13 << false;
    QTest::newRow("first slot of the last record") << 19 << false;
    QTest::newRow("last slot of the batch") << 27 << false;
    QTest::newRow("disk gone for good in the second record") << 12 << true;
}

void TestCameraFile::batchWriteFailureRestoresEveryRecord() {
    QFETCH(int, failingCall);
    QFETCH(bool, persistent);
    const QByteArray data = batchFile();
    path_ = writeFile(dir_.filePath(QStringLiteral("batch.bin")), data);
    CameraFile file = CameraFile::open(path_);
    const std::vector<RecordWrite> batch = batchOf(file, {101, 102, 103}, {0, 1, 2});

    g_calls = 0;
    g_failingCall = failingCall;
    g_persistent = persistent;
    PwriteOverride seam([](int fd, const void *buf, size_t count, sys::Off offset) -> ssize_t {
        ++g_calls;
        if (g_calls == g_failingCall || (g_persistent && g_calls > g_failingCall)) {
            errno = ENOSPC;
            return -1;
        }
        return ::pwrite(fd, buf, count, offset);
    });
    const QString message = failure([&] { file.writeRecords(batch); });
    QCOMPARE(message, QStringLiteral("Не удалось записать в файл «%1»: на диске нет места. %2")
                          .arg(shown(path_), outcomeText(persistent, path_)));
    // Stopped at the failure, then put back every slot written before it.
    QCOMPARE(g_calls, 2 * failingCall);
    QCOMPARE(readFile(path_).size(), data.size());
    if (!persistent)
        QCOMPARE(readFile(path_), data);
    testing::setPwriteFunction(nullptr);
    file.close();
    QCOMPARE(CameraFile::open(path_).recoveryNotice().has_value(), persistent);
    QCOMPARE(readFile(path_), data);
}

// Another program saves the file the safe way (a new file renamed over the
// name) or deletes it, between Load and Write or while Write runs. The
// file that was opened is watched through a second name kept for the test.
void TestCameraFile::writeChecksThePath_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("duringWrite"); // at the first pwrite, else before Write
    QTest::addColumn<QString>("message");

    const QString before = QStringLiteral("Файл «%1» был %2 после загрузки. Загрузите его заново. "
                                          "Ничего не записано.");
    const QString during = QStringLiteral(
        "Файл «%1» был %2 во время записи: новые значения попали в прежний файл, а не в тот, "
        "что теперь лежит по этому пути. Загрузите файл заново и проверьте значения.");
    // The two-argument arg() fills both places in one pass, so putting "%1" in for %1 keeps that
    // place open. The test fills it with the path, which is not known here.
    QTest::newRow("same bytes renamed over it") << "rename" << false
                                                << before.arg("%1", "заменён другим файлом");
    QTest::newRow("deleted") << "unlink" << false << before.arg("%1", "удалён");
    QTest::newRow("renamed over it while writing")
        << "rename" << true << during.arg("%1", "заменён другим файлом");
    QTest::newRow("deleted while writing") << "unlink" << true << during.arg("%1", "удалён");
    QTest::newRow("left alone") << "" << false << QString();
}

namespace {
QString g_change;
std::string g_changedPath;

// What another program does to the file's name: `change` is "rename" or
// "unlink".
void changeName(const QString &change, const std::string &path) {
    if (change == QLatin1String("rename")) {
        const std::string fresh = path + ".tmp";
        // The new file has exactly the old bytes, so no comparison of contents could tell them
        // apart. Only the fact that the name now leads to a different file gives the change away.
        writeFile(QString::fromStdString(fresh), readFile(path));
#ifdef _WIN32
        // As the programs save there: the open file replaced (the C
        // runtime's rename refuses an existing target).
        QCOMPARE(sys::systemCalls().renameat(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str()), 0);
#else
        QCOMPARE(::rename(fresh.c_str(), path.c_str()), 0);
#endif
    } else if (change == QLatin1String("unlink")) {
#ifdef _WIN32
        QCOMPARE(sys::systemCalls().unlinkat(AT_FDCWD, path.c_str(), 0), 0);
#else
        QCOMPARE(::unlink(path.c_str()), 0);
#endif
    }
}
} // namespace

void TestCameraFile::writeChecksThePath() {
    QFETCH(QString, change);
    QFETCH(bool, duringWrite);
    QFETCH(QString, message);
#ifdef _WIN32
    if (change == QLatin1String("unlink") && testfiles::underWine())
        QSKIP("Not under Wine: a name deleted while the file is open stays until its last "
              "handle closes (no POSIX deletion), and the file shows no pending deletion");
#endif
    const std::string opened = path_ + ".opened";
#ifdef _WIN32
    (void)sys::systemCalls().unlinkat(AT_FDCWD, opened.c_str(), 0); // left by the last row
    QCOMPARE(sys::systemCalls().linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, opened.c_str(), 0), 0);
#else
    ::unlink(opened.c_str()); // left by the last row
    // A hard link, so the opened file can still be read after its usual name has been replaced or
    // deleted.
    QCOMPARE(::link(path_.c_str(), opened.c_str()), 0);
#endif

    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    g_calls = 0;
    g_change = duringWrite ? change : QString();
    g_changedPath = path_;
    PwriteOverride seam([](int fd, const void *buf, size_t count, sys::Off offset) -> ssize_t {
        // The checks before the write have passed by the time of the first pwrite, so only a check
        // after writing can notice this change. Where the change comes earlier g_change is empty,
        // and changeName then does nothing.
        if (++g_calls == 1)
            changeName(g_change, g_changedPath);
        return ::pwrite(fd, buf, count, offset);
    });
    if (!duringWrite)
        changeName(change, path_);

    const QString got = failure([&] { file.write(*record, kNewValues); });
    QCOMPARE(got, message.isEmpty() ? message : message.arg(shown(path_)));
    const QByteArray written = patched(content_, record->base, kNewValues);
    // Before Write, the change is noticed in time and the opened file keeps its old bytes. During
    // Write, the values do go into the opened file, which is no longer the one at the path, and
    // the message says so.
    QCOMPARE(readFile(opened), duringWrite || change.isEmpty() ? written : content_);
    if (change == QLatin1String("rename"))
        QCOMPARE(readFile(path_), content_); // the new file is never touched
    else if (change == QLatin1String("unlink"))
        QVERIFY(!QFile::exists(QString::fromStdString(path_)));
    else
        QCOMPARE(readFile(path_), written);
}

namespace {
int g_flockError = 0;
}

void TestCameraFile::lockFallback_data() {
    QTest::addColumn<int>("error"); // what flock fails with; 0: it succeeds
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");

    QTest::newRow("lock taken") << 0 << true << "";
    // A file system that cannot lock must not make its files unusable, so these three errors let
    // the open succeed without a lock. A lock held by someone else, or a real failure such as
    // ENOMEM, still refuses.
    QTest::newRow("no locks on this file system (ENOLCK)") << ENOLCK << true << "";
    QTest::newRow("locks not supported (EOPNOTSUPP)") << EOPNOTSUPP << true << "";
    QTest::newRow("locks not supported (EINVAL)") << EINVAL << true << "";
    QTest::newRow("held by another program") << EWOULDBLOCK << false
                                             << "файл используется другой программой";
    QTest::newRow("out of memory") << ENOMEM << false << "недостаточно памяти";
}

void TestCameraFile::lockFallback() {
    QFETCH(int, error);
    QFETCH(bool, opens);
    QFETCH(QString, reason);
    g_flockError = error;
    testing::setFlockFunction([](int fd, int op) -> int {
        if (g_flockError == 0)
            return ::flock(fd, op);
        errno = g_flockError;
        return -1;
    });
    std::optional<CameraFile> file;
    const QString message = failure([&] { file.emplace(CameraFile::open(path_)); });
    // Taken out before any check, because a failed check returns from the test and the replacement
    // would stay in force for the whole process. The file opened meanwhile remains open.
    testing::setFlockFunction(nullptr);

    if (!opens) {
        QCOMPARE(message, QStringLiteral("Не удалось открыть файл «%1»: %2")
                              .arg(shown(path_), reason));
        QVERIFY(!file);
        return;
    }
    QVERIFY2(message.isEmpty(), qPrintable(message));
    // Callers can ask whether the lock is really held: it is true only where flock succeeded, not
    // wherever the open did.
    QCOMPARE(file->locked(), error == 0);
    // Unlocked, it still loads and writes, guarded by the checks at Write.
    const std::optional<LocatedRecord> record = file->locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file->write(*record, kNewValues);
    QCOMPARE(readFile(path_), patched(content_, record->base, kNewValues));
}

QTEST_GUILESS_MAIN(TestCameraFile)
// A file that has not changed for a while: the checks before a write take
// the markers the search found under the lock, read back, instead of
// searching again; they still refuse a write over another record's marker,
// and a change made since the search (its change time moves) is searched
// for again and found.
void TestCameraFile::markersOfASettledFile() {
    QByteArray data = withRecord(randomBytes(2000, 7), 300, 101);
    data = withRecord(data, 533, 102); // under LookX of 101 at offset 24
    path_ = writeFile(dir_.filePath(QStringLiteral("settled.bin")), data);
    // Lets the file's last change become more than two seconds old before it is opened, so that it
    // counts as unchanged for a while.
    QTest::qSleep(2100);
    const KeptRecords names{{101, "101"}, {102, "102"}};
    const std::int32_t ids[] = {101, 102};

    {
        CameraFile file = CameraFile::open(path_);
        const auto records = file.locateAll(ids, 24);
        QVERIFY(records[0] && records[1]);
        std::array<std::uint16_t, kSlotCount> values{};
        for (std::size_t i = 0; i < kSlotCount; ++i)
            values[i] = std::uint16_t(records[0]->values[i].low | records[0]->values[i].high << 8);
        values[0] = 0x1234; // CameraX, far from 102's marker
        file.writeRecords({{*records[0], values}}, names);
        QCOMPARE(readFile(path_), patched(data, records[0]->base, values));
        data = readFile(path_);
    }
    // The write above moved the change time, so the file has to settle again before the second
    // half.
    QTest::qSleep(2100);
    {
        CameraFile file = CameraFile::open(path_);
        const auto records = file.locateAll(ids, 24);
        const std::vector<RecordWrite> batch{{*records[0], kNewValues}};
        // The base is 324, so LookX goes to 534 and 535, inside the marker of 102 at 533 to 537.
        // This time kNewValues puts new bytes there, unlike the first half, which wrote back the
        // ones it had read.
        const QString overMarker = failure([&] { file.checkRecords(batch, names); });
        QVERIFY2(overMarker.contains(QStringLiteral("испортила бы запись машины 102")),
                 qPrintable(overMarker));
        QCOMPARE(readFile(path_), data);

        QByteArray earlier = withRecord(data, 50, 101);
        if (!othersWrite(path_, earlier)) {
            QCOMPARE(readFile(path_), data);
            return;
        }
        std::array<std::uint16_t, kSlotCount> same{};
        for (std::size_t i = 0; i < kSlotCount; ++i)
            same[i] = std::uint16_t(records[0]->values[i].low | records[0]->values[i].high << 8);
        // Only CameraX changes, so no marker is in danger and the refusal below can have just one
        // cause: the record that has appeared at 50. A check that trusted the earlier search would
        // let this write through.
        same[0] = 0x4321;
        const QString moved = failure([&] { file.writeRecords({{*records[0], same}}, names); });
        QVERIFY2(moved.contains(QStringLiteral("теперь на позиции 50")), qPrintable(moved));
        QCOMPARE(readFile(path_), earlier);
    }
}

#include "tst_camerafile.moc"
