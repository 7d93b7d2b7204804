/*
 * Checks the built-in vehicle list that cams::kVehicles holds, without touching a file or a
 * window. One group of tests walks the whole list and asks for general rules: filled entries,
 * unique names and IDs, the form of both texts. The other compares chosen entries with a table of
 * number, name and ID, so that a shifted or swapped line shows up even when the general rules
 * still hold. The tests share no state and can run in any order.
 */
#include "catalogue.h"

#include <QtTest>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

class TestCatalogue : public QObject {
    Q_OBJECT

private slots:
    void hasAllEntries();
    void namesAreUnique();
    void idsAreUnique();
    void idsAreDecimalTextsInRange();
    void namesUseOnlyAllowedCharacters();
    void onlyTwoNamesEndWithABlank();
    void entries_data();
    void entries();
};

namespace {

// The view's length is passed along because a string_view need not end in a null character.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

// The brace list fills all 151 places of the vehicle list: a line dropped
// from it leaves an empty entry at the end, which the array's size never
// shows.
void TestCatalogue::hasAllEntries() {
    const auto filled =
        std::count_if(cams::kVehicles.begin(), cams::kVehicles.end(), [](const cams::Vehicle &v) {
            return !v.name.empty() && !v.cameraId.empty();
        });
    // count_if returns the iterator's difference type, and QCOMPARE wants both sides of one type,
    // hence the cast.
    QCOMPARE(filled, std::ptrdiff_t(151));
}

void TestCatalogue::namesAreUnique() {
    // The set holds views into kVehicles, no copies; insert gives false in second for a name that
    // is already there, and the failure then prints that name.
    std::set<std::string_view> names;
    for (const cams::Vehicle &v : cams::kVehicles)
        QVERIFY2(names.insert(v.name).second, qPrintable(text(v.name)));
}

void TestCatalogue::idsAreUnique() {
    std::set<std::string_view> ids;
    for (const cams::Vehicle &v : cams::kVehicles)
        QVERIFY2(ids.insert(v.cameraId).second, qPrintable(text(v.cameraId)));
}

void TestCatalogue::idsAreDecimalTextsInRange() {
    for (const cams::Vehicle &v : cams::kVehicles) {
        const std::string_view id = v.cameraId;
        const QByteArray what = text(v.name).toUtf8() + ": " + text(id).toUtf8();
        QVERIFY2(id.size() >= 1 && id.size() <= 4, what.constData());
        // A leading zero would make a second spelling of an ID, and the check also rules out "0"
        // itself. front() needs the length check above: it is undefined on an empty view, and
        // QVERIFY2 leaves the function when it fails.
        QVERIFY2(id.front() != '0', what.constData());
        int value = 0;
        for (char c : id) {
            QVERIFY2(c >= '0' && c <= '9', what.constData());
            // With at most four digits the sum stays below 10000. "1028" goes 1, 10, 102, 1028.
            value = value * 10 + (c - '0');
        }
        QVERIFY2(value >= 1 && value <= 1510, what.constData());
    }
}

void TestCatalogue::namesUseOnlyAllowedCharacters() {
    for (const cams::Vehicle &v : cams::kVehicles) {
        const std::string_view name = v.name;
        const QByteArray what = "\"" + text(name).toUtf8() + "\"";
        // The bounds are those of real entries: "AC 289" has 6 characters, "CHEVROLET CORVETTE
        // STINGRAY 71 CONVERTIBLE" has 42.
        QVERIFY2(name.size() >= 6 && name.size() <= 42, what.constData());
        for (char c : name) {
            const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                                 c == '.' || c == '-' || c == '\'';
            QVERIFY2(allowed, what.constData());
        }
        // A blank at the end is not refused here; onlyTwoNamesEndWithABlank settles which names
        // have one.
        QVERIFY2(name.front() != ' ', what.constData());
        QVERIFY2(name.find("  ") == std::string_view::npos, what.constData());
    }
}

void TestCatalogue::onlyTwoNamesEndWithABlank() {
    QStringList endingWithBlank;
    for (const cams::Vehicle &v : cams::kVehicles) {
        if (v.name.back() == ' ')
            endingWithBlank << text(v.name);
    }
    // Order counts too: the names are collected in list order, entry 4 before entry 19.
    QCOMPARE(endingWithBlank, QStringList({"ALFA BRERA ", "AUDI S4 CABRIOLET "}));
}

void TestCatalogue::entries_data() {
    QTest::addColumn<int>("number"); // counted from 1, as in the vehicle list
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");

    QTest::newRow("first") << 1 << "AC 289"
                           << "101";
    QTest::newRow("second") << 2 << "AC 427"
                            << "102";
    QTest::newRow("blank at end 4") << 4 << "ALFA BRERA "
                                    << "275";
    QTest::newRow("DB7 AR1 before DB4") << 7 << "ASTON MARTIN DB7 AR1"
                                        << "120";
    QTest::newRow("DB4 after DB7 AR1") << 8 << "ASTON MARTIN DB4 ZAGATO"
                                       << "107";
    QTest::newRow("one-digit id") << 11 << "ASTON MARTIN DB9 COUPE"
                                  << "1";
    QTest::newRow("blank at end 19") << 19 << "AUDI S4 CABRIOLET "
                                     << "1001";
    QTest::newRow("full stop") << 21 << "B.ENGINEERING EDONIS"
                               << "303";
    QTest::newRow("longest name") << 32 << "CHEVROLET CORVETTE STINGRAY 71 CONVERTIBLE"
                                  << "263";
    QTest::newRow("apostrophes") << 35 << "CHEVROLET CORVETTE 'SHOW AND GO'"
                                 << "265";
    QTest::newRow("bike default") << 43 << "DEFAULT BIKE"
                                  << "666";
    QTest::newRow("car default") << 44 << "DEFAULT CAR"
                                 << "999";
    QTest::newRow("575M after F430") << 65 << "FERRARI 575M MARANELLO"
                                     << "1028";
    QTest::newRow("ZX10R before ZK12R") << 79 << "KAWASAKI ZX10R"
                                        << "1503";
    QTest::newRow("highest id") << 80 << "KAWASAKI ZK12R"
                                << "1510";
    QTest::newRow("two-digit id 85") << 85 << "LAMBORGHINI GALLARDO COUPE"
                                     << "15";
    QTest::newRow("two-digit id 95") << 95 << "LOTUS ELISE"
                                     << "70";
    QTest::newRow("hyphenated") << 109 << "MERCEDES-BENZ 300 SL"
                                << "206";
    QTest::newRow("last") << 151 << "WIESMANN ROADSTER MF3"
                          << "280";
}

void TestCatalogue::entries() {
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(QString, id);
    // number counts from 1, the array from 0, so row 151 reads index 150. at() throws on an index
    // outside the array instead of reading past it.
    const cams::Vehicle &v = cams::kVehicles.at(std::size_t(number - 1));
    QCOMPARE(text(v.name), name);
    QCOMPARE(text(v.cameraId), id);
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
