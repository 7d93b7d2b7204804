/*
 * Reads the choice that settles clashing slot values, and prints those clashes in one of three
 * forms. outConflicts takes JSON first, then CSV, and otherwise text. Each form keeps the caller's
 * vehicle order and walks `conflicting`, whose numbers index kSlots and the value arrays alike.
 */
#include "conflicts.h"

#include "arguments.h"
#include "console.h"
#include "csv.h"
#include "json.h"

#include <QJsonArray>

namespace cams::cli {

// An absent option gives Neither before its value is looked at, so a caller can tell no choice
// from a wrong word, which throws. The comparison is case-sensitive.
Prefer preferOption(const QCommandLineParser &parser) {
    if (!parser.isSet(QStringLiteral("prefer")))
        return Prefer::Neither;
    const QString value = trimmedWord(parser.value(QStringLiteral("prefer")));
    if (value == QLatin1String("current"))
        return Prefer::Current;
    if (value == QLatin1String("other"))
        return Prefer::Other;
    throw UsageError(QStringLiteral("--prefer: «%1» — нужно current или other.").arg(value));
}

// JSON wins if both flags are set. Without conflicts the CSV form still writes its header row,
// while the text form writes nothing.
void outConflicts(const std::vector<Conflict> &conflicts, bool json, bool csv,
                  const ConflictSides &sides) {
    if (json) {
        QJsonArray array;
        for (const Conflict &c : conflicts) {
            QJsonObject object;
            object.insert(QStringLiteral("name"), nameJson(c.vehicle));
            object.insert(QStringLiteral("id"), c.vehicle.id);
            // With onlyConflicting the other slots' numbers are not known, so they are left out
            // rather than printed as if they were real values.
            const auto values = [&c](const SlotValues &v) {
                QJsonObject all = valuesJson(v);
                if (!c.onlyConflicting)
                    return all;
                QJsonObject some;
                for (std::size_t i : c.conflicting)
                    some.insert(qtext(kSlots[i].name), all.value(qtext(kSlots[i].name)));
                return some;
            };
            // Null marks a vehicle without a base record, which an object full of zeros would
            // hide.
            object.insert(QStringLiteral("base"),
                          c.base ? QJsonValue(values(*c.base)) : QJsonValue(QJsonValue::Null));
            object.insert(QStringLiteral("current"), values(c.current));
            object.insert(QStringLiteral("other"), values(c.other));
            QJsonArray names;
            for (std::size_t i : c.conflicting)
                names.append(qtext(kSlots[i].name));
            object.insert(QStringLiteral("conflicts"), names);
            array.append(object);
        }
        outJson(array);
        return;
    }
    if (csv) {
        out(csvRow({QStringLiteral("name"), QStringLiteral("camera_id"), QStringLiteral("slot"),
                    QStringLiteral("base"), QStringLiteral("a"), QStringLiteral("b")}));
        // One row per conflicting slot: a vehicle with slots 0 and 3 in conflict gives two rows.
        // An empty base field means no base record, unlike a 0.
        for (const Conflict &c : conflicts)
            for (std::size_t i : c.conflicting)
                out(csvRow({c.vehicle.shownName(), QString::number(c.vehicle.id),
                            qtext(kSlots[i].name),
                            c.base ? QString::number((*c.base)[i]) : QString(),
                            QString::number(c.current[i]), QString::number(c.other[i])}));
        return;
    }
    const QString &current = sides.current;
    const QString &base = sides.base;
    const QString &other = sides.other;
    for (const Conflict &c : conflicts)
        for (std::size_t i : c.conflicting) {
            const QString slot =
                QStringLiteral("%1, %2: ").arg(c.vehicle.label(), qtext(kSlots[i].name));
            // One arg() fills both places of %1, so base 10, current 12 and other 15 read "10 →
            // 12" for one side and "10 → 15" for the other.
            if (c.base)
                out(slot + QStringLiteral("%1 → %2 в %3, %1 → %4 в %5")
                               .arg((*c.base)[i])
                               .arg(c.current[i])
                               .arg(current)
                               .arg(c.other[i])
                               .arg(other));
            else
                out(slot + QStringLiteral("%1 в %2, %3 в %4 (в %5 записи нет)")
                               .arg(c.current[i])
                               .arg(current)
                               .arg(c.other[i])
                               .arg(other, base));
        }
}

} // namespace cams::cli
