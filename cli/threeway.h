#pragma once
// merge's rule for one vehicle's record, slot by slot: what OTHER changed
// against BASE is taken, what CURRENT changed is kept, the same change made
// in both is kept, and both changing a slot differently is a conflict. Pure,
// so that the rule is tested without files.

#include "camerafile.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace cams::cli {

// The values CURRENT gets, and the slots in conflict (left as CURRENT has
// them), in slot order.
struct MergedRecord {
    SlotValues values{};
    std::vector<std::size_t> conflicts;
};

// Without a BASE record no change can be told from the base: equal values
// are kept, different ones are conflicts.
[[nodiscard]] MergedRecord mergeRecord(const std::optional<SlotValues> &base,
                                       const SlotValues &current, const SlotValues &other);

} // namespace cams::cli
