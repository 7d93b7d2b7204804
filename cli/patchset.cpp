/*
 * Reads a set of slot changes from CSV or JSON and applies it to a camera file. readChangeSetFile
 * gets the bytes, readChangeSet settles encoding and format, and readCsv or readJson builds a
 * ChangeSet of patches, each an old value a and a new value b for one slot of a vehicle. Errors of
 * the document as a whole throw at once, while errors of single rows or elements gather in
 * refusals, which the caller has to check before using the patches. applyChangeSet looks at all
 * the vehicles first and calls applyChanges only if no conflict is left undecided.
 */
#include "patchset.h"

#include "arguments.h"
#include "changes.h"
#include "console.h"
#include "csv.h"
#include "fileerror.h"
#include "linefile.h"
#include "readsource.h"
#include "twofiles.h"

#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <map>
#include <optional>
#include <stdexcept>

#include <unistd.h>

namespace cams::cli {

namespace {

[[noreturn]] void refuse(const QString &text) {
    throw std::runtime_error((text + QStringLiteral(" Ничего не записано.")).toStdString());
}

std::optional<std::size_t> slotIndex(const QString &name) {
    for (std::size_t i = 0; i < kSlotCount; ++i)
        if (name.compare(qtext(kSlots[i].name), Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}

std::optional<std::uint16_t> value(const QString &text) {
    const IntegerReading r = readIntegerArgument(text, 0, 0xFFFF);
    if (!r.value)
        return std::nullopt;
    return std::uint16_t(*r.value);
}

// Adds one slot, refusing a second one of the same vehicle and slot that
// asks for something else.
void addSlot(ChangeSet &set, std::map<std::pair<std::int32_t, std::size_t>, std::size_t> &seen,
             SlotPatch patch) {
    // The vehicle's ID and the slot make the key, so the place a patch came from plays no part. A
    // second 5 → 7 for the same slot is dropped quietly; 5 → 8 after 5 → 7 is refused, with both
    // places named.
    const auto key = std::pair(patch.vehicle.id, patch.slot);
    if (const auto it = seen.find(key); it != seen.end()) {
        const SlotPatch &first = set.patches[it->second];
        if (first.a != patch.a || first.b != patch.b)
            set.refusals << QStringLiteral("%1: %2, %3 уже задан (%4: %5 → %6), теперь %7 → %8.")
                                .arg(patch.where, patch.vehicle.label(),
                                     qtext(kSlots[patch.slot].name), first.where)
                                .arg(first.a)
                                .arg(first.b)
                                .arg(patch.a)
                                .arg(patch.b);
        return;
    }
    // Stores the index the patch is about to get, so it must come before push_back. An index stays
    // right when the vector grows, which a pointer would not.
    seen.emplace(key, set.patches.size());
    set.patches.push_back(std::move(patch));
}

// A CSV table has a row for each slot, so one vehicle can come here many times; its label is kept
// once.
void addOneSided(ChangeSet &set, const Vehicle &vehicle) {
    if (!set.oneSided.contains(vehicle.label()))
        set.oneSided << vehicle.label();
}

ChangeSet readCsv(const QString &text, const QString &quotedName) {
    const CsvFormat format = csvFormat(text);
    std::vector<CsvRecord> records;
    try {
        records = csvRecords(text, format.separator);
    } catch (const CsvError &e) {
        refuse(QStringLiteral("Набор изменений %1, строка %2: %3.")
                   .arg(quotedName)
                   .arg(e.line())
                   .arg(QString::fromUtf8(e.what())));
    }
    if (format.separatorLine && !records.empty())
        records.erase(records.begin());
    if (records.empty())
        refuse(QStringLiteral("Набор изменений %1 пуст: нужна таблица diff --csv "
                              "(name,camera_id,slot,a,b) или документ diff --json.")
                   .arg(quotedName));
    static const QStringList known{"camera_id", "slot", "a", "b", "name"};
    static const QStringList ignored{"base", "entry", "time", "program", "command", "state"};
    // Maps a column name to its position, so the order of columns is free:
    // name,camera_id,slot,base,a,b gives a = 4 and b = 5. If a name occurs twice, emplace keeps
    // the first.
    std::map<QString, qsizetype> column;
    QStringList unknown;
    const QStringList &header = records.front().fields;
    for (qsizetype c = 0; c < header.size(); ++c) {
        const QString name = header[c].trimmed().toLower();
        if (known.contains(name))
            column.emplace(name, c);
        else if (!ignored.contains(name) && !name.isEmpty())
            unknown << header[c].trimmed();
    }
    QStringList missing;
    for (const char *required : {"camera_id", "slot", "a", "b"})
        if (!column.count(QString::fromLatin1(required)))
            missing << QString::fromLatin1(required);
    QStringList problems;
    if (!missing.isEmpty())
        problems << QStringLiteral("нет столбцов %1").arg(missing.join(QStringLiteral(", ")));
    if (!unknown.isEmpty())
        problems
            << QStringLiteral("неизвестные столбцы %1").arg(unknown.join(QStringLiteral(", ")));
    // Has to stop before the rows are read: field() below uses column.at, which throws for an
    // absent column.
    if (!problems.isEmpty())
        refuse(QStringLiteral("%1 — не набор изменений diff --csv (name,camera_id,slot,a,b): %2.")
                   .arg(quotedName, problems.join(QStringLiteral("; "))));

    ChangeSet set;
    std::map<std::pair<std::int32_t, std::size_t>, std::size_t> seen;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord &row = records[r];
        // A row shorter than the header yields empty text for the cells it lacks, instead of being
        // read past its end.
        const auto field = [&](const char *name) {
            const qsizetype c = column.at(QString::fromLatin1(name));
            return c < row.fields.size() ? trimmedWord(row.fields[c]) : QString();
        };
        bool empty = true;
        for (const QString &f : row.fields)
            empty = empty && trimmedWord(f).isEmpty();
        if (empty)
            continue;
        const QString where = QStringLiteral("%1, строка %2").arg(quotedName).arg(row.line);
        const std::optional<std::uint16_t> id = value(field("camera_id"));
        // A refused row does not end the loop, so one run can name many faulty rows.
        if (!id) {
            set.refusals << QStringLiteral("%1: camera_id «%2» — не ID камеры (0–65535).")
                                .arg(where, field("camera_id"));
            continue;
        }
        const Vehicle vehicle = resolveVehicle(QString::number(*id));
        // Catches a row whose ID and name disagree, as when one was edited without the other. An
        // empty name, or a table without that column, passes.
        const QString name = column.count("name") ? field("name") : QString();
        if (!name.isEmpty() && name.compare(vehicle.shownName(), Qt::CaseInsensitive) != 0) {
            set.refusals << QStringLiteral("%1: название «%2» не у машины с ID %3 (%4).")
                                .arg(where, name)
                                .arg(*id)
                                .arg(vehicle.label());
            continue;
        }
        const std::optional<std::size_t> slot = slotIndex(field("slot"));
        if (!slot) {
            set.refusals << QStringLiteral("%1: «%2» — не слот (CameraX … Binocular).")
                                .arg(where, field("slot"));
            continue;
        }
        // Must come before the numbers are read, or an empty cell would be refused as a bad number
        // rather than noted as a vehicle found on one side only.
        if (field("a").isEmpty() || field("b").isEmpty()) {
            addOneSided(set, vehicle);
            continue;
        }
        const std::optional<std::uint16_t> a = value(field("a"));
        const std::optional<std::uint16_t> b = value(field("b"));
        if (!a || !b) {
            set.refusals << QStringLiteral("%1: значения «%2» и «%3» должны быть числами от 0 до "
                                           "65535.")
                                .arg(where, field("a"), field("b"));
            continue;
        }
        addSlot(set, seen, {vehicle, *slot, *a, *b, where});
    }
    return set;
}

std::optional<std::uint16_t> jsonValue(const QJsonValue &v) {
    if (!v.isDouble())
        return std::nullopt;
    // The range is tested before the conversion to int64, which therefore cannot overflow; the
    // round trip then rejects fractions: 5.5 becomes 5, which is not equal to 5.5.
    const double d = v.toDouble();
    if (d < 0 || d > 65535 || d != double(std::int64_t(d)))
        return std::nullopt;
    return std::uint16_t(d);
}

ChangeSet readJson(const QByteArray &body, const QString &quotedName) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        refuse(QStringLiteral("%1 — не документ diff --json: %2.")
                   .arg(quotedName, error.error != QJsonParseError::NoError
                                        ? error.errorString()
                                        : QStringLiteral("нужен массив")));
    ChangeSet set;
    std::map<std::pair<std::int32_t, std::size_t>, std::size_t> seen;
    const QJsonArray array = doc.array();
    for (qsizetype k = 0; k < array.size(); ++k) {
        const QString where = QStringLiteral("%1, элемент %2").arg(quotedName).arg(k + 1);
        const QJsonObject o = array[k].toObject();
        const std::optional<std::uint16_t> id = jsonValue(o.value(QStringLiteral("id")));
        if (!array[k].isObject() || !id) {
            set.refusals << QStringLiteral("%1: нет ID камеры (id, 0–65535).").arg(where);
            continue;
        }
        const Vehicle vehicle = resolveVehicle(QString::number(*id));
        const QJsonValue a = o.value(QStringLiteral("a"));
        const QJsonValue b = o.value(QStringLiteral("b"));
        // Only an explicit null means one-sided. A missing a or b is undefined instead, goes on,
        // and has its listed slots refused for want of numbers.
        if (a.isNull() || b.isNull()) {
            addOneSided(set, vehicle);
            continue;
        }
        // Only slots listed in changed become patches; an element without that array adds none.
        for (const QJsonValue &name : o.value(QStringLiteral("changed")).toArray()) {
            const std::optional<std::size_t> slot = slotIndex(name.toString());
            // The key is taken from kSlots, not from the list, so a slot listed in another letter
            // case is still looked up under its proper name in a and b.
            const std::optional<std::uint16_t> va =
                slot ? jsonValue(a.toObject().value(qtext(kSlots[*slot].name))) : std::nullopt;
            const std::optional<std::uint16_t> vb =
                slot ? jsonValue(b.toObject().value(qtext(kSlots[*slot].name))) : std::nullopt;
            if (!slot || !va || !vb) {
                set.refusals << QStringLiteral("%1: слот «%2» без чисел a и b от 0 до 65535.")
                                    .arg(where, name.toString());
                continue;
            }
            addSlot(set, seen, {vehicle, *slot, *va, *vb, where});
        }
    }
    return set;
}

} // namespace

ChangeSet readChangeSet(const QByteArray &bytes, const QString &quotedName) {
    QByteArray body = bytes;
    // UTF-16 is recognised only by its byte order mark. The length is passed along because such
    // text can hold zero bytes, which would end a C string.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        try {
            const std::string text =
                utf16AsUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                            (QStringLiteral("набора изменений ") + quotedName).toStdString());
            body = QByteArray(text.data(), qsizetype(text.size()));
        } catch (const std::runtime_error &e) {
            refuse(QString::fromUtf8(e.what()));
        }
    }
    // Stands after the conversion, so it also removes a mark that the conversion may have left.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    // The trimmed copy only serves to find the first character. The readers get the whole body, so
    // blank lines at the start are not lost before the CSV lines are counted.
    const QByteArray trimmed = body.trimmed();
    if (trimmed.startsWith('[') || trimmed.startsWith('{'))
        return readJson(body, quotedName);
    return readCsv(QString::fromUtf8(body), quotedName);
}

