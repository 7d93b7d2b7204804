#include "camerafile.h"
#include "record.h"

#include <QTest>

#include <cstdio>

using namespace cams;

class TestRecord : public QObject {
    Q_OBJECT
private slots:
    void recordTest_data();
    void recordTest();
    void forms_data();
    void forms();
    void formsAllValues();
    void parseSlotHex_data();
    void parseSlotHex();
    void parseSlotHexRoundTrip();
    void slotTable();
};

void TestRecord::recordTest_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("matches");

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

void TestRecord::forms_data() {
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decimal");

    QTest::newRow("0A 01") << 0x0A << 0x01 << "010A" << "266";
    QTest::newRow("05 00") << 0x05 << 0x00 << "0005" << "5";
    QTest::newRow("AB 05") << 0xAB << 0x05 << "05AB" << "1451";
    QTest::newRow("00 00") << 0x00 << 0x00 << "0000" << "0";
    QTest::newRow("FF FF") << 0xFF << 0xFF << "FFFF" << "65535";
    QTest::newRow("00 01") << 0x00 << 0x01 << "0100" << "256";
    QTest::newRow("10 27") << 0x10 << 0x27 << "2710" << "10000";
}

void TestRecord::forms() {
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(QString, hex);
    QFETCH(QString, decimal);
    const auto lo = static_cast<std::uint8_t>(low);
    const auto hi = static_cast<std::uint8_t>(high);
    QCOMPARE(QString::fromStdString(hexForm(lo, hi)), hex);
    QCOMPARE(QString::fromStdString(decimalForm(lo, hi)), decimal);
}

void TestRecord::formsAllValues() {
    // Against printf, whose %04X and %u ignore the locale.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        char hex[8], dec[8];
        std::snprintf(hex, sizeof hex, "%04X", v);
        std::snprintf(dec, sizeof dec, "%u", v);
        const auto lo = static_cast<std::uint8_t>(v & 0xFF);
        const auto hi = static_cast<std::uint8_t>(v >> 8);
        if (hexForm(lo, hi) != hex || decimalForm(lo, hi) != dec)
            QFAIL(qPrintable(QStringLiteral("value %1: %2 / %3").arg(v).arg(
                QString::fromStdString(hexForm(lo, hi)), QString::fromStdString(decimalForm(lo, hi)))));
    }
}

void TestRecord::parseSlotHex_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // -1: refused

    QTest::newRow("uppercase") << "1A2B" << 0x1A2B;
    QTest::newRow("lowercase") << "1a2b" << 0x1A2B;
    QTest::newRow("mixed case") << "aBcD" << 0xABCD;
    QTest::newRow("zero") << "0000" << 0;
    QTest::newRow("max") << "FFFF" << 0xFFFF;
    QTest::newRow("leading zeros") << "007F" << 0x7F;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("two digits") << "7F" << -1;
    QTest::newRow("three digits") << "ABC" << -1;
    QTest::newRow("five digits from 70000") << "11170" << -1;
    QTest::newRow("eight digits from -1") << "FFFFFFFF" << -1;
    QTest::newRow("blank inside") << " 1 2" << -1;
    QTest::newRow("trailing blank") << "1A2B " << -1;
    QTest::newRow("letter G") << "12G4" << -1;
    QTest::newRow("sign") << "-123" << -1;
    QTest::newRow("prefix") << "0x12" << -1;
    QTest::newRow("dollar prefix") << "$123" << -1;
}

void TestRecord::parseSlotHex() {
    QFETCH(QString, text);
    QFETCH(int, value);
    const std::optional<std::uint16_t> parsed = cams::parseSlotHex(text.toStdString());
    QCOMPARE(parsed.has_value(), value >= 0);
    if (parsed)
        QCOMPARE(int(*parsed), value);
}

void TestRecord::parseSlotHexRoundTrip() {
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        const std::string hex = hexForm(static_cast<std::uint8_t>(v & 0xFF),
                                        static_cast<std::uint8_t>(v >> 8));
        const std::optional<std::uint16_t> parsed = cams::parseSlotHex(hex);
        if (!parsed || *parsed != v)
            QFAIL(qPrintable(QStringLiteral("value %1 does not survive %2").arg(v).arg(
                QString::fromStdString(hex))));
    }
}

void TestRecord::slotTable() {
    // Marker at 1000 with the default base offset: the byte positions the
    // record format fixes.
    const std::int64_t base = 1000 + kDefaultBaseOffset;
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
        QVERIFY(info.offset + 2 <= kSlotSpanEnd);
    }
}

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
