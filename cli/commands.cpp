/*
 * Holds the table of commands and derives from it both the program's help text and the lookups
 * made by command or option name. The table is built at the first call and then stays unchanged,
 * so pointers and references into it remain good until the program exits. The lookups by option
 * and the list of commands taking --dry-run are computed from the options the commands declare, so
 * a new command in the table reaches them and the help without further edits. The exit codes and
 * signal rules at the end of the help are fixed text and have to be kept in step by hand.
 */
#include "commands.h"

#include "options.h"

#include <QCoreApplication>

namespace cams::cli {

namespace {

// `text` broken into lines of at most 79 columns, each after `indent` blanks.
QString wrapped(const QString &text, qsizetype indent) {
    QString result;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word. With an indent of 6, a line of 60 characters takes a
        // word of 12 (6 + 60 + 1 + 12 = 79), while one of 13 starts a new line. A word too long
        // for any line is not cut and runs past the limit.
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > 79) {
            result += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop writes a line out only when the next word overflows it, so the last one is still
    // pending here. Empty text gives one line of blanks.
    return result + QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
}

QStringList commandsTaking(const QString &option) {
    // Looks at each command's own options only, so asking for the shared --wait or --help would
    // not list every command.
    QStringList names;
    for (const Command &c : commands())
        for (const QCommandLineOption &o : c.options)
            if (o.names().contains(option))
                names << c.name;
    return names;
}

QString commandsHelp() {
    QString text = QStringLiteral("\nКоманды:\n");
    for (const Command &c : commands())
        text += QStringLiteral("  %1 %2\n").arg(c.name, c.synopsis) + wrapped(c.description, 6);
    return text;
}

QString optionsHelp() {
    QString text = QStringLiteral("\nПараметры (до команды или после неё):\n");
    // Two blanks and a synopsis padded to 18 make 20 columns, the indent of the description. Its
    // first line therefore drops its own 20 blanks with mid(20), and the later lines keep theirs.
    // A longer synopsis is not cut and pushes that first line to the right.
    for (const ProgramOption &o : programOptions(commandsTaking(QStringLiteral("dry-run"))))
        text += QStringLiteral("  %1").arg(o.synopsis, -18) + wrapped(o.description, 20).mid(20);
    return text;
}

QString closingHelp(const QString &program) {
    return QLatin1Char('\n') +
           wrapped(QStringLiteral("МАШИНА — ID камеры (101, $65) или название из каталога "
                                  "целиком; регистр, пробелы и переводы строки по краям не "
                                  "важны."),
                   0) +
           QStringLiteral("Справка по команде: %1 КОМАНДА --help или %1 help КОМАНДА\n")
               .arg(program) +
           wrapped(QStringLiteral("Код выхода: 0 — успех (у команды записи: файл записан, даже "
                                  "если читатель стандартного вывода ушёл раньше); 1 — ошибка "
                                  "или у машины нет записи (merge: конфликты), файл камер не "
                                  "изменён (кроме двух случаев, о которых говорит сообщение); "
                                  "2 — неверная командная строка, ничего не сделано; 3 — diff "
                                  "--exit-code или --quiet: файлы различаются."),
                   0) +
           wrapped(QStringLiteral("SIGINT (Ctrl-C), SIGTERM или SIGHUP во время записи: запись "
                                  "доводится до конца, в потоке ошибок сказано, записан ли "
                                  "файл, затем программа завершается тем же сигналом (оболочка "
                                  "показывает код 128+N). Сигнал, проигнорированный при запуске "
                                  "(nohup, trap '' INT), так и остаётся проигнорированным."),
                   0);
}

} // namespace

const std::vector<Command> &commands() {
    // The order here is the order in the help. None of these functions may call commands(), even
    // indirectly: entering the initialisation of a local static again is undefined behaviour.
    static const std::vector<Command> all{showCommand(),  listCommand(),   setCommand(),
                                          applyCommand(), exportCommand(), restoreCommand(),
                                          diffCommand(),  copyCommand(),   mergeCommand(),
                                          patchCommand(), logCommand(),    undoCommand()};
    return all;
}

const Command *findCommand(const QString &name) {
    // The match is exact, case included; an unknown name gives nullptr.
    for (const Command &c : commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

const QMap<QString, QStringList> &optionOwners() {
    static const QMap<QString, QStringList> owners = [] {
        QMap<QString, QStringList> map;
        for (const Command &c : commands())
            for (const QCommandLineOption &o : allOptions(c))
                for (const QString &n : o.names())
                    if (n.size() > 1)
                        map[n] << c.name;
        return map;
    }();
    return owners;
}

QSet<QString> optionNames() {
    QSet<QString> names;
    for (const Command &c : commands())
        for (const QCommandLineOption &o : allOptions(c))
            for (const QString &n : o.names())
                names.insert(n);
    return names;
}

QSet<QString> optionsWithValue() {
    QSet<QString> names;
    for (const Command &c : commands())
        for (const QCommandLineOption &o : allOptions(c))
            if (!o.valueName().isEmpty())
                for (const QString &n : o.names())
                    names.insert(n);
    return names;
}

QString programHelp() {
    const QString program = QCoreApplication::applicationName();
    // Each block that follows begins with its own line break, which leaves a blank line between
    // the sections.
    return QStringLiteral("Использование: %1 КОМАНДА [параметры] аргументы...\n"
                          "Чтение и запись значений камер в файле Cameras.bin из командной "
                          "строки.\n")
               .arg(program) +
           commandsHelp() + optionsHelp() + closingHelp(program);
}

} // namespace cams::cli
