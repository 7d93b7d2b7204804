#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "json.h"
#include "numbertext.h"
#include "options.h"
#include "twofiles.h"
#include "vehicles.h"

#include <algorithm>

namespace cams::cli {

namespace {

// Every vehicle named, a missing or unreadable record included; each
// that has no values is named on stderr and makes it a failure.
int outShowJson(const std::vector<Found> &found, const QString &path) {
    QJsonArray array;
    for (const Found &f : found)
        array.append(vehicleJson(f));
    outJson(array);
    QStringList missing;
    for (const Found &f : found) {
        if (f.unreadable())
            err(f.namedError());
        else if (!f.record)
            missing << f.vehicle.label();
    }
    if (!missing.isEmpty())
        err(QStringLiteral("В файле %1 нет записи камеры: %2.")
                .arg(quotedArgument(path), missing.join(QStringLiteral(", "))));
    return missing.isEmpty() && std::all_of(found.begin(), found.end(),
                                            [](const Found &f) { return bool(f.record); })
               ? kSuccess
               : kFailure;
}

// Each vehicle with a record: its label, the marker position and a line a
// slot (title, name, number, hex form); the others named on stderr.
void outShowText(const std::vector<Found> &found, const QString &path, std::int32_t offset) {
    qsizetype titleWidth = 0;
    for (const SlotInfo &s : kSlots)
        titleWidth = std::max(titleWidth, qtext(s.title).size());

    bool first = true;
    for (const Found &f : withRecords(found, path, false)) {
        if (!first)
            out(QString());
        first = false;
        out(f.vehicle.label());
        out(QStringLiteral("  Позиция маркера: %1").arg(f.record->base - offset));
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            const SlotValue v = f.record->values[i];
            out(QStringLiteral("  %1  %2  %3  %4")
                    .arg(qtext(kSlots[i].title), -int(titleWidth))
                    .arg(qtext(kSlots[i].name), -9)
                    .arg(slotNumber(v), 5)
                    .arg(QString::fromStdString(hexForm(v.low, v.high))));
        }
    }
}

int runShow(const Invocation &call) {
    const QStringList args = call.positional(2, -1);
    const std::vector<Vehicle> vehicles = resolveVehicles(args.mid(1));
    const std::int32_t offset = call.baseOffset();

    const std::vector<Found> found =
        readRecords(call, args[0], vehicles, offset, FurtherRecords::Listed);
    reportDuplicates(found, args[0]);
    if (call.isSet(QStringLiteral("json")))
        return outShowJson(found, args[0]);
    outShowText(found, args[0], offset);
    // Every vehicle that could be shown was; the others make it a failure.
    for (const Found &f : found)
        if (!f.record)
            return kFailure;
    return kSuccess;
}

} // namespace

Command showCommand() {
    return {.name = QStringLiteral("show"),
            .synopsis = QStringLiteral("ФАЙЛ МАШИНА..."),
            .description =
                QStringLiteral("Показать позицию маркера и девять значений записи каждой машины."),
            .arguments = {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
                          {QStringLiteral("МАШИНА"),
                           QStringLiteral("ID камеры (101, $65) или название из каталога."),
                           QStringLiteral("МАШИНА...")}},
            .options = {offsetOption(), jsonOption()},
            .execute = &runShow};
}

} // namespace cams::cli
