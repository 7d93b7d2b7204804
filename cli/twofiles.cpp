#include "twofiles.h"

#include "arguments.h"
#include "changes.h"
#include "fileerror.h"

#include <sys/stat.h>

namespace cams::cli {

bool sameFile(const QString &a, const QString &b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(localPath(a).c_str(), &sa) != 0 || ::stat(localPath(b).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

SlotValues numbers(const LocatedRecord &record) {
    SlotValues values{};
    for (std::size_t i = 0; i < kSlotCount; ++i)
        values[i] = slotNumber(record.values[i]);
    return values;
}

std::optional<SlotValues> valuesOf(const Found &found) {
    if (!found.record)
        return std::nullopt;
    return numbers(*found.record);
}

} // namespace cams::cli
