#include "table.h"

#include "arguments.h"
#include "command.h"
#include "console.h"
#include "csv.h"
#include "fileerror.h"
#include "linefile.h"
#include "qttexts.h"
#include "savefile.h"
#include "twofiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <map>
#include <stdexcept>

namespace cams::cli {

namespace {

// list --csv writes some 25 KiB; anything near this size is another file
// given by mistake, and is not read into memory whole.
constexpr qsizetype kMaxTableBytes = 16 * 1024 * 1024;

// Both readers use name and position; camera_id is the CSV header's word only, since JSON objects
// carry id. Position is accepted, but its content is not used.
const QString kName = QStringLiteral("name");
const QString kCameraId = QStringLiteral("camera_id");
const QString kPosition = QStringLiteral("position");

// Ends the reading of the whole table. Callers carry on below the call as if their check had
// passed, for example by taking records.front(), and so rely on it not returning.
[[noreturn]] void refuse(const QString &text) {
    throw std::runtime_error((text + QStringLiteral(" Ничего не записано.")).toStdString());
}

QString notATable(const QString &quotedName, const QString &why) {
    return QStringLiteral("Файл %1 — не таблица: %2. Ожидалась таблица CSV, как её пишет list "
                          "--csv (первая строка — заголовок name,camera_id,position,CameraX,…,"
                          "Binocular), или документ JSON, как его пишет list --json (массив "
                          "объектов).")
        .arg(quotedName, why);
}

QStringList quoted(const QStringList &words) {
    QStringList result;
    for (const QString &w : words)
        result << QStringLiteral("«%1»").arg(w);
    return result;
}

// A row's fields by meaning, as the text the table holds.
struct Fields {
    QString where;
    QString idName;              // how the table calls the ID: camera_id or id
    std::optional<QString> name; // none: no name given
    QString id;                  // empty: none given
    std::array<QString, kSlotCount> values;
    std::array<bool, kSlotCount> given{}; // the slots the table has a column for
};

// The catalogue names, lower case, with the IDs they belong to.
const std::multimap<QString, std::int32_t> &namesToIds() {
    // Built once, on the first call. A multimap keeps every ID when several vehicles share a name.
    // The keys have lost their trailing blanks and their case, and addRow trims and lowers a row's
    // name before it looks it up.
    static const std::multimap<QString, std::int32_t> names = [] {
        std::multimap<QString, std::int32_t> m;
        for (const Vehicle &v : catalogueVehicles())
            m.emplace(v.shownName().toLower(), v.id);
        return m;
    }();
    return names;
}

// A number typed on the command line, as `set` reads it; the refusal's
// text on failure.
std::optional<std::uint16_t> number(const QString &text, const QString &what, QString &refusal) {
    // UsageError is caught here so that one bad cell becomes a refusal and the remaining cells and
    // rows are still read. `refusal` is written only on failure.
    try {
        return std::uint16_t(integerArgument(text, 0, 0xFFFF, what));
    } catch (const UsageError &e) {
        refusal = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

// A number a spreadsheet grouped into thousands: "65 259" (a blank, a
// no-break space U+00A0 or a narrow one U+202F), "1,234", "1.234", "1'234".
bool isGrouped(const QString &word) {
    static const QRegularExpression grouped(
        QStringLiteral("^[0-9]{1,3}([ \u00A0\u202F,.'][0-9]{3})+$"));
    return grouped.match(word).hasMatch();
}

QString groupedNumbersHint(const QString &example) {
    return QStringLiteral("Похоже, электронная таблица разбила числа на группы разрядов "
                          "(например, «%1»): уберите в формате ячеек со значениями разделитель "
                          "групп разрядов и сохраните таблицу заново. Значения — целые числа от 0 "
                          "до 65535, без пробелов и запятых.")
        .arg(example);
}

// The values of a row that cannot be read, in one sentence: one value as
// set names it, several listed together.
QString badValuesText(const QStringList &notNumbers, const QStringList &outOfRange) {
    QStringList parts;
    if (notNumbers.size() == 1)
        parts << QStringLiteral("значение %1 не является целым числом").arg(notNumbers.front());
    else if (!notNumbers.isEmpty())
        parts << QStringLiteral("значения %1 не являются целыми числами")
                     .arg(notNumbers.join(QStringLiteral(", ")));
    if (outOfRange.size() == 1)
        parts << QStringLiteral("значение %1 вне пределов от 0 до 65535").arg(outOfRange.front());
    else if (!outOfRange.isEmpty())
        parts << QStringLiteral("значения %1 вне пределов от 0 до 65535")
                     .arg(outOfRange.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

// Checks one row and adds it to the table or its refusals.
void addRow(Table &table, const QString &quotedName, const Fields &f) {
    const QString at = QStringLiteral("%1, %2").arg(quotedName, f.where);
    QString why;
    const bool noId = trimmedWord(f.id).isEmpty();
    const std::optional<std::uint16_t> id = noId ? std::nullopt : number(f.id, f.idName, why);
    if (!id) {
        table.refusals << QStringLiteral("%1: %2").arg(
            at, noId ? QStringLiteral("нет %1.").arg(f.idName) : why);
        return;
    }
    const Vehicle vehicle = resolveVehicle(QString::number(*id));
    const QString label = QStringLiteral("%1, %2").arg(at, vehicle.label());

    if (f.name) {
        const QString name = trimmedWord(*f.name).toLower();
        const auto [from, to] = namesToIds().equal_range(name);
        bool ours = from == to; // a name the catalogue does not know names no other vehicle
        for (auto it = from; it != to; ++it)
            ours = ours || it->second == *id;
        if (!ours) {
            table.refusals << QStringLiteral("%1: название «%2» принадлежит машине с ID %3, а не "
                                             "%4: строка сдвинута?")
                                  .arg(label, trimmedWord(*f.name))
                                  .arg(from->second)
                                  .arg(*id);
            return;
        }
    }

    QStringList empty;
    QStringList notNumbers; // CameraX "65 259"
    QStringList outOfRange; // Binocular 65536
    SlotValues values{};
    qsizetype givenCount = 0;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (!f.given[i])
            continue;
        ++givenCount;
        const QString slot = qtext(kSlots[i].name);
        if (trimmedWord(f.values[i]).isEmpty()) {
            empty << slot;
            continue;
        }
        const IntegerReading reading = readIntegerArgument(f.values[i], 0, 0xFFFF);
        if (reading.value)
            values[i] = std::uint16_t(*reading.value);
        else if (reading.outOfRange)
            outOfRange << QStringLiteral("%1 %2").arg(slot, reading.word);
        else
            notNumbers << QStringLiteral("%1 %2").arg(slot, quotedNotANumber(reading));
        if (!reading.value && !reading.outOfRange && isGrouped(reading.word) &&
            table.hints.isEmpty())
            table.hints << groupedNumbersHint(reading.word);
    }
    if (!notNumbers.isEmpty() || !outOfRange.isEmpty()) {
        table.refusals << QStringLiteral("%1: %2").arg(label,
                                                       badValuesText(notNumbers, outOfRange));
        return;
    }
    if (!empty.isEmpty() && empty.size() != givenCount) {
        table.refusals << QStringLiteral("%1: значения есть не во всех слотах, пусто: %2.")
                              .arg(label, empty.join(QStringLiteral(", ")));
        return;
    }
    table.rows.push_back({f.where, vehicle,
                          empty.isEmpty() ? std::optional<SlotValues>(values) : std::nullopt,
                          f.given});
}

// Two rows for one ID: neither can be trusted, both are refused.
void refuseRepeatedIds(Table &table, const QString &quotedName) {
    std::map<std::int32_t, QStringList> where;
    for (const TableRow &r : table.rows)
        where[r.vehicle.id] << r.where;
    std::vector<TableRow> kept;
    for (TableRow &r : table.rows) {
        const QStringList &all = where[r.vehicle.id];
        if (all.size() == 1)
            kept.push_back(std::move(r));
        else if (all.front() == r.where)
            table.refusals << QStringLiteral("%1: для %2 несколько строк: %3.")
                                  .arg(quotedName, r.vehicle.label(),
                                       all.join(QStringLiteral(", ")));
    }
    table.rows = std::move(kept);
}

// The columns of a CSV table, found by name in its header.
struct CsvHeader {
    qsizetype size = 0;
    std::vector<qsizetype> columnOf; // each known column's index, -1 when missing
    std::vector<qsizetype> unnamed;  // empty columns a spreadsheet may save after the table
};

QStringList slotNames() {
    QStringList names;
    for (const SlotInfo &s : kSlots)
        names << qtext(s.name);
    return names;
}

QStringList knownColumns() {
    QStringList known{kName, kCameraId, kPosition};
    for (const SlotInfo &s : kSlots)
        known << qtext(s.name);
    return known;
}

// The header: each column by name, in any order. Refuses a header with
// columns unknown, repeated or missing.
CsvHeader readHeader(const QStringList &header, const QString &quotedName) {
    const QStringList known = knownColumns();
    CsvHeader h{header.size(), std::vector<qsizetype>(std::size_t(known.size()), -1), {}};
    QStringList unknown;
    QStringList repeated;
    for (qsizetype c = 0; c < header.size(); ++c) {
        const QString name = trimmedWord(header[c]);
        qsizetype k = 0;
        while (k < known.size() && known[k].compare(name, Qt::CaseInsensitive) != 0)
            ++k;
        if (name.isEmpty())
            h.unnamed.push_back(c);
        else if (k == known.size())
            unknown << name;
        else if (h.columnOf[std::size_t(k)] >= 0)
            repeated << known[k];
        else
            h.columnOf[std::size_t(k)] = c;
    }
    if (unknown.size() + qsizetype(h.unnamed.size()) == header.size())
        refuse(notATable(quotedName, QStringLiteral("в первой строке нет ни одного столбца "
                                                    "такой таблицы")));
    if (!unknown.isEmpty())
        refuse(QStringLiteral("В заголовке таблицы %1 лишние столбцы: %2. Столбцы таблицы: %3; "
                              "другие удалите.")
                   .arg(quotedName, quoted(unknown).join(QStringLiteral(", ")),
                        known.join(QStringLiteral(", "))));
    if (!repeated.isEmpty())
        refuse(QStringLiteral("В заголовке таблицы %1 дважды: %2.")
                   .arg(quotedName, repeated.join(QStringLiteral(", "))));
    if (h.columnOf[1] < 0)
        refuse(QStringLiteral("В заголовке таблицы %1 нет столбца %2.").arg(quotedName, kCameraId));
    // Slots without a column keep their values; a table of none would
    // change nothing, and is more likely the wrong file.
    if (std::all_of(h.columnOf.begin() + 3, h.columnOf.end(), [](qsizetype c) { return c < 0; }))
        refuse(QStringLiteral("В заголовке таблицы %1 нет ни одного столбца слота: нужен хотя бы "
                              "один из %2 (слоты без столбца сохраняют свои значения).")
                   .arg(quotedName, slotNames().join(QStringLiteral(", "))));
    return h;
}

// One CSV record after the header, checked and added to the table or its
// refusals.
void addCsvRow(Table &table, const QString &quotedName, const CsvHeader &header,
               const CsvRecord &record) {
    if (std::all_of(record.fields.begin(), record.fields.end(),
                    [](const QString &f) { return trimmedWord(f).isEmpty(); }))
        return; // an empty line, or a row a spreadsheet left with separators only
    auto field = [&](qsizetype k) {
        const qsizetype c = header.columnOf[std::size_t(k)];
        return c >= 0 && c < record.fields.size() ? record.fields[c] : QString();
    };
    Fields f;
    f.where = QStringLiteral("строка %1").arg(record.line);
    f.idName = kCameraId;
    if (record.fields.size() > header.size &&
        std::any_of(record.fields.begin() + header.size, record.fields.end(),
                    [](const QString &x) { return !trimmedWord(x).isEmpty(); })) {
        table.refusals << QStringLiteral("%1, %2: полей %3, а столбцов в заголовке %4.")
                              .arg(quotedName, f.where)
                              .arg(record.fields.size())
                              .arg(header.size);
        return;
    }
    if (std::any_of(header.unnamed.begin(), header.unnamed.end(), [&](qsizetype c) {
            return c < record.fields.size() && !trimmedWord(record.fields[c]).isEmpty();
        })) {
        table.refusals
            << QStringLiteral("%1, %2: значение в столбце без названия.").arg(quotedName, f.where);
        return;
    }
    if (header.columnOf[0] >= 0)
        f.name = field(0);
    f.id = field(1);
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        f.values[i] = field(qsizetype(3 + i));
        f.given[i] = header.columnOf[3 + i] >= 0;
    }
    addRow(table, quotedName, f);
}

Table readCsv(const QString &text, const QString &quotedName) {
    std::vector<CsvRecord> records;
    const CsvFormat format = csvFormat(text);
    try {
        records = csvRecords(text, format.separator);
    } catch (const CsvError &e) {
        refuse(QStringLiteral("В таблице %1 %2.").arg(quotedName, QString::fromUtf8(e.what())));
    }
    if (format.separatorLine) // "sep=;": the header follows
        records.erase(records.begin());
    if (records.empty())
        refuse(notATable(quotedName, QStringLiteral("он пуст")));
    const CsvHeader header = readHeader(records.front().fields, quotedName);
    Table table;
    for (std::size_t r = 1; r < records.size(); ++r)
        addCsvRow(table, quotedName, header, records[r]);
    return table;
}

// A JSON number or string as the text a table cell would hold; nullopt for
// anything else (true, an array, an object). Null is an empty cell.
std::optional<QString> jsonText(const QJsonValue &v) {
    // An absent key arrives as undefined and counts as blank too, so addRow refuses a missing id
    // in the same words as an empty one.
    if (v.isNull() || v.isUndefined())
        return QString();
    if (v.isString())
        return v.toString();
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Whole numbers become plain digits, so 300.0 reads as 300; the bound keeps the cast to qint64
    // within range. Other numbers keep their fraction or exponent: 1.5 goes on as 1.5 and is not
    // rounded into an acceptable value.
    if (std::trunc(d) == d && std::fabs(d) < 9e15)
        return QString::number(qint64(d));
    return QString::number(d, 'g', 17);
}

// The keys of an element that list --json never writes. "duplicates" (where
// further records of the ID lay) is ignored as "position" is: a row goes to
// the first record of its ID in the file it is restored into, which is the
// record whose values list wrote, and where the others lie in that file
// need not be where they lay in the file the table was listed from.
QStringList unknownKeys(const QJsonObject &o) {
    static const QStringList keys{QStringLiteral("duplicates"),
                                  QStringLiteral("error"),
                                  QStringLiteral("id"),
                                  kName,
                                  kPosition,
                                  QStringLiteral("values")};
    QStringList unknown;
    for (const QString &key : o.keys())
        if (!keys.contains(key))
            unknown << key;
    const QJsonValue values = o.value(QStringLiteral("values"));
    if (values.isObject())
        for (const QString &key : values.toObject().keys())
            if (!slotNames().contains(key))
                unknown << QStringLiteral("values.%1").arg(key);
    return unknown;
}

// One element of the array (the k-th, from 0), checked and added to the
// table or its refusals.
void addJsonRow(Table &table, const QString &quotedName, const QJsonValue &element, qsizetype k) {
    Fields f;
    f.where = QStringLiteral("элемент %1").arg(k + 1);
    f.idName = QStringLiteral("id");
    const QString at = QStringLiteral("%1, %2").arg(quotedName, f.where);
    if (!element.isObject()) {
        table.refusals << QStringLiteral("%1: не объект JSON.").arg(at);
        return;
    }
    const QJsonObject o = element.toObject();
    if (const QStringList unknown = unknownKeys(o); !unknown.isEmpty()) {
        table.refusals << QStringLiteral("%1: лишние ключи: %2.")
                              .arg(at, quoted(unknown).join(QStringLiteral(", ")));
        return;
    }
    const QJsonValue values = o.value(QStringLiteral("values"));
    const std::optional<QString> id = jsonText(o.value(QStringLiteral("id")));
    const QJsonValue name = o.value(kName);
    QStringList wrong;
    if (!id)
        wrong << QStringLiteral("id — не число");
    if (!name.isString() && !name.isNull() && !name.isUndefined())
        wrong << QStringLiteral("name — не строка");
    if (!values.isObject() && !values.isNull() && !values.isUndefined())
        wrong << QStringLiteral("values — не объект");
    const QStringList names = slotNames();
    // "values": null (no record where the table was listed) sets every slot
    // empty; an object sets the slots it names.
    const QJsonObject given = values.toObject();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const QString slot = names[qsizetype(i)];
        const std::optional<QString> v = jsonText(given.value(slot));
        if (!v)
            wrong << QStringLiteral("values.%1 — не число").arg(slot);
        f.values[i] = v.value_or(QString());
        f.given[i] = !values.isObject() || given.contains(slot);
    }
    if (values.isObject() && given.isEmpty())
        wrong << QStringLiteral("в values нет ни одного слота");
    if (!wrong.isEmpty()) {
        table.refusals << QStringLiteral("%1: %2.").arg(at, wrong.join(QStringLiteral(", ")));
        return;
    }
    f.id = *id;
    if (name.isString())
        f.name = name.toString();
    addRow(table, quotedName, f);
}

Table readJson(const QByteArray &bytes, const QString &quotedName) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        loadQtTexts(); // the reason is Qt's text
        refuse(QStringLiteral("Документ JSON %1 не читается: %2 (байт %3).")
                   .arg(quotedName, error.errorString())
                   .arg(error.offset));
    }
    if (!doc.isArray())
        refuse(notATable(quotedName, QStringLiteral("документ JSON — не массив")));
    Table table;
    const QJsonArray array = doc.array();
    for (qsizetype k = 0; k < array.size(); ++k)
        addJsonRow(table, quotedName, array[k], k);
    return table;
}

// True when the bytes open with a UTF-16 byte-order mark.
bool isUtf16(const QByteArray &bytes) {
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

// The table's text as UTF-8: a spreadsheet's "Unicode text" is UTF-16,
// decoded as presets in UTF-16 are.
QByteArray utf8Text(const QByteArray &bytes, const QString &quotedName) {
    if (!isUtf16(bytes))
        return bytes;
    try {
        const std::string text =
            utf16AsUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                        (QStringLiteral("таблицы ") + quotedName).toStdString());
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::runtime_error &e) {
        refuse(QString::fromUtf8(e.what()));
    }
}

} // namespace

