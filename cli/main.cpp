// camedit-cli: picks the command named on the command line and runs it.

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "fileerror.h"
#include "numbertext.h"
#include "vehicles.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSet>
#include <QTranslator>

#include <memory>
#include <vector>

using namespace cams::cli;

namespace {

// The order here is the order in which the program help shows the commands and in which similar
// names are suggested.
std::vector<std::unique_ptr<Command>> allCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(std::make_unique<ShowCommand>());
    commands.push_back(std::make_unique<ListCommand>());
    commands.push_back(std::make_unique<SetCommand>());
    commands.push_back(std::make_unique<ApplyCommand>());
    commands.push_back(std::make_unique<ExportCommand>());
    commands.push_back(std::make_unique<RestoreCommand>());
    commands.push_back(std::make_unique<DiffCommand>());
    commands.push_back(std::make_unique<CopyCommand>());
    commands.push_back(std::make_unique<MergeCommand>());
    return commands;
}

// `text` broken into lines of at most 79 columns, each after `indent` blanks.
QString wrapped(const QString &text, qsizetype indent) {
    QString result;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word. With indent 6 and a line of 70, a word of 2 gives 79
        // and still fits, while a word of 3 gives 80 and starts a new line. A word too long for a
        // whole line gets one to itself, because an empty line is not flushed.
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > 79) {
            result += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The last line is written even when it is empty, so the result ends with a line break
    // whatever the text.
    return result + QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
}

QString programHelp(const std::vector<std::unique_ptr<Command>> &commands) {
    const QString program = QCoreApplication::applicationName();
    QString text = QStringLiteral("Использование: %1 КОМАНДА [параметры] аргументы...\n"
                                  "Чтение и запись значений камер в файле Cameras.bin из командной "
                                  "строки.\n\nКоманды:\n")
                       .arg(program);
    // Name, synopsis and description come from the commands themselves, so a command added to
    // allCommands appears here without further work. The table of common options below is kept by
    // hand.
    for (const auto &c : commands)
        text += QStringLiteral("  %1 %2\n").arg(c->name(), c->synopsis()) +
                wrapped(c->description(), 6);
    text += QStringLiteral("\nПараметры (до команды или после неё):\n");
    const std::pair<const char *, const char *> options[] = {
        {"--offset N", "Смещение значений записи от маркера, целое число (по умолчанию 24)."},
        {"--wait[=СЕКУНДЫ]", "Если файл занят другой программой (например, загружен в окне "
                             "редактора), ждать, пока он освободится: сколько угодно или не "
                             "дольше стольких секунд."},
        {"--dry-run", "Для set, apply, export, restore, copy и merge: показать, что будет "
                      "сделано, ничего не записывая."},
        {"--", "Конец параметров: всё, что после него, — аргументы, даже если начинается с "
               "«-»."},
        {"-h, --help", "Справка; с командой — справка по команде."},
        {"-v, --version", "Версия программы."},
    };
    // Two blanks and the option padded to 18 fill 20 columns. The description is wrapped with an
    // indent of 20, and mid(20) cuts that indent from its first line, which continues the option's
    // line. An option longer than 18 would push its first line out of the column.
    for (const auto &[option, description] : options)
        text += QStringLiteral("  %1").arg(QString::fromUtf8(option), -18) +
                wrapped(QString::fromUtf8(description), 20).mid(20);
    text +=
        QLatin1Char('\n') +
        wrapped(QStringLiteral("МАШИНА — ID камеры (101, $65) или название из каталога "
                               "целиком; регистр, пробелы и переводы строки по краям не важны."),
                0) +
        QStringLiteral("Справка по команде: %1 КОМАНДА --help или %1 help КОМАНДА\n").arg(program) +
        wrapped(QStringLiteral("Код выхода: 0 — успех (у команды записи: файл записан, даже "
                               "если читатель стандартного вывода ушёл раньше); 1 — ошибка "
                               "или у машины нет записи (merge: конфликты), файл камер не "
                               "изменён (кроме двух "
                               "случаев, о которых говорит сообщение); 2 — неверная "
                               "командная строка, ничего не сделано; 3 — diff --exit-code "
                               "или --quiet: файлы различаются."),
                0) +
        wrapped(QStringLiteral("SIGINT (Ctrl-C), SIGTERM или SIGHUP во время записи: запись "
                               "доводится до конца, в потоке ошибок сказано, записан ли "
                               "файл, затем программа завершается тем же сигналом (оболочка "
                               "показывает код 128+N). Сигнал, проигнорированный при запуске "
                               "(nohup, trap '' INT), так и остаётся проигнорированным."),
                0);
    return text;
}