// A path of "-" means standard input, held to the same limit of 67,108,864 bytes as a file.
ChangeSet readChangeSetFile(const QString &path) {
    // A change set is a small text: the size limit of presets is plenty.
    constexpr std::size_t kLimit = 64 * 1024 * 1024;
    const std::string bytes = path == QLatin1String("-")
                                  ? readSource(STDIN_FILENO, "стандартный ввод", kLimit)
                                  : readSource(localPath(path), kLimit);
    return readChangeSet(QByteArray(bytes.data(), qsizetype(bytes.size())),
                         path == QLatin1String("-") ? QStringLiteral("«стандартный ввод»")
                                                    : quotedArgument(path));
}

int applyChangeSet(CameraFile &file, const QString &filePath, std::vector<SlotPatch> patches,
                   const PatchOptions &options) {
    // The vehicles in the order the set names them, with where their values lie.
    std::vector<Vehicle> vehicles;
    // Runs parallel to vehicles. A vehicle with patches at two base offsets gets two entries, as
    // its values are then sought in two places.
    std::vector<std::int32_t> offsets;
    for (const SlotPatch &s : patches) {
        const std::int32_t offset = s.baseOffset >= 0 ? s.baseOffset : options.baseOffset;
        bool known = false;
        for (std::size_t k = 0; k < vehicles.size(); ++k)
            known = known || (vehicles[k].id == s.vehicle.id && offsets[k] == offset);
        if (!known) {
            vehicles.push_back(s.vehicle);
            offsets.push_back(offset);
        }
    }
    // One pass over the file for each base offset: one, unless an undo
    // takes back writes made with several.
    std::vector<Found> found(vehicles.size());
    // With offsets 8, 12, 8 the groups are 8: [0, 2] and 12: [1]; the second record located for 8
    // then goes to found[2], back in step with vehicles.
    std::map<std::int32_t, std::vector<std::size_t>> byOffset;
    for (std::size_t k = 0; k < vehicles.size(); ++k)
        byOffset[offsets[k]].push_back(k);
    for (const auto &[offset, indices] : byOffset) {
        std::vector<Vehicle> some;
        for (std::size_t k : indices)
            some.push_back(vehicles[k]);
        const std::vector<Found> located = locate(file, some, offset);
        for (std::size_t j = 0; j < indices.size(); ++j)
            found[indices[j]] = located[j];
    }

    QStringList refusals;
    QStringList skipped;
    QStringList hints;
    std::vector<Change> changes;
    std::vector<Conflict> conflicts;
    std::size_t conflictSlots = 0;
    const QString fileName = quotedArgument(filePath);
    for (std::size_t k = 0; k < vehicles.size(); ++k) {
        const Found &f = found[k];
        if (f.unreadable()) {
            refusals << f.namedReason();
            continue;
        }
        if (!f.record) {
            if (options.skipMissing) {
                skipped << f.vehicle.label();
            } else {
                refusals << QStringLiteral("В файле %1 нет записи камеры: %2.")
                                .arg(fileName, f.vehicle.label());
                if (hints.isEmpty())
                    hints << QStringLiteral("Чтобы записать остальное, а машины без записи в "
                                            "файле пропустить, добавьте --skip-missing.");
            }
            continue;
        }
        const SlotValues current = numbers(*f.record);
        // Comparisons below read current and edits go to values, so one patch cannot influence how
        // another is judged.
        SlotValues values = current;
        // Base and other start out as the file's own values, so they can differ from it only in
        // the conflicting slots.
        Conflict conflict{f.vehicle, current, current, current, {}, true};
        for (const SlotPatch &s : patches) {
            // Must work out the offset the same way as the loop that filled offsets, or a patch
            // would be passed over or counted towards the wrong entry.
            if (s.vehicle.id != f.vehicle.id ||
                (s.baseOffset >= 0 ? s.baseOffset : options.baseOffset) != offsets[k])
                continue;
            const std::uint16_t a = options.reverse ? s.b : s.a;
            const std::uint16_t b = options.reverse ? s.a : s.b;
            const std::uint16_t c = current[s.slot];
            // With a = 100 and b = 120, a file value of 120 is already done, 100 becomes 120, and
            // 110 is a conflict. Testing b first means that applying the set again finds nothing
            // to do.
            if (c == b)
                continue;
            if (c == a) {
                values[s.slot] = b;
                continue;
            }
            (*conflict.base)[s.slot] = a;
            conflict.other[s.slot] = b;
            conflict.conflicting.push_back(s.slot);
            // For Current the file's value simply stays. For Neither it stays too, and the return
            // further down keeps the other changes from being written.
            if (options.prefer == Prefer::Other)
                values[s.slot] = b;
        }
        if (!conflict.conflicting.empty()) {
            conflictSlots += conflict.conflicting.size();
            conflicts.push_back(std::move(conflict));
        }
        if (values != current)
            changes.push_back({f, values});
    }
    if (!refusals.isEmpty())
        refuseBatch(refusals, hints);
    if (!skipped.isEmpty())
        err(QStringLiteral("В файле %1 нет записи камеры у этих машин, они пропущены:\n  %2")
                .arg(fileName, skipped.join(QStringLiteral("\n  "))));
    // Without JSON or CSV the list is shown only for undecided conflicts; those settled by
    // --prefer just get the count below. JSON and CSV make the call in each case, even with no
    // conflicts.
    if (options.json || options.csv || (options.prefer == Prefer::Neither && !conflicts.empty()))
        outConflicts(conflicts, options.json, options.csv, options.sides);
    if (!conflicts.empty()) {
        const QString counts =
            QStringLiteral("Конфликтов: %1 (машин: %2)").arg(conflictSlots).arg(conflicts.size());
        // Returns before applyChanges, so slots without a conflict stay unwritten too, and a dry
        // run fails likewise.
        if (options.prefer == Prefer::Neither) {
            err(counts + QStringLiteral(": в %1 уже не те значения, что %2 считает прежними. "
                                        "Ничего не записано. --prefer=current оставит значения "
                                        "%1, --prefer=other возьмёт значения из %2.")
                             .arg(fileName, options.changesName));
            return kFailure;
        }
        err(counts + QStringLiteral(", решены в пользу %1.")
                         .arg(options.prefer == Prefer::Current ? fileName : options.changesName));
    }
    return applyChanges(file, changes, options.dryRun,
                        options.json || options.csv ? ChangeList::Stderr : ChangeList::Stdout);
}

} // namespace cams::cli
