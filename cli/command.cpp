#include "command.h"

#include "arguments.h"
#include "console.h"
#include "fileerror.h"
#include "numbertext.h"
#include "record.h"

#include <QCoreApplication>

#include <exception>
#include <limits>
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

} // namespace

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

QStringList Command::positional(const QCommandLineParser &parser, qsizetype min, qsizetype max) {
    const QStringList args = parser.positionalArguments();
    if (args.size() < min)
        throw UsageError(QStringLiteral("Не хватает аргументов."));
    if (max >= 0 && args.size() > max)
        throw UsageError(QStringLiteral("Лишний аргумент «%1».").arg(args.at(max)));
    return args;
}

QList<QCommandLineOption> Command::allOptions() const {
    return options() + QList<QCommandLineOption>{waitOption(), helpOption()};
}

CameraFile Command::openCameraFile(const QString &path, Access access) const {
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
        text += QStringLiteral(
            ".\nВозможно, он загружен в окне редактора: нажмите там «Записать» или закройте "
            "окно. Чтобы дождаться, пока файл освободится, добавьте --wait или "
            "--wait=СЕКУНДЫ.");
        throw FileBusy(text.toStdString());
    }
}

int Command::run(const QStringList &arguments) {
    // --wait takes its number only after '=' (a bare --wait waits for
    // ever), which the parser cannot express: the number is taken here.
    QStringList words;
    std::optional<QString> waitSeconds;
    bool optionsEnded = false;
    for (const QString &a : arguments) {
        optionsEnded = optionsEnded || a == QLatin1String("--");
        if (!optionsEnded &&
            (a.startsWith(QLatin1String("--wait=")) || a.startsWith(QLatin1String("-wait=")))) {
            waitSeconds = a.section(QLatin1Char('='), 1);
            words << QStringLiteral("--wait");
        } else {
            words << a;
        }
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    // "-101" is one word, never the options -1 -0 -1.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(allOptions());
    parser.addPositionalArgument(name(), QStringLiteral("Команда."), name());
    for (const Argument &a : this->arguments())
        parser.addPositionalArgument(a.name, a.description, a.syntax.isEmpty() ? a.name : a.syntax);

    const QString program = QCoreApplication::applicationName();
    const QString hint = QStringLiteral("Справка: %1 %2 --help").arg(program, name());
    try {
        const bool parsed = parser.parse(QStringList{program} + words);
        if (parser.isSet(QStringLiteral("help"))) {
            out(parser.helpText().toUtf8());
            return kSuccess;
        }
        if (!parsed) {
            const QStringList unknown = parser.unknownOptionNames();
            if (!unknown.isEmpty())
                throw UsageError(QStringLiteral("Неизвестный параметр «%1». Аргумент, который "
                                                "начинается с «-», ставьте после «--».")
                                     .arg(typedOption(words, unknown.constFirst())));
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
