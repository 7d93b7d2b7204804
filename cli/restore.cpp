#include "changes.h"
#include "commands.h"
#include "console.h"
#include "fileerror.h"
#include "twofiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>
#include <stdexcept>

namespace cams::cli {

namespace {

QString quoted(const QString &path) { return QString::fromStdString(quotedPath(path.toStdString())); }

// A refusal as the core words it, without its own "nothing written": the
// whole list ends with that once.
QString refusal(const std::exception &e) {
    QString text = QString::fromStdString(failureText(e));
    const QString tail = QStringLiteral(" Ничего не записано.");
    if (text.endsWith(tail))
        text.chop(tail.size());
    return text;
}

struct Backup {
    QString path;
    std::int32_t id = 0;
};

// The files export --all writes: the camera ID, an underscore, anything,
// ".cameras". Everything else in the folder is named on stderr and left
// alone.
std::vector<Backup> backupsIn(const QString &folder) {
    const QFileInfo info(folder);
    if (!info.exists())
        throwFileError("Не удалось открыть папку", folder.toStdString(), "папки нет");
    if (!info.isDir())
        throwFileError("Не удалось открыть папку", folder.toStdString(), "это не папка");
    const QDir dir(folder);
    if (!dir.isReadable())
        throwFileError("Не удалось открыть папку", folder.toStdString(), "нет прав на чтение");

    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5})_.*\\.cameras$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    std::vector<Backup> backups;
    QStringList others;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDir::Name);
    for (const QFileInfo &e : entries) {
        const QRegularExpressionMatch m = pattern.match(e.fileName());
        const int id = m.hasMatch() ? m.captured(1).toInt() : -1;
        if (m.hasMatch() && id <= 0xFFFF && !e.isDir())
            backups.push_back({dir.filePath(e.fileName()), id});
        else
            others << e.fileName();
    }
    if (!others.isEmpty())
        err(QStringLiteral("В папке %1 не пресеты вида ID_НАЗВАНИЕ.cameras, они пропущены:\n  %2")
                .arg(quoted(folder), others.join(QStringLiteral("\n  "))));
    return backups;
}

} // namespace

QString RestoreCommand::description() const {
    return QStringLiteral("Вернуть резервную копию, сделанную export --all: каждый пресет "
                          "ID_НАЗВАНИЕ.cameras из папки записывается в запись машины с этим ID, "
                          "все одним пакетом.");
}

QString RestoreCommand::synopsis() const { return QStringLiteral("ФАЙЛ ПАПКА"); }

QList<Argument> RestoreCommand::arguments() const {
    return {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
            {QStringLiteral("ПАПКА"),
             QStringLiteral("Папка с пресетами ID_НАЗВАНИЕ.cameras (как их пишет export --all).")}};
}

QList<QCommandLineOption> RestoreCommand::options() const {
    return {offsetOption(), dryRunOption()};
}

int RestoreCommand::execute(const QCommandLineParser &parser) {
    const QStringList args = positional(parser, 2, 2);
    const bool dryRun = parser.isSet(QStringLiteral("dry-run"));
    const std::int32_t offset = baseOffset(parser);

    // Every refusal is collected and named before anything is written.
    QStringList refusals;
    std::vector<Backup> backups = backupsIn(args[1]);
    if (backups.empty())
        throw std::runtime_error(
            QStringLiteral("В папке %1 нет ни одного пресета вида ID_НАЗВАНИЕ.cameras. Ничего не "
                           "записано.")
                .arg(quoted(args[1]))
                .toStdString());

    std::map<std::int32_t, std::vector<Backup>> byId;
    for (const Backup &b : backups)
        byId[b.id].push_back(b);
    std::vector<Vehicle> vehicles;
    std::vector<SlotValues> values;
    for (const auto &[id, files] : byId) {
        if (files.size() > 1) {
            QStringList names;
            for (const Backup &b : files)
                names << quoted(b.path);
            refusals << QStringLiteral("Для ID %1 несколько пресетов: %2.")
                            .arg(id)
                            .arg(names.join(QStringLiteral(", ")));
            continue;
        }
        try {
            const Vehicle vehicle = resolveVehicle(QString::number(id));
            values.push_back(readPreset(files.front().path));
            vehicles.push_back(vehicle);
        } catch (const std::exception &e) {
            refusals << refusal(e);
        }
    }

    CameraFile file = dryRun ? openForReading(args[0])
                             : CameraFile::open(QFile::encodeName(args[0]).toStdString());
    const std::vector<Located> located = locateEachVehicle(file, vehicles, offset);
    std::vector<Change> changes;
    for (std::size_t k = 0; k < located.size(); ++k) {
        const Located &l = located[k];
        if (!l.result.error.empty())
            refusals << QString::fromStdString(l.result.error).remove(
                QStringLiteral(" Значения не загружены."));
        else if (!l.result.record)
            refusals << QStringLiteral("В файле %1 нет записи камеры для пресета %2: %3.")
                            .arg(quoted(args[0]), quoted(byId.at(l.vehicle.id).front().path),
                                 l.vehicle.label());
        else
            changes.push_back({{l.vehicle, l.result.record}, values[k]});
    }
    if (!refusals.isEmpty())
        throw std::runtime_error(
            (refusals.join(QLatin1Char('\n')) + QStringLiteral("\nНичего не записано."))
                .toStdString());
    return applyChanges(file, changes, dryRun);
}

} // namespace cams::cli
