// The one-pass search of many IDs, in memory and streamed, through every
// kernel (also down its large-data path); records at the edges of streamed
// blocks for both searches; the progress callback and cancellation of both
// streamed searches; a file that shrinks while it is searched.

#include "search.h"
#include "search_impl.h"

#include "camerafiles.h"
#include "fdcalls.h"
#include "searchkernels.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

using namespace cams;
using testfiles::filler;
using testfiles::hex;
using testfiles::LargeDataFrom;
using testfiles::UseKernel;
using testfiles::withRecord;

namespace {

using Ids = QList<int>;

IdSet setOf(const Ids &ids) {
    IdSet set;
    for (int id : ids)
        set.insert(id);
    return set;
}

// "id@position" for each found ID, in ID order; the form the rows expect.
QString describe(const RecordPositions &found) {
    QStringList parts;
    for (const auto &[id, at] : found)
        parts << QStringLiteral("%1@%2").arg(id).arg(at);
    return parts.join(u' ');
}

// The rule spelled out plainly: each wanted ID's lowest marker position.
QString reference(const QByteArray &d, const Ids &ids) {
    RecordPositions found;
    for (int id : ids) {
        if (id < 0 || id > 0xFFFF)
            continue;
        for (qsizetype m = 0; m + 4 < d.size(); ++m)
            if (quint8(d[m]) == (id & 0xFF) && quint8(d[m + 1]) == (id >> 8) && d[m + 2] == 0 &&
                d[m + 3] == 0 && d[m + 4] == 0x17) {
                found.emplace(id, m);
                break;
            }
    }
    return describe(found);
}

using Search = std::function<RecordPositions(std::span<const std::uint8_t>, const IdSet &)>;

struct Variant {
    const char *name;
    Search search;
};

// Every kernel this CPU runs, through findRecords with that kernel chosen.
std::vector<Variant> variants() {
    std::vector<Variant> v;
    for (const detail::KernelInfo &k : testfiles::runnableKernels())
        v.push_back(
            {k.name, [kernel = k.kernel](std::span<const std::uint8_t> data, const IdSet &ids) {
                 const UseKernel use(kernel);
                 return findRecords(data, ids);
             }});
    return v;
}

std::span<const std::uint8_t> bytesOf(const QByteArray &a) {
    return {reinterpret_cast<const std::uint8_t *>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

// Closes the descriptor however the test function ends.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// What a progress callback was told.
struct Calls {
    std::vector<std::pair<std::int64_t, std::int64_t>> seen; // done, total
    int stopAt = -1;                                         // the call that answers false
    SearchProgress callback() {
        return [this](std::int64_t done, std::int64_t total) {
            seen.emplace_back(done, total);
            return int(seen.size()) != stopAt;
        };
    }
};

} // namespace

class TestFindRecords : public QObject {
    Q_OBJECT
private slots:
    void table_data();
    void inMemory_data() { table_data(); }
    void inMemory();
    void inFile_data() { table_data(); }
    void inFile();
    void blockEdges_data();
    void blockEdges();
    void allRecords();
    void randomCrossCheck();
    void idSet();
    void stopsReadingOnceAllFound();

    void progress_data();
    void progress();
    void cancel_data();
    void cancel();
    void readErrorIsNotAbsence_data();
    void readErrorIsNotAbsence();
    void shrinksWhileSearched_data();
    void shrinksWhileSearched();
    void impossibleBlockSizesRefused();
    void positionsBeyond4GiB();
};

void TestFindRecords::table_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Ids>("ids");
    QTest::addColumn<QString>("expected"); // "id@position ..." in ID order

    QTest::newRow("overlap 65 00 65 00 00 00 17") << hex("65006500000017") << Ids{101} << "101@2";
    // The 17 ending one marker is the low byte of the next one's ID.
    QTest::newRow("markers sharing bytes")
        << hex("1700000017000017") << Ids{0x17, 0x1700} << "23@0 5888@3";
    QTest::newRow("zeros: ids 0 and 0x1700 in one run")
        << hex("000000001700000017") << Ids{0, 0x1700, 0x17} << "0@0 23@4";
    QTest::newRow("an id twice, first wins")
        << withRecord(withRecord(filler(300), 250, 101), 70, 101) << Ids{101} << "101@70";
    QTest::newRow("an id twice beside another")
        << withRecord(withRecord(withRecord(filler(300), 250, 101), 70, 101), 150, 102)
        << Ids{101, 102} << "101@70 102@150";
    QTest::newRow("unwanted ids skipped")
        << withRecord(withRecord(withRecord(filler(300), 10, 7), 100, 8), 200, 101) << Ids{101}
        << "101@200";
    QTest::newRow("wanted id without record")
        << withRecord(filler(100), 40, 101) << Ids{101, 999} << "101@40";
    QTest::newRow("ids outside 0..65535 ignored")
        << hex("FFFF000017") + hex("0000000017") + hex("6500000017") << Ids{-1, 65536, 65637, 101}
        << "101@10";
    QTest::newRow("id 65535 found") << hex("FFFF000017") << Ids{-1, 65535} << "65535@0";
    QTest::newRow("empty set") << withRecord(filler(100), 40, 101) << Ids{} << "";
    QTest::newRow("only invalid ids") << hex("FFFF000017") << Ids{-1, 65536} << "";
    QTest::newRow("empty file") << QByteArray() << Ids{101} << "";
    QTest::newRow("four bytes") << hex("00000017") << Ids{0} << "";
    QTest::newRow("marker and 00 00 at the end") << filler(100) + hex("65000000") << Ids{101} << "";
    QTest::newRow("record ends at last byte")
        << filler(100) + hex("6500000017") << Ids{101} << "101@100";
    QTest::newRow("decoys: signature broken")
        << filler(40) + hex("6500000018") + hex("6501000017") + hex("6500000117") << Ids{101, 0x165}
        << "357@45";

    QByteArray many = filler(700);
    for (int k = 0; k < 100; ++k)
        many = withRecord(many, 5 + 6 * k, quint16(1000 + k));
    QTest::newRow("a hundred ids close together")
        << many << Ids{1000, 1050, 1099, 1100} << "1000@5 1050@305 1099@599";
    QTest::newRow("every id wanted") << many <<
        [] {
            Ids all;
            for (int id = 0; id <= 0xFFFF; ++id)
                all << id;
            return all;
        }() <<
        [] {
            QStringList parts;
            for (int k = 0; k < 100; ++k)
                parts << QStringLiteral("%1@%2").arg(1000 + k).arg(5 + 6 * k);
            return parts.join(u' ');
        }();

    // Zero-heavy data: many signatures, few of them wanted.
    QByteArray zeros = filler(600, 0);
    for (qsizetype at = 3; at + 1 < zeros.size(); at += 9)
        zeros[at] = 0x17;
    QTest::newRow("zeros and 17s")
        << withRecord(zeros, 501, 0x4242) << Ids{0x4242, 0x1717} << "16962@501";
    QTest::newRow("id 0 in zeros and 17s") << zeros << Ids{0} << "0@8";

    // Data of 8 MiB and more takes the kernels' large-data path.
    QByteArray nearMisses;
    for (const char *miss : {"6500000018", "6501000017", "6500010017", "6500000117", "6600000017",
                             "6500000016", "0065000017", "17171717"})
        nearMisses += hex(miss);
    const QByteArray manyMisses = nearMisses.repeated(9 * 1024 * 1024 / nearMisses.size());
    QTest::newRow("9 MiB of near misses, records, near misses")
        << manyMisses + hex("6601000017") + nearMisses + hex("6500000017") + nearMisses
        << Ids{101, 0x166, 0x1700}
        << QStringLiteral("101@%1 358@%2")
               .arg(manyMisses.size() + 5 + nearMisses.size())
               .arg(manyMisses.size());
    QTest::newRow("9 MiB of zeros, ids 0 and 23")
        << withRecord(withRecord(filler(9 << 20, 0), (9 << 20) - 5, 0x17), (9 << 20) / 2 + 3, 0)
        << Ids{0, 0x17, 0x1717}
        << QStringLiteral("0@%1 23@%2").arg((9 << 20) / 2 + 3).arg((9 << 20) - 5);
    QByteArray spread = filler(9 << 20);
    for (int k = 0; k < 150; ++k)
        spread = withRecord(spread, 12345 + qsizetype(k) * 61001, quint16(2000 + k));
    QTest::newRow("9 MiB, 150 records spread out") << spread <<
        [] {
            Ids ids;
            for (int k = 0; k < 151; ++k)
                ids << 2000 + k;
            return ids;
        }() <<
        [] {
            QStringList parts;
            for (int k = 0; k < 150; ++k)
                parts << QStringLiteral("%1@%2").arg(2000 + k).arg(12345 + qsizetype(k) * 61001);
            return parts.join(u' ');
        }();

    // Ends of the vector steps (16 to 128 positions, 4 bytes back) wherever
    // the buffer starts.
    // From 96 on every position: where the vector steps end and the scalar
    // tail takes over depends on the kernel and the buffer's alignment.
    QList<qsizetype> positions{0, 27, 28, 31, 32, 59, 60, 63, 64, 95};
    for (qsizetype at = 96; at <= 390; ++at) // 391..394 would overlap the record at 395
        positions << at;
    positions << 395;
    for (qsizetype at : positions) {
        const QByteArray d = withRecord(withRecord(filler(400), 395, 0x2222), at, 0x1717);
        QTest::addRow("records at %d and 395 of 400", int(at))
            << d << Ids{0x1717, 0x2222}
            << (at == 395 ? QStringLiteral("5911@395")
                          : QStringLiteral("5911@%1 8738@395").arg(at));
    }
    QTest::newRow("record straddles 1 KiB")
        << withRecord(filler(3000), 1022, 101) << Ids{101, 5} << "101@1022";
    QTest::newRow("records straddle 1 MiB and after it")
        << withRecord(withRecord(filler(3 * qsizetype(kSearchBlockSize)),
                                 qsizetype(kSearchBlockSize) - 2, 101),
                      2 * qsizetype(kSearchBlockSize) + 7, 102)
        << Ids{101, 102}
        << QStringLiteral("101@%1 102@%2").arg(kSearchBlockSize - 2).arg(2 * kSearchBlockSize + 7);
}

void TestFindRecords::inMemory() {
    QFETCH(QByteArray, data);
    QFETCH(Ids, ids);
    QFETCH(QString, expected);
    QCOMPARE(reference(data, ids), expected); // the row itself is right
    const IdSet set = setOf(ids);
    // A copy sized exactly, so reading past the end shows up under ASan.
    const auto copy = std::make_unique<std::uint8_t[]>(std::size_t(data.size()));
    if (!data.isEmpty())
        std::memcpy(copy.get(), data.constData(), std::size_t(data.size()));
    for (const Variant &v : variants()) {
        // Each kernel as the data's size picks its path, then down its
        // large-data path whatever the size.
        for (std::size_t largeFrom : {detail::largeDataThreshold(), std::size_t(1)}) {
            const LargeDataFrom large(largeFrom);
            const QString got = describe(v.search({copy.get(), std::size_t(data.size())}, set));
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("%1, large data from %2 bytes: \"%3\" instead of "
                                                "\"%4\"")
                                     .arg(v.name)
                                     .arg(largeFrom)
                                     .arg(got, expected)));
        }
    }
}

