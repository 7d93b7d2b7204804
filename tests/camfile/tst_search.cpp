/*
 * Checks the searches for a five-byte record, made of a 16-bit ID with its low byte first, two
 * zero bytes and 0x17, and expects the lowest position that matches. A plain byte-by-byte search
 * serves as the yardstick for the fast kernels, which are run on memory and, through a file
 * descriptor, on files read in blocks of varying size. One table of rows feeds both the memory and
 * the file test, and seeded random data widens the coverage. Further tests cover the choice of
 * kernel, read errors and positions that need more than 32 bits. Scoped guards switch the active
 * kernel or the large-data threshold, so each must stay alive for as long as the searches it is
 * meant to affect.
 */
#include "search.h"
#include "search_impl.h"

#include "camerafiles.h"
#include "fdcalls.h"
#include "searchkernels.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

using namespace cams;
using testfiles::filler;
using testfiles::hex;
using testfiles::LargeDataFrom;
using testfiles::UseKernel;
using testfiles::withRecord;

namespace {

using Search =
    std::function<std::optional<std::int64_t>(std::span<const std::uint8_t>, std::int32_t)>;

// Only a view: the QByteArray must outlive the span and stay unmodified while it is in use.
std::span<const std::uint8_t> bytesOf(const QByteArray &a) {
    return {reinterpret_cast<const std::uint8_t *>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

// The rule spelled out as plainly as possible, to check the fast versions.
qint64 reference(const QByteArray &d, qint64 id) {
    // The record stores the ID in two bytes, so an ID outside 0 to 65535 can have no record.
    if (id < 0 || id > 0xFFFF)
        return -1;
    // The bound keeps m + 4 inside the data. With 5 bytes only m = 0 is tried, and with 4 or fewer
    // the loop never runs. Going upwards and returning at once gives the lowest match.
    for (qint64 m = 0; m + 4 < d.size(); ++m) {
        if (quint8(d[m]) == (id & 0xFF) && quint8(d[m + 1]) == (id >> 8) && d[m + 2] == 0 &&
            d[m + 3] == 0 && d[m + 4] == 0x17)
            return m;
    }
    return -1;
}

// Positions start at 0, so -1 can stand for "none" without clashing with a real result, and
// failure messages can print a plain number.
qint64 asPosition(std::optional<std::int64_t> p) { return p ? *p : -1; }

// Pairs a kernel's search with the name shown when it fails. The name is a borrowed pointer, not a
// copy.
struct Variant {
    const char *name;
    Search search;
};

// Every kernel this CPU runs, called directly.
std::vector<Variant> variants() {
    std::vector<Variant> v;
    // Taking findOne itself bypasses the active kernel, so these searches need no UseKernel guard.
    for (const detail::KernelInfo &k : testfiles::runnableKernels())
        v.push_back({k.name, k.findOne});
    return v;
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data. The two forwarding _data slots therefore give the memory and file tests
// identical rows.
class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void table_data();
    void inMemory_data() { table_data(); }
    void inMemory();
    void inFile_data() { table_data(); }
    void inFile();
    void kernelChoice_data();
    void kernelChoice();
    void avx2Present();
    void avx512Present();
    void randomCrossCheck();
    void readErrorIsNotAbsence();
    void positionsBeyond4GiB();
};

void TestSearch::table_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("id");
    QTest::addColumn<qint64>("expected"); // -1: none

    // At 0 the third byte is 65 where a zero is needed. The match starts at 2, inside the bytes
    // already looked at, so a search may not skip a whole record's length after a failed
    // candidate.
    QTest::newRow("overlap 65 00 65 00 00 00 17") << hex("65006500000017") << 101 << qint64(2);
    QTest::newRow("decoy 18") << hex("6500000018") << 101 << qint64(-1);
    QTest::newRow("decoy then record") << hex("65000000186500000017") << 101 << qint64(5);
    QTest::newRow("record at 0") << hex("6500000017") << 101 << qint64(0);
    QTest::newRow("two records, lower wins")
        << withRecord(withRecord(filler(300), 250, 101), 70, 101) << 101 << qint64(70);
    QTest::newRow("other id's record first")
        << withRecord(withRecord(filler(300), 250, 101), 70, 102) << 101 << qint64(250);
    QTest::newRow("marker in last two bytes") << filler(100) + hex("6500") << 101 << qint64(-1);
    QTest::newRow("marker and 00 00 at the end")
        << filler(100) + hex("65000000") << 101 << qint64(-1);
    QTest::newRow("record ends at last byte")
        << filler(100) + hex("6500000017") << 101 << qint64(100);
    QTest::newRow("empty file") << QByteArray() << 101 << qint64(-1);
    // The bytes fit the tail of a record for ID 0, but a record needs five bytes.
    QTest::newRow("four bytes") << hex("00000017") << 0 << qint64(-1);
    QTest::newRow("one byte") << hex("65") << 101 << qint64(-1);
    QTest::newRow("id -1 on FF FF 00 00 17") << hex("FFFF000017") << -1 << qint64(-1);
    QTest::newRow("id 65536 on 00 00 00 00 17") << hex("0000000017") << 65536 << qint64(-1);
    QTest::newRow("id 65535 on FF FF 00 00 17") << hex("FFFF000017") << 65535 << qint64(0);
    // 70000 & 0xFFFF is 4464, and a record for 4464 is placed at 300. A search that cut the ID
    // down to 16 bits would wrongly report it.
    QTest::newRow("id 70000 long data")
        << withRecord(filler(500), 300, 70000 & 0xFFFF) << 70000 << qint64(-1);
    // 4660 is 0x1234. The bytes 12 34 at 40 are in the wrong order, and the record proper, 34 12,
    // starts at 45.
    QTest::newRow("id 4660") << filler(40) + hex("1234000017") + hex("3412000017") << 4660
                             << qint64(45);
    QTest::newRow("high byte differs") << filler(80) + hex("6501000017") << 101 << qint64(-1);

    // Zero-heavy data: ID 0 needs four zeros before the 17.
    QTest::newRow("id 0 in zeros")
        << hex("00000017") + filler(150, 0) + hex("17") + filler(90, 0) << 0 << qint64(150);
    QTest::newRow("id 0, only three zeros before 17")
        << filler(70) + hex("1700000017") << 0 << qint64(-1);
    // The same bytes as in the row before, but here the leading 17 is the ID's low byte, so the
    // closing byte's value also starts the record.
    QTest::newRow("id 23 on 17 00 00 00 17")
        << filler(70) + hex("1700000017") << 0x17 << qint64(70);
    QTest::newRow("id 0 zeros ending in 17") << filler(200, 0) + hex("17") << 0 << qint64(196);
    QTest::newRow("id 101 in zeros") << withRecord(filler(400, 0), 333, 101) << 101 << qint64(333);

    QByteArray nearMisses;
    // Most of these differ from the record for 101 in a single byte, so that each byte of the
    // pattern has to be checked. The last one is a run of closing bytes with no ID before them.
    for (const char *miss : {"6500000018", "6501000017", "6500010017", "6500000117", "6600000017",
                             "6500000016", "0065000017", "17171717"})
        nearMisses += hex(miss);
    nearMisses = nearMisses.repeated(10);
    QTest::newRow("near misses only") << nearMisses << 101 << qint64(-1);
    QTest::newRow("near misses then record")
        << nearMisses + hex("6500000017") << 101 << qint64(nearMisses.size());
    // Data of many MiB is searched from memory, with a path of its own.
    const QByteArray manyMisses = nearMisses.repeated(9 * 1024 * 1024 / nearMisses.size());
    // The misses take 39 bytes a set and 390 after ten repeats. 24197 copies of that fit in 9 MiB,
    // which puts the record at 9436830, with more misses behind it.
    QTest::newRow("9 MiB of near misses, record, near misses")
        << manyMisses + hex("6500000017") + nearMisses << 101 << qint64(manyMisses.size());
    QTest::newRow("9 MiB of zeros, id 0 in the middle")
        << withRecord(filler(9 << 20, 0), (9 << 20) / 2 + 3, 0) << 0 << qint64((9 << 20) / 2 + 3);

    // Ends of the vector steps (64 and 32 positions, 4 bytes of look-ahead).
    for (qsizetype at : {31, 32, 63, 64, 67, 68, 95, 99, 127, 131, 135}) {
        const QByteArray d = withRecord(filler(140), at, 0x1717);
        QTest::addRow("record at %d of 140", int(at)) << d << 0x1717 << qint64(at);
    }
    QTest::newRow("record straddles 1 KiB")
        << withRecord(filler(3000), 1022, 101) << 101 << qint64(1022);
    // Two bytes of the record lie before the block boundary and three after it, so neither block
    // holds a whole match.
    QTest::newRow("record straddles 1 MiB") << withRecord(filler(qsizetype(kSearchBlockSize) + 100),
                                                          qsizetype(kSearchBlockSize) - 2, 101)
                                            << 101 << qint64(kSearchBlockSize - 2);
    QTest::newRow("record after 1 MiB") << withRecord(filler(3 * qsizetype(kSearchBlockSize)),
                                                      2 * qsizetype(kSearchBlockSize) + 7, 101)
                                        << 101 << qint64(2 * kSearchBlockSize + 7);
}

void TestSearch::inMemory() {
    QFETCH(QByteArray, data);
    QFETCH(int, id);
    QFETCH(qint64, expected);
    // Checked before any kernel runs, so a mistake in a row is not blamed on a kernel.
    QCOMPARE(reference(data, id), expected); // the row itself is right
    // A copy sized exactly, so reading past the end shows up under ASan.
    const auto copy = std::make_unique<std::uint8_t[]>(std::size_t(data.size()));
    std::memcpy(copy.get(), data.constData(), std::size_t(data.size()));
    for (const Variant &v : variants()) {
        // Each kernel as the data's size picks its path, then down its
        // large-data path whatever the size.
        for (std::size_t largeFrom : {detail::largeDataThreshold(), std::size_t(1)}) {
            // A named object, because the threshold has to stay changed while the search on the
            // next line runs.
            const LargeDataFrom large(largeFrom);
            const qint64 got = asPosition(v.search({copy.get(), std::size_t(data.size())}, id));
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("%1, large data from %2 bytes: %3 instead of %4")
                                     .arg(v.name)
                                     .arg(largeFrom)
                                     .arg(got)
                                     .arg(expected)));
        }
    }
    // findRecord takes no kernel argument, so this covers the ordinary entry point on top of the
    // direct calls above.
    QCOMPARE(asPosition(findRecord({copy.get(), std::size_t(data.size())}, id)), expected);
}

