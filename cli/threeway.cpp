/*
 * Starts from CURRENT's record and overwrites the slots that OTHER alone changed.
 */
#include "threeway.h"

namespace cams::cli {

MergedRecord mergeRecord(const std::optional<SlotValues> &base, const SlotValues &current,
                         const SlotValues &other) {
    MergedRecord m{current, {}};
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (current[i] == other[i] || (base && (*base)[i] == other[i]))
            continue;
        // BASE 5, CURRENT 5, OTHER 7 gives 7; CURRENT 6 stays and is a conflict.
        if (base && (*base)[i] == current[i])
            m.values[i] = other[i];
        else
            m.conflicts.push_back(i);
    }
    return m;
}

} // namespace cams::cli