void TestFindRecords::inFile() {
    QFETCH(QByteArray, data);
    QFETCH(Ids, ids);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);
    const IdSet set = setOf(ids);
    for (const detail::KernelInfo &k : testfiles::runnableKernels()) {
        const UseKernel use(k.kernel);
        for (std::size_t block : testfiles::streamBlockSizes(std::size_t(data.size()))) {
            const QString got = describe(findRecordsInFile(file.fd, set, block));
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("%1, block %2: \"%3\" instead of \"%4\"")
                                     .arg(k.name)
                                     .arg(block)
                                     .arg(got, expected)));
        }
    }
}

void TestFindRecords::blockEdges_data() {
    QTest::addColumn<qsizetype>("block");
    QTest::addColumn<int>("distance"); // where the marker begins, from a block's end
    for (qsizetype block : {qsizetype(300), qsizetype(4096), qsizetype(kSearchBlockSize)})
        for (int distance = -8; distance <= 4; ++distance)
            QTest::addRow("block %lld, marker at %+d", static_cast<long long>(block), distance)
                << block << distance;
}

void TestFindRecords::blockEdges() {
    // One record at the same distance from the first and from the second
    // block boundary, a near miss just before each, and a later record of
    // the first ID, which must not win.
    QFETCH(qsizetype, block);
    QFETCH(int, distance);
    const qsizetype first = block + distance, second = 2 * block + distance;
    QByteArray data = filler(3 * block + 64);
    data = withRecord(data, first - 6, 0x6565);
    data[first - 2] = 0x18; // 65 65 00 00 18: no record
    data = withRecord(data, first, 101);
    data = withRecord(data, second - 5, 0x6600);
    data[second - 1] = 0x01; // 00 66 00 00 01: no record
    data = withRecord(data, second, 102);
    data = withRecord(data, 3 * block + 10, 101);
    QCOMPARE(reference(data, {101, 102, 0x6565, 0x6600}),
             QStringLiteral("101@%1 102@%2").arg(first).arg(second));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);
    for (const detail::KernelInfo &k : testfiles::runnableKernels()) {
        const UseKernel use(k.kernel);
        const auto one = findRecordInFile(file.fd, 101, std::size_t(block));
        const auto other = findRecordInFile(file.fd, 102, std::size_t(block));
        const auto all =
            findRecordsInFile(file.fd, IdSet{101, 102, 0x6565, 0x6600}, std::size_t(block));
        if (one != first || other != second)
            QFAIL(qPrintable(QStringLiteral("%1, one id: %2 and %3 instead of %4 and %5")
                                 .arg(k.name)
                                 .arg(one ? *one : -1)
                                 .arg(other ? *other : -1)
                                 .arg(first)
                                 .arg(second)));
        const QString got = describe(all);
        const QString expected = QStringLiteral("101@%1 102@%2").arg(first).arg(second);
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("%1, many ids: \"%2\" instead of \"%3\"")
                                 .arg(k.name, got, expected)));
    }
}

