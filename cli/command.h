#pragma once
// One command of camedit-cli: its name, what it does, its arguments and
// options, and the work. The base class parses the command line and turns
// every failure into a message on stderr and an exit status.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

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

// The options several commands share.
QCommandLineOption offsetOption();
QCommandLineOption dryRunOption();
QCommandLineOption allOption(const QString &description);

// The --offset value by the integer reading rule (24 when not given).
std::int32_t baseOffset(const QCommandLineParser &parser);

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

    // Parses `arguments` (the program name, then what follows the command
    // name) and does the work. Returns the exit status.
    int run(const QStringList &arguments);

protected:
    [[nodiscard]] virtual QList<Argument> arguments() const = 0;
    [[nodiscard]] virtual QList<QCommandLineOption> options() const = 0;
    // The work; throws UsageError or std::exception with a Russian message.
    virtual int execute(const QCommandLineParser &parser) = 0;

    // The positional arguments, after checking there are `min` to `max`
    // (max < 0: no limit).
    static QStringList positional(const QCommandLineParser &parser, qsizetype min, qsizetype max);
};

} // namespace cams::cli
