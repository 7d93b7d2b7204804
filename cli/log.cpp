/*
 * Shows the history of writes to a camera file, newest first, as text, JSON or CSV. runLog opens
 * the file read-only, takes the judged entries from fileHistory, keeps the records of the vehicles
 * asked for and passes one list of entry and record pointers to the chosen output. Those pointers
 * lead into the FileHistory held by runLog, which therefore has to outlive the output. Remarks
 * about a torn, shortened or empty history follow through err and leave the status at success.
 */
#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "csv.h"
#include "json.h"
#include "options.h"
#include "vehicles.h"
#include "writelog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <set>

namespace cams::cli {

namespace {

// Local time without a zone mark, so the same entry reads differently on machines in different
// zones: second 0 is 1970-01-01 03:00:00 where the clock is three hours ahead of UTC.
QString timeText(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The records of an entry that concern the vehicles asked for (all without).
std::vector<const history::RecordChange *> recordsOf(const history::Entry &e,
                                                     const std::set<std::int32_t> &ids) {
    // The result points into e.records, so the entry must stay alive and unchanged while it is
    // used.
    std::vector<const history::RecordChange *> records;
    for (const history::RecordChange &rc : e.records)
        if (ids.empty() || ids.count(rc.id))
            records.push_back(&rc);
    return records;
}

// One heading line per entry, then an indented line per record with its changes joined by commas,
// such as "CameraX 1 → 5".
void outText(
    const std::vector<std::pair<const JudgedEntry *, std::vector<const history::RecordChange *>>>
        &shown) {
    for (const auto &[j, records] : shown) {
        const history::Entry &e = j->entry;
        // The four texts go into one arg call, which fills their places in a single pass: a "%5"
        // inside a program or command text is printed as it stands and not taken for a place to
        // fill.
        out(QStringLiteral("№%1  %2  %3 %4  [%5]")
                .arg(e.number)
                .arg(timeText(e.time), QString::fromStdString(e.program),
                     QString::fromStdString(e.command), stateText(j->state)));
        for (const history::RecordChange *rc : records) {
            QStringList changed;
            // s.slot is used directly as an index into kSlots, here and in the other two outputs,
            // so it has to lie within that table.
            for (const history::SlotChange &s : rc->changes)
                changed << QStringLiteral("%1 %2 → %3")
                               .arg(qtext(kSlots[s.slot].name))
                               .arg(s.before)
                               .arg(s.after);
            // The history keeps only the ID, so the vehicle is looked up by its decimal text, the
            // same way as a word from the command line.
            out(QStringLiteral("    %1, позиция %2: %3")
                    .arg(resolveVehicle(QString::number(rc->id)).label())
                    .arg(rc->marker)
                    .arg(changed.join(QStringLiteral(", "))));
        }
    }
}

// Builds the whole array before printing it, so the output is one document even when nothing is
// shown: an empty list gives an empty array.
void outLogJson(
    const std::vector<std::pair<const JudgedEntry *, std::vector<const history::RecordChange *>>>
        &shown) {
    QJsonArray array;
    for (const auto &[j, records] : shown) {
        const history::Entry &e = j->entry;
        QJsonObject object;
        object.insert(QStringLiteral("number"), qint64(e.number));
        // Qt writes a plain local time in ISO form without its offset, so the time is first
        // converted to a fixed one. The offset is taken for the entry's own moment and so follows
        // summer time: second 0 three hours ahead of UTC becomes 1970-01-01T03:00:00+03:00.
        object.insert(QStringLiteral("time"),
                      QDateTime::fromSecsSinceEpoch(e.time)
                          .toOffsetFromUtc(QDateTime::fromSecsSinceEpoch(e.time).offsetFromUtc())
                          .toString(Qt::ISODate));
        object.insert(QStringLiteral("program"), QString::fromStdString(e.program));
        object.insert(QStringLiteral("command"), QString::fromStdString(e.command));
        // JSON and CSV carry stateCode, while the text output shows stateText.
        object.insert(QStringLiteral("state"), stateCode(j->state));
        QJsonArray recs;
        for (const history::RecordChange *rc : records) {
            const Vehicle v = resolveVehicle(QString::number(rc->id));
            QJsonObject r;
            r.insert(QStringLiteral("name"), nameJson(v));
            r.insert(QStringLiteral("id"), rc->id);
            r.insert(QStringLiteral("position"), qint64(rc->marker));
            // Both objects get the same keys, the names of the changed slots only, so a reader can
            // pair old and new by name.
            QJsonObject before;
            QJsonObject after;
            for (const history::SlotChange &s : rc->changes) {
                before.insert(qtext(kSlots[s.slot].name), s.before);
                after.insert(qtext(kSlots[s.slot].name), s.after);
            }
            r.insert(QStringLiteral("old"), before);
            r.insert(QStringLiteral("new"), after);
            recs.append(r);
        }
        object.insert(QStringLiteral("records"), recs);
        array.append(object);
    }
    outJson(array);
}

// One row per changed slot, with the entry's and vehicle's cells repeated so that each row can be
// read alone. An entry that changed two slots of one vehicle and one of another gives three rows.
void outLogCsv(
    const std::vector<std::pair<const JudgedEntry *, std::vector<const history::RecordChange *>>>
        &shown) {
    // These names must keep the order of the cells written below; a is the value before the write
    // and b the value after. The help of --csv offers the rows of one entry as a change set for
    // patch, so the names matter beyond this output.
    out(csvRow(
        {"entry", "time", "program", "command", "state", "name", "camera_id", "slot", "a", "b"}));
    for (const auto &[j, records] : shown) {
        const history::Entry &e = j->entry;
        for (const history::RecordChange *rc : records) {
            const Vehicle v = resolveVehicle(QString::number(rc->id));
            for (const history::SlotChange &s : rc->changes)
                out(csvRow({QString::number(e.number), timeText(e.time),
                            QString::fromStdString(e.program), QString::fromStdString(e.command),
                            stateCode(j->state), v.shownName(), QString::number(rc->id),
                            qtext(kSlots[s.slot].name), QString::number(s.before),
                            QString::number(s.after)}));
        }
    }
}

int runLog(const Invocation &call) {
    const QStringList args = call.positional(1, -1);
    call.refuseTogether(QStringLiteral("json"), QStringLiteral("csv"));
    // An empty set means no filter, and a vehicle named twice counts once.
    std::set<std::int32_t> ids;
    for (const Vehicle &v : resolveVehicles(args.mid(1)))
        ids.insert(v.id);
    const QString &path = args[0];
    const CameraFile file = call.openCameraFile(path, Access::ReadOnly);
    // Must stay in place until the output is done, since shown holds addresses of its entries.
    const FileHistory h = fileHistory(file);

    std::vector<std::pair<const JudgedEntry *, std::vector<const history::RecordChange *>>> shown;
    // Walked from the back to put the newest first: entries 1, 2, 3 come out as 3, 2, 1. An entry
    // left with no records after the filter is skipped whole.
    for (auto it = h.entries.rbegin(); it != h.entries.rend(); ++it) {
        std::vector<const history::RecordChange *> records = recordsOf(it->entry, ids);
        if (!records.empty())
            shown.emplace_back(&*it, std::move(records));
    }
    if (call.isSet(QStringLiteral("json")))
        outLogJson(shown);
    else if (call.isSet(QStringLiteral("csv")))
        outLogCsv(shown);
    else
        outText(shown);
    // The remarks come after the data and not among it, so that JSON or CSV on stdout stays
    // parseable.
    if (h.torn)
        err(QStringLiteral("Часть истории записей файла %1 оборвана (добавление записи было "
                           "прервано) и пропущена.")
                .arg(quotedArgument(path)));
    // The dropped count is also the number of the last dropped entry, as numbering starts at 1:
    // with 5 dropped the text names №1–№5.
    if (h.dropped > 0)
        err(QStringLiteral("Записи №1–№%1 удалены: история хранит последние %2 записей.")
                .arg(h.dropped)
                .arg(history::kKept));
    // An empty result still counts as success; by now JSON has printed its empty array or CSV its
    // header row.
    if (shown.empty())
        err(QStringLiteral("В истории записей файла %1 ничего нет%2.")
                .arg(quotedArgument(path),
                     ids.empty() ? QString() : QStringLiteral(" об этих машинах")));
    return kSuccess;
}

} // namespace

// No base offset option is offered, as runLog never asks for one: the positions it prints are
// those stored with the history's records.
Command logCommand() {
    return {.name = QStringLiteral("log"),
            .synopsis = QStringLiteral("ФАЙЛ [МАШИНА...] [--json | --csv]"),
            .description = QStringLiteral(
                "История записей в файл, от новых к старым: номер, время, программа и команда, "
                "машины и слоты «было → стало» и состояние каждой записи по значениям, которые "
                "файл хранит сейчас: «в файле», «изменена позже» или «нет в файле» (запись "
                "отменена или откатана, файл заменён). Файл только читается."),
            .arguments = {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
                          {QStringLiteral("МАШИНА"),
                           QStringLiteral("ID камеры (101, $65) или название из каталога: только "
                                          "записи этих машин; без машин — все."),
                           QStringLiteral("[МАШИНА...]")}},
            .options = {jsonOption(),
                        QCommandLineOption(
                            QStringLiteral("csv"),
                            QStringLiteral("Вывести историю таблицей CSV (entry,time,program,"
                                           "command,state,name,camera_id,slot,a,b), по строке на "
                                           "слот: строки одной записи — набор изменений для "
                                           "patch."))},
            .execute = &runLog};
}

} // namespace cams::cli
