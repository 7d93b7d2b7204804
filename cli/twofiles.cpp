#include "twofiles.h"

#include "changes.h"
#include "console.h"

#include <QFile>

#include <sys/stat.h>

namespace cams::cli {

std::vector<Located> locateEachVehicle(CameraFile &file, const std::vector<Vehicle> &vehicles,
                                       std::int32_t baseOffset) {
    std::vector<std::int32_t> ids;
    ids.reserve(vehicles.size());
    for (const Vehicle &v : vehicles)
        ids.push_back(v.id);
    Progress progress(QStringLiteral("Поиск записей"));
    std::vector<LocateResult> results = file.locateEach(ids, baseOffset, std::ref(progress));
    std::vector<Located> located;
    located.reserve(vehicles.size());
    for (std::size_t k = 0; k < vehicles.size(); ++k)
        located.push_back({vehicles[k], std::move(results[k])});
    return located;
}

CameraFile openForReading(const QString &path) {
    return CameraFile::open(QFile::encodeName(path).toStdString(), {Access::ReadOnly});
}

bool sameFile(const QString &a, const QString &b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

SlotValues numbers(const LocatedRecord &record) {
    SlotValues values{};
    for (std::size_t i = 0; i < kSlotCount; ++i)
        values[i] = slotNumber(record.values[i]);
    return values;
}

} // namespace cams::cli