Table readTable(const QByteArray &bytes, const QString &quotedName) {
    QByteArray body = utf8Text(bytes, quotedName);
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    const QString text = QString::fromUtf8(body);
    qsizetype first = 0;
    while (first < text.size() && text[first].isSpace())
        ++first;
    // A JSON document starts with a bracket, a CSV header with a name.
    const bool json =
        first < text.size() && (text[first] == QLatin1Char('[') || text[first] == QLatin1Char('{'));
    Table table = json ? readJson(body, quotedName) : readCsv(text, quotedName);
    refuseRepeatedIds(table, quotedName);
    return table;
}

Table readTableFile(const QString &path) {
    const std::string local = localPath(path);
    QByteArray bytes;
    readFileChunks(local, [&](std::string_view chunk) {
        bytes.append(chunk.data(), qsizetype(chunk.size()));
        return bytes.size() <= kMaxTableBytes;
    });
    const QString name = quotedArgument(path);
    if (bytes.size() > kMaxTableBytes) {
        // What is no table at all is named so; a table that size is refused.
        bytes.truncate(64 * 1024);
        if (!isUtf16(bytes) && !bytes.trimmed().startsWith('[') &&
            !bytes.trimmed().startsWith('{')) {
            const qsizetype end = bytes.indexOf('\n');
            (void)readTable(end < 0 ? bytes : bytes.left(end + 1), name);
        }
        refuse(QStringLiteral("Таблица %1 больше %2 МиБ: это точно таблица list --csv или list "
                              "--json?")
                   .arg(name)
                   .arg(kMaxTableBytes / (1024 * 1024)));
    }
    return readTable(bytes, name);
}

} // namespace cams::cli