// Every record of each wanted ID, lowest first, whatever the block size and
// the kernel: records across a block's end, back to back, near misses,
// unwanted IDs, compared with a byte-by-byte walk.
void TestFindRecords::allRecords() {
    QByteArray data = testfiles::randomBytes(5000, 3);
    for (qsizetype at : {0, 7, 12, 61, 66, 1000, 4093, 4995})
        data = withRecord(data, at, 101);
    data = withRecord(data, 2000, 102);
    data = withRecord(data, 2005, 102); // right after the first
    data = withRecord(data, 3000, 103); // not wanted
    data = withRecord(data, 3500, 101);
    data[3500 + 3] = 0x01; // 65 00 00 01 17: no record
    AllRecordPositions expected;
    for (qsizetype i = 0; i + 5 <= data.size(); ++i) {
        const auto *b = reinterpret_cast<const std::uint8_t *>(data.constData() + i);
        const int id = b[0] | (b[1] << 8);
        if (b[2] == 0 && b[3] == 0 && b[4] == 0x17 && (id == 101 || id == 102))
            expected[id].push_back(i);
    }
    QCOMPARE(expected[101].size(), std::size_t(8));
    QCOMPARE(expected[102].size(), std::size_t(2));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);
    for (const cams::detail::KernelInfo &k : testfiles::runnableKernels()) {
        const testfiles::UseKernel use(k.kernel);
        QVERIFY(use.ok());
        for (const std::size_t block :
             {std::size_t(1), std::size_t(5), std::size_t(7), std::size_t(64), kSearchBlockSize}) {
            QVERIFY2(findAllRecordsInFile(file.fd, IdSet{101, 102, 4242}, block) == expected,
                     k.name);
            // One ID takes the scan that matches the whole marker.
            const AllRecordPositions only101{{101, expected[101]}};
            QVERIFY2(findAllRecordsInFile(file.fd, IdSet{101}, block) == only101, k.name);
            QVERIFY2(findAllRecordsInFile(file.fd, IdSet{4242}, block).empty(), k.name);
        }
        // In memory, also down the large-data path.
        for (const std::size_t largeFrom : {std::size_t(0), std::size_t(1)}) {
            const LargeDataFrom large(largeFrom == 0 ? detail::largeDataThreshold() : largeFrom);
            AllRecordPositions one;
            k.findEvery(bytesOf(data), IdSet{102}, 10, one);
            AllRecordPositions shifted{{102, expected[102]}};
            for (std::int64_t &at : shifted[102])
                at += 10;
            QVERIFY2(one == shifted, k.name);
        }
        QVERIFY(findAllRecordsInFile(file.fd, IdSet{}).empty());
    }
}

