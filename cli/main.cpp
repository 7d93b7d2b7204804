// camedit-cli: picks the command named on the command line and runs it.

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "vehicles.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSet>
#include <QTranslator>

#include <memory>
#include <vector>

using namespace cams::cli;

namespace {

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
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > 79) {
            result += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return result + QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
}

QString programHelp(const std::vector<std::unique_ptr<Command>> &commands) {
    const QString program = QCoreApplication::applicationName();
    QString text = QStringLiteral("Использование: %1 КОМАНДА [параметры] аргументы...\n"
                                  "Чтение и запись значений камер в файле Cameras.bin из командной "
                                  "строки.\n\nКоманды:\n")
                       .arg(program);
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
    for (const auto &[option, description] : options)
        text += QStringLiteral("  %1").arg(QString::fromUtf8(option), -18) +
                wrapped(QString::fromUtf8(description), 20).mid(20);
    text +=
        QLatin1Char('\n') +
        wrapped(QStringLiteral("МАШИНА — ID камеры (101, $65) или название из каталога "
                               "целиком; регистр, пробелы и переводы строки по краям не важны."),
                0) +
        QStringLiteral("Справка по команде: %1 КОМАНДА --help\n").arg(program) +
        wrapped(QStringLiteral("Код выхода: 0 — успех, 1 — ошибка, у машины нет записи или в "
                               "merge есть конфликты, "
                               "2 — неверная командная строка, 3 — diff --exit-code: файлы "
                               "различаются, 128+N — сигнал N пришёл во время записи (в "
                               "потоке ошибок сказано, записан ли файл)."),
                0);
    return text;
}

// Where the command name stands: the first word that is neither an option
// nor the value of one (options may come before the command), or -1.
qsizetype commandIndex(const QStringList &words, const QSet<QString> &optionsWithValue) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &w = words[i];
        if (w == QLatin1String("--"))
            return i + 1 < words.size() ? i + 1 : -1;
        if (w.size() > 1 && w.startsWith(QLatin1Char('-'))) {
            QString bare = w;
            while (bare.startsWith(QLatin1Char('-')))
                bare.remove(0, 1);
            if (!bare.contains(QLatin1Char('=')) && optionsWithValue.contains(bare))
                ++i;
            continue;
        }
        return i;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[]) {
    // Qt sees only the program's name: the arguments are read from argv
    // here, byte for byte (Qt's own decoding would lose a path that is not
    // UTF-8), and help shows the name rather than the path it was run by.
    static char name[] = "camedit-cli";
    static char *qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QCoreApplication app(qtArgc, qtArgv);
    QCoreApplication::setApplicationName(QStringLiteral("camedit-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAMEDIT_VERSION));
    // Qt's own texts (the parser's help and errors) in Russian, as in the window.
    auto *qtTexts = new QTranslator(&app);
    if (qtTexts->load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);

    const std::vector<std::unique_ptr<Command>> commands = allCommands();
    const QString program = QCoreApplication::applicationName();
    const QString hint = QStringLiteral("Справка: %1 --help").arg(program);

    QStringList words = argumentTexts(argc, argv);
    QSet<QString> optionsWithValue;
    for (const auto &c : commands)
        for (const QCommandLineOption &o : c->allOptions())
            if (!o.valueName().isEmpty())
                for (const QString &n : o.names())
                    optionsWithValue.insert(n);

    const qsizetype at = commandIndex(words, optionsWithValue);
    if (at < 0) {
        QSet<QString> known{QStringLiteral("v"), QStringLiteral("version"),
                            QStringLiteral("vehicle-names")};
        for (const auto &c : commands)
            for (const QCommandLineOption &o : c->allOptions())
                for (const QString &n : o.names())
                    known.insert(n);
        for (const QString &w : words) {
            if (w == QLatin1String("--"))
                break;
            QString bare = w.section(QLatin1Char('='), 0, 0);
            while (bare.startsWith(QLatin1Char('-')))
                bare.remove(0, 1);
            if (w.startsWith(QLatin1Char('-')) && !bare.isEmpty() && !known.contains(bare)) {
                err(QStringLiteral("Неизвестный параметр «%1».\n")
                        .arg(w.section(QLatin1Char('='), 0, 0)) +
                    hint);
                return kUsageError;
            }
        }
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
            return flushOut() ? kSuccess : kFailure;
        }
        if (given({"-v", "--version", "-version"})) {
            out(QStringLiteral("%1 %2").arg(program, QCoreApplication::applicationVersion()));
            return kSuccess;
        }
        err(QStringLiteral("Не указана команда.\n") + hint);
        return kUsageError;
    }

    const QString commandName = words.takeAt(at);
    for (const auto &c : commands) {
        if (c->name() != commandName)
            continue;
        const int status = c->run(words);
        if (!flushOut()) {
            err(QStringLiteral(
                "Не удалось вывести данные: стандартный вывод закрыт или диск заполнен."));
            return kFailure;
        }
        return status;
    }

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
