/*
 * Copies the values of whole records from one camera file into another. runCopy reads the source
 * records, locates the same vehicles in the target, and pairs the two lists by index. whyNot sorts
 * out the vehicles that cannot be copied, and what remains goes to applyChanges in a single call.
 * Every refusal made here comes before that call.
 */
#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "options.h"
#include "twofiles.h"
#include "vehicles.h"

#include <stdexcept>

namespace cams::cli {

namespace {

// Why a vehicle cannot be copied: its records that cannot be read, or the
// files without its record; empty when it can.
QString whyNot(const Found &a, const Found &b, const QString &from, const QString &to) {
    // Missing records are considered only when neither side is unreadable, so a vehicle gets one
    // kind of reason. Two unreadable sides give both messages. runCopy dereferences the source
    // record on the strength of an empty answer, so any new case without a record has to add text
    // here.
    QStringList why;
    for (const Found *f : {&a, &b})
        if (f->unreadable())
            why << f->error;
    if (why.isEmpty()) {
        if (!a.record && !b.record)
            why << QStringLiteral("нет записи ни в %1, ни в %2")
                       .arg(quotedArgument(from), quotedArgument(to));
        else if (!a.record)
            why << QStringLiteral("нет записи в %1").arg(quotedArgument(from));
        else if (!b.record)
            why << QStringLiteral("нет записи в %1").arg(quotedArgument(to));
    }
    return why.join(QLatin1Char(' '));
}

int runCopy(const Invocation &call) {
    const bool all = call.isSet(QStringLiteral("all"));
    const bool dryRun = call.isSet(QStringLiteral("dry-run"));
    // The first two arguments are the files and the rest name vehicles.
    const VehicleArguments chosen = vehicleArguments(call, 2, NoVehicleNamed::Refused);
    const QString &fromPath = chosen.args[0];
    const QString &toPath = chosen.args[1];
    // Compared before either file is opened.
    if (sameFile(fromPath, toPath))
        throw UsageError(QStringLiteral("%1 и %2 — один и тот же файл: копировать нечего.")
                             .arg(quotedArgument(fromPath), quotedArgument(toPath)));
    // This order is shared: index k means the same vehicle in `vehicles`, `from` and `into`.
    const std::vector<Vehicle> vehicles = chosen.vehicles();
    const std::int32_t offset = call.baseOffset();

    // FROM is read whole first and closed: the two files are never locked
    // at the same time, so no two runs can wait on each other.
    const std::vector<Found> from = readRecords(call, fromPath, vehicles, offset);
    CameraFile to = call.openCameraFile(toPath, dryRun ? Access::ReadOnly : Access::ReadWrite);
    const std::vector<Found> into = locate(to, vehicles, offset);

    std::vector<Change> changes;
    QStringList problems;
    // Each vehicle ends in exactly one list. A change joins the place found in the target with the
    // numbers read from the source.
    for (std::size_t k = 0; k < vehicles.size(); ++k) {
        if (const QString why = whyNot(from[k], into[k], fromPath, toPath); !why.isEmpty())
            problems << QStringLiteral("%1: %2").arg(vehicles[k].label(), why);
        else
            changes.push_back({into[k], numbers(*from[k].record)});
    }

    // Named vehicles are all or nothing, while --all skips what it cannot copy. With three
    // vehicles and one missing from the target, naming them stops the run; --all reports that one
    // and passes on the other two.
    if (!all && !problems.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Эти машины скопировать нельзя:\n  %1\nНичего не записано.")
                .arg(problems.join(QStringLiteral("\n  ")))
                .toStdString());
    if (!problems.isEmpty())
        err(QStringLiteral("Эти машины пропущены:\n  %1")
                .arg(problems.join(QStringLiteral("\n  "))));
    // Named vehicles that got past the check above each have a change, so this serves --all when
    // every vehicle was skipped.
    if (changes.empty())
        throw std::runtime_error(
            QStringLiteral("Ни у одной машины каталога нет записи в обоих файлах. Ничего не "
                           "записано.")
                .toStdString());
    return applyChanges(to, changes, dryRun, ChangeList::Stdout,
                        all ? Unchanged::Counted : Unchanged::Listed);
}

} // namespace

// The two leading file arguments must stay in step with the count of 2 that runCopy gives
// vehicleArguments.
Command copyCommand() {
    return {
        .name = QStringLiteral("copy"),
        .synopsis = QStringLiteral("ОТКУДА КУДА (МАШИНА... | --all)"),
        .description =
            QStringLiteral("Записать девять значений записи каждой машины из файла ОТКУДА в её "
                           "запись в файле КУДА, одним пакетом. ОТКУДА только читается."),
        .arguments = {{QStringLiteral("ОТКУДА"),
                       QStringLiteral("Файл камер, из которого берутся значения.")},
                      {QStringLiteral("КУДА"),
                       QStringLiteral("Файл камер, в который они записываются.")},
                      {QStringLiteral("МАШИНА"),
                       QStringLiteral("ID камеры (101, $65) или название из каталога."),
                       QStringLiteral("[МАШИНА...]")}},
        .options = {offsetOption(), dryRunOption(),
                    allOption(QStringLiteral("Все машины каталога, у которых есть запись в обоих "
                                             "файлах."))},
        .execute = &runCopy};
}

} // namespace cams::cli
