#pragma once
// What set and apply share: new values for located records, shown as the
// changes they make, then written as one batch (or, in a dry run, checked
// and not written).

#include "camerafile.h"
#include "vehicles.h"

#include <QString>

#include <vector>

namespace cams::cli {

struct Change {
    Found target;      // has a record
    SlotValues values; // every slot's new value, slot order
};

// Where the changes are listed: stdout, or stderr when stdout holds a
// document of its own (merge --json or --csv).
enum class ChangeList { Stdout, Stderr };

// How records that keep their values are listed: each by name (the
// vehicles the user named), or counted in one line (--all, where most
// vehicles keep theirs and would bury the few that change).
enum class Unchanged { Listed, Counted };

// Prints each record's changes, then writes the records that change, all
// or nothing; when none does, the file is not touched. A write that would
// change a byte of the marker of a record written or of any catalogue
// vehicle's record is refused whole. With `dryRun` the same checks run and
// nothing is written.
int applyChanges(CameraFile &file, const std::vector<Change> &changes, bool dryRun,
                 ChangeList list = ChangeList::Stdout, Unchanged unchanged = Unchanged::Listed);

// Refuses a whole batch: each refusal on a line of its own, then that
// nothing was written, then each hint (what to do about them) once.
[[noreturn]] void refuseBatch(const QStringList &refusals, const QStringList &hints = {});

// The nine values of a preset file, read as the window's Import reads it;
// throws for a value its Write would refuse, naming the line.
[[nodiscard]] SlotValues readPreset(const QString &path);

// The value of a slot as a number.
[[nodiscard]] std::uint16_t slotNumber(SlotValue v);

} // namespace cams::cli
