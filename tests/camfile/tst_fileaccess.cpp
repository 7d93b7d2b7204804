// The two ways the file searches get a file's bytes, read into a buffer or
// mapped, and the calibration that picks one: the same answers either way,
// also for records at the edges of blocks and of mapped parts; a file that
// shrinks, grows or is replaced while it is searched; a source that cannot
// be mapped; and the SIGBUS handling of the mapped way (an ignored or
// blocked SIGBUS stays so, the previous handler is back afterwards and gets
// what is not the search's).

#include "search.h"
#include "search_impl.h"
#include "syscalls.h"

#include "camerafiles.h"
#include "fdcalls.h"
#include "searchkernels.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <functional>
#include <system_error>

using namespace cams;
using detail::FileAccess;
using testfiles::CalibrateFrom;
using testfiles::filler;
using testfiles::UseFileAccess;
using testfiles::withRecord;

Q_DECLARE_METATYPE(cams::detail::FileAccess)

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

const IdSet kWanted{101, 102, 103, 104, 105};

QString describe(const RecordPositions &found) {
    QStringList parts;
    for (const auto &[id, at] : found)
        parts << QStringLiteral("%1@%2").arg(id).arg(at);
    return parts.join(u' ');
}

QString describe(const AllRecordPositions &found) {
    QStringList parts;
    for (const auto &[id, all] : found)
        for (std::int64_t at : all)
            parts << QStringLiteral("%1@%2").arg(id).arg(at);
    return parts.join(u' ');
}

// Every record of the wanted IDs in `d`, spelled out plainly.
QString everyRecord(const QByteArray &d) {
    AllRecordPositions found;
    for (qsizetype m = 0; m + 4 < d.size(); ++m) {
        const int id = quint8(d[m]) | quint8(d[m + 1]) << 8;
        if (kWanted.contains(id) && d[m + 2] == 0 && d[m + 3] == 0 && d[m + 4] == 0x17)
            found[id].push_back(m);
    }
    return describe(found);
}

std::span<const std::uint8_t> bytesOf(const QByteArray &a) {
    return {reinterpret_cast<const std::uint8_t *>(a.constData()), std::size_t(a.size())};
}

// The three file searches of `fd`, as "first: ... | every: ... | 101: ...",
// each with the progress `progressOf()` gives (none by default).
QString searchAll(int fd, std::size_t block,
                  const std::function<SearchProgress()> &progressOf = [] { return SearchProgress{}; }) {
    const auto one = findRecordInFile(fd, 101, block, progressOf());
    return QStringLiteral("first: %1 | every: %2 | 101: %3")
        .arg(describe(findRecordsInFile(fd, kWanted, block, progressOf())),
             describe(findAllRecordsInFile(fd, kWanted, block, progressOf())),
             one ? QString::number(*one) : QStringLiteral("none"));
}

// The same answers from the bytes in memory.
QString expectedOf(const QByteArray &d) {
    const auto one = findRecord(bytesOf(d), 101);
    return QStringLiteral("first: %1 | every: %2 | 101: %3")
        .arg(describe(findRecords(bytesOf(d), kWanted)), everyRecord(d),
             one ? QString::number(*one) : QStringLiteral("none"));
}

// The mmap of the one table of system calls, counted.
int g_maps = 0;
bool g_refuseMaps = false;
void *countedMmap(void *addr, size_t length, int prot, int flags, int fd, sys::Off offset) {
    ++g_maps;
    if (g_refuseMaps) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return sys::systemCalls().mmap(addr, length, prot, flags, fd, offset);
}

struct CountMaps {
    explicit CountMaps(bool refuse = false) {
        g_maps = 0;
        g_refuseMaps = refuse;
        sys::calls().mmap = countedMmap;
    }
    ~CountMaps() {
        sys::calls().mmap = sys::systemCalls().mmap;
        g_refuseMaps = false;
    }
};

