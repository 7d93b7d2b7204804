#include "command.h"

#include "arguments.h"
#include "console.h"
#include "fileerror.h"
#include "lockholder.h"
#include "numbertext.h"
#include "record.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <limits>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace cams::cli {

namespace {

const QString kWait = QStringLiteral("wait");

QCommandLineOption waitOption() {
    return QCommandLineOption(
        kWait, QStringLiteral("Если файл занят другой программой, ждать, пока он освободится; "
                              "--wait=СЕКУНДЫ — ждать не дольше стольких секунд."));
}

QCommandLineOption helpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Показать эту справку."));
}

// The option as the user typed it ("-101", "--frobnicate"), for the one
// Qt names without its dashes.
QString typedOption(const QStringList &arguments, const QString &name) {
    for (const QString &a : arguments) {
        if (a == QLatin1String("--"))
            break;
        if (a.size() < 2 || !a.startsWith(QLatin1Char('-')))
            continue;
        const QString typed = a.section(QLatin1Char('='), 0, 0);
        QString bare = typed;
        while (bare.startsWith(QLatin1Char('-')))
            bare.remove(0, 1);
        if (bare == name)
            return typed;
    }
    return QStringLiteral("--") + name;
}

QMap<QString, QStringList> &optionOwners() {
    static QMap<QString, QStringList> owners;
    return owners;
}

QString bareOption(QString word) {
    word = word.section(QLatin1Char('='), 0, 0);
    while (word.startsWith(QLatin1Char('-')))
        word.remove(0, 1);
    return word;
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
                              "«Записать» или закройте окно.")
                   .arg(holder->first);
    else if (holder && holder->second == QLatin1String("camedit-cli"))
        text = QStringLiteral("С ним работает другая команда camedit-cli (процесс %1).")
                   .arg(holder->first);
    else if (holder && !holder->second.isEmpty())
        text = QStringLiteral("Его держит программа «%1» (процесс %2).")
                   .arg(holder->second)
                   .arg(holder->first);
    else
        text = QStringLiteral("Возможно, он загружен в окне редактора (нажмите там «Записать» "
                              "или закройте окно) или с ним работает другая команда camedit-cli.");
    if (waited == kNoWait)
        return text + QStringLiteral(" Чтобы дождаться, пока файл освободится, добавьте --wait "
                                     "или --wait=СЕКУНДЫ.");
    return text + QStringLiteral(" Чтобы ждать дольше, укажите больше секунд в --wait=СЕКУНДЫ "
                                 "или --wait без числа (ждать сколько угодно).");
}

} // namespace

void setOptionOwners(const QMap<QString, QStringList> &owners) { optionOwners() = owners; }

QString waitWithBlankText(const QString &seconds) {
    return QStringLiteral("Число секунд пишется после «=»: --wait=%1. Без числа --wait ждёт "
                          "сколько угодно.")
        .arg(seconds);
}

QCommandLineOption offsetOption() {
    return QCommandLineOption(
        QStringLiteral("offset"),
        QStringLiteral("Смещение значений записи от маркера, целое число (по умолчанию %1).")
            .arg(kDefaultBaseOffset),
        QStringLiteral("N"), QString::number(kDefaultBaseOffset));
}

QCommandLineOption dryRunOption() {
    return QCommandLineOption(QStringLiteral("dry-run"),
                              QStringLiteral("Показать, что изменится, ничего не записывая."));
}

QCommandLineOption allOption(const QString &description) {
    return QCommandLineOption(QStringLiteral("all"), description);
}

std::int64_t integerArgument(const QString &text, std::int64_t min, std::int64_t max,
                             const QString &what) {
    const QString word = trimmedWord(text);
    const std::string bytes = word.toStdString();
    const std::optional<std::int32_t> value = readInteger(bytes);
    if (value && *value >= min && *value <= max)
        return *value;
    if (value || hasIntegerForm(bytes))
        throw UsageError(
            QStringLiteral("%1 %2 вне пределов от %3 до %4.").arg(what, word).arg(min).arg(max));
    throw UsageError(QStringLiteral("%1 %2 не является целым числом.")
                         .arg(what, QString::fromStdString(quotedText(bytes))));
}

std::int32_t baseOffset(const QCommandLineParser &parser) {
    return std::int32_t(integerArgument(
        parser.value(QStringLiteral("offset")), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max(), QStringLiteral("Смещение")));
}

