/*
 * Carries what OTHER changed against BASE into CURRENT, vehicle by vehicle, as one command.
 * runMerge checks the arguments, fills MergeFiles with the records located in the three files,
 * then has mergeVehicle sort each vehicle into MergePlan as a change, a conflict or a line of
 * explanation. Nothing is written while the plan is built: applyChanges gets the changes, with the
 * CameraFile that is still open, only after reportPlan agrees. The three Found vectors run
 * parallel to the vehicle list, so an index k means the same vehicle in each of them.
 */
#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "conflicts.h"
#include "console.h"
#include "csv.h"
#include "json.h"
#include "options.h"
#include "threeway.h"
#include "twofiles.h"
#include "vehicles.h"

#include <QJsonArray>

#include <stdexcept>

namespace cams::cli {

namespace {

// What merging the records of the vehicles comes to.
struct MergePlan {
    std::vector<Change> changes;
    std::vector<Conflict> conflicts;
    // Counts slots, while conflicts.size() counts vehicles: three slots of one vehicle and one of
    // another give 4 here and 2 there.
    std::size_t conflictSlots = 0;
    QStringList notMerged; // "label: why", once each
    // Set only when a record could not be read in one of the files. A record missing from CURRENT
    // adds to notMerged but leaves this false, so it does not stop a batch of named vehicles.
    bool unreadable = false;
};

// The three files, each read in one pass and closed before the next is
// opened (CURRENT last, and left open for the write).
struct MergeFiles {
    QString currentPath;
    QString basePath;
    QString otherPath;
    std::vector<Found> inBase;
    std::vector<Found> inOther;
    std::vector<Found> inCurrent;
};

// CURRENT is written and the others only read, so it may be neither.
void refuseCurrentAmongReadOnly(const QStringList &args) {
    for (const QString &readOnly : {args[1], args[2]})
        if (sameFile(args[0], readOnly))
            throw UsageError(QStringLiteral("%1 и %2 — один и тот же файл: ТЕКУЩИЙ записывается, "
                                            "а БАЗОВЫЙ и ДРУГОЙ только читаются, и ТЕКУЩИЙ не "
                                            "может быть одним из них.")
                                 .arg(quotedArgument(args[0]), quotedArgument(readOnly)));
}

// A file without a single catalogue record is no camera file: merging
// with it would only make noise.
void refuseFilesWithoutRecords(const MergeFiles &files) {
    QStringList none;
    using File = std::pair<const QString *, const std::vector<Found> *>;
    // BASE and OTHER may be given as the same path; a path already in the list is not added again,
    // so the user is told about it once.
    for (const auto &[path, found] :
         {File{&files.currentPath, &files.inCurrent}, File{&files.basePath, &files.inBase},
          File{&files.otherPath, &files.inOther}})
        if (noRecordAtAll(*found) && !none.contains(*path))
            none << *path;
    if (none.isEmpty())
        return;
    QStringList texts;
    for (const QString &p : none)
        texts << noRecordText(p);
    refuseBatch(texts);
}

// One vehicle's records merged into the plan.
void mergeVehicle(MergePlan &plan, const MergeFiles &files, const Vehicle &vehicle, std::size_t k,
                  Prefer prefer) {
    const Found &b = files.inBase[k];
    const Found &c = files.inCurrent[k];
    const Found &o = files.inOther[k];
    const QString label = vehicle.label();
    // An unreadable OTHER is not the same as one without the record and goes on to the next check.
    // With no record here, the state of the vehicle in BASE and CURRENT does not matter.
    if (!o.unreadable() && !o.record)
        return; // OTHER has nothing to give
    if (o.unreadable() || b.unreadable() || c.unreadable()) {
        // When BASE and OTHER are one file, their two Found entries carry the same reason, and the
        // contains check keeps it from being listed twice.
        for (const Found *f : {&b, &o, &c}) {
            const QString why = label + QStringLiteral(": ") + f->reason;
            if (f->unreadable() && !plan.notMerged.contains(why))
                plan.notMerged << why;
        }
        plan.unreadable = true;
        return;
    }
    const std::optional<SlotValues> base = valuesOf(b);
    const SlotValues other = numbers(*o.record);
    if (!c.record) {
        // A record is never created: what OTHER changed there is named.
        if (!base || *base != other)
            plan.notMerged << QStringLiteral("%1: в %2 нет записи, а в %3 она %4")
                                  .arg(label, quotedArgument(files.currentPath),
                                       quotedArgument(files.otherPath),
                                       base ? QStringLiteral("изменена") : QStringLiteral("есть"));
        return;
    }
    const SlotValues cur = numbers(*c.record);
    MergedRecord m = mergeRecord(base, cur, other);
    if (!m.conflicts.empty()) {
        plan.conflictSlots += m.conflicts.size();
        // Has to run before m.conflicts is moved into the plan below. With 20 in CURRENT and 30 in
        // OTHER for a conflicting slot, Prefer::Other makes the merged value 30; the other two
        // choices leave what mergeRecord put there.
        if (prefer == Prefer::Other)
            for (std::size_t i : m.conflicts)
                m.values[i] = other[i];
        plan.conflicts.push_back({vehicle, base, cur, other, std::move(m.conflicts)});
    }
    // Compares whole records, so a vehicle for which the merge alters nothing takes no part in the
    // write.
    if (m.values != cur)
        plan.changes.push_back({c, m.values});
}

// What stderr says about the vehicles not merged and the conflicts; false
// when conflicts stop the write.
bool reportPlan(const MergePlan &plan, const MergeFiles &files, Prefer prefer) {
    if (!plan.notMerged.isEmpty())
        err(QStringLiteral("Эти машины не объединены:\n  %1")
                .arg(plan.notMerged.join(QStringLiteral("\n  "))));
    if (plan.conflicts.empty())
        return true;
    const QString counts = QStringLiteral("Конфликтов: %1 (машин: %2)")
                               .arg(plan.conflictSlots)
                               .arg(plan.conflicts.size());
    if (prefer == Prefer::Neither) {
        err(counts +
            QStringLiteral(": %1 и %2 изменили одни и те же значения по-разному. Ничего не "
                           "записано. --prefer=current оставит значения %1, --prefer=other "
                           "возьмёт значения %2.")
                .arg(quotedArgument(files.currentPath), quotedArgument(files.otherPath)));
        return false;
    }
    err(counts +
        QStringLiteral(", решены в пользу %1.")
            .arg(quotedArgument(prefer == Prefer::Current ? files.currentPath : files.otherPath)));
    return true;
}

int runMerge(const Invocation &call) {
    const bool json = call.isSet(QStringLiteral("json"));
    const bool csv = call.isSet(QStringLiteral("csv"));
    const bool dryRun = call.isSet(QStringLiteral("dry-run"));
    // The 3 is the number of leading file arguments and must agree with mergeCommand, as args[0]
    // to args[2] are used below as CURRENT, BASE and OTHER.
    const VehicleArguments chosen = vehicleArguments(call, 3, NoVehicleNamed::MeansAll);
    call.refuseTogether(QStringLiteral("json"), QStringLiteral("csv"));
    const Prefer prefer = preferOption(call.parser());
    refuseCurrentAmongReadOnly(chosen.args);
    const std::vector<Vehicle> vehicles = chosen.vehicles();
    const std::int32_t offset = call.baseOffset();

    // BASE and OTHER only read, once when they are one file.
    MergeFiles files{chosen.args[0], chosen.args[1], chosen.args[2], {}, {}, {}};
    files.inBase = readRecords(call, files.basePath, vehicles, offset);
    files.inOther = sameFile(files.basePath, files.otherPath)
                        ? files.inBase
                        : readRecords(call, files.otherPath, vehicles, offset);
    // A dry run has nothing to write, so it asks for ReadOnly. The same open file serves locate
    // now and applyChanges at the end.
    CameraFile current =
        call.openCameraFile(files.currentPath, dryRun ? Access::ReadOnly : Access::ReadWrite);
    files.inCurrent = locate(current, vehicles, offset);
    // The Found lists cover only the vehicles asked for, so when some are named, a lack of records
    // says nothing about the file as a whole.
    if (!chosen.named())
        refuseFilesWithoutRecords(files);

    MergePlan plan;
    for (std::size_t k = 0; k < vehicles.size(); ++k)
        mergeVehicle(plan, files, vehicles[k], k, prefer);
    // A named vehicle that cannot be merged stops the whole batch, as in
    // every write that names it.
    if (chosen.named() && plan.unreadable)
        throw std::runtime_error(
            QStringLiteral("Эти машины объединить нельзя:\n  %1\nНичего не записано.")
                .arg(plan.notMerged.join(QStringLiteral("\n  ")))
                .toStdString());
    // The names go in as CURRENT, OTHER, BASE, not in the order of the arguments: a and b of the
    // conflict table are CURRENT and OTHER. With json or csv the call is made even when there are
    // no conflicts.
    if (json || csv || prefer == Prefer::Neither)
        outConflicts(plan.conflicts, json, csv,
                     {quotedArgument(chosen.args[0]), quotedArgument(chosen.args[2]),
                      quotedArgument(chosen.args[1])});
    // A false answer leaves plan.changes unwritten and makes the command fail, in a dry run too.
    if (!reportPlan(plan, files, prefer))
        return kFailure;
    // With JSON or CSV the change list goes to stderr, to keep it out of the conflict document.
    return applyChanges(current, plan.changes, dryRun,
                        json || csv ? ChangeList::Stderr : ChangeList::Stdout);
}

} // namespace

// The option names here are the strings runMerge asks for, and the first three arguments stand in
// the order of chosen.args, so both sides have to change together.
Command mergeCommand() {
    return {
        .name = QStringLiteral("merge"),
        .synopsis =
            QStringLiteral("ТЕКУЩИЙ БАЗОВЫЙ ДРУГОЙ [МАШИНА... | --all] [--prefer=current|other]"),
        .description = QStringLiteral(
            "Трёхстороннее слияние: перенести в файл ТЕКУЩИЙ то, что ДРУГОЙ (например, мод) "
            "изменил по сравнению с БАЗОВЫМ (например, исходным), сохранив изменения самого "
            "ТЕКУЩЕГО. Где оба изменили одно значение по-разному — конфликт: конфликты "
            "перечисляются, и ничего не записывается, пока не указан --prefer. Записывается только "
            "ТЕКУЩИЙ, одним пакетом; БАЗОВЫЙ и ДРУГОЙ только читаются."),
        .arguments =
            {{QStringLiteral("ТЕКУЩИЙ"),
              QStringLiteral("Файл камер, в который вносятся изменения (свой Cameras.bin).")},
             {QStringLiteral("БАЗОВЫЙ"),
              QStringLiteral("Файл, от которого отличаются оба других (исходный Cameras.bin).")},
             {QStringLiteral("ДРУГОЙ"),
              QStringLiteral("Файл, изменения которого переносятся (Cameras.bin мода); может "
                             "быть тем же файлом, что БАЗОВЫЙ.")},
             {QStringLiteral("МАШИНА"),
              QStringLiteral("ID камеры (101, $65) или название из каталога; без машин и с --all "
                             "— все машины каталога."),
              QStringLiteral("[МАШИНА...]")}},
        .options = {offsetOption(), dryRunOption(),
                    allOption(QStringLiteral("Все машины каталога (так же, как без машин).")),
                    preferOption(QStringLiteral("Решить каждый конфликт в пользу файла ТЕКУЩИЙ "
                                                "(current) или ДРУГОЙ (other) и записать.")),
                    conflictsJsonOption(),
                    QCommandLineOption(
                        QStringLiteral("csv"),
                        QStringLiteral("Вывести конфликты таблицей CSV "
                                       "(name,camera_id,slot,base,a,b: a — значение ТЕКУЩЕГО, b — "
                                       "ДРУГОГО), по строке на слот, как её читает patch; "
                                       "изменения — в поток ошибок."))},
        .execute = &runMerge};
}

} // namespace cams::cli