void TestFindRecords::randomCrossCheck() {
    // A small alphabet makes markers, near misses and overlaps common. Every
    // kernel, in memory (also down its large-data path) and streamed in
    // small blocks, against the rule spelled out in reference(). Now and
    // then the data is a little over a real block, to cross its end.
    QRandomGenerator rng(20240918);
    const char alphabet[] = {0x00, 0x17, 0x65, 0x01, char(0xFF)};
    const int pool[] = {0x0065, 0x0000, 0x0117, 0x1700, 0xFF65, 0x65FF, 0x0001,
                        0xFFFF, 0x1717, 0x0017, 0x6565, -1,     65536};
    const std::vector<Variant> all = variants();
    const std::vector<detail::KernelInfo> kernels = testfiles::runnableKernels();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int round = 0; round < 2000; ++round) {
        const bool pastBlock = round % 250 == 0;
        const qsizetype size = pastBlock         ? qsizetype(kSearchBlockSize) + rng.bounded(300)
                               : round % 50 == 0 ? rng.bounded(5000)
                                                 : rng.bounded(400);
        QByteArray data(size, 0);
        const bool sparse = pastBlock || rng.bounded(2) == 0;
        for (char &c : data)
            c = sparse && rng.bounded(16) != 0 ? char(0xAA) : alphabet[rng.bounded(5)];
        Ids ids;
        for (int id : pool)
            if (rng.bounded(3) == 0)
                ids << id;
        const QString expected = reference(data, ids);
        const IdSet set = setOf(ids);
        const std::size_t largeFrom =
            round % 2 == 0 ? std::size_t(64) : detail::largeDataThreshold();
        const LargeDataFrom large(largeFrom);
        for (const Variant &v : all) {
            const QString got = describe(v.search(bytesOf(data), set));
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("round %1, %2, large data from %3: \"%4\" instead "
                                                "of \"%5\"")
                                     .arg(round)
                                     .arg(v.name)
                                     .arg(largeFrom)
                                     .arg(got, expected)));
        }
        if (round % 10 == 0) {
            const Fd file{testfiles::fileWith(dir.path(), data)};
            QVERIFY(file.fd >= 0);
            const std::size_t block = pastBlock ? kSearchBlockSize : 1 + rng.bounded(300);
            for (const detail::KernelInfo &k : kernels) {
                const UseKernel use(k.kernel);
                const QString got = describe(findRecordsInFile(file.fd, set, block));
                if (got != expected)
                    QFAIL(qPrintable(
                        QStringLiteral("round %1, %2, file, block %3: \"%4\" instead of \"%5\"")
                            .arg(round)
                            .arg(k.name)
                            .arg(block)
                            .arg(got, expected)));
            }
        }
    }
}

