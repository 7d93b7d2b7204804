#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "fileerror.h"
#include "linefile.h"
#include "numbertext.h"
#include "options.h"
#include "posixfd.h"
#include "presets.h"
#include "readsource.h"
#include "vehicles.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace cams::cli {

namespace {

const QString kForce = QStringLiteral("force");

// The preset as the window's Export writes it: the nine decimal texts.
std::array<std::string, kPresetLines> presetTexts(const LocatedRecord &record) {
    std::array<std::string, kPresetLines> texts;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        texts[i] = decimalForm(record.values[i].low, record.values[i].high);
    return texts;
}

// "101_AC_289.cameras": the camera ID first, then the name with every
// character that is not a letter, digit, '.' or '-' made '_' (no blanks, no
// quotes, no slashes), so the name is safe in any folder and any script.
std::string presetFileName(const Vehicle &v) {
    QString name = QString::number(v.id);
    if (!v.name.isEmpty()) {
        name += QLatin1Char('_');
        for (const QChar c : v.shownName()) {
            const bool safe = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                              (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                              (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                              c == QLatin1Char('.') || c == QLatin1Char('-');
            if (safe)
                name += c;
            else if (!name.endsWith(QLatin1Char('_')))
                name += QLatin1Char('_');
        }
        while (name.endsWith(QLatin1Char('_')) || name.endsWith(QLatin1Char('.')))
            name.chop(1);
    }
    return (name + QStringLiteral(".cameras")).toStdString();
}

// The folder path as given, then the file name: the bytes of the folder
// the user named, whatever they are.
std::string inFolder(const std::string &folder, const std::string &file) {
    if (folder.empty() || folder.back() == '/')
        return folder + file;
    return folder + '/' + file;
}

bool isStandardOutput(const std::string &path) {
    return sameFilePaths(path, "/proc/self/fd/1");
}

QString shown(const std::string &path) { return QString::fromStdString(quotedPath(path)); }

// Running the backup again must not replace what the last run saved: every
// file that is already there is named and nothing is written.
void refuseExisting(const std::vector<std::string> &paths) {
    QStringList existing;
    for (const std::string &p : paths)
        if (pathExists(p))
            existing << shown(p);
    if (existing.isEmpty())
        return;
    throw std::runtime_error(
        QStringLiteral("Эти файлы уже есть, ничего не записано (--force — заменить их):\n  %1")
            .arg(existing.join(QStringLiteral("\n  ")))
            .toStdString());
}

// A path on stdout as its bytes, so that a script gets the name it can open.
void outPath(const std::string &path) { out(QByteArray::fromStdString(path + '\n')); }

// The preset of one vehicle written where it streams: "-", a path to this
// process's own stdout (/dev/stdout, which a shell may have made a regular
// file by > out.cameras), a device or a FIFO. False when `path` is none of
// them.
bool exportToStream(const QString &path, const LocatedRecord &record, bool dryRun) {
    const std::array<std::string, kPresetLines> texts = presetTexts(record);
    if (path == QLatin1String("-") || isStandardOutput(localPath(path))) {
        if (!dryRun)
            out(QByteArray::fromStdString(formatLines({texts.begin(), texts.end()})));
        return true;
    }
    // A device or a FIFO (/dev/stdout, a pipe a script made) is an output
    // to write to, not a file to keep: written like "-".
    const std::string target = localPath(path);
    if (!isStream(target))
        return false;
    if (!dryRun)
        writeStream(target, formatLines({texts.begin(), texts.end()}));
    return true;
}

// Each preset into its file, named on stdout once written. With --all a
// failure part-way names the files that are not there.
void writePresets(const std::vector<Found> &found, const std::vector<std::string> &paths,
                  bool all) {
    std::size_t written = 0;
    try {
        for (; written < found.size(); ++written) {
            exportPreset(paths[written], presetTexts(*found[written].record));
            outPath(paths[written]);
        }
    } catch (const std::exception &e) {
        if (!all)
            throw;
        // A disk that fills part-way: the files already written are whole
        // and stay; say which are not there.
        QStringList missing;
        for (std::size_t k = written; k < paths.size(); ++k)
            missing << shown(paths[k]);
        throw std::runtime_error(QStringLiteral("%1\nЗаписано файлов: %2 из %3. Не записаны:\n  %4")
                                     .arg(QString::fromStdString(failureText(e)))
                                     .arg(written)
                                     .arg(paths.size())
                                     .arg(missing.join(QStringLiteral("\n  ")))
                                     .toStdString());
    }
}

// FILE VEHICLE PRESET, or FILE --all FOLDER: the vehicles.
std::vector<Vehicle> exportedVehicles(const Invocation &call, const QStringList &args, bool all) {
    if (all && args.size() > 2)
        throw UsageError(
            QStringLiteral("С --all машина не указывается: нужны только файл и папка."));
    if (!all && args.size() < 3)
        (void)call.positional(3, 3);
    if (all && args[1] == QLatin1String("-"))
        throw UsageError(QStringLiteral("С --all нужна папка: в стандартный вывод пишется только "
                                        "пресет одной машины."));
    return all ? catalogueVehicles() : std::vector{resolveVehicle(args[1])};
}

int runExport(const Invocation &call) {
    const bool all = call.isSet(QStringLiteral("all"));
    const bool dryRun = call.isSet(QStringLiteral("dry-run"));
    const QStringList args = call.positional(2, 3);
    const std::vector<Vehicle> vehicles = exportedVehicles(call, args, all);
    const std::int32_t offset = call.baseOffset();

    // A folder is no place for one preset, with --force or without.
    if (!all && args[2] != QLatin1String("-") && isFolder(localPath(args[2])))
        throwFileError("Не удалось записать файл", localPath(args[2]), EISDIR);

    const std::vector<Found> located = readRecords(call, args[0], vehicles, offset);
    const std::vector<Found> found =
        all ? catalogueRecords(located, args[0]) : withRecords(located, args[0], true);
    if (!all && exportToStream(args[2], *found.front().record, dryRun))
        return kSuccess;

    // Every file name first, so that nothing is written when one is in the way.
    const std::string target = localPath(args.back()); // the folder, or the one preset
    std::vector<std::string> paths;
    for (const Found &f : found)
        paths.push_back(all ? inFolder(target, presetFileName(f.vehicle)) : target);
    if (!call.isSet(kForce))
        refuseExisting(paths);
    if (dryRun) {
        for (const std::string &p : paths)
            outPath(p);
        err(QStringLiteral("Пробный запуск: файлы не записаны."));
        return kSuccess;
    }
    // Each folder made is synced into its parent first: presets reported as
    // written cannot vanish with their folder after a power cut.
    if (all)
        makeFolders(target, 0777);
    writePresets(found, paths, all);
    return kSuccess;
}

} // namespace

Command exportCommand() {
    return {.name = QStringLiteral("export"),
            .synopsis = QStringLiteral("ФАЙЛ МАШИНА ПРЕСЕТ | ФАЙЛ --all ПАПКА"),
            .description = QStringLiteral(
                "Сохранить значения записи машины в файл пресета, как это делает "
                "«Экспорт» в окне; с --all — каждой машины, у которой есть запись, в "
                "свой файл в папке (ID_НАЗВАНИЕ.cameras). Существующие файлы не "
                "заменяются без --force."),
            .arguments =
                {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
                 {QStringLiteral("МАШИНА"),
                  QStringLiteral(
                      "ID камеры (101, $65) или название из каталога; с --all не указывается."),
                  QStringLiteral("[МАШИНА]")},
                 {QStringLiteral("ПРЕСЕТ|ПАПКА"),
                  QStringLiteral(
                      "Без --all: файл пресета, который будет записан (- — стандартный "
                      "вывод; устройство или FIFO, например /dev/stdout, пишется потоком). С "
                      "--all: папка для файлов ID_НАЗВАНИЕ.cameras (создаётся, если её "
                      "нет).")}},
            .options = {offsetOption(), dryRunOption(),
                        allOption(
                            QStringLiteral("Все машины каталога, у которых есть запись в файле.")),
                        QCommandLineOption(kForce,
                                           QStringLiteral("Заменять файлы, которые уже есть."))},
            .execute = &runExport};
}

} // namespace cams::cli
