#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "fileerror.h"
#include "options.h"
#include "table.h"
#include "twofiles.h"
#include "vehicles.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace cams::cli {

namespace {

// A refusal as the core words it, without its own "nothing written": the
// whole list ends with that once.
QString refusal(const std::exception &e) {
    QString text = QString::fromStdString(failureText(e));
    // The leading space belongs to the tail, so a text that ends "X. Ничего не записано." becomes
    // "X." with no blank left behind. A text without this ending is returned whole.
    const QString tail = QStringLiteral(" Ничего не записано.");
    if (text.endsWith(tail))
        text.chop(tail.size());
    return text;
}

struct Backup {
    QString path; // as an argument: localPath gives its bytes back
    std::int32_t id = 0;
};

// The ID of a file named as export --all names them: the camera ID (0 to
// 65535, decimal), an underscore, anything, ".cameras".
std::optional<std::int32_t> backupId(const std::string &name) {
    static const std::string extension = ".cameras";
    // Only the first underscore counts, so the rest of the name may contain more. It must follow 1
    // to 5 characters, which also keeps the number below from overflowing. The length test comes
    // before compare, whose start position would otherwise wrap around on a short name;
    // "5_.cameras" is the shortest form accepted.
    const std::size_t underscore = name.find('_');
    if (underscore == std::string::npos || underscore == 0 || underscore > 5 ||
        name.size() < underscore + 1 + extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return std::nullopt;
    std::int32_t id = 0;
    for (std::size_t i = 0; i < underscore; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        // Builds the number digit by digit: "101" goes 1, 10, 101. Leading zeros are accepted, so
        // "00101_a.cameras" also gives 101 and can clash with "101_b.cameras"; presetsIn refuses
        // such pairs.
        id = id * 10 + (name[i] - '0');
    }
    // Five digits reach 99999, so the upper limit needs its own test: 65535 passes and 65536 does
    // not.
    if (id > 0xFFFF)
        return std::nullopt;
    return id;
}

// The presets of the folder, by name; everything else in it is named on
// stderr and left alone. The folder is read as the bytes the user typed.
std::vector<Backup> backupsIn(const QString &folder) {
    const std::string dir = localPath(folder);
    std::vector<std::string> names = folderNames(dir);
    std::sort(names.begin(), names.end());

    std::vector<Backup> backups;
    QStringList others;
    for (const std::string &name : names) {
        const std::string path = dir.empty() || dir.back() == '/' ? dir + name : dir + '/' + name;
        const std::optional<std::int32_t> id = backupId(name);
        if (id && !isFolder(path))
            backups.push_back({argumentText(path.c_str()), *id});
        else
            others << QString::fromStdString(name);
    }
    if (!others.isEmpty())
        err(QStringLiteral("В папке %1 не пресеты вида ID_НАЗВАНИЕ.cameras, они пропущены:\n  %2")
                .arg(quotedArgument(folder), others.join(QStringLiteral("\n  "))));
    return backups;
}

// What restore writes into one record, and where it comes from.
struct Wanted {
    Vehicle vehicle;
    SlotValues values{};
    QString preset; // the preset's path, as typed
    QString row;    // or the table's row: "«cams.csv», строка 5"
    // The slots that get `values`; a table without some slot columns
    // leaves those as the file holds them.
    std::array<bool, kSlotCount> given{true, true, true, true, true, true, true, true, true};

    // The nine values the record gets, from the record as it is now.
    [[nodiscard]] SlotValues into(const SlotValues &now) const {
        SlotValues result = now;
        for (std::size_t i = 0; i < kSlotCount; ++i)
            if (given[i])
                result[i] = values[i];
        return result;
    }

    // Relies on preset being filled for folder entries and left empty for table rows, where row is
    // set instead.
    [[nodiscard]] QString source() const {
        return preset.isEmpty() ? row : QStringLiteral("пресет %1").arg(quotedArgument(preset));
    }
};

// The presets of the folder as wanted values; every refusal is added to
// `refusals`.
std::vector<Wanted> presetsIn(const QString &folder, QStringList &refusals) {
    std::vector<Backup> backups = backupsIn(folder);
    // Thrown at once, not added to the refusals: with no preset at all there is nothing further to
    // check.
    if (backups.empty())
        throw std::runtime_error(
            QStringLiteral("В папке %1 нет ни одного пресета вида ID_НАЗВАНИЕ.cameras. Ничего не "
                           "записано.")
                .arg(quotedArgument(folder))
                .toStdString());

    // Grouping by ID exposes duplicates, and the map hands them on in numeric order: 20 comes
    // before 101, although the sorted names have it the other way round.
    std::map<std::int32_t, std::vector<Backup>> byId;
    for (const Backup &b : backups)
        byId[b.id].push_back(b);
    std::vector<Wanted> wanted;
    for (const auto &[id, files] : byId) {
        // None of the files is chosen when several share an ID, since nothing here tells which one
        // is wanted.
        if (files.size() > 1) {
            QStringList names;
            for (const Backup &b : files)
                names << quotedArgument(b.path);
            refusals << QStringLiteral("Для ID %1 несколько пресетов: %2.")
                            .arg(id)
                            .arg(names.join(QStringLiteral(", ")));
            continue;
        }
        // An unknown ID or a preset that cannot be read becomes a refusal, and the loop goes on to
        // check the rest.
        try {
            const Vehicle vehicle = resolveVehicle(QString::number(id));
            wanted.push_back({vehicle, readPreset(files.front().path), files.front().path, {}});
        } catch (const std::exception &e) {
            refusals << refusal(e);
        }
    }
    return wanted;
}

// The rows of the table that hold values; its refusals added to
// `refusals`, its hints to `hints`.
std::vector<Wanted> rowsOf(const QString &path, QStringList &refusals, QStringList &hints) {
    const Table table = readTableFile(path);
    refusals << table.refusals;
    hints << table.hints;
    std::vector<Wanted> wanted;
    for (const TableRow &r : table.rows)
        if (r.values) // a vehicle without a record where the table was listed
            wanted.push_back({r.vehicle,
                              *r.values,
                              {},
                              QStringLiteral("%1, %2").arg(quotedArgument(path), r.where),
                              r.given});
    return wanted;
}

int runRestore(const Invocation &call) {
    const QStringList args = call.positional(2, 2);
    const bool dryRun = call.isSet(QStringLiteral("dry-run"));
    const bool skipMissing = call.isSet(QStringLiteral("skip-missing"));
    const std::int32_t offset = call.baseOffset();

    // Every refusal is collected and named before anything is written.
    QStringList refusals;
    QStringList hints;
    const bool folder = isFolder(localPath(args[1]));
    const std::vector<Wanted> wanted =
        folder ? presetsIn(args[1], refusals) : rowsOf(args[1], refusals, hints);

    std::vector<Vehicle> vehicles;
    for (const Wanted &w : wanted)
        vehicles.push_back(w.vehicle);
    CameraFile file = call.openCameraFile(args[0], dryRun ? Access::ReadOnly : Access::ReadWrite);
    const std::vector<Found> found = locate(file, vehicles, offset);
    std::vector<Change> changes;
    QStringList skipped;
    bool missing = false;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Found &f = found[k];
        missing = missing || (!f.record && !f.unreadable() && !skipMissing);
        if (f.unreadable())
            refusals << f.namedReason();
        else if (!f.record && skipMissing)
            skipped << QStringLiteral("%1: %2").arg(f.vehicle.label(), wanted[k].source());
        else if (!f.record && folder)
            refusals << QStringLiteral("В файле %1 нет записи камеры для пресета %2: %3.")
                            .arg(quotedArgument(args[0]), quotedArgument(wanted[k].preset),
                                 f.vehicle.label());
        else if (!f.record)
            refusals << QStringLiteral("В файле %1 нет записи камеры для %2: %3.")
                            .arg(quotedArgument(args[0]), f.vehicle.label(), wanted[k].row);
        else if (const SlotValues values = wanted[k].into(numbers(*f.record));
                 folder || numbers(*f.record) != values)
            // A table lists every vehicle: only the rows that change are shown.
            changes.push_back({f, values});
    }
    if (missing)
        hints << QStringLiteral("Чтобы записать остальное, а машины без записи в файле "
                                "пропустить, добавьте --skip-missing.");
    if (!refusals.isEmpty())
        refuseBatch(refusals, hints);
    if (!skipped.isEmpty())
        err(QStringLiteral("В файле %1 нет записи камеры у этих машин, они пропущены:\n  %2")
                .arg(quotedArgument(args[0]), skipped.join(QStringLiteral("\n  "))));
    return applyChanges(file, changes, dryRun);
}

} // namespace

Command restoreCommand() {
    return {.name = QStringLiteral("restore"),
            .synopsis = QStringLiteral("ФАЙЛ (ПАПКА | ТАБЛИЦА) [--skip-missing]"),
            .description = QStringLiteral(
                "Вернуть значения в файл, все одним пакетом: из резервной копии, "
                "сделанной export --all (каждый пресет ID_НАЗВАНИЕ.cameras из папки — в "
                "запись машины с этим ID), или из таблицы, которую написал list --csv "
                "или list --json (и, может быть, исправила электронная таблица)."),
            .arguments = {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
                          {QStringLiteral("ПАПКА|ТАБЛИЦА"),
                           QStringLiteral(
                               "Папка с пресетами ID_НАЗВАНИЕ.cameras (как их пишет export --all) "
                               "или файл таблицы: CSV (разделитель «,» или «;») или JSON, как их "
                               "пишет list.")}},
            .options = {offsetOption(), dryRunOption(),
                        QCommandLineOption(
                            QStringLiteral("skip-missing"),
                            QStringLiteral("Машины, у которых нет записи в файле, перечислить "
                                           "в потоке ошибок и пропустить, а остальное "
                                           "записать."))},
            .execute = &runRestore};
}

} // namespace cams::cli
