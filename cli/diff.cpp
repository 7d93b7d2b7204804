/*
 * Compares two camera files vehicle by vehicle and reports the slots that differ. runDiff reads
 * both files for the same vehicle list, and compare pairs the results by index and sorts them into
 * differences, unreadable records and vehicles found in neither file. One printer then writes the
 * differences to stdout as text, JSON or CSV, or none does under --quiet. diffStatus comes last:
 * it puts the remaining messages on stderr and chooses the exit status.
 */
#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "csv.h"
#include "json.h"
#include "options.h"
#include "twofiles.h"
#include "vehicles.h"

#include <QJsonArray>

namespace cams::cli {

namespace {

// One vehicle whose records differ: values in both with some slots
// changed, or a record in one file only.
struct Difference {
    Vehicle vehicle;
    // At least one of the two sides is set, because compare drops vehicles that have neither.
    // outText relies on this when it names the file holding the only record.
    std::optional<SlotValues> a;
    std::optional<SlotValues> b;
    std::vector<std::size_t> changed; // slot indices; all nine when one side is missing
};

// A missing side becomes an empty field, so it cannot be mistaken for the value 0.
QString sideText(const std::optional<SlotValues> &values, std::size_t slot) {
    return values ? QString::number((*values)[slot]) : QString();
}

// What comparing the two files found.
struct Comparison {
    std::vector<Difference> differences;
    QStringList unreadable; // the message of each record that cannot be read
    QStringList inNeither;  // vehicles without a record in either file
};

// The three vectors must have the same length and order, as index k stands for one vehicle in all
// of them. A vehicle whose records exist on both sides with equal values leaves no trace in the
// result.
Comparison compare(const std::vector<Vehicle> &vehicles, const std::vector<Found> &inA,
                   const std::vector<Found> &inB) {
    Comparison c;
    for (std::size_t k = 0; k < vehicles.size(); ++k) {
        const Found &a = inA[k];
        const Found &b = inB[k];
        if (a.unreadable() || b.unreadable()) {
            // Values that cannot be read cannot be compared: said on stderr,
            // the other vehicles are compared all the same.
            for (const Found *f : {&a, &b})
                if (f->unreadable())
                    c.unreadable << f->error;
            // An unreadable side keeps the vehicle out of both other lists, so it is counted
            // neither as different nor as missing.
            continue;
        }
        if (!a.record && !b.record) {
            c.inNeither << vehicles[k].label();
            continue;
        }
        Difference d{vehicles[k], valuesOf(a), valuesOf(b), {}};
        // The tests for a missing side come first and keep the dereferences from running on an
        // empty optional. With 10 in A and 12 in B for slot 0 and the rest equal, `changed` is
        // {0}; with no record in A it holds every slot index.
        for (std::size_t i = 0; i < kSlotCount; ++i)
            if (!d.a || !d.b || (*d.a)[i] != (*d.b)[i])
                d.changed.push_back(i);
        if (!d.changed.empty())
            c.differences.push_back(std::move(d));
    }
    return c;
}

void outJson(const std::vector<Difference> &differences) {
    QJsonArray array;
    for (const Difference &d : differences) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), nameJson(d.vehicle));
        object.insert(QStringLiteral("id"), d.vehicle.id);
        // Null says that this file has no record for the vehicle; `changed` then lists every slot.
        object.insert(QStringLiteral("a"),
                      d.a ? QJsonValue(valuesJson(*d.a)) : QJsonValue(QJsonValue::Null));
        object.insert(QStringLiteral("b"),
                      d.b ? QJsonValue(valuesJson(*d.b)) : QJsonValue(QJsonValue::Null));
        QJsonArray changed;
        for (std::size_t i : d.changed)
            changed.append(qtext(kSlots[i].name));
        object.insert(QStringLiteral("changed"), changed);
        array.append(object);
    }
    // The qualifier is needed: an unqualified call would find only the function of the same name
    // in this unnamed namespace, which takes a different type.
    cli::outJson(array);
}

void outCsv(const std::vector<Difference> &differences) {
    out(csvRow({QStringLiteral("name"), QStringLiteral("camera_id"), QStringLiteral("slot"),
                QStringLiteral("a"), QStringLiteral("b")}));
    // A vehicle present in one file only gives a row for every slot, with the other file's column
    // empty. Vehicles without differences give no row, so equal files leave just the header.
    for (const Difference &d : differences)
        for (std::size_t i : d.changed)
            out(csvRow({d.vehicle.shownName(), QString::number(d.vehicle.id), qtext(kSlots[i].name),
                        sideText(d.a, i), sideText(d.b, i)}));
}

// A line a vehicle: "AC 289 (ID 101): CameraX 1 → 2, ..." or where its
// only record is.
void outText(const std::vector<Difference> &differences, const QString &a, const QString &b) {
    for (const Difference &d : differences) {
        QString text;
        // No values from A means the record is in B, so B's name is printed, and the reverse
        // below. Only the last branch may dereference both sides.
        if (!d.a)
            text = QStringLiteral("запись есть только в %1").arg(quotedArgument(b));
        else if (!d.b)
            text = QStringLiteral("запись есть только в %1").arg(quotedArgument(a));
        else {
            QStringList changedSlots;
            for (std::size_t i : d.changed)
                changedSlots << QStringLiteral("%1 %2 → %3")
                                    .arg(qtext(kSlots[i].name))
                                    .arg((*d.a)[i])
                                    .arg((*d.b)[i]);
            text = changedSlots.join(QStringLiteral(", "));
        }
        out(QStringLiteral("%1: %2").arg(d.vehicle.label(), text));
    }
}

