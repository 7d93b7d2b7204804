/*
 * Reduces paths and located records to what can be compared directly: file identity and slot
 * numbers.
 */
#include "twofiles.h"

#include "arguments.h"
#include "changes.h"
#include "fileerror.h"

namespace cams::cli {

bool sameFile(const QString &a, const QString &b) {
    return sameFilePaths(localPath(a), localPath(b));
}

SlotValues numbers(const LocatedRecord &record) {
    SlotValues values{};
    for (std::size_t i = 0; i < kSlotCount; ++i)
        values[i] = slotNumber(record.values[i]);
    return values;
}

// An unreadable record gives nothing too, just like a missing one.
std::optional<SlotValues> valuesOf(const Found &found) {
    if (!found.record)
        return std::nullopt;
    return numbers(*found.record);
}

} // namespace cams::cli