void TestFindRecords::idSet() {
    IdSet set{5, 5, -1, 65536, 0, 65535};
    QCOMPARE(set.size(), std::size_t(3));
    QVERIFY(set.contains(0) && set.contains(5) && set.contains(65535));
    QVERIFY(!set.contains(-1) && !set.contains(65536) && !set.contains(6));
    set.erase(5);
    set.erase(5);
    set.erase(70000);
    QCOMPARE(set.size(), std::size_t(2));
    QVERIFY(!set.contains(5));
    QVERIFY(IdSet{}.empty());
}

void TestFindRecords::stopsReadingOnceAllFound() {
    // Every wanted ID in the first of eight blocks: one block read, not eight.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray data = withRecord(withRecord(filler(8 * 64), 70, 102), 3, 101);
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);
    Calls calls;
    QCOMPARE(describe(findRecordsInFile(file.fd, IdSet{101, 102}, 128, calls.callback())),
             QStringLiteral("101@3 102@70"));
    QCOMPARE(calls.seen.size(), std::size_t(1));
    // One ID missing: the whole file is read.
    calls = {};
    QCOMPARE(describe(findRecordsInFile(file.fd, IdSet{101, 103}, 128, calls.callback())),
             QStringLiteral("101@3"));
    QCOMPARE(calls.seen.size(), std::size_t(4));
}

void TestFindRecords::progress_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("many"); // the one-pass search, else the single-ID one
    for (bool many : {false, true}) {
        const char *kind = many ? "many ids" : "one id";
        for (int size : {0, 1, 63, 64, 65, 3 * 64 + 5, 1000})
            QTest::addRow("%s, %d bytes", kind, size) << size << many;
    }
}

