/*
 * Builds the JSON form of slot values, vehicles and search results, and prints the finished array.
 * vehicleJson puts one object together from nameJson and valuesJson. A missing name, position or
 * record becomes null, while "error" and "duplicates" are left out when they do not apply.
 */
#include "json.h"

#include "console.h"
#include "twofiles.h"

#include <QJsonDocument>

namespace cams::cli {

QJsonObject valuesJson(const SlotValues &values) {
    QJsonObject object;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        object.insert(qtext(kSlots[i].name), int(values[i]));
    return object;
}

// Returns QJsonValue rather than QJsonObject so that null is possible; the object itself comes
// from the overload above.
QJsonValue valuesJson(const std::optional<LocatedRecord> &record) {
    if (!record)
        return QJsonValue(QJsonValue::Null);
    return valuesJson(numbers(*record));
}

QJsonValue nameJson(const Vehicle &vehicle) {
    // Both branches are wrapped in QJsonValue because the conditional operator needs one common
    // type.
    return vehicle.name.isEmpty() ? QJsonValue(QJsonValue::Null)
                                  : QJsonValue(vehicle.shownName());
}

QJsonObject vehicleJson(const Found &found) {
    QJsonObject object;
    object.insert(QStringLiteral("name"), nameJson(found.vehicle));
    object.insert(QStringLiteral("id"), found.vehicle.id);
    // Positions stay well inside the 53 bits a JSON number holds exactly.
    object.insert(QStringLiteral("position"), found.marker ? QJsonValue(qint64(*found.marker))
                                                           : QJsonValue(QJsonValue::Null));
    // A record that was found but cannot be read keeps its position; "error" then explains the
    // missing values.
    object.insert(QStringLiteral("values"), valuesJson(found.record));
    if (found.unreadable())
        object.insert(QStringLiteral("error"), found.error);
    // Only where the ID has further records, so that the usual object keeps
    // its keys.
    if (!found.duplicates.empty()) {
        QJsonArray duplicates;
        for (const std::int64_t at : found.duplicates)
            duplicates.append(qint64(at));
        object.insert(QStringLiteral("duplicates"), duplicates);
    }
    return object;
}

QCommandLineOption jsonOption() {
    return QCommandLineOption(QStringLiteral("json"),
                              QStringLiteral("Вывести документ JSON (UTF-8) для скриптов."));
}

void outJson(const QJsonArray &array) { out(QJsonDocument(array).toJson(QJsonDocument::Indented)); }

} // namespace cams::cli