void TestSearch::inFile() {
    QFETCH(QByteArray, data);
    QFETCH(int, id);
    QFETCH(qint64, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int fd = testfiles::fileWith(dir.path(), data);
    QVERIFY(fd >= 0);
    for (const detail::KernelInfo &k : testfiles::runnableKernels()) {
        // findRecordInFile has no kernel parameter, so the kernel is picked by making it the
        // active one for this pass of the loop.
        const UseKernel use(k.kernel);
        for (std::size_t block : testfiles::streamBlockSizes(std::size_t(data.size()))) {
            // One descriptor serves all the searches of a row, so a result that depended on a file
            // offset left by an earlier search could show up here.
            const qint64 got = asPosition(findRecordInFile(fd, id, block));
            if (got != expected) {
                ::close(fd);
                // QFAIL returns from the test function, so the descriptor has to be closed before
                // it.
                QFAIL(qPrintable(QStringLiteral("%1, block %2: %3 instead of %4")
                                     .arg(k.name)
                                     .arg(block)
                                     .arg(got)
                                     .arg(expected)));
            }
        }
    }
    ::close(fd);
}

void TestSearch::kernelChoice_data() {
    QTest::addColumn<QByteArray>("wanted"); // CAMEDIT_SEARCH; "-": not set
    QTest::addColumn<QString>("expected");  // "best": the best the CPU runs
    QTest::newRow("not set") << QByteArray("-") << "best";
    QTest::newRow("empty") << QByteArray("") << "best";
    QTest::newRow("unknown") << QByteArray("neon") << "best";
    QTest::newRow("wrong case") << QByteArray("AVX2") << "best";
    // All four names get a row on any machine; the test itself works out what to expect where the
    // CPU lacks one.
    for (const char *name : {"portable", "sse2", "avx2", "avx512"})
        QTest::newRow(name) << QByteArray(name) << name;
}

void TestSearch::kernelChoice() {
    QFETCH(QByteArray, wanted);
    QFETCH(QString, expected);
    const auto runnable = testfiles::runnableKernels();
    // Relies on runnableKernels() listing the best kernel last and never being empty.
    const QString best = QString::fromLatin1(runnable.back().name);
    bool runs = expected == u"best";
    for (const detail::KernelInfo &k : runnable)
        runs = runs || expected == QLatin1String(k.name);
    const QString got = QString::fromLatin1(
        detail::chooseKernel(wanted == "-" ? nullptr : wanted.constData()).name);
    // A kernel the CPU lacks is ignored.
    QCOMPARE(got, runs && expected != u"best" ? expected : best);

    // setActiveKernel: the searches use the kernel chosen, or keep theirs.
    const detail::Kernel before = detail::activeKernel().kernel;
    // Goes through the unavailable kernels as well: for those the guard must report failure and
    // leave the previous kernel active.
    for (const detail::KernelInfo &k : detail::kernels()) {
        {
            const UseKernel use(k.kernel);
            QCOMPARE(use.ok(), k.available);
            QCOMPARE(detail::activeKernel().kernel, k.available ? k.kernel : before);
        }
        // The inner block has ended and destroyed the guard, so the earlier kernel must be active
        // again.
        QCOMPARE(detail::activeKernel().kernel, before);
    }
}

// The other tests only use the kernels reported as runnable, so one missing from that list would
// go unnoticed there. This one fails if the CPU has AVX2 but the search does not offer it.
void TestSearch::avx2Present() {
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2"))
        QSKIP("this CPU has no AVX2");
    QVERIFY(detail::avx2SearchAvailable());
#else
    QSKIP("not an x86-64 build");
#endif
}

void TestSearch::avx512Present() {
#if defined(__x86_64__)
    // Both features are required: AVX-512F is the foundation, and the operations on single bytes
    // come with AVX-512BW.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
        QSKIP("this CPU has no AVX-512BW");
    QVERIFY(detail::avx512SearchAvailable());
#else
    QSKIP("not an x86-64 build");
#endif
}

void TestSearch::randomCrossCheck() {
    // A small alphabet makes markers, near misses and overlaps common.
    QRandomGenerator rng(20240917);
    const char alphabet[] = {0x00, 0x17, 0x65, 0x01, char(0xFF)};
    const std::vector<Variant> all = variants();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int round = 0; round < 3000; ++round) {
        // Sizes start at 0, so empty data and data shorter than a record occur too. Every 50th
        // round may reach 4999 bytes, the others 299.
        const qsizetype size = round % 50 == 0 ? rng.bounded(5000) : rng.bounded(300);
        QByteArray data(size, 0);
        const bool sparse = rng.bounded(2) == 0; // mostly filler with rare alphabet bytes
        for (char &c : data)
            c = sparse && rng.bounded(16) != 0 ? char(0xAA) : alphabet[rng.bounded(5)];
        // The bytes of the 16-bit IDs all come from the alphabet, so their records can turn up in
        // the data: 0x0117 is stored as 17 01. The last two are out of range and must never be
        // found.
        const int ids[] = {0x0065, 0x0000, 0x0117, 0x1700, 0xFF65,
                           0x65FF, 0x0001, 0xFFFF, -1,     65536};
        const int id = ids[rng.bounded(int(std::size(ids)))];
        const qint64 expected = reference(data, id);
        // Half the rounds down the kernels' large-data path.
        const LargeDataFrom large(round % 2 == 0 ? std::size_t(64) : detail::largeDataThreshold());
        for (const Variant &v : all) {
            const qint64 got = asPosition(v.search(bytesOf(data), id));
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("round %1, %2, id %3: %4 instead of %5")
                                     .arg(round)
                                     .arg(v.name)
                                     .arg(id)
                                     .arg(got)
                                     .arg(expected)));
        }
        // Files are slower, so only every tenth round writes one. Those rounds are all even, so
        // the guard above still holds the threshold at 64 during these searches.
        if (round % 10 == 0) {
            const int fd = testfiles::fileWith(dir.path(), data);
            QVERIFY(fd >= 0);
            // Blocks of 1 to 300 bytes include some shorter than the five-byte record, so a match
            // can be spread over several reads.
            const std::size_t block = 1 + rng.bounded(300);
            for (const detail::KernelInfo &k : testfiles::runnableKernels()) {
                const UseKernel use(k.kernel);
                const qint64 got = asPosition(findRecordInFile(fd, id, block));
                if (got != expected) {
                    ::close(fd);
                    QFAIL(
                        qPrintable(QStringLiteral("round %1, %2, file, block %3: %4 instead of %5")
                                       .arg(round)
                                       .arg(k.name)
                                       .arg(block)
                                       .arg(got)
                                       .arg(expected)));
                }
            }
            ::close(fd);
        }
    }
}

