#include "changes.h"
#include "commands.h"
#include "console.h"
#include "options.h"
#include "twofiles.h"

#include <stdexcept>

namespace cams::cli {

namespace {

int runCopy(const Invocation &call) {
    const bool all = call.isSet(QStringLiteral("all"));
    const bool dryRun = call.isSet(QStringLiteral("dry-run"));
    const QStringList args = call.positional(2, -1);
    if (all && args.size() > 2)
        throw UsageError(QStringLiteral("С --all машины не указываются."));
    if (!all && args.size() < 3)
        throw UsageError(QStringLiteral("Укажите машины или --all."));
    if (sameFile(args[0], args[1]))
        throw UsageError(QStringLiteral("%1 и %2 — один и тот же файл: копировать нечего.")
                             .arg(quotedArgument(args[0]), quotedArgument(args[1])));
    const std::vector<Vehicle> vehicles = all ? catalogueVehicles() : resolveVehicles(args.mid(2));
    const std::int32_t offset = call.baseOffset();

    // FROM is read whole first and closed: the two files are never locked
    // at the same time, so no two runs can wait on each other.
    std::vector<Found> from;
    {
        CameraFile file = call.openCameraFile(args[0], Access::ReadOnly);
        from = locate(file, vehicles, offset);
    }
    CameraFile to = call.openCameraFile(args[1], dryRun ? Access::ReadOnly : Access::ReadWrite);
    const std::vector<Found> into = locate(to, vehicles, offset);

    std::vector<Change> changes;
    QStringList problems;
    for (std::size_t k = 0; k < vehicles.size(); ++k) {
        const Found &a = from[k];
        const Found &b = into[k];
        QStringList why;
        for (const Found *f : {&a, &b})
            if (f->unreadable())
                why << f->error;
        if (why.isEmpty()) {
            if (!a.record && !b.record)
                why << QStringLiteral("нет записи ни в %1, ни в %2")
                           .arg(quotedArgument(args[0]), quotedArgument(args[1]));
            else if (!a.record)
                why << QStringLiteral("нет записи в %1").arg(quotedArgument(args[0]));
            else if (!b.record)
                why << QStringLiteral("нет записи в %1").arg(quotedArgument(args[1]));
        }
        if (!why.isEmpty()) {
            problems << QStringLiteral("%1: %2").arg(vehicles[k].label(),
                                                     why.join(QLatin1Char(' ')));
            continue;
        }
        changes.push_back({b, numbers(*a.record)});
    }

    if (!all && !problems.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Эти машины скопировать нельзя:\n  %1\nНичего не записано.")
                .arg(problems.join(QStringLiteral("\n  ")))
                .toStdString());
    if (!problems.isEmpty())
        err(QStringLiteral("Эти машины пропущены:\n  %1")
                .arg(problems.join(QStringLiteral("\n  "))));
    if (changes.empty())
        throw std::runtime_error(
            QStringLiteral("Ни у одной машины каталога нет записи в обоих файлах. Ничего не "
                           "записано.")
                .toStdString());
    return applyChanges(to, changes, dryRun);
}

} // namespace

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
