#pragma once
// Slots whose values a write cannot take without a choice, as merge, patch
// and undo list them: text (vehicle, slot, base → current in one file,
// base → other in the other), --json, or --csv with the columns patch reads
// back (a the current value, b the other's), and --prefer, which decides
// them all.

#include "camerafile.h"
#include "command.h"
#include "vehicles.h"

#include <QCommandLineParser>
#include <QString>

#include <optional>
#include <vector>

namespace cams::cli {

enum class Prefer { Neither, Current, Other };

// --prefer=current|other; UsageError for another value.
[[nodiscard]] Prefer preferOption(const QCommandLineParser &parser);

// One vehicle whose slots conflict.
struct Conflict {
    Vehicle vehicle;
    std::optional<SlotValues> base;
    SlotValues current{};
    SlotValues other{};
    std::vector<std::size_t> conflicting; // slot indices
    // Only the conflicting slots' values are known (patch, undo): --json
    // lists only those.
    bool onlyConflicting = false;
};

// Where the two sides are named in the text form: `current` and `other`
// (quoted already), and `base` for a vehicle without a base record.
struct ConflictSides {
    QString current;
    QString other;
    QString base;
};

// Lists the conflicts on stdout: text, --json or --csv.
void outConflicts(const std::vector<Conflict> &conflicts, bool json, bool csv,
                  const ConflictSides &sides);

} // namespace cams::cli