#ifndef _WIN32
volatile sig_atomic_t g_caught = 0;
void countingHandler(int, siginfo_t *, void *) { g_caught = g_caught + 1; }

// SIGBUS's disposition until the end of the scope.
struct BusDisposition {
    struct sigaction saved {};
    explicit BusDisposition(const struct sigaction &set) { sigaction(SIGBUS, &set, &saved); }
    ~BusDisposition() { sigaction(SIGBUS, &saved, nullptr); }
};

struct sigaction currentBus() {
    struct sigaction now {};
    sigaction(SIGBUS, nullptr, &now);
    return now;
}
#endif

constexpr std::size_t kPart = std::size_t(16) << 20; // search_file.cpp's mapped part

// Another program's save: `from` renamed over `to`, which is open here
// (the C runtime's rename on Windows refuses an existing target).
bool renamedOver(const QString &from, const QString &to) {
#ifdef _WIN32
    // As the programs save: the target replaced while it is open.
    return sys::systemCalls().renameat(AT_FDCWD, from.toUtf8().constData(), AT_FDCWD,
                                       to.toUtf8().constData()) == 0;
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

} // namespace

class TestFileAccess : public QObject {
    Q_OBJECT
private slots:
    void sameAnswers_data();
    void sameAnswers();
    void changesWhileSearched_data();
    void changesWhileSearched();
    void pipeLikeSource_data();
    void pipeLikeSource();
    void mappingRefusedReads();
    void calibrationDecidesOnce();
    void ignoredOrBlockedSigbusStays_data();
    void ignoredOrBlockedSigbusStays();
    void previousHandlerBackAndServed();
};

void TestFileAccess::sameAnswers_data() {
    QTest::addColumn<FileAccess>("access");
    QTest::addColumn<int>("block");
    QTest::addColumn<bool>("withProgress"); // mapped pieces of a block, else a part at once
    const std::pair<const char *, FileAccess> ways[] = {
        {"read", FileAccess::Read}, {"map", FileAccess::Map}, {"calibrated", FileAccess::Calibrated}};
    for (const auto &[name, access] : ways)
        for (int block : {1000, 4096, int(kSearchBlockSize)})
            for (bool withProgress : {false, true})
                QTest::addRow("%s, blocks of %d%s", name, block, withProgress ? ", progress" : "")
                    << access << block << withProgress;
}

void TestFileAccess::sameAnswers() {
    // Records across the edges of pages, blocks and mapped parts, and in
    // the last bytes; two parts and a bit, so that the calibration (lowered
    // to take this file) measures and then searches the rest its way.
    QFETCH(FileAccess, access);
    QFETCH(int, block);
    QFETCH(bool, withProgress);
    const qsizetype size = qsizetype(2 * kPart) + 3 * 4096 + 7;
    QByteArray data = filler(size);
    int id = 101;
    for (qsizetype at : {qsizetype(2), qsizetype(4094), qsizetype(kSearchBlockSize) - 3,
                         qsizetype(5 * kSearchBlockSize) - 1, qsizetype(kPart) - 4,
                         qsizetype(kPart) + 1, qsizetype(2 * kPart) - 2, size - 5})
        data = withRecord(data, at, quint16(101 + (id++ - 101) % 5));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);

    const UseFileAccess use(access);
    const CalibrateFrom calibrate(1);
    bool increasing = true;
    const auto progressOf = [&]() -> SearchProgress {
        if (!withProgress)
            return {};
        return [&increasing, last = std::int64_t(0)](std::int64_t done, std::int64_t) mutable {
            increasing = increasing && done > last;
            last = done;
            return true;
        };
    };
    const QString got = searchAll(file.fd, std::size_t(block), progressOf);
    QCOMPARE(got, expectedOf(data));
    if (access == FileAccess::Calibrated)
        QVERIFY(detail::calibratedAccess() != FileAccess::Calibrated);
    QVERIFY(increasing);
}