void TestFindRecords::progress() {
    QFETCH(int, size);
    QFETCH(bool, many);
    constexpr std::size_t kBlock = 64;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{
        testfiles::fileWith(dir.path(), filler(size))}; // no record: the whole file is read
    QVERIFY(file.fd >= 0);
    Calls calls;
    if (many)
        QVERIFY(findRecordsInFile(file.fd, IdSet{101, 7}, kBlock, calls.callback()).empty());
    else
        QVERIFY(!findRecordInFile(file.fd, 101, kBlock, calls.callback()));

    QCOMPARE(calls.seen.size(), std::size_t((size + kBlock - 1) / kBlock)); // once per block
    std::int64_t last = 0;
    for (const auto &[done, total] : calls.seen) {
        QVERIFY2(done > last, "done must increase");
        QCOMPARE(total, std::int64_t(size));
        last = done;
    }
    QCOMPARE(last, std::int64_t(size));
}

void TestFindRecords::cancel_data() {
    QTest::addColumn<bool>("many");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<int>("recordAt"); // -1: no record
    for (bool many : {false, true}) {
        const char *kind = many ? "many ids" : "one id";
        QTest::addRow("%s, first block", kind) << many << 1 << -1;
        QTest::addRow("%s, third block", kind) << many << 3 << -1;
        QTest::addRow("%s, last block", kind) << many << 8 << -1;
        // Cancel means a failed search even where the answer was at hand.
        QTest::addRow("%s, the record's block", kind) << many << 2 << 64 + 10;
    }
}

void TestFindRecords::cancel() {
    QFETCH(bool, many);
    QFETCH(int, stopAt);
    QFETCH(int, recordAt);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray data = filler(8 * 64);
    if (recordAt >= 0)
        data = withRecord(data, recordAt, 101);
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);
    Calls calls;
    calls.stopAt = stopAt;
    bool cancelled = false;
    try {
        if (many)
            (void)findRecordsInFile(file.fd, IdSet{101}, 64, calls.callback());
        else
            (void)findRecordInFile(file.fd, 101, 64, calls.callback());
    } catch (const SearchCancelled &) {
        cancelled = true;
    }
    QVERIFY(cancelled);
    QCOMPARE(calls.seen.size(), std::size_t(stopAt)); // no call after the refusal
}

void TestFindRecords::readErrorIsNotAbsence_data() {
    QTest::addColumn<bool>("many");
    QTest::addColumn<bool>("withProgress");
    for (bool many : {false, true})
        for (bool withProgress : {false, true})
            QTest::addRow("%s%s", many ? "many ids" : "one id",
                          withProgress ? ", with progress" : "")
                << many << withProgress;
}

