#include "changes.h"
#include "commands.h"
#include "console.h"
#include "csv.h"
#include "vehicles.h"

namespace cams::cli {

namespace {

// name, camera ID, marker position, nine values; the last ten empty
// without a record.
QStringList fields(const Found &f, std::int32_t offset) {
    QStringList row{f.vehicle.name, QString::number(f.vehicle.id)};
    if (!f.record) {
        for (std::size_t i = 0; i <= kSlotCount; ++i)
            row << QString();
        return row;
    }
    row << QString::number(f.record->base - offset);
    for (const SlotValue &v : f.record->values)
        row << QString::number(slotNumber(v));
    return row;
}

} // namespace

QString ListCommand::description() const {
    return QStringLiteral("Показать все машины каталога по порядку: название, ID камеры, позицию "
                          "маркера (или что записи нет) и девять значений.");
}

QString ListCommand::synopsis() const { return QStringLiteral("ФАЙЛ [--csv]"); }

QList<Argument> ListCommand::arguments() const {
    return {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")}};
}

QList<QCommandLineOption> ListCommand::options() const {
    return {offsetOption(),
            QCommandLineOption(QStringLiteral("csv"),
                               QStringLiteral("Вывести таблицу CSV (RFC 4180, UTF-8) для "
                                              "электронных таблиц и скриптов."))};
}

int ListCommand::execute(const QCommandLineParser &parser) {
    const QStringList args = positional(parser, 1, 1);
    const std::int32_t offset = baseOffset(parser);

    CameraFile file = openCameraFile(args[0]);
    const std::vector<Found> found = locate(file, catalogueVehicles(), offset);
    file.close();

    QStringList header{QStringLiteral("Название"), QStringLiteral("ID камеры"),
                       QStringLiteral("Позиция маркера")};
    for (const SlotInfo &s : kSlots)
        header << qtext(s.name);

    if (parser.isSet(QStringLiteral("csv"))) {
        out(csvRow(header));
        for (const Found &f : found)
            out(csvRow(fields(f, offset)));
        return kSuccess;
    }

    // Columns as wide as their widest cell; names left, numbers right.
    std::vector<QStringList> rows{header};
    for (const Found &f : found) {
        QStringList row = fields(f, offset);
        row[0] = f.vehicle.shownName();
        if (!f.record)
            row[2] = QStringLiteral("нет записи");
        rows.push_back(row);
    }
    std::vector<qsizetype> widths(header.size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    for (const QStringList &row : rows) {
        QStringList cells;
        for (qsizetype c = 0; c < row.size(); ++c)
            cells << (c == 0 ? row[c].leftJustified(widths[c]) : row[c].rightJustified(widths[c]));
        QString line = cells.join(QStringLiteral("  "));
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out(line);
    }
    return kSuccess;
}

} // namespace cams::cli