void TestFileAccess::changesWhileSearched_data() {
    QTest::addColumn<FileAccess>("access");
    QTest::addColumn<QString>("change");
    for (const auto &[name, access] :
         {std::pair{"read", FileAccess::Read}, std::pair{"map", FileAccess::Map}})
        for (const char *change : {"cut to nothing", "cut inside a page", "cut at a page",
                                   "grows", "rewritten in place", "replaced by another"})
            QTest::addRow("%s, %s", name, change) << access << QString::fromLatin1(change);
}

void TestFileAccess::changesWhileSearched() {
    // Another program changes the file once the second block was searched
    // (when its progress is told). Blocks searched before stay as they
    // were; the rest is the file as it is now: the search ends where it now
    // ends, finds what was added, and never a record of bytes it no longer
    // has. A file renamed over the name is another file: the open one
    // stays whole. Windows keeps a mapped file from shrinking: there, while
    // the search maps it, a cut is refused and the search goes on through
    // the file as it was; there the other program writes the file in place,
    // its size set first, rather than emptying it.
    QFETCH(FileAccess, access);
    QFETCH(QString, change);
    constexpr qsizetype block = 4096;
    QByteArray before = filler(8 * block);
    before = withRecord(before, 100, 101);
    before = withRecord(before, 3 * block + 50, 102);
    before = withRecord(before, 5 * block + 7, 101);
    before = withRecord(before, 7 * block + 90, 103);
    QByteArray after = before;
    if (change == "cut to nothing")
        after.clear();
    else if (change == "cut inside a page")
        after.truncate(5 * block + 10); // through the second record of 101
    else if (change == "cut at a page")
        after.truncate(4 * block);
    else if (change == "grows")
        after = withRecord(after + filler(3 * block), 10 * block + 1, 104);
    else // rewritten or replaced: other records, shorter
        after = withRecord(withRecord(filler(6 * block), 4 * block + 3, 105), 5 * block, 102);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QDir(dir.path()).filePath(QStringLiteral("data.bin"));
    const UseFileAccess use(access);
#ifdef _WIN32
    const bool mappedOnWindows = access == FileAccess::Map;
#else
    const bool mappedOnWindows = false;
#endif
    for (int round = 0; round < 3; ++round) { // each search on the file as it was
        const Fd file{testfiles::fileWith(dir.path(), before)};
        QVERIFY(file.fd >= 0);
        int told = 0;
        std::int64_t last = 0;
        bool refused = false;
        const SearchProgress changing = [&](std::int64_t done, std::int64_t) {
            if (done <= last)
                return false; // told twice: fails the search
            last = done;
            if (++told == 2) {
                if (change == "replaced by another") {
                    const QString other = name + QStringLiteral(".new");
                    if (!testfiles::writeAll(other, after) || !renamedOver(other, name))
                        return false;
                } else if (mappedOnWindows) {
                    // Written over in place, its new size set first.
                    QFile same(name);
                    if (!same.open(QIODevice::ReadWrite))
                        return false;
                    if (!same.resize(after.size())) {
                        refused = after.size() < before.size();
                        return refused;
                    }
                    return same.write(after) == after.size();
                } else if (!testfiles::writeAll(name, after)) {
                    return false;
                }
            }
            return true;
        };
        QString got;
        if (round == 0) {
            got = describe(findRecordsInFile(file.fd, kWanted, block, changing));
        } else if (round == 1) {
            got = describe(findAllRecordsInFile(file.fd, kWanted, block, changing));
        } else {
            const auto at = findRecordInFile(file.fd, 103, block, changing);
            got = at ? QString::number(*at) : QStringLiteral("none");
        }
        if (refused)
            QCOMPARE(testfiles::readAll(name), before);
        const QByteArray seen = change == "replaced by another" || refused
                                    ? before
                                    : before.left(2 * block) + after.mid(2 * block);
        QString expected;
        if (round == 0) {
            expected = describe(findRecords(bytesOf(seen), kWanted));
        } else if (round == 1) {
            expected = everyRecord(seen);
        } else {
            const auto there = findRecord(bytesOf(seen), 103);
            expected = there ? QString::number(*there) : QStringLiteral("none");
        }
        QCOMPARE(got, expected);
        QCOMPARE(last, std::max<std::int64_t>(2 * block, round == 2 && expected != "none"
                                                             ? (*findRecord(bytesOf(seen), 103) + 5 +
                                                                block - 1) / block * block
                                                             : seen.size()));
    }
}

