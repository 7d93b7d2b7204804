#include "changes.h"
#include "commands.h"
#include "console.h"
#include "options.h"
#include "csv.h"
#include "json.h"
#include "twofiles.h"

#include <QJsonArray>

namespace cams::cli {

namespace {

// One vehicle whose records differ: values in both with some slots
// changed, or a record in one file only.
struct Difference {
    Vehicle vehicle;
    std::optional<SlotValues> a;
    std::optional<SlotValues> b;
    std::vector<std::size_t> changed; // slot indices; all nine when one side is missing
};

std::optional<SlotValues> valuesOf(const Found &f) {
    if (!f.record)
        return std::nullopt;
    return numbers(*f.record);
}

QString sideText(const std::optional<SlotValues> &values, std::size_t slot) {
    return values ? QString::number((*values)[slot]) : QString();
}

int runDiff(const Invocation &call) {
    const bool all = call.isSet(QStringLiteral("all"));
    const bool json = call.isSet(QStringLiteral("json"));
    const bool csv = call.isSet(QStringLiteral("csv"));
    const bool quiet = call.isSet(QStringLiteral("quiet"));
    const QStringList args = call.positional(2, -1);
    if (all && args.size() > 2)
        throw UsageError(QStringLiteral("С --all машины не указываются."));
    if (json && csv)
        throw UsageError(QStringLiteral("--json и --csv вместе не указываются: выберите одно."));
    if (quiet && (json || csv))
        throw UsageError(QStringLiteral("С --quiet ничего не выводится: --json и --csv с ним не "
                                        "указываются."));
    const bool named = args.size() > 2;
    const std::vector<Vehicle> vehicles =
        named ? resolveVehicles(args.mid(2)) : catalogueVehicles();
    const std::int32_t offset = call.baseOffset();

    // Each file read in one pass and closed before the other is opened.
    std::vector<Found> inA;
    std::vector<Found> inB;
    for (auto [path, found] : {std::pair{args[0], &inA}, std::pair{args[1], &inB}}) {
        CameraFile file = call.openCameraFile(path, Access::ReadOnly);
        *found = locate(file, vehicles, offset);
    }

    std::vector<Difference> differences;
    QStringList unreadable;
    QStringList inNeither;
    for (std::size_t k = 0; k < vehicles.size(); ++k) {
        const Found &a = inA[k];
        const Found &b = inB[k];
        if (a.unreadable() || b.unreadable()) {
            // Values that cannot be read cannot be compared: said on stderr,
            // the other vehicles are compared all the same.
            for (const Found *f : {&a, &b})
                if (f->unreadable())
                    unreadable << f->error;
            continue;
        }
        if (!a.record && !b.record) {
            inNeither << vehicles[k].label();
            continue;
        }
        Difference d{vehicles[k], valuesOf(a), valuesOf(b), {}};
        for (std::size_t i = 0; i < kSlotCount; ++i)
            if (!d.a || !d.b || (*d.a)[i] != (*d.b)[i])
                d.changed.push_back(i);
        if (!d.changed.empty())
            differences.push_back(std::move(d));
    }

    if (quiet) {
        // Only the status tells.
    } else if (json) {
        QJsonArray array;
        for (const Difference &d : differences) {
            QJsonObject object;
            object.insert(QStringLiteral("name"), nameJson(d.vehicle));
            object.insert(QStringLiteral("id"), d.vehicle.id);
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
        outJson(array);
    } else if (csv) {
        out(csvRow({QStringLiteral("name"), QStringLiteral("camera_id"), QStringLiteral("slot"),
                    QStringLiteral("a"), QStringLiteral("b")}));
        for (const Difference &d : differences)
            for (std::size_t i : d.changed)
                out(csvRow({d.vehicle.shownName(), QString::number(d.vehicle.id),
                            qtext(kSlots[i].name), sideText(d.a, i), sideText(d.b, i)}));
    } else {
        for (const Difference &d : differences) {
            QString text;
            if (!d.a)
                text = QStringLiteral("запись есть только в %1").arg(quotedArgument(args[1]));
            else if (!d.b)
                text = QStringLiteral("запись есть только в %1").arg(quotedArgument(args[0]));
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

    for (const QString &e : unreadable)
        err(e);
    // A file without a single catalogue record is most likely not a camera
    // file; two of them were not compared at all, which is no "no
    // differences".
    if (!named) {
        const bool noneInA = noRecordAtAll(inA), noneInB = noRecordAtAll(inB);
        if (noneInA)
            err(noRecordText(args[0]));
        if (noneInB && args[1] != args[0])
            err(noRecordText(args[1]));
        if (noneInA && noneInB)
            return kFailure;
    }
    // A vehicle the user named and neither file has is reported, as show
    // reports it; the catalogue's other vehicles are no news.
    if (named && !inNeither.isEmpty())
        err(QStringLiteral("Ни в %1, ни в %2 нет записи камеры: %3.")
                .arg(quotedArgument(args[0]), quotedArgument(args[1]),
                     inNeither.join(QStringLiteral(", "))));
    if (named && (!inNeither.isEmpty() || !unreadable.isEmpty()))
        return kFailure;
    if (!json && !csv && !quiet)
        err(differences.empty()
                ? QStringLiteral("Различий нет.")
                : QStringLiteral("Различаются записи машин: %1.").arg(differences.size()));
    if ((quiet || call.isSet(QStringLiteral("exit-code"))) && !differences.empty())
        return kDiffers;
    return kSuccess;
}

} // namespace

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