// Where the command name stands: the first word that is neither an option
// nor the value of one (options may come before the command), or -1.
qsizetype commandIndex(const QStringList &words, const QSet<QString> &optionsWithValue) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &w = words[i];
        // The word after "--" is the command even if it begins with a dash; a "--" with nothing
        // after it means no command.
        if (w == QLatin1String("--"))
            return i + 1 < words.size() ? i + 1 : -1;
        // A lone "-" is not an option and is returned like any other word.
        if (w.size() > 1 && w.startsWith(QLatin1Char('-'))) {
            QString bare = w;
            while (bare.startsWith(QLatin1Char('-')))
                bare.remove(0, 1);
            // Skips the value as well, when it is a word of its own. If offset takes a value,
            // "--offset 24 show" gives index 2 and "--offset=24 show" gives index 1. An option
            // whose value is missing at the end runs i past the last word, and the result is -1.
            if (!bare.contains(QLatin1Char('=')) && optionsWithValue.contains(bare))
                ++i;
            continue;
        }
        return i;
    }
    return -1;
}

} // namespace

// Collects the commands and their options, finds the command word, and either runs that command or
// answers by itself. Without a command it reports an unknown option, prints help, vehicle names or
// version, or says that the command is missing. With one, the first command of exactly that name
// runs; the suggestions at the end are reached only when no name matches.
int main(int argc, char *argv[]) {
    // Qt sees only the program's name: the arguments are read from argv
    // here, byte for byte (Qt's own decoding would lose a path that is not
    // UTF-8), and help shows the name rather than the path it was run by.
    static char name[] = "camedit-cli";
    // Static, because QCoreApplication keeps using argc and argv for as long as it exists. For the
    // same reason qtArgc is declared before app and so outlives it.
    static char *qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QCoreApplication app(qtArgc, qtArgv);
    QCoreApplication::setApplicationName(QStringLiteral("camedit-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAMEDIT_VERSION));
    // Qt's own texts (the parser's help and errors) in Russian, as in the window.
    auto *qtTexts = new QTranslator(&app);
    // A translation that cannot be loaded is no error: Qt's texts then stay in their built-in
    // language. The translator belongs to app, which deletes it.
    if (qtTexts->load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);

    const std::vector<std::unique_ptr<Command>> commands = allCommands();
    const QString program = QCoreApplication::applicationName();
    const QString hint = QStringLiteral("Справка: %1 --help").arg(program);

    // The program's own path must not be among the words, or commandIndex would take it for the
    // command.
    QStringList words = argumentTexts(argc, argv);
    // Options of all the commands are collected, because the command is not known yet and its
    // place depends on which options take a value.
    QSet<QString> optionsWithValue;
    for (const auto &c : commands)
        for (const QCommandLineOption &o : c->allOptions())
            if (!o.valueName().isEmpty())
                for (const QString &n : o.names())
                    optionsWithValue.insert(n);

    // Maps each long option name to the commands that have it; names of one letter are left out.
    // The map is handed over before a command runs.
    QMap<QString, QStringList> owners;
    for (const auto &c : commands)
        for (const QCommandLineOption &o : c->allOptions())
            for (const QString &n : o.names())
                if (n.size() > 1)
                    owners[n] << c->name();
    setOptionOwners(owners);

    const qsizetype at = commandIndex(words, optionsWithValue);
    if (at < 0) {
        // These three are answered by this function itself, so they are added by hand to the
        // options of the commands. An option that exists but came without a command, such as
        // --json, is therefore not called unknown; it leads to the message about the missing
        // command.
        QSet<QString> known{QStringLiteral("v"), QStringLiteral("version"),
                            QStringLiteral("vehicle-names")};
        for (const auto &c : commands)
            for (const QCommandLineOption &o : c->allOptions())
                for (const QString &n : o.names())
                    known.insert(n);
        for (const QString &w : words) {
            if (w == QLatin1String("--"))
                break;
            // Cuts off the value, so that --ofset=5 is looked up and reported as --ofset.
            QString bare = w.section(QLatin1Char('='), 0, 0);
            while (bare.startsWith(QLatin1Char('-')))
                bare.remove(0, 1);
            if (w.startsWith(QLatin1Char('-')) && !bare.isEmpty() && !known.contains(bare)) {
                // Without a command only these make sense: the closest of them.
                QStringList near;
                // A name is suggested when it is at most two edits away or begins with what was
                // typed: "hepl" leads to --help, "ver" to --version.
                for (const char *o : {"help", "version"})
                    if (editDistance(bare.toLower(), QLatin1String(o)) <= 2 ||
                        QLatin1String(o).startsWith(bare.toLower()))
                        near << QStringLiteral("--") + QLatin1String(o);
                err(QStringLiteral("Неизвестный параметр «%1».%2\n")
                        .arg(w.section(QLatin1Char('='), 0, 0),
                             near.isEmpty() ? QString()
                                            : QStringLiteral(" Может быть: %1?")
                                                  .arg(near.join(QStringLiteral(", ")))) +
                    hint);
                return kUsageError;
            }
        }
        // Compares whole words exactly, which is why the forms with a single dash are listed
        // separately. The order of the calls below settles conflicts: with both --help and
        // --version, help is printed.
        auto given = [&](std::initializer_list<const char *> forms) {
            for (const char *f : forms)
                if (words.contains(QLatin1String(f)))
                    return true;
            return false;
        };
        if (given({"-h", "--help", "-help"})) {
            out(programHelp(commands).toUtf8());
            return kSuccess;
        }
        // For the shell completion (not in the help): the catalogue's
        // names, one a line.
        if (given({"--vehicle-names"})) {
            for (const Vehicle &v : catalogueVehicles())
                out(v.shownName());
            // The names may still be buffered, so the status waits for the flush: a list that
            // could not be written counts as a failure.
            return flushOut() ? kSuccess : kFailure;
        }
        if (given({"-v", "--version", "-version"})) {
            out(QStringLiteral("%1 %2").arg(program, QCoreApplication::applicationVersion()));
            return kSuccess;
        }
        err(QStringLiteral("Не указана команда.\n") + hint);
        return kUsageError;
    }

    // Takes the command word out and leaves the options before it in place, so run gets the same
    // kind of list whether options came before or after the command.
    QString commandName = words.takeAt(at);
    // "help" and "help COMMAND", as git has them: the same as --help.
    if (commandName == QLatin1String("help")) {
        // "help" itself has been removed by now, so the same search finds the command it asks
        // about.
        const qsizetype named = commandIndex(words, optionsWithValue);
        if (named < 0) {
            out(programHelp(commands).toUtf8());
            return flushOut() ? kSuccess : kFailure;
        }
        commandName = words.at(named);
        // Replaces all the other words: "help diff 101" behaves like "diff --help", and the 101 is
        // not checked as an argument.
        words = {QStringLiteral("--help")};
    }
    for (const auto &c : commands) {
        if (c->name() != commandName)
            continue;
        const int status = c->run(words);
        // Output is flushed whatever the command returned, and a failed flush overrides its
        // status, since kSuccess with lost output would mislead a script.
        if (!flushOut()) {
            err(QStringLiteral("Не удалось вывести данные: %1.")
                    .arg(QString::fromStdString(cams::systemReason(outError()))));
            return kFailure;
        }
        return status;
    }

    // "--wait 5 show ...": the 5 was taken for the command.
    if (at > 0 &&
        (words[at - 1] == QLatin1String("--wait") || words[at - 1] == QLatin1String("-wait"))) {
        const QString seconds = trimmedWord(commandName);
        // Only a number gets this hint. Another word after --wait goes on to the ordinary message
        // about an unknown command.
        if (cams::readInteger(seconds.toStdString())) {
            err(waitWithBlankText(seconds) + QLatin1Char('\n') + hint);
            return kUsageError;
        }
    }

    // A command is suggested when it is at most two edits away, or when it begins with the typed
    // word and that word has two letters or more: "ex" leads to export. A single letter as a
    // beginning would fit too many names.
    QStringList near;
    for (const auto &c : commands)
        if (editDistance(commandName.toLower(), c->name()) <= 2 ||
            (commandName.size() >= 2 && c->name().startsWith(commandName.toLower())))
            near << c->name();
    QString message = QStringLiteral("Неизвестная команда «%1».").arg(commandName);
    if (!near.isEmpty())
        message += QStringLiteral(" Может быть: %1?").arg(near.join(QStringLiteral(", ")));
    err(message + QLatin1Char('\n') + hint);
    return kUsageError;
}