void TestFileAccess::pipeLikeSource_data() {
    QTest::addColumn<FileAccess>("access");
    QTest::newRow("read") << FileAccess::Read;
    QTest::newRow("map") << FileAccess::Map;
    QTest::newRow("calibrated") << FileAccess::Calibrated;
}

void TestFileAccess::pipeLikeSource() {
    // A pipe has no positions: neither way can search it, and both say so
    // with the same error rather than finding nothing.
    QFETCH(FileAccess, access);
    const UseFileAccess use(access);
    const CalibrateFrom calibrate(1);
    int ends[2];
#ifdef _WIN32
    QCOMPARE(::_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT), 0);
#else
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
#endif
    const Fd reader{ends[0]};
    const Fd writer{ends[1]};
    const QByteArray data = withRecord(filler(100), 10, 101);
    QCOMPARE(::write(writer.fd, data.constData(), std::size_t(data.size())), ssize_t(data.size()));
    const CountMaps maps;
    int error = 0;
    try {
        (void)findRecordsInFile(reader.fd, kWanted);
    } catch (const std::system_error &e) {
        error = e.code().value();
    }
    QCOMPARE(error, ESPIPE);
    QCOMPARE(g_maps, 0);
}

void TestFileAccess::mappingRefusedReads() {
    // A file system that cannot map: the search reads instead, through the
    // one table of system calls, with the same answers.
    QByteArray data = withRecord(withRecord(filler(5 * 4096), 4094, 102), 3 * 4096 + 9, 101);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);
    const UseFileAccess use(FileAccess::Map);
    {
        const CountMaps maps(true);
        QCOMPARE(searchAll(file.fd, 4096), expectedOf(data));
        QVERIFY(g_maps > 0);
    }
    const CountMaps maps;
    QCOMPARE(searchAll(file.fd, 4096), expectedOf(data));
    QVERIFY(g_maps > 0);
}

void TestFileAccess::calibrationDecidesOnce() {
    // The first large file measures both ways and the process keeps the
    // cheaper: later large files go its way at once, small ones are read.
    const QByteArray data = withRecord(filler(24 * 4096), 23 * 4096 + 3, 101);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);
    const UseFileAccess use(FileAccess::Calibrated);
    const CalibrateFrom calibrate(8 * 4096);
    QCOMPARE(detail::calibratedAccess(), FileAccess::Calibrated);
    int calibrationMaps = 0;
    {
        const CountMaps maps;
        QCOMPARE(describe(findRecordsInFile(file.fd, kWanted, 4096)), QStringLiteral("101@94211"));
        calibrationMaps = g_maps;
    }
    const FileAccess chosen = detail::calibratedAccess();
    QVERIFY(chosen == FileAccess::Read || chosen == FileAccess::Map);
    // One block and three mapped, three times, in turns with two read;
    // then the rest of the file mapped when that was cheaper.
    QCOMPARE(calibrationMaps, 6 + (chosen == FileAccess::Map ? 1 : 0));
    const detail::CalibrationFigures figures = detail::calibrationFigures();
    QVERIFY(figures.readNsPerMiB > 0 && figures.mapNsPerMiB > 0);
    {
        const CountMaps maps;
        QCOMPARE(describe(findRecordsInFile(file.fd, kWanted, 4096)), QStringLiteral("101@94211"));
        QCOMPARE(g_maps > 0, chosen == FileAccess::Map);
        QCOMPARE(detail::calibrationFigures().readNsPerMiB, figures.readNsPerMiB); // not again
    }
    const Fd small{testfiles::fileWith(dir.path() + QStringLiteral("/.."), filler(4 * 4096))};
    const CountMaps maps;
    QVERIFY(findRecordsInFile(small.fd, kWanted, 4096).empty());
    QCOMPARE(g_maps, 0);
}

