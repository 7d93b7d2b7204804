/*
 * Applies a set of changes, from a file or standard input, to one camera file. runPatch turns the
 * switches into PatchOptions, reads the whole change set, narrows it to the named vehicles and
 * hands the patches with the opened CameraFile to applyChangeSet, which compares, reports and
 * writes. The set is read and checked before the camera file is opened, so a document that cannot
 * be read as a change set ends the command before that file is touched.
 */
#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "options.h"
#include "patchset.h"
#include "vehicles.h"

#include <QCommandLineOption>

namespace cams::cli {

namespace {

int runPatch(const Invocation &call) {
    const VehicleArguments chosen = vehicleArguments(call, 2, NoVehicleNamed::MeansAll);
    call.refuseTogether(QStringLiteral("json"), QStringLiteral("csv"));
    PatchOptions options;
    // Only noted here: the patches keep a and b as read, and applyChangeSet swaps them slot by
    // slot.
    options.reverse = call.isSet(QStringLiteral("reverse"));
    options.dryRun = call.isSet(QStringLiteral("dry-run"));
    options.skipMissing = call.isSet(QStringLiteral("skip-missing"));
    options.json = call.isSet(QStringLiteral("json"));
    options.csv = call.isSet(QStringLiteral("csv"));
    options.prefer = preferOption(call.parser());
    options.baseOffset = call.baseOffset();
    const QString &path = chosen.args[0];
    const QString &changesPath = chosen.args[1];
    options.changesName = changesPath == QLatin1String("-") ? QStringLiteral("стандартного ввода")
                                                            : quotedArgument(changesPath);
    // In a conflict the first side is the value in the file, the second the new value of the set
    // and the third its old value, so the set is named twice.
    options.sides = {quotedArgument(path), options.changesName, options.changesName};

    ChangeSet set = readChangeSetFile(changesPath);
    // Looks at the refusals of the whole set, before the choice of vehicles: a bad line for a
    // vehicle that was not named counts too.
    if (!set.refusals.isEmpty())
        refuseBatch(set.refusals);
    std::vector<SlotPatch> patches;
    if (chosen.named()) {
        const std::vector<Vehicle> named = chosen.vehicles();
        // The outer loop runs over the set, so the patches stay in its order, which applyChangeSet
        // takes for the order of vehicles; the order of names on the command line has no effect.
        for (SlotPatch &s : set.patches)
            for (const Vehicle &v : named)
                if (v.id == s.vehicle.id)
                    patches.push_back(std::move(s));
    } else {
        patches = std::move(set.patches);
    }
    // Only a notice: entries without both values became no patches, and the rest of the set goes
    // on.
    if (!set.oneSided.isEmpty())
        err(QStringLiteral("В %1 запись этих машин есть только в одном из сравнённых файлов, они "
                           "пропущены: %2.")
                .arg(options.changesName, set.oneSided.join(QStringLiteral(", "))));
    CameraFile file =
        call.openCameraFile(path, options.dryRun ? Access::ReadOnly : Access::ReadWrite);
    // The label must be set before applyChangeSet, since that call leads to the write.
    if (options.reverse)
        file.setHistoryLabel("camedit-cli", "patch --reverse");
    return applyChangeSet(file, path, std::move(patches), options);
}

} // namespace

// runPatch looks its switches up by these option names, and its count of 2 stands for the file and
// the change set that come before the vehicles.
Command patchCommand() {
    return {
        .name = QStringLiteral("patch"),
        .synopsis = QStringLiteral("ФАЙЛ ИЗМЕНЕНИЯ [МАШИНА... | --all] [--reverse] "
                                   "[--prefer=current|other] [--skip-missing]"),
        .description = QStringLiteral(
            "Внести в файл набор изменений, который вывел diff --csv или diff --json (может быть, "
            "исправленный), одним пакетом. Для каждого слота: если в файле уже значение b — "
            "ничего не делается, если значение a — записывается b, иначе это конфликт: "
            "конфликты перечисляются, и ничего не записывается, пока не указан --prefer. "
            "Повторный patch ничего не записывает."),
        .arguments =
            {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер, в который вносятся изменения.")},
             {QStringLiteral("ИЗМЕНЕНИЯ"),
              QStringLiteral("Набор изменений: таблица CSV (name,camera_id,slot,a,b), как её "
                             "пишут diff --csv, merge --csv и log --csv, или документ diff "
                             "--json; «-» — стандартный ввод.")},
             {QStringLiteral("МАШИНА"),
              QStringLiteral("ID камеры (101, $65) или название из каталога: только изменения "
                             "этих машин; без машин и с --all — все изменения набора."),
              QStringLiteral("[МАШИНА...]")}},
        .options = {offsetOption(), dryRunOption(),
                    allOption(QStringLiteral("Все изменения набора (так же, как без машин).")),
                    QCommandLineOption(QStringLiteral("reverse"),
                                       QStringLiteral("Поменять a и b местами: отменить набор "
                                                      "изменений, внесённый раньше.")),
                    preferOption(QStringLiteral("Решить каждый конфликт в пользу значения в "
                                                "файле (current) или в наборе изменений "
                                                "(other) и записать.")),
                    QCommandLineOption(QStringLiteral("skip-missing"),
                                       QStringLiteral("Машины, у которых нет записи в файле, "
                                                      "перечислить в потоке ошибок и пропустить, "
                                                      "а остальное записать.")),
                    conflictsJsonOption(), conflictsCsvOption()},
        .execute = &runPatch};
}

} // namespace cams::cli
