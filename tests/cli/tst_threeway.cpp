// merge's three-way rule for one record, slot by slot, without files: which
// side's value each slot gets and which slots are conflicts.

#include "threeway.h"

#include <QtTest>

#include <initializer_list>
#include <utility>

using cams::SlotValues;
using cams::cli::MergedRecord;
using cams::cli::mergeRecord;

// Checks the merge of one record from a table of rows, each giving a base, current and other
// record with the merged values and conflict list expected. Qt Test fills the table through the
// _data slot, then runs the test slot once per row. The rows with a base come first, then those
// without one. The metatype declarations let these types travel through the table's columns.
Q_DECLARE_METATYPE(std::optional<SlotValues>)
Q_DECLARE_METATYPE(SlotValues)
Q_DECLARE_METATYPE(std::vector<std::size_t>)

namespace {

// The record every row starts from.
constexpr SlotValues kBase{10, 20, 30, 40, 50, 60, 70, 80, 90};

// kBase with some slots (index, value) changed.
SlotValues with(std::initializer_list<std::pair<std::size_t, std::uint16_t>> changes) {
    // Works on a copy, so kBase stays the same for every row. The index is not checked: a slot
    // must lie within 0 to 8.
    SlotValues values = kBase;
    for (const auto &[slot, value] : changes)
        values[slot] = value;
    return values;
}

} // namespace

class TestThreeWay : public QObject {
    Q_OBJECT

private slots:
    void mergeRecord_data();
    void mergeRecord();
};

void TestThreeWay::mergeRecord_data() {
    QTest::addColumn<std::optional<SlotValues>>("base");
    QTest::addColumn<SlotValues>("current");
    QTest::addColumn<SlotValues>("other");
    QTest::addColumn<SlotValues>("merged");
    QTest::addColumn<std::vector<std::size_t>>("conflicts");

    using Slots = std::vector<std::size_t>;
    const std::optional<SlotValues> base = kBase;
    const std::optional<SlotValues> none;

    QTest::newRow("nothing changed") << base << kBase << kBase << kBase << Slots{};
    QTest::newRow("other changed a slot: taken")
        << base << kBase << with({{2, 33}}) << with({{2, 33}}) << Slots{};
    QTest::newRow("current changed a slot: kept")
        << base << with({{2, 33}}) << kBase << with({{2, 33}}) << Slots{};
    QTest::newRow("the same change in both: kept")
        << base << with({{2, 33}}) << with({{2, 33}}) << with({{2, 33}}) << Slots{};
    QTest::newRow("both changed a slot differently: conflict, current kept")
        << base << with({{2, 33}}) << with({{2, 34}}) << with({{2, 33}}) << Slots{2};
    QTest::newRow("each changed another slot: both kept")
        << base << with({{0, 11}}) << with({{8, 99}}) << with({{0, 11}, {8, 99}}) << Slots{};
    // Slot 0 changes only in other (11), slot 1 only in current (21), slot 2 alike in both (31).
    // Slot 3 becomes 41 against 42, so it alone conflicts and keeps 41.
    QTest::newRow("every case at once, one slot each")
        << base << with({{1, 21}, {2, 31}, {3, 41}}) << with({{0, 11}, {2, 31}, {3, 42}})
        << with({{0, 11}, {1, 21}, {2, 31}, {3, 41}}) << Slots{3};
    QTest::newRow("conflicts listed in slot order")
        << base << with({{8, 91}, {0, 11}}) << with({{0, 12}, {8, 92}}) << with({{0, 11}, {8, 91}})
        << Slots{0, 8};
    // Current equals the base here, so other's swapped 0 and 65535 are both taken as ordinary
    // changes.
    QTest::newRow("the ends of the value range")
        << std::optional(with({{0, 0}, {1, 65535}})) << with({{0, 0}, {1, 65535}})
        << with({{0, 65535}, {1, 0}}) << with({{0, 65535}, {1, 0}}) << Slots{};

    QTest::newRow("no base, equal records: nothing to do")
        << none << kBase << kBase << kBase << Slots{};
    // Slot 6 conflicts although current still holds kBase's 70: with no base, nothing shows that
    // only other changed it.
    QTest::newRow("no base, slots that differ are conflicts")
        << none << with({{4, 51}}) << with({{4, 52}, {6, 71}}) << with({{4, 51}}) << Slots{4, 6};
    // A missing base is no record of zeros: CURRENT's 0 is not "unchanged".
    QTest::newRow("no base is not a base of zeros")
        << none << with({{0, 0}}) << with({{0, 5}}) << with({{0, 0}}) << Slots{0};
}

void TestThreeWay::mergeRecord() {
    QFETCH(std::optional<SlotValues>, base);
    QFETCH(SlotValues, current);
    QFETCH(SlotValues, other);
    QFETCH(SlotValues, merged);
    QFETCH(std::vector<std::size_t>, conflicts);

    // The leading :: is needed: inside the class, the plain name finds the test slot, which takes
    // no arguments.
    const MergedRecord m = ::mergeRecord(base, current, other);
    QCOMPARE(m.values, merged);
    // Vectors compare element by element, so order counts too: {8, 0} would fail where {0, 8} is
    // expected.
    QCOMPARE(m.conflicts, conflicts);
}

QTEST_GUILESS_MAIN(TestThreeWay)
#include "tst_threeway.moc"
