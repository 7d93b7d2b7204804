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

QJsonValue valuesJson(const std::optional<LocatedRecord> &record) {
    if (!record)
        return QJsonValue(QJsonValue::Null);
    return valuesJson(numbers(*record));
}

QJsonObject vehicleJson(const Vehicle &vehicle, std::optional<std::int64_t> marker,
                        const std::optional<LocatedRecord> &record, const std::string &error) {
    QJsonObject object;
    // An ID the catalogue does not know has no name.
    object.insert(QStringLiteral("name"), vehicle.name.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                 : QJsonValue(vehicle.shownName()));
    object.insert(QStringLiteral("id"), vehicle.id);
    // Positions stay well inside the 53 bits a JSON number holds exactly.
    object.insert(QStringLiteral("position"),
                  marker ? QJsonValue(qint64(*marker)) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("values"), valuesJson(record));
    if (!error.empty())
        object.insert(QStringLiteral("error"), QString::fromStdString(error));
    return object;
}

void outJson(const QJsonArray &array) { out(QJsonDocument(array).toJson(QJsonDocument::Indented)); }

} // namespace cams::cli
