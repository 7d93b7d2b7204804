#pragma once
// What restore, diff, copy and merge share beyond the other commands'
// helpers: the test that two paths name one file, and a record's values as
// numbers.

#include "camerafile.h"
#include "vehicles.h"

#include <QString>

#include <optional>

namespace cams::cli {

// True when both paths (as typed) name the same file: same device and
// inode, so a link or another spelling of the path is caught too. False
// when either cannot be examined; opening it will then say why.
[[nodiscard]] bool sameFile(const QString &a, const QString &b);

// The nine values of a record as numbers, slot order.
[[nodiscard]] SlotValues numbers(const LocatedRecord &record);

// A record's values as numbers, or nothing without a record.
[[nodiscard]] std::optional<SlotValues> valuesOf(const Found &found);

} // namespace cams::cli
