/*
 * Builds the command-line options that several commands share, and the option list of the
 * program's own help. Each option function returns a new QCommandLineOption, so commands can put
 * the same switch in their lists with one wording, and the name given here is the one they look it
 * up by. programOptions turns some of these same options into help lines through optionSynopsis,
 * which keeps their names alike in both kinds of help.
 */
#include "options.h"

#include "record.h"

namespace cams::cli {

namespace {

// "--offset N", "-h, --help": how the program's help names an option.
QString optionSynopsis(const QCommandLineOption &option) {
    // An option without a value name gets nothing after its names: dry-run becomes "--dry-run",
    // while prefer becomes "--prefer current|other".
    QStringList names;
    for (const QString &n : option.names())
        names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        text += QLatin1Char(' ') + option.valueName();
    return text;
}

// "set, apply и merge".
QString listed(const QStringList &words) {
    // Covers an empty list, which gives empty text, and a single word, so constLast below has a
    // word to take. Two words get no comma: "set и merge".
    if (words.size() < 2)
        return words.join(QString());
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" и ") +
           words.constLast();
}

} // namespace

// kDefaultBaseOffset goes into the help text and is also the parser's default value, so a command
// that gets no --offset reads the number its help shows.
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

QCommandLineOption preferOption(const QString &description) {
    return QCommandLineOption(QStringLiteral("prefer"), description,
                              QStringLiteral("current|other"));
}

QCommandLineOption conflictsJsonOption() {
    return QCommandLineOption(QStringLiteral("json"),
                              QStringLiteral("Вывести конфликты документом JSON (UTF-8), "
                                             "изменения — в поток ошибок."));
}

QCommandLineOption conflictsCsvOption() {
    return QCommandLineOption(QStringLiteral("csv"),
                              QStringLiteral("Вывести конфликты таблицей CSV "
                                             "(name,camera_id,slot,base,a,b), по строке на слот; "
                                             "изменения — в поток ошибок."));
}

QCommandLineOption allOption(const QString &description) {
    return QCommandLineOption(QStringLiteral("all"), description);
}

// Has no value name, so a bare --wait does not swallow the argument after it, such as a file path.
QCommandLineOption waitOption() {
    return QCommandLineOption(
        QStringLiteral("wait"),
        QStringLiteral("Если файл занят другой программой, ждать, пока он освободится; "
                       "--wait=СЕКУНДЫ — ждать не дольше стольких секунд."));
}

QCommandLineOption helpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Показать эту справку."));
}

// Only the lines for --offset, --dry-run and --help take their names from the options themselves;
// --wait, -- and --version are spelled out here and must be kept in step by hand.
QList<ProgramOption> programOptions(const QStringList &dryRunCommands) {
    // --wait takes its number only after "=", which the parser's option
    // cannot say.
    return {
        {optionSynopsis(offsetOption()), offsetOption().description()},
        {QStringLiteral("--wait[=СЕКУНДЫ]"),
         QStringLiteral("Если файл занят другой программой (например, загружен в окне "
                        "редактора), ждать, пока он освободится: сколько угодно или не "
                        "дольше стольких секунд.")},
        {optionSynopsis(dryRunOption()),
         QStringLiteral("Для %1: показать, что будет сделано, ничего не записывая.")
             .arg(listed(dryRunCommands))},
        {QStringLiteral("--"), QStringLiteral("Конец параметров: всё, что после него, — "
                                              "аргументы, даже если начинается с «-».")},
        {optionSynopsis(helpOption()), QStringLiteral("Справка; с командой — справка по команде.")},
        {QStringLiteral("-v, --version"), QStringLiteral("Версия программы.")},
    };
}

} // namespace cams::cli