void TestSearch::readErrorIsNotAbsence() {
    // Reading a directory fails with EISDIR, for root too.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int fd =
        testfiles::openFd(dir.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Without this flag the test would pass if the search simply returned "none" instead of
    // throwing.
    bool threw = false;
    try {
        (void)findRecordInFile(fd, 101);
    } catch (const std::system_error &e) {
        threw = true;
        QCOMPARE(e.code().value(), EISDIR);
    }
    ::close(fd);
    QVERIFY(threw);

    // An invalid descriptor must be reported as an error too, not as a missing record.
    QVERIFY_THROWS_EXCEPTION(std::system_error, (void)findRecordInFile(-1, 101));
}

void TestSearch::positionsBeyond4GiB() {
    // A sparse file: only the record takes space on disk.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = testfiles::fsName(dir.filePath(QStringLiteral("big.bin")));
    const int fd = testfiles::openFd(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    // The cast comes before the shift because 1 << 32 does not fit a 32-bit int. The position is
    // 4294967299; cut to 32 bits it would come out as 3.
    const std::int64_t at = (std::int64_t(1) << 32) + 3;
    const std::uint8_t marker[5] = {0x65, 0x00, 0x00, 0x00, 0x17};
    // Writing past the end of the empty file leaves a hole that reads as zeros. ID 101 starts with
    // 65, so nothing in the hole can match before the record.
    if (::pwrite(fd, marker, 5, cams::sys::Off(at)) != 5) {
        ::close(fd);
        // A file system that refuses so large a file says nothing about the search, so the test is
        // skipped, not failed.
        QSKIP("cannot create a sparse 4 GiB file here");
    }
    const qint64 got = asPosition(findRecordInFile(fd, 101));
    ::close(fd);
    QCOMPARE(got, qint64(at));
}

// Supplies a main() without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
