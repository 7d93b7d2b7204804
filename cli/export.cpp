#include "changes.h"
#include "commands.h"
#include "console.h"
#include "fileerror.h"
#include "numbertext.h"
#include "presets.h"
#include "vehicles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace cams::cli {

namespace {

// The preset as the window's Export writes it: the nine decimal texts.
void exportRecord(const QString &path, const LocatedRecord &record) {
    std::array<std::string, kPresetLines> texts;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        texts[i] = decimalForm(record.values[i].low, record.values[i].high);
    exportPreset(path, texts);
}

// "101_AC_289.cameras": the camera ID first, then the name with every
// character that is not a letter, digit, '.' or '-' made '_' (no blanks, no
// quotes, no slashes), so the name is safe in any folder and any script.
QString presetFileName(const Vehicle &v) {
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
    return name + QStringLiteral(".cameras");
}

void makeFolder(const QString &dir) {
    const QFileInfo info(dir);
    if (info.exists() && !info.isDir())
        throwFileError("Не удалось создать папку", dir.toStdString(),
                       "по этому пути уже есть файл");
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(dir).toStdString(), ec);
    if (ec)
        throwFileError("Не удалось создать папку", dir.toStdString(), ec.value());
}

} // namespace

QString ExportCommand::description() const {
    return QStringLiteral("Сохранить значения записи машины в файл пресета, как это делает "
                          "«Экспорт» в окне; с --all — каждой машины, у которой есть запись, в "
                          "свой файл в папке (ID_НАЗВАНИЕ.cameras).");
}

QString ExportCommand::synopsis() const {
    return QStringLiteral("ФАЙЛ МАШИНА ВЫХОД.cameras | ФАЙЛ --all ПАПКА");
}

QList<Argument> ExportCommand::arguments() const {
    return {
        {QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
        {QStringLiteral("МАШИНА"),
         QStringLiteral("ID камеры (101, $65) или название из каталога; с --all не указывается."),
         QStringLiteral("[МАШИНА]")},
        {QStringLiteral("ЦЕЛЬ"),
         QStringLiteral("Без --all: файл пресета, который будет записан. С --all: папка для "
                        "файлов ID_НАЗВАНИЕ.cameras (создаётся, если её нет)."),
         QStringLiteral("ВЫХОД.cameras|ПАПКА")}};
}

QList<QCommandLineOption> ExportCommand::options() const {
    return {offsetOption(),
            allOption(QStringLiteral("Все машины каталога, у которых есть запись в файле."))};
}

int ExportCommand::execute(const QCommandLineParser &parser) {
    const bool all = parser.isSet(QStringLiteral("all"));
    const QStringList args = positional(parser, 2, 3);
    if (all && args.size() > 2)
        throw UsageError(
            QStringLiteral("С --all машина не указывается: нужны только файл и папка."));
    if (!all && args.size() < 3)
        throw UsageError(QStringLiteral("Не хватает аргументов."));
    const std::vector<Vehicle> vehicles =
        all ? catalogueVehicles() : std::vector{resolveVehicle(args[1])};
    const std::int32_t offset = baseOffset(parser);

    CameraFile file = openCameraFile(args[0]);
    const std::vector<Found> found = withRecords(locate(file, vehicles, offset), args[0], !all);
    file.close();

    if (!all) {
        exportRecord(args[2], *found.front().record);
        out(args[2]);
        return kSuccess;
    }
    makeFolder(args[1]);
    const QDir dir(args[1]);
    for (const Found &f : found) {
        const QString path = dir.filePath(presetFileName(f.vehicle));
        exportRecord(path, *f.record);
        out(path);
    }
    return kSuccess;
}

} // namespace cams::cli
