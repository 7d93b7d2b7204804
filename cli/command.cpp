#include "command.h"

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "fileerror.h"
#include "lockholder.h"
#include "numbertext.h"
#include "options.h"
#include "qttexts.h"
#include "record.h"
#include "syscalls.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

namespace cams::cli {

namespace {

const QString kWait = QStringLiteral("wait");

// The option as the user typed it ("-101", "--frobnicate"), for the one
// Qt names without its dashes.
QString typedOption(const QStringList &arguments, const QString &name) {
    for (const QString &a : arguments) {
        if (a == QLatin1String("--"))
            break;
        if (a.size() < 2 || !a.startsWith(QLatin1Char('-')))
            continue;
        if (bareOption(a) == name)
            return a.section(QLatin1Char('='), 0, 0);
    }
    return QStringLiteral("--") + name;
}

// Who holds the lock on the file, from /proc/locks: the process ID and its
// name, or nothing when that cannot be told.
std::optional<std::pair<qint64, QString>> lockHolder(const std::string &path) {
    const std::optional<LockHolder> holder = cams::lockHolder(path);
    if (!holder)
        return std::nullopt;
    return std::pair(qint64(holder->pid), QString::fromStdString(holder->name));
}

// What the user can do about a busy file: who holds it, when that can be
// told, and how to wait (or wait longer).
QString busyAdvice(const std::string &path, std::chrono::milliseconds waited) {
    QString text;
    const auto holder = lockHolder(path);
    if (holder && holder->second == QLatin1String("camedit"))
        text = QStringLiteral("Его держит окно редактора camedit (процесс %1): нажмите там "
                              "«Записать изменения» или закройте окно.")
                   .arg(holder->first);
    else if (holder && holder->second == QLatin1String("camedit-cli"))
        text = QStringLiteral("С ним работает другая команда camedit-cli (процесс %1).")
                   .arg(holder->first);
    else if (holder && !holder->second.isEmpty())
        text = QStringLiteral("Его держит программа «%1» (процесс %2).")
                   .arg(holder->second)
                   .arg(holder->first);
    else
        text = QStringLiteral("Возможно, он загружен в окне редактора (нажмите там «Записать изменения» "
                              "или закройте окно) или с ним работает другая команда camedit-cli.");
    if (waited == kNoWait)
        return text + QStringLiteral(" Чтобы дождаться, пока файл освободится, добавьте --wait "
                                     "или --wait=СЕКУНДЫ.");
    return text + QStringLiteral(" Чтобы ждать дольше, укажите больше секунд в --wait=СЕКУНДЫ "
                                 "или --wait без числа (ждать сколько угодно).");
}

} // namespace

QString waitWithBlankText(const QString &seconds) {
    return QStringLiteral("Число секунд пишется после «=»: --wait=%1. Без числа --wait ждёт "
                          "сколько угодно.")
        .arg(seconds);
}

IntegerReading readIntegerArgument(const QString &text, std::int64_t min, std::int64_t max) {
    IntegerReading reading{trimmedWord(text), std::nullopt, false};
    const std::string bytes = reading.word.toStdString();
    const std::optional<std::int32_t> value = readInteger(bytes);
    if (value && *value >= min && *value <= max)
        reading.value = *value;
    else
        reading.outOfRange = value || hasIntegerForm(bytes);
    return reading;
}

QString quotedNotANumber(const IntegerReading &reading) {
    return QString::fromStdString(quotedText(reading.word.toStdString()));
}

std::int64_t integerArgument(const QString &text, std::int64_t min, std::int64_t max,
                             const QString &what) {
    const IntegerReading reading = readIntegerArgument(text, min, max);
    if (reading.value)
        return *reading.value;
    if (reading.outOfRange)
        throw UsageError(QStringLiteral("%1 %2 вне пределов от %3 до %4.")
                             .arg(what, reading.word)
                             .arg(min)
                             .arg(max));
    throw UsageError(
        QStringLiteral("%1 %2 не является целым числом.").arg(what, quotedNotANumber(reading)));
}

std::int32_t Invocation::baseOffset() const {
    return std::int32_t(integerArgument(
        parser_.value(QStringLiteral("offset")), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max(), QStringLiteral("Смещение")));
}

void Invocation::refuseTogether(const QString &a, const QString &b) const {
    if (parser_.isSet(a) && parser_.isSet(b))
        throw UsageError(
            QStringLiteral("--%1 и --%2 вместе не указываются: выберите одно.").arg(a, b));
}

QStringList Invocation::positional(qsizetype min, qsizetype max) const {
    const QStringList args = parser_.positionalArguments();
    if (args.size() < min) {
        QString text = QStringLiteral("Не хватает аргументов.");
        if (!offsetWord_.isNull())
            text = QStringLiteral("Не хватает аргументов: «%1» прочитано как значение --offset.")
                       .arg(offsetWord_);
        throw UsageError(
            text + QStringLiteral(" Вызов: %1 %2 %3")
                       .arg(QCoreApplication::applicationName(), command_.name, command_.synopsis));
    }
    if (max >= 0 && args.size() > max)
        throw UsageError(QStringLiteral("Лишний аргумент «%1».").arg(args.at(max)));
    return args;
}

CameraFile Invocation::openCameraFile(const QString &path, Access access) const {
    CameraFile file = openLocked(path, access);
    file.setHistoryLabel("camedit-cli", command_.name.toStdString());
    if (const std::optional<std::string> &notice = file.recoveryNotice())
        err(QString::fromStdString(*notice));
    return file;
}

CameraFile Invocation::openLocked(const QString &path, Access access) const {
    const std::string local = localPath(path);
    try {
        // A person watching a terminal hears why nothing happens yet.
        if (lockWait_ != kNoWait && sys::isTerminal(2)) {
            try {
                return CameraFile::open(local, {access, kNoWait});
            } catch (const FileBusy &) {
                err(QStringLiteral("Файл %1 занят другой программой, ждём…")
                        .arg(QString::fromStdString(quotedPath(local))));
            }
        }
        return CameraFile::open(local, {access, lockWait_});
    } catch (const FileBusy &e) {
        QString text = QString::fromStdString(e.what());
        if (lockWait_ != kNoWait)
            text += QStringLiteral(" (ждали %1 с)").arg(lockWait_.count() / 1000);
        text += QStringLiteral(".\n") + busyAdvice(local, lockWait_);
        throw FileBusy(text.toStdString());
    }
}

QList<QCommandLineOption> allOptions(const Command &command) {
    return command.options + QList<QCommandLineOption>{waitOption(), helpOption()};
}

namespace {

// The message for an option the command does not take, as typed.
QString unknownOptionText(const Command &command, const QString &typed) {
    const QString bare = bareOption(typed);
    // A mistyped option of this command: the closest ones.
    QStringList near;
    for (const QCommandLineOption &o : allOptions(command))
        for (const QString &n : o.names())
            if (n.size() > 1 && !bare.isEmpty() &&
                (editDistance(bare.toLower(), n) <= std::min<qsizetype>(2, n.size() / 2) ||
                 n.startsWith(bare.toLower())))
                near << QStringLiteral("--") + n;
    near.removeDuplicates();
    if (!near.isEmpty())
        return QStringLiteral("Неизвестный параметр «%1». Может быть: %2?")
            .arg(typed, near.join(QStringLiteral(", ")));
    // An option of other commands.
    const QStringList owners = optionOwners().value(bare);
    if (!owners.isEmpty())
        return QStringLiteral("У команды %1 нет параметра «%2»: он есть у %3 %4.")
            .arg(command.name, typed,
                 owners.size() == 1 ? QStringLiteral("команды") : QStringLiteral("команд"),
                 owners.join(QStringLiteral(", ")));
    // Most likely an argument that starts with a dash: a path, a negative number.
    return QStringLiteral("Неизвестный параметр «%1». Аргумент, который начинается с «-», "
                          "ставьте после «--».")
        .arg(typed);
}

// The words for the parser, and what it cannot read itself: --wait takes
// its number only after '=' (a bare --wait waits for ever), and a bare
// --offset may have taken the word meant as an argument.
struct CommandWords {
    QStringList words;
    std::optional<QString> waitSeconds;
    QString offsetWord;
    // Each --wait given, in order: its seconds, or none for a bare one.
    std::vector<std::optional<QString>> waits;
};

bool isOption(const QString &word, const char *name) {
    return word == QLatin1String("--") + QLatin1String(name) ||
           word == QLatin1String("-") + QLatin1String(name);
}

// Reads the command line into `result`; returns why it cannot be run as
// written, when the parser would misread it.
std::optional<QString> readWords(const QStringList &arguments, CommandWords &result) {
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        optionsEnded = optionsEnded || a == QLatin1String("--");
        const bool option = !optionsEnded && a.startsWith(QLatin1Char('-'));
        if (option &&
            (a.startsWith(QLatin1String("--wait=")) || a.startsWith(QLatin1String("-wait=")))) {
            result.waitSeconds = a.section(QLatin1Char('='), 1);
            result.waits.push_back(result.waitSeconds);
            result.words << QStringLiteral("--wait");
            continue;
        }
        if (option && isOption(a, "wait"))
            result.waits.push_back(std::nullopt);
        if (option && isOption(a, "wait") && i + 1 < arguments.size()) {
            // "--wait 5": the 5 would be read as the camera file. A file of
            // that name is taken as one.
            const QString next = trimmedWord(arguments[i + 1]);
            if (readInteger(next.toStdString()) && !sys::statFollowing(localPath(arguments[i + 1])))
                return waitWithBlankText(next);
        }
        if (option && isOption(a, "offset") && i + 1 < arguments.size())
            result.offsetWord = arguments[i + 1];
        result.words << a;
    }
    return std::nullopt;
}

void setUpParser(QCommandLineParser &parser, const Command &command) {
    parser.setApplicationDescription(command.description);
    // "-101" is one word, never the options -1 -0 -1.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(allOptions(command));
    parser.addPositionalArgument(command.name, QStringLiteral("Команда."), command.name);
    for (const Argument &a : command.arguments)
        parser.addPositionalArgument(a.name, a.description, a.syntax.isEmpty() ? a.name : a.syntax);
}

std::chrono::milliseconds lockWait(const QCommandLineParser &parser,
                                   const std::optional<QString> &seconds) {
    if (!parser.isSet(kWait))
        return kNoWait;
    if (!seconds)
        return kWaitForever;
    return std::chrono::seconds(integerArgument(
        *seconds, 0, std::numeric_limits<std::int32_t>::max(), QStringLiteral("Время ожидания")));
}

// Two values of one option mean the same: the same word, or the same
// number; none is a bare --wait.
bool sameValue(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (!a || !b)
        return !a && !b;
    const QString x = trimmedWord(*a);
    const QString y = trimmedWord(*b);
    const std::optional<std::int32_t> m = readInteger(x.toStdString());
    const std::optional<std::int32_t> n = readInteger(y.toStdString());
    return x == y || (m && n && *m == *n);
}

// An option that takes one value, given again with another: the parser
// would keep the last one without a word, and a script would run with
// whichever its author did not check.
void refuseDifferentValues(const QString &option,
                           const std::vector<std::optional<QString>> &values) {
    std::vector<std::optional<QString>> distinct;
    for (const std::optional<QString> &v : values)
        if (std::none_of(distinct.begin(), distinct.end(),
                         [&](const std::optional<QString> &d) { return sameValue(d, v); }))
            distinct.push_back(v);
    if (distinct.size() < 2)
        return;
    QStringList shown;
    for (const std::optional<QString> &v : distinct)
        shown << (v ? QStringLiteral("«%1»").arg(*v) : QStringLiteral("без числа"));
    throw UsageError(QStringLiteral("--%1 указан с разными значениями (%2): оставьте одно.")
                         .arg(option, shown.join(QStringLiteral(", "))));
}

void refuseDifferentValues(const QCommandLineParser &parser, const Command &command,
                           const std::vector<std::optional<QString>> &waits) {
    for (const QCommandLineOption &o : allOptions(command)) {
        const QString name = o.names().constFirst();
        if (o.valueName().isEmpty() || !parser.isSet(name))
            continue;
        std::vector<std::optional<QString>> values;
        for (const QString &v : parser.values(name))
            values.emplace_back(v);
        refuseDifferentValues(name, values);
    }
    refuseDifferentValues(kWait, waits);
}

// Parses the words and does the work, or prints the help it asks for.
int parseAndExecute(const Command &command, CommandWords words) {
    auto parser = std::make_unique<QCommandLineParser>();
    const auto parse = [&] {
        setUpParser(*parser, command);
        return parser->parse(QStringList{QCoreApplication::applicationName()} + words.words);
    };
    bool parsed = parse();
    // The parser words its errors as it parses: once Qt's texts are loaded
    // for the help or an error, it parses the same words again.
    if ((!parsed || parser->isSet(QStringLiteral("help"))) && loadQtTexts()) {
        parser = std::make_unique<QCommandLineParser>();
        parsed = parse();
    }
    if (parser->isSet(QStringLiteral("help"))) {
        out(parser->helpText().toUtf8());
        return kSuccess;
    }
    if (!parsed) {
        const QStringList unknown = parser->unknownOptionNames();
        if (!unknown.isEmpty())
            throw UsageError(
                unknownOptionText(command, typedOption(words.words, unknown.constFirst())));
        throw UsageError(parser->errorText());
    }
    refuseDifferentValues(*parser, command, words.waits);
    const Invocation invocation(command, *parser, lockWait(*parser, words.waitSeconds),
                                std::move(words.offsetWord));
    return command.execute(invocation);
}

} // namespace

int run(const Command &command, const QStringList &arguments) {
    const QString hint = QStringLiteral("Справка: %1 %2 --help")
                             .arg(QCoreApplication::applicationName(), command.name);
    CommandWords words;
    if (const std::optional<QString> refusal = readWords(arguments, words)) {
        err(*refusal + QLatin1Char('\n') + hint);
        return kUsageError;
    }
    try {
        return parseAndExecute(command, std::move(words));
    } catch (const UsageError &e) {
        err(QString::fromUtf8(e.what()) + QLatin1Char('\n') + hint);
        return kUsageError;
    } catch (const std::exception &e) {
        err(QString::fromStdString(failureText(e)));
        return kFailure;
    }
}

} // namespace cams::cli
