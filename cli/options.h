#pragma once
// The options several commands share, each written once: the option as a
// command's --help shows it, and its line in the program's --help, which
// speaks of all commands at once.

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

namespace cams::cli {

QCommandLineOption offsetOption();
QCommandLineOption dryRunOption();
QCommandLineOption allOption(const QString &description);
// --prefer=current|other of merge, patch and undo: what each side means.
QCommandLineOption preferOption(const QString &description);
// Conflicts as JSON (merge, patch, undo), and as CSV in the columns patch
// reads (patch, undo; merge says which file a and b come from).
QCommandLineOption conflictsJsonOption();
QCommandLineOption conflictsCsvOption();
// --wait and --help every command has without asking.
QCommandLineOption waitOption();
QCommandLineOption helpOption();

// One line of the options in the program's help.
struct ProgramOption {
    QString synopsis; // "--offset N"
    QString description;
};

// The options of the program's help, in its order; `dryRunCommands` are
// the commands that take --dry-run.
[[nodiscard]] QList<ProgramOption> programOptions(const QStringList &dryRunCommands);

} // namespace cams::cli