void TestFindRecords::readErrorIsNotAbsence() {
    QFETCH(bool, many);
    QFETCH(bool, withProgress);
    Calls calls;
    const SearchProgress progress = withProgress ? calls.callback() : SearchProgress{};
    const auto search = [&](int fd) {
        if (many)
            (void)findRecordsInFile(fd, IdSet{101}, kSearchBlockSize, progress);
        else
            (void)findRecordInFile(fd, 101, kSearchBlockSize, progress);
    };

    // Reading a directory fails with EISDIR, for root too.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd directory{
        testfiles::openFd(dir.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    QVERIFY(directory.fd >= 0);
    int error = 0;
    try {
        search(directory.fd);
    } catch (const std::system_error &e) {
        error = e.code().value();
    }
    QCOMPARE(error, EISDIR);
    QVERIFY(calls.seen.empty()); // nothing was read

    QVERIFY_THROWS_EXCEPTION(std::system_error, search(-1));
}

void TestFindRecords::shrinksWhileSearched_data() {
    QTest::addColumn<int>("cutWhenTold"); // the truncation once this block was read
    QTest::addColumn<int>("cutAt");       // the new size, from the start of the fourth block
    QTest::addColumn<bool>("keeps");      // the record at its 50th byte is found
    // A block read before the cut is searched whole; a block read after it
    // ends at the new end, with what is left of it.
    QTest::addRow("fourth block read, cut before it") << 4 << -100 << true;
    QTest::addRow("fourth block read, cut inside it") << 4 << 100 << true;
    QTest::addRow("third block read, cut after the record") << 3 << 55 << true;
    QTest::addRow("third block read, cut through the record") << 3 << 53 << false;
    QTest::addRow("first block read, cut to nothing") << 1 << -3 * 4096 << false;
}

void TestFindRecords::shrinksWhileSearched() {
    // Another program truncates the file while it is searched (here: when
    // a block's progress is told, once it was read). The search must end at
    // the new end, finding what it read, without an error, and report each
    // block's progress once. Windows keeps a mapped file from shrinking:
    // there, while the search maps it, the cut is refused and the search
    // goes on through the file as it was.
    QFETCH(int, cutWhenTold);
    QFETCH(int, cutAt);
    QFETCH(bool, keeps);
    constexpr qsizetype block = 4096;
    const qsizetype fourth = 3 * block;
    QByteArray data = filler(8 * block);
    data = withRecord(data, 100, 101);
    data = withRecord(data, fourth + 50, 102);
    data = withRecord(data, 6 * block, 103);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Fd file{testfiles::fileWith(dir.path(), data)};
    QVERIFY(file.fd >= 0);
    const QString name = QDir(dir.path()).filePath(QStringLiteral("data.bin"));
    const QByteArray path = QFile::encodeName(name);
    const qint64 cut = fourth + cutAt;

    for (bool many : {true, false}) {
        QVERIFY(testfiles::writeAll(name, data)); // the same file, whole again
        std::vector<std::int64_t> told;
        bool refused = false;
        const SearchProgress cutting = [&](std::int64_t done, std::int64_t) {
            told.push_back(done);
            if (told.size() == std::size_t(cutWhenTold)) {
#ifdef _WIN32
                if (detail::fileAccess() == detail::FileAccess::Map) {
                    refused = ::truncate(path.constData(), cut) != 0;
                    return refused;
                }
#endif
                return ::truncate(path.constData(), cut) == 0;
            }
            return true;
        };
        QString got;
        if (many) {
            got = describe(
                findRecordsInFile(file.fd, IdSet{101, 102, 103, 104}, std::size_t(block), cutting));
        } else if (const auto at = findRecordInFile(file.fd, 102, std::size_t(block), cutting)) {
            got = QStringLiteral("102@%1").arg(*at);
        }
        const QString record = QStringLiteral("102@%1").arg(fourth + 50);
        if (refused) {
            QCOMPARE(testfiles::readAll(name), data);
            QCOMPARE(got, many ? describe(findRecords(bytesOf(data), IdSet{101, 102, 103, 104}))
                               : record);
            QCOMPARE(told.back(), many ? std::int64_t(data.size()) : std::int64_t(4 * block));
            continue;
        }
        const QString expected = many ? QStringLiteral("101@100") + (keeps ? " " + record : "")
                                      : (keeps ? record : QString());
        QCOMPARE(got, expected);
        for (std::size_t k = 1; k < told.size(); ++k)
            QVERIFY2(told[k] > told[k - 1], "progress told twice for one block");
        QCOMPARE(told.back(), std::max(cut, std::int64_t(cutWhenTold) * block));
    }
}

void TestFindRecords::impossibleBlockSizesRefused() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)findRecordsInFile(0, IdSet{101}, 0));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)findRecordInFile(0, 101, 0));
    // A buffer of the block and its lead cannot be that large: refused
    // before any allocation, not wrapped around to a small one.
    constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() - 10;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)findRecordsInFile(0, IdSet{101}, kHuge));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)findRecordInFile(0, 101, kHuge));
}

void TestFindRecords::positionsBeyond4GiB() {
    // A sparse file: only the records take space on disk.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = testfiles::fsName(dir.filePath(QStringLiteral("big.bin")));
    const Fd file{testfiles::openFd(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    QVERIFY(file.fd >= 0);
    const std::int64_t at = (std::int64_t(1) << 32) + 3;
    const std::uint8_t markers[11] = {0x66, 0x00, 0x00, 0x00, 0x17, 0xAA,
                                      0x65, 0x00, 0x00, 0x00, 0x17};
    if (::pwrite(file.fd, markers, sizeof markers, cams::sys::Off(at)) != sizeof markers)
        QSKIP("cannot create a sparse 4 GiB file here");
    QCOMPARE(describe(findRecordsInFile(file.fd, IdSet{101, 102})),
             QStringLiteral("101@%1 102@%2").arg(at + 6).arg(at));
}

QTEST_GUILESS_MAIN(TestFindRecords)
#include "tst_findrecords.moc"
