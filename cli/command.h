#pragma once
// One command of camedit-cli as data: its name, how it is called, what it
// does, its arguments and options, and the function that does the work.
// run() parses the command line for it, adds the options every command
// takes (--wait, --help), and turns every failure into a message on stderr
// and an exit status; the work gets the parsed line as an Invocation, which
// also opens the camera file as --wait asks.

#include "camerafile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace cams::cli {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsageError = 2 };

// The command line asks for something that cannot be done as written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit UsageError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// How a whole number from `min` to `max` typed on the command line reads
// (blanks at both ends ignored, the integer reading rule).
struct IntegerReading {
    QString word;                      // as typed, without the blanks
    std::optional<std::int64_t> value; // the number, when in the range
    bool outOfRange = false;           // a number of any size outside the range
};
[[nodiscard]] IntegerReading readIntegerArgument(const QString &text, std::int64_t min,
                                                 std::int64_t max);

// The word of a reading that is not a number, quoted for a message.
[[nodiscard]] QString quotedNotANumber(const IntegerReading &reading);

// A whole number from `min` to `max` typed on the command line, by
// readIntegerArgument. Throws UsageError that starts with `what`: "not a
// whole number", or, for a number of any size outside the range, the range.
std::int64_t integerArgument(const QString &text, std::int64_t min, std::int64_t max,
                             const QString &what);

// The message for "--wait 5": the seconds go after "=".
[[nodiscard]] QString waitWithBlankText(const QString &seconds);

struct Argument {
    QString name; // as help shows it
    QString description;
    QString syntax = {}; // in the usage line; the name when empty
};

class Invocation;

struct Command {
    QString name;
    // How it is called, after the program and command names: "ФАЙЛ МАШИНА...".
    QString synopsis;
    QString description;
    QList<Argument> arguments;
    QList<QCommandLineOption> options; // its own: run adds --wait and --help
    // The work; throws UsageError or std::exception with a Russian message.
    int (*execute)(const Invocation &) = nullptr;
};

// Every option the command takes, the shared ones included.
[[nodiscard]] QList<QCommandLineOption> allOptions(const Command &command);

// Parses `arguments` (what the command line holds besides the command
// name, options before it included) and does the command's work. Returns
// the exit status.
int run(const Command &command, const QStringList &arguments);

// One run of a command: its parsed command line, and what its work needs
// from it.
class Invocation {
public:
    Invocation(const Command &command, const QCommandLineParser &parser,
               std::chrono::milliseconds lockWait, QString offsetWord)
        : command_(command), parser_(parser), lockWait_(lockWait),
          offsetWord_(std::move(offsetWord)) {}

    [[nodiscard]] const QCommandLineParser &parser() const { return parser_; }
    [[nodiscard]] bool isSet(const QString &option) const { return parser_.isSet(option); }
    // Refuses two options that exclude each other ("json", "csv").
    void refuseTogether(const QString &a, const QString &b) const;
    // The --offset value (24 when not given).
    [[nodiscard]] std::int32_t baseOffset() const;

    // The positional arguments, after checking there are `min` to `max`
    // (max < 0: no limit). Too few: the message shows how the command is
    // called, and names a word --offset took as its value.
    [[nodiscard]] QStringList positional(qsizetype min, qsizetype max) const;

    // Opens the camera file named on the command line: ReadOnly (shared
    // lock, no write rights needed) for work that only reads, ReadWrite
    // (exclusive lock) for a write, waiting for the lock as --wait asks. A
    // busy file's message says what the user can do about it. When the open
    // put an interrupted write right, stderr says so.
    [[nodiscard]] CameraFile openCameraFile(const QString &path, Access access) const;

private:
    [[nodiscard]] CameraFile openLocked(const QString &path, Access access) const;

    const Command &command_;
    const QCommandLineParser &parser_;
    std::chrono::milliseconds lockWait_;
    QString offsetWord_; // the word after a bare --offset, taken as its value
};

} // namespace cams::cli
