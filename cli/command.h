#pragma once
// One command of camedit-cli: its name, what it does, its arguments and
// options, and the work. The base class parses the command line, adds the
// options every command takes (--wait, --help), opens the camera file as the
// command needs it, and turns every failure into a message on stderr and an
// exit status.

#include "camerafile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace cams::cli {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsageError = 2 };

// The command line asks for something that cannot be done as written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit UsageError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The options several commands share. --wait and --help every command has
// without asking.
QCommandLineOption offsetOption();
QCommandLineOption dryRunOption();
QCommandLineOption allOption(const QString &description);

// The --offset value (24 when not given).
std::int32_t baseOffset(const QCommandLineParser &parser);

// A whole number from `min` to `max` typed on the command line (blanks at
// both ends ignored, read by the integer reading rule). Throws UsageError
// that starts with `what`: "not a whole number", or, for a number of any
// size outside the range, the range.
std::int64_t integerArgument(const QString &text, std::int64_t min, std::int64_t max,
                             const QString &what);

// Which commands take each long option ("csv" → list, diff), so that an
// option given to the wrong command can say where it belongs. main fills it.
void setOptionOwners(const QMap<QString, QStringList> &owners);

// The message for "--wait 5": the seconds go after "=".
[[nodiscard]] QString waitWithBlankText(const QString &seconds);

struct Argument {
    QString name; // as help shows it
    QString description;
    QString syntax = {}; // in the usage line; the name when empty
};

class Command {
public:
    virtual ~Command() = default;

    [[nodiscard]] virtual QString name() const = 0;
    [[nodiscard]] virtual QString description() const = 0;
    // How it is called, after the program and command names: "ФАЙЛ МАШИНА...".
    [[nodiscard]] virtual QString synopsis() const = 0;

    // Every option the command takes, the shared ones included.
    [[nodiscard]] QList<QCommandLineOption> allOptions() const;

    // Parses `arguments` (what the command line holds besides the command
    // name, options before it included) and does the work. Returns the
    // exit status.
    int run(const QStringList &arguments);

protected:
    [[nodiscard]] virtual QList<Argument> arguments() const = 0;
    [[nodiscard]] virtual QList<QCommandLineOption> options() const = 0;
    // The work; throws UsageError or std::exception with a Russian message.
    virtual int execute(const QCommandLineParser &parser) = 0;

    // The positional arguments, after checking there are `min` to `max`
    // (max < 0: no limit). Too few: the message shows how the command is
    // called, and names a word --offset took as its value.
    QStringList positional(const QCommandLineParser &parser, qsizetype min, qsizetype max) const;

    // Opens the camera file named on the command line: ReadOnly (shared
    // lock, no write rights needed) for work that only reads, ReadWrite
    // (exclusive lock) for a write, waiting for the lock as --wait asks. A
    // busy file's message says what the user can do about it. When the open
    // put an interrupted write right, stderr says so.
    [[nodiscard]] CameraFile openCameraFile(const QString &path, Access access) const;

private:
    // The message for an option the command does not take, as typed.
    [[nodiscard]] QString unknownOptionText(const QString &typed) const;
    [[nodiscard]] CameraFile openLocked(const QString &path, Access access) const;
    std::chrono::milliseconds lockWait_ = kNoWait;
    QString offsetWord_; // the word after a bare --offset, taken as its value
};

} // namespace cams::cli