QStringList Command::positional(const QCommandLineParser &parser, qsizetype min,
                                qsizetype max) const {
    const QStringList args = parser.positionalArguments();
    if (args.size() < min) {
        QString text = QStringLiteral("Не хватает аргументов.");
        if (!offsetWord_.isNull())
            text = QStringLiteral("Не хватает аргументов: «%1» прочитано как значение --offset.")
                       .arg(offsetWord_);
        throw UsageError(text + QStringLiteral(" Вызов: %1 %2 %3")
                                    .arg(QCoreApplication::applicationName(), name(), synopsis()));
    }
    if (max >= 0 && args.size() > max)
        throw UsageError(QStringLiteral("Лишний аргумент «%1».").arg(args.at(max)));
    return args;
}

QList<QCommandLineOption> Command::allOptions() const {
    return options() + QList<QCommandLineOption>{waitOption(), helpOption()};
}

CameraFile Command::openCameraFile(const QString &path, Access access) const {
    CameraFile file = openLocked(path, access);
    if (const std::optional<std::string> &notice = file.recoveryNotice())
        err(QString::fromStdString(*notice));
    return file;
}

CameraFile Command::openLocked(const QString &path, Access access) const {
    const std::string local = localPath(path);
    try {
        // A person watching a terminal hears why nothing happens yet.
        if (lockWait_ != kNoWait && ::isatty(2) == 1) {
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

QString Command::unknownOptionText(const QString &typed) const {
    const QString bare = bareOption(typed);
    // A mistyped option of this command: the closest ones.
    QStringList near;
    for (const QCommandLineOption &o : allOptions())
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
            .arg(name(), typed,
                 owners.size() == 1 ? QStringLiteral("команды") : QStringLiteral("команд"),
                 owners.join(QStringLiteral(", ")));
    // Most likely an argument that starts with a dash: a path, a negative number.
    return QStringLiteral("Неизвестный параметр «%1». Аргумент, который начинается с «-», "
                          "ставьте после «--».")
        .arg(typed);
}

int Command::run(const QStringList &arguments) {
    // --wait takes its number only after '=' (a bare --wait waits for
    // ever), which the parser cannot express: the number is taken here.
    QStringList words;
    std::optional<QString> waitSeconds;
    bool optionsEnded = false;
    offsetWord_ = QString();
    const QString program = QCoreApplication::applicationName();
    const QString hint = QStringLiteral("Справка: %1 %2 --help").arg(program, name());
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        optionsEnded = optionsEnded || a == QLatin1String("--");
        const bool option = !optionsEnded && a.startsWith(QLatin1Char('-'));
        if (option &&
            (a.startsWith(QLatin1String("--wait=")) || a.startsWith(QLatin1String("-wait=")))) {
            waitSeconds = a.section(QLatin1Char('='), 1);
            words << QStringLiteral("--wait");
            continue;
        }
        if (option && (a == QLatin1String("--wait") || a == QLatin1String("-wait")) &&
            i + 1 < arguments.size()) {
            // "--wait 5": the 5 would be read as the camera file. A file of
            // that name is taken as one.
            const QString next = trimmedWord(arguments[i + 1]);
            if (readInteger(next.toStdString()) && !QFileInfo::exists(arguments[i + 1])) {
                err(waitWithBlankText(next) + QLatin1Char('\n') + hint);
                return kUsageError;
            }
        }
        if (option && (a == QLatin1String("--offset") || a == QLatin1String("-offset")) &&
            i + 1 < arguments.size())
            offsetWord_ = arguments[i + 1];
        words << a;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    // "-101" is one word, never the options -1 -0 -1.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(allOptions());
    parser.addPositionalArgument(name(), QStringLiteral("Команда."), name());
    for (const Argument &a : this->arguments())
        parser.addPositionalArgument(a.name, a.description, a.syntax.isEmpty() ? a.name : a.syntax);

    try {
        const bool parsed = parser.parse(QStringList{program} + words);
        if (parser.isSet(QStringLiteral("help"))) {
            out(parser.helpText().toUtf8());
            return kSuccess;
        }
        if (!parsed) {
            const QStringList unknown = parser.unknownOptionNames();
            if (!unknown.isEmpty())
                throw UsageError(unknownOptionText(typedOption(words, unknown.constFirst())));
            throw UsageError(parser.errorText());
        }
        lockWait_ = kNoWait;
        if (parser.isSet(kWait))
            lockWait_ = waitSeconds ? std::chrono::seconds(integerArgument(
                                          *waitSeconds, 0, std::numeric_limits<std::int32_t>::max(),
                                          QStringLiteral("Время ожидания")))
                                    : kWaitForever;
        return execute(parser);
    } catch (const UsageError &e) {
        err(QString::fromUtf8(e.what()) + QLatin1Char('\n') + hint);
        return kUsageError;
    } catch (const std::exception &e) {
        err(QString::fromStdString(failureText(e)));
        return kFailure;
    }
}

} // namespace cams::cli
