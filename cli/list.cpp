/*
 * Prints the catalogue's vehicles with the marker position and slot values a camera file holds for
 * them, as an aligned table, CSV or JSON. runList reads the records once and hands the same Found
 * list to one of the three outputs. The table and the CSV both take their cells from fields, so
 * the header built in runList has to keep the same column order, while JSON objects come from
 * vehicleJson. Messages about unreadable or missing records go through err after the listing,
 * apart from the data.
 */
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "csv.h"
#include "json.h"
#include "options.h"
#include "vehicles.h"

namespace cams::cli {

namespace {

// name, camera ID, marker position, nine values. Without a record the last
// ten are empty; a record whose values cannot be read has its position only.
QStringList fields(const Found &f) {
    QStringList row{f.vehicle.shownName(), QString::number(f.vehicle.id)};
    row << (f.marker ? QString::number(*f.marker) : QString());
    // Empty cells are added too, so a CSV row without a record still has 3 + kSlotCount cells and
    // stays in line with its header.
    for (std::size_t i = 0; i < kSlotCount; ++i)
        row << (f.record ? QString::number(slotNumber(f.record->values[i])) : QString());
    return row;
}

// Columns as wide as their widest cell; names left, numbers right. A row
// without values says why in place of them.
void outTable(const QStringList &header, const std::vector<Found> &found) {
    std::vector<QStringList> rows{header};
    // notes runs parallel to rows: the header gets an empty note so that one index serves both.
    std::vector<QString> notes{QString()};
    for (const Found &f : found) {
        QStringList row = fields(f);
        QString note;
        if (!f.marker)
            row[2] = QStringLiteral("нет записи");
        if (f.unreadable())
            note = QStringLiteral("значения выходят за пределы файла");
        // Without the empty value cells the note follows the position directly. Such a row has
        // three cells, which is why the loops below run to the row's own size and not the
        // header's.
        if (!f.record)
            row = row.mid(0, 3);
        rows.push_back(row);
        notes.push_back(note);
    }
    // One width per header cell: a row may be shorter than the header, but a longer one would
    // index past the end.
    std::vector<qsizetype> widths(header.size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        QStringList cells;
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            cells << (c == 0 ? rows[r][c].leftJustified(widths[c])
                             : rows[r][c].rightJustified(widths[c]));
        // Added after the widths are measured, so a long note does not stretch a value column.
        if (!notes[r].isEmpty())
            cells << notes[r];
        QString line = cells.join(QStringLiteral("  "));
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out(line);
    }
}

int runList(const Invocation &call) {
    const QStringList args = call.positional(1, 1);
    const std::int32_t offset = call.baseOffset();
    const bool csv = call.isSet(QStringLiteral("csv"));
    const bool json = call.isSet(QStringLiteral("json"));
    // Without this check the chain below would take JSON and silently ignore --csv.
    call.refuseTogether(QStringLiteral("json"), QStringLiteral("csv"));

    const std::vector<Found> found =
        readRecords(call, args[0], catalogueVehicles(), offset, FurtherRecords::Listed);
    reportDuplicates(found, args[0]);

    QStringList header = csv ? QStringList{QStringLiteral("name"), QStringLiteral("camera_id"),
                                           QStringLiteral("position")}
                             : QStringList{QStringLiteral("Название"), QStringLiteral("ID камеры"),
                                           QStringLiteral("Позиция маркера")};
    for (const SlotInfo &s : kSlots)
        header << qtext(s.name);

    if (json) {
        QJsonArray array;
        for (const Found &f : found)
            array.append(vehicleJson(f));
        outJson(array);
    } else if (csv) {
        out(csvRow(header));
        for (const Found &f : found)
            out(csvRow(fields(f)));
    } else {
        outTable(header, found);
    }

    // The full reason of every unreadable record, where people and scripts
    // both see it.
    for (const Found &f : found)
        if (f.unreadable())
            err(f.namedError());
    // The listing is already out at this point, so the caller gets the rows as well as the failure
    // status.
    if (noRecordAtAll(found)) {
        err(noRecordText(args[0]));
        return kFailure;
    }
    return kSuccess;
}

} // namespace

// The option and its lookup are tied by text alone: "csv" declared here must stay the same word
// that runList asks for.
Command listCommand() {
    return {
        .name = QStringLiteral("list"),
        .synopsis = QStringLiteral("ФАЙЛ [--csv | --json]"),
        .description =
            QStringLiteral("Показать все машины каталога по порядку: название, ID камеры, позицию "
                           "маркера (или что записи нет) и девять значений."),
        .arguments = {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")}},
        .options = {offsetOption(),
                    QCommandLineOption(QStringLiteral("csv"),
                                       QStringLiteral("Вывести таблицу CSV (RFC 4180, UTF-8) для "
                                                      "электронных таблиц и скриптов; столбцы: "
                                                      "name,camera_id,position и девять слотов.")),
                    jsonOption()},
        .execute = &runList};
}

} // namespace cams::cli