void TestFileAccess::ignoredOrBlockedSigbusStays_data() {
    QTest::addColumn<bool>("blocked"); // else ignored
    QTest::newRow("ignored") << false;
    QTest::newRow("blocked") << true;
}

void TestFileAccess::ignoredOrBlockedSigbusStays() {
    // A fault on a mapped page while SIGBUS is ignored or blocked ends the
    // process whatever any handler: the search reads instead, the file cut
    // under it, and SIGBUS is as it was afterwards.
#ifdef _WIN32
    QSKIP("Not on Windows: POSIX signals (a mapped file cannot shrink there)");
#else
    QFETCH(bool, blocked);
    struct sigaction ignore {};
    ignore.sa_handler = blocked ? SIG_DFL : SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const BusDisposition disposition(ignore);
    sigset_t bus, before;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    if (blocked)
        QCOMPARE(pthread_sigmask(SIG_BLOCK, &bus, &before), 0);

    const QByteArray data = withRecord(withRecord(filler(8 * 4096), 100, 101), 6 * 4096, 102);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    const QByteArray path = QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("data.bin")));
    const UseFileAccess use(FileAccess::Map);
    const CountMaps maps;
    int told = 0;
    const RecordPositions found = findRecordsInFile(
        file.fd, kWanted, 4096,
        [&](std::int64_t, std::int64_t) { return ++told != 2 || ::truncate(path.constData(), 3 * 4096) == 0; });
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    if (blocked)
        QCOMPARE(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    QCOMPARE(describe(found), QStringLiteral("101@100"));
    QCOMPARE(g_maps, 0);
    QCOMPARE(sigismember(&now, SIGBUS), blocked ? 1 : 0);
    QVERIFY(currentBus().sa_handler == (blocked ? SIG_DFL : SIG_IGN));
#endif
}

void TestFileAccess::previousHandlerBackAndServed() {
    // The handler the program had is back after a mapped search that met a
    // cut file, and meanwhile got the SIGBUS that was not the search's.
#ifdef _WIN32
    QSKIP("Not on Windows: POSIX signals (a mapped file cannot shrink there)");
#else
    struct sigaction counting {};
    counting.sa_sigaction = countingHandler;
    counting.sa_flags = SA_SIGINFO;
    sigemptyset(&counting.sa_mask);
    const BusDisposition disposition(counting);
    g_caught = 0;

    const QByteArray data = withRecord(withRecord(filler(8 * 4096), 100, 101), 6 * 4096, 102);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    const QByteArray path = QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("data.bin")));
    const UseFileAccess use(FileAccess::Map);
    const CountMaps maps;
    bool handlerWasOurs = true;
    int told = 0;
    const AllRecordPositions found =
        findAllRecordsInFile(file.fd, kWanted, 4096, [&](std::int64_t, std::int64_t) {
            if (++told == 1) {
                handlerWasOurs = currentBus().sa_sigaction == countingHandler;
                raise(SIGBUS); // another's, sent: the program's handler gets it
            }
            return told != 2 || ::truncate(path.constData(), 3 * 4096) == 0;
        });
    QCOMPARE(describe(found), QStringLiteral("101@100"));
    QVERIFY(g_maps > 0);
    QVERIFY(!handlerWasOurs); // the search's handler was in place during it
    QCOMPARE(int(g_caught), 1);
    const struct sigaction now = currentBus();
    QVERIFY(now.sa_sigaction == countingHandler);
    QVERIFY(now.sa_flags & SA_SIGINFO);
#endif
}

QTEST_GUILESS_MAIN(TestFileAccess)
#include "tst_fileaccess.moc"
