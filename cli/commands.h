#pragma once
// The commands of camedit-cli, one table: each command's entry is made in
// its own file (show.cpp, list.cpp, ...) and listed once, in commands.cpp.
// The program's help, the names of the options and which commands take
// each of them all come from the table.

#include "command.h"

#include <QMap>
#include <QSet>

#include <vector>

namespace cams::cli {

// show FILE VEHICLE...: marker position and the nine values of each vehicle.
[[nodiscard]] Command showCommand();
// list FILE [--csv]: every catalogue vehicle with its record or none.
[[nodiscard]] Command listCommand();
// set FILE VEHICLE SLOT=VALUE...: new values for some slots of one vehicle.
[[nodiscard]] Command setCommand();
// apply FILE PRESET (VEHICLE... | --all): a preset into many records.
[[nodiscard]] Command applyCommand();
// export FILE VEHICLE OUT, export FILE --all DIR: records to preset files.
[[nodiscard]] Command exportCommand();
// restore FILE DIR: every preset export --all wrote, back into its record.
[[nodiscard]] Command restoreCommand();
// diff A B [VEHICLE... | --all]: the records that differ between two files.
[[nodiscard]] Command diffCommand();
// copy FROM TO (VEHICLE... | --all): records' values from one file into another.
[[nodiscard]] Command copyCommand();
// merge CURRENT BASE OTHER [VEHICLE... | --all]: what OTHER changed against
// BASE, written into CURRENT.
[[nodiscard]] Command mergeCommand();
// patch FILE CHANGES [VEHICLE... | --all]: a change set of diff --csv or
// --json taken into FILE, slot by slot.
[[nodiscard]] Command patchCommand();
// log FILE [VEHICLE...]: the history of writes into FILE.
[[nodiscard]] Command logCommand();
// undo FILE [N...]: entries of the history taken back.
[[nodiscard]] Command undoCommand();

// diff's status with --exit-code when the files differ.
inline constexpr int kDiffers = 3;

// Every command, in the order help lists them.
[[nodiscard]] const std::vector<Command> &commands();

// The command of that name, or null.
[[nodiscard]] const Command *findCommand(const QString &name);

// Which commands take each long option ("csv" → list, diff, merge), so
// that an option given to the wrong command can say where it belongs.
[[nodiscard]] const QMap<QString, QStringList> &optionOwners();

// Every name of every command's options ("offset", "h", "help", ...).
[[nodiscard]] QSet<QString> optionNames();

// The names of the options that take a value ("offset", "prefer").
[[nodiscard]] QSet<QString> optionsWithValue();

// The program's --help: every command, the shared options, the exit codes.
[[nodiscard]] QString programHelp();

} // namespace cams::cli
