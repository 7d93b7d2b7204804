/*
 * Tests how a five-byte record is recognised and where the fields around it lie. One data table
 * feeds recordTest, which hands the raw bytes to recordMatches as a span; a match needs the ID low
 * byte first, then 00 00 17. The slot test uses no record bytes and checks the offsets in kSlots
 * by arithmetic alone.
 */
#include "record.h"

#include <QTest>

using namespace cams;

class TestRecord : public QObject {
    Q_OBJECT
private slots:
    void recordTest_data();
    void recordTest();
    void slotTable();
};

void TestRecord::recordTest_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("matches");

    // The lengths are passed explicitly because the literals contain zero bytes, at which
    // QByteArray would otherwise stop. 101 is 0x65, so its ID bytes are 65 00.
    QTest::newRow("id 101") << QByteArray("\x65\x00\x00\x00\x17", 5) << 101 << true;
    QTest::newRow("id 4660 little-endian") << QByteArray("\x34\x12\x00\x00\x17", 5) << 4660 << true;
    QTest::newRow("id 4660 big-endian bytes") << QByteArray("\x12\x34\x00\x00\x17", 5) << 4660
                                              << false;
    QTest::newRow("decoy 18") << QByteArray("\x65\x00\x00\x00\x18", 5) << 101 << false;
    QTest::newRow("signature byte 2 wrong") << QByteArray("\x65\x00\x01\x00\x17", 5) << 101
                                            << false;
    QTest::newRow("signature byte 3 wrong") << QByteArray("\x65\x00\x00\x01\x17", 5) << 101
                                            << false;
    QTest::newRow("high byte wrong") << QByteArray("\x65\x01\x00\x00\x17", 5) << 101 << false;
    QTest::newRow("four bytes") << QByteArray("\x65\x00\x00\x00", 4) << 101 << false;
    QTest::newRow("empty") << QByteArray() << 0 << false;
    QTest::newRow("longer span uses first five") << QByteArray("\x65\x00\x00\x00\x17\xFF", 6)
                                                 << 101 << true;
    QTest::newRow("id 0") << QByteArray("\x00\x00\x00\x00\x17", 5) << 0 << true;
    QTest::newRow("id 65535") << QByteArray("\xFF\xFF\x00\x00\x17", 5) << 65535 << true;
    // The IDs from here down lie outside 0 to 65535, yet their low 16 bits equal the bytes given:
    // 65637 is 65536 + 101, which cut to 16 bits is 65 00. Narrowing the ID before comparing would
    // make them match.
    QTest::newRow("id -1 on FF FF") << QByteArray("\xFF\xFF\x00\x00\x17", 5) << -1 << false;
    QTest::newRow("id 65536 on 00 00") << QByteArray("\x00\x00\x00\x00\x17", 5) << 65536 << false;
    QTest::newRow("id 65637 on 65 00") << QByteArray("\x65\x00\x00\x00\x17", 5) << 65637 << false;
    QTest::newRow("id INT_MIN") << QByteArray("\x00\x00\x00\x00\x17", 5)
                                << std::numeric_limits<int>::min() << false;
}

void TestRecord::recordTest() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, id);
    QFETCH(bool, matches);
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                             static_cast<std::size_t>(bytes.size()));
    QCOMPARE(recordMatches(span, id), matches);
}

void TestRecord::slotTable() {
    // Marker at 1000 with the default base offset: the byte positions the
    // record format fixes.
    const std::int64_t base = 1000 + kDefaultBaseOffset;
    // Gives -1 for a slot absent from kSlots, which equals none of the positions compared below,
    // so a missing entry fails the test.
    const auto at = [&](Slot s) {
        for (const SlotInfo &info : kSlots)
            if (info.slot == s)
                return base + info.offset;
        return std::int64_t(-1);
    };
    QCOMPARE(at(Slot::CameraX), 1218);
    QCOMPARE(at(Slot::WheelTurn), 1130);
    QCOMPARE(at(Slot::Binocular), 1302);
    for (const SlotInfo &info : kSlots) {
        QVERIFY(info.offset >= kSlotSpanBegin);
        // The two bytes starting at the offset must both lie inside the span, whose end is
        // exclusive.
        QVERIFY(info.offset + 2 <= kSlotSpanEnd);
    }
}

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
