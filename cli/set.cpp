/*
 * Writes new numbers into chosen slots of one vehicle's record. The arguments become one optional
 * per slot, the record is located in the camera file, and the two are merged into a full set of
 * values that goes to applyChanges as a single change. Vehicle, assignments and offset are all
 * read before the file is opened, so a mistyped argument is refused first.
 */
#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "numbertext.h"
#include "options.h"
#include "vehicles.h"

#include <optional>

namespace cams::cli {

namespace {

QString slotNames() {
    QStringList names;
    for (const SlotInfo &s : kSlots)
        names << qtext(s.name);
    return names.join(QStringLiteral(", "));
}

// SLOT=VALUE arguments: the new value of each named slot. Slot names in
// either case; values by the integer reading rule, 0..65535, as the
// window's Write accepts them; blanks around either are ignored.
std::array<std::optional<std::uint16_t>, kSlotCount> assignments(const QStringList &args) {
    std::array<std::optional<std::uint16_t>, kSlotCount> values;
    for (const QString &a : args) {
        // Only the first "=" splits the argument: "CameraX=1=2" leaves "1=2" as the value text.
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        if (eq < 0)
            throw UsageError(QStringLiteral("«%1» не имеет вида СЛОТ=ЗНАЧЕНИЕ.").arg(a));
        const QString name = trimmedWord(a.left(eq));
        // kSlotCount is one past the last index and so marks a name that matched nothing.
        std::size_t slot = kSlotCount;
        for (std::size_t i = 0; i < kSlotCount; ++i)
            if (name.compare(qtext(kSlots[i].name), Qt::CaseInsensitive) == 0)
                slot = i;
        if (slot == kSlotCount)
            throw UsageError(QStringLiteral("Слота «%1» нет. Слоты: %2.").arg(name, slotNames()));
        const QString slotName = qtext(kSlots[slot].name);
        // Tests whether the slot was given, not its number, so a second CameraX is refused even
        // after CameraX=0.
        if (values[slot])
            throw UsageError(QStringLiteral("Слот %1 указан дважды.").arg(slotName));
        // The bounds keep the narrowing cast lossless: 65535 fits, while 65536 would wrap to 0.
        values[slot] = std::uint16_t(
            integerArgument(a.mid(eq + 1), 0, 0xFFFF, QStringLiteral("Значение %1").arg(slotName)));
    }
    return values;
}

int runSet(const Invocation &call) {
    const QStringList args = call.positional(3, -1);
    const Vehicle vehicle = resolveVehicle(args[1]);
    const auto newValues = assignments(args.mid(2));
    const std::int32_t offset = call.baseOffset();

    const bool dryRun = call.isSet(QStringLiteral("dry-run"));
    CameraFile file = call.openCameraFile(args[0], dryRun ? Access::ReadOnly : Access::ReadWrite);
    // The code below needs an entry that has a record: front() and target.record are used
    // unchecked.
    const std::vector<Found> found = withRecords(locate(file, {vehicle}, offset), args[0], true);
    Change change{found.front(), {}};
    // With CameraX=300 alone, that slot gets 300 and the others get the numbers the record already
    // holds.
    for (std::size_t i = 0; i < kSlotCount; ++i)
        change.values[i] = newValues[i].value_or(slotNumber(change.target.record->values[i]));
    return applyChanges(file, {change}, dryRun);
}

} // namespace

Command setCommand() {
    return {.name = QStringLiteral("set"),
            .synopsis = QStringLiteral("ФАЙЛ МАШИНА СЛОТ=ЗНАЧЕНИЕ..."),
            .description = QStringLiteral(
                "Записать новые значения в слоты записи одной машины; остальные слоты "
                "не меняются."),
            .arguments = {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
                          {QStringLiteral("МАШИНА"),
                           QStringLiteral("ID камеры (101, $65) или название из каталога.")},
                          {QStringLiteral("СЛОТ=ЗНАЧЕНИЕ"),
                           QStringLiteral("Слот (%1) и целое число от 0 до 65535 (300, $12C).")
                               .arg(slotNames()),
                           QStringLiteral("СЛОТ=ЗНАЧЕНИЕ...")}},
            .options = {offsetOption(), dryRunOption()},
            .execute = &runSet};
}

} // namespace cams::cli