// What stderr says after the differences, and the exit status.
int diffStatus(const Invocation &call, const VehicleArguments &chosen, const Comparison &c,
               const std::vector<Found> &inA, const std::vector<Found> &inB) {
    const QString &a = chosen.args[0];
    const QString &b = chosen.args[1];
    // Unreadable records are reported in every mode, --quiet included.
    for (const QString &e : c.unreadable)
        err(e);
    // A file without a single catalogue record is most likely not a camera
    // file; two of them were not compared at all, which is no "no
    // differences".
    if (!chosen.named()) {
        // One file without any record is only reported, and its counterpart's records still count
        // as differences. When both have none the run fails, whatever the output mode.
        const bool noneInA = noRecordAtAll(inA), noneInB = noRecordAtAll(inB);
        if (noneInA)
            err(noRecordText(a));
        // The same path given twice gets the message once.
        if (noneInB && b != a)
            err(noRecordText(b));
        if (noneInA && noneInB)
            return kFailure;
    }
    // A vehicle the user named and neither file has is reported, as show
    // reports it; the catalogue's other vehicles are no news.
    if (chosen.named() && !c.inNeither.isEmpty())
        err(QStringLiteral("Ни в %1, ни в %2 нет записи камеры: %3.")
                .arg(quotedArgument(a), quotedArgument(b), c.inNeither.join(QStringLiteral(", "))));
    // For named vehicles failure outranks kDiffers: if one of two differs and the other is in
    // neither file, the status is kFailure even with --exit-code. Without names, unreadable
    // records have been reported above but do not change the status.
    if (chosen.named() && (!c.inNeither.isEmpty() || !c.unreadable.isEmpty()))
        return kFailure;
    const bool quiet = call.isSet(QStringLiteral("quiet"));
    // The closing line goes to stderr, so stdout stays empty when the files agree, and it is left
    // out for --json and --csv.
    if (!call.isSet(QStringLiteral("json")) && !call.isSet(QStringLiteral("csv")) && !quiet)
        err(c.differences.empty()
                ? QStringLiteral("Различий нет.")
                : QStringLiteral("Различаются записи машин: %1.").arg(c.differences.size()));
    // --quiet implies --exit-code. With two differing vehicles a plain run returns kSuccess, and
    // either option makes it kDiffers.
    if ((quiet || call.isSet(QStringLiteral("exit-code"))) && !c.differences.empty())
        return kDiffers;
    return kSuccess;
}

int runDiff(const Invocation &call) {
    const bool json = call.isSet(QStringLiteral("json"));
    const bool csv = call.isSet(QStringLiteral("csv"));
    const bool quiet = call.isSet(QStringLiteral("quiet"));
    // Naming no vehicle is accepted here, unlike in copy, and means the whole catalogue.
    const VehicleArguments chosen = vehicleArguments(call, 2, NoVehicleNamed::MeansAll);
    // Clashing options are refused before either file is read.
    call.refuseTogether(QStringLiteral("json"), QStringLiteral("csv"));
    if (quiet && (json || csv))
        throw UsageError(QStringLiteral("С --quiet ничего не выводится: --json и --csv с ним не "
                                        "указываются."));
    // Both reads below use this one list and one offset; compare depends on it to match records by
    // index.
    const std::vector<Vehicle> vehicles = chosen.vehicles();
    const std::int32_t offset = call.baseOffset();

    const std::vector<Found> inA = readRecords(call, chosen.args[0], vehicles, offset);
    const std::vector<Found> inB = readRecords(call, chosen.args[1], vehicles, offset);
    const Comparison c = compare(vehicles, inA, inB);
    // Tested first so that the text form, the fallback at the end, is not printed.
    if (quiet) {
        // Only the status tells.
    } else if (json) {
        outJson(c.differences);
    } else if (csv) {
        outCsv(c.differences);
    } else {
        outText(c.differences, chosen.args[0], chosen.args[1]);
    }
    // Runs after the printers, so the messages follow the data.
    return diffStatus(call, chosen, c, inA, inB);
}

} // namespace

// The help texts repeat two things set elsewhere: the status 3, which is kDiffers, and the column
// names, which outCsv writes. Change them together.
Command diffCommand() {
    return {.name = QStringLiteral("diff"),
            .synopsis =
                QStringLiteral("A B [МАШИНА... | --all] [--exit-code | --quiet] [--json | --csv]"),
            .description = QStringLiteral(
                "Сравнить два файла камер: машины, у которых значения различаются "
                "(каждый слот как «A → B»), и машины, у которых запись есть только в "
                "одном файле. Оба файла только читаются."),
            .arguments = {{QStringLiteral("A"), QStringLiteral("Первый файл камер.")},
                          {QStringLiteral("B"), QStringLiteral("Второй файл камер.")},
                          {QStringLiteral("МАШИНА"),
                           QStringLiteral(
                               "ID камеры (101, $65) или название из каталога; без машин и с --all "
                               "сравниваются все машины каталога."),
                           QStringLiteral("[МАШИНА...]")}},
            .options = {offsetOption(),
                        allOption(QStringLiteral("Все машины каталога (так же, как без машин).")),
                        QCommandLineOption(QStringLiteral("exit-code"),
                                           QStringLiteral("Код выхода 3, если файлы различаются.")),
                        QCommandLineOption(
                            QStringLiteral("quiet"),
                            QStringLiteral("Ничего не выводить о различиях; код выхода как с "
                                           "--exit-code.")),
                        jsonOption(),
                        QCommandLineOption(
                            QStringLiteral("csv"),
                            QStringLiteral("Вывести различия таблицей CSV "
                                           "(name,camera_id,slot,a,b), по строке на слот."))},
            .execute = &runDiff};
}

} // namespace cams::cli
