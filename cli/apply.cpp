/*
 * Turns a preset of nine numbers into changes of camera records and hands them over to be written.
 * The command descriptor at the end carries runApply as its entry point, and runApply gathers its
 * input before it opens the camera file: first the vehicles and the offset, then the preset
 * through readPreset. The records located in the file are each paired with the same nine values,
 * and applyChanges lists, checks and writes them. Bad preset input leaves readPreset as an
 * exception, so no change has been built by then.
 */
#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "fileerror.h"
#include "linefile.h"
#include "numbertext.h"
#include "options.h"
#include "presets.h"
#include "readsource.h"
#include "vehicles.h"


namespace cams::cli {

namespace {

int runApply(const Invocation &call) {
    const bool all = call.isSet(QStringLiteral("all"));
    // args[0] is the camera file and args[1] the preset, in the order applyCommand lists them.
    const VehicleArguments chosen = vehicleArguments(call, 2, NoVehicleNamed::Refused);
    const QStringList &args = chosen.args;
    const std::vector<Vehicle> vehicles = chosen.vehicles();
    const std::int32_t offset = call.baseOffset();
    // Keep this ahead of openCameraFile: a preset typed at a terminal or coming through a pipe can
    // take long to arrive, and the camera file would stay open meanwhile.
    const SlotValues values = readPreset(args[1]);

    const bool dryRun = call.isSet(QStringLiteral("dry-run"));
    // Read-only access is enough for a dry run, because applyChanges then returns after
    // checkRecords and does not reach writeRecords.
    CameraFile file = call.openCameraFile(args[0], dryRun ? Access::ReadOnly : Access::ReadWrite);
    const std::vector<Found> found = locate(file, vehicles, offset);
    std::vector<Change> changes;
    for (const Found &f :
         all ? catalogueRecords(found, args[0]) : withRecords(found, args[0], true))
        changes.push_back({f, values});
    // A record that already holds all nine values may be among the changes; applyChanges leaves it
    // out of the batch it writes.
    return applyChanges(file, changes, dryRun);
}

} // namespace

// The nine values of a preset, read as the window's Import reads them; a
// value its Write would refuse (not a whole number from 0 to 65535) is
// refused here, before the camera file is even opened.
SlotValues readPreset(const QString &path) {
    // Read whole, once, from whatever it is: a file, a pipe, a FIFO, a
    // terminal; "-" is standard input.
    const bool standardInput = path == QLatin1String("-");
    // Gives back the bytes as typed, even where they are not UTF-8: U+DCFF in the argument becomes
    // the byte 0xFF.
    const std::string local = localPath(path);
    const QString quoted = standardInput ? QStringLiteral("из стандартного ввода")
                                         : QString::fromStdString(quotedPath(local));
    // A person typing the preset learns how to end it.
    if (standardInput && sys::isTerminal(0) && sys::isTerminal(2))
        err(QStringLiteral("Введите девять строк пресета, затем нажмите Ctrl-D."));
    const std::string bytes =
        standardInput ? readSource(STDIN_FILENO, "стандартный ввод") : readSource(local);
    std::vector<std::string> lines;
    try {
        // Named as the line-file reader names its sources.
        lines = presetFromText(bytes, LineText::Utf8,
                               standardInput ? std::string("стандартного ввода")
                                             : "файла " + quotedPath(local));
    } catch (const std::exception &e) {
        // Only failures of presetFromText gain this ending; readSource runs before the try, so its
        // errors pass on unchanged.
        throw std::runtime_error(failureText(e) + " Ничего не записано.");
    }
    // Only a shortage is refused here: eight lines stop with 8 in the message, while a larger
    // count passes this check.
    if (lines.size() < kPresetLines)
        throw std::runtime_error(QStringLiteral("В пресете %1 строк меньше девяти: %2. Ничего не "
                                                "записано.")
                                     .arg(quoted)
                                     .arg(lines.size())
                                     .toStdString());
    SlotValues values{};
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const std::string &line = presetLine(lines, i);
        // Blanks at both ends are dropped first, so a line " 120\r" is read as "120".
        const std::optional<std::int32_t> value =
            readInteger(trimmedWord(QString::fromStdString(line)).toStdString());
        if (!value || *value < 0 || *value > 0xFFFF)
            throw std::runtime_error(
                QStringLiteral("Строка %1 пресета %2 (%3): %4 не является целым числом от 0 до "
                               "65535. Ничего не записано.")
                    .arg(i + 1)
                    .arg(quoted, qtext(kSlots[i].title), QString::fromStdString(quotedText(line)))
                    .toStdString());
        // The range check makes this narrowing lossless; without it 65536 would be stored as 0.
        values[i] = std::uint16_t(*value);
    }
    return values;
}

Command applyCommand() {
    // Designated initialisers must follow the order in which Command declares its members.
    return {.name = QStringLiteral("apply"),
            .synopsis = QStringLiteral("ФАЙЛ ПРЕСЕТ (МАШИНА... | --all)"),
            .description = QStringLiteral(
                "Записать девять значений пресета в записи машин: названных или всех, "
                "у которых есть запись в файле."),
            .arguments = {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
                          {QStringLiteral("ПРЕСЕТ"),
                           QStringLiteral(
                               "Пресет: девять строк, по значению в каждой, после них — только "
                               "пустые строки. Файл, канал, FIFO или терминал (не больше 1 МиБ); "
                               "- — стандартный ввод."),
                           QStringLiteral("ПРЕСЕТ")},
                          {QStringLiteral("МАШИНА"),
                           QStringLiteral("ID камеры (101, $65) или название из каталога."),
                           QStringLiteral("[МАШИНА...]")}},
            .options = {offsetOption(), dryRunOption(),
                        allOption(
                            QStringLiteral("Все машины каталога, у которых есть запись в файле."))},
            .execute = &runApply};
}

} // namespace cams::cli
