#pragma once
// A set of changes, slot by slot, as diff --csv or diff --json prints it
// (and a spreadsheet or an editor leaves it), as merge --csv lists its
// conflicts and as log --csv lists the history: for each slot of a vehicle
// the value it had (a) and the one it is to get (b). patch and undo take
// one into a camera file by one rule: where the file holds b already
// nothing is done, where it holds a it gets b, anything else is a conflict.

#include "camerafile.h"
#include "command.h"
#include "conflicts.h"
#include "vehicles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace cams::cli {

struct SlotPatch {
    Vehicle vehicle;
    std::size_t slot = 0; // index into kSlots
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    QString where;                // "строка 5", "элемент 2", for messages
    std::int32_t baseOffset = -1; // where the record's values lie, when the set knows it (undo)
};

struct ChangeSet {
    std::vector<SlotPatch> patches;
    QStringList refusals; // rows that cannot be read, each with why
    QStringList oneSided; // vehicles whose record only one file had: nothing to patch
};

// Reads a change set, CSV or JSON told apart by content (UTF-8 with or
// without a byte-order mark, or UTF-16 with one). CSV: the columns
// camera_id, slot, a and b, and optionally name (which must be the ID's
// catalogue name) and the columns merge --csv and log --csv add (base,
// entry, time, program, command, state), ignored; any other column is
// refused. JSON: diff --json's array of {"id", "a", "b", "changed"}. A slot
// given twice with different values is refused. Throws std::runtime_error
// (ending "Ничего не записано.") for what is no change set at all.
[[nodiscard]] ChangeSet readChangeSet(const QByteArray &bytes, const QString &quotedName);
// The change set at `path` ("-": standard input), read once to its end.
[[nodiscard]] ChangeSet readChangeSetFile(const QString &path);

struct PatchOptions {
    bool reverse = false; // a and b swapped
    bool dryRun = false;
    bool skipMissing = false;
    bool json = false; // conflicts as JSON, changes on stderr
    bool csv = false;
    Prefer prefer = Prefer::Neither;
    std::int32_t baseOffset = kDefaultBaseOffset; // for patches that do not say
    ConflictSides sides;                          // how conflicts name the file and the change set
    QString changesName;                          // the change set as messages name it
};

// Takes the patches into the open file, in one batch, all or nothing: the
// records located in one pass, each slot by the rule, the conflicts listed
// (and nothing written, status 1) unless --prefer decides them. When
// nothing changes, the file is not touched.
int applyChangeSet(CameraFile &file, const QString &filePath, std::vector<SlotPatch> patches,
                   const PatchOptions &options);

} // namespace cams::cli
