// camedit-cli: picks the command named on the command line from the table
// and runs it.

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "fileerror.h"
#include "numbertext.h"
#include "qttexts.h"
#include "vehicles.h"
#include "qttranslations.h"

#include <QCoreApplication>
#include <QSet>
#include <QTranslator>

#include <cstdlib>
#include <optional>

#ifdef _WIN32
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

using namespace cams::cli;

namespace {

QString helpHint() {
    return QStringLiteral("Справка: %1 --help").arg(QCoreApplication::applicationName());
}

// Where the command name stands: the first word that is neither an option
// nor the value of one (options may come before the command), or -1.
qsizetype commandIndex(const QStringList &words, const QSet<QString> &withValue) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &w = words[i];
        if (w == QLatin1String("--"))
            return i + 1 < words.size() ? i + 1 : -1;
        if (w.size() > 1 && w.startsWith(QLatin1Char('-'))) {
            QString bare = w;
            while (bare.startsWith(QLatin1Char('-')))
                bare.remove(0, 1);
            if (!bare.contains(QLatin1Char('=')) && withValue.contains(bare))
                ++i;
            continue;
        }
        return i;
    }
    return -1;
}

// Without a command, an option no command has: the message, with the
// closest of the only ones that make sense there; null when all are known.
QString unknownProgramOption(const QStringList &words) {
    QSet<QString> known = optionNames();
    known << QStringLiteral("v") << QStringLiteral("version") << QStringLiteral("vehicle-names");
    for (const QString &w : words) {
        if (w == QLatin1String("--"))
            break;
        const QString bare = bareOption(w);
        if (!w.startsWith(QLatin1Char('-')) || bare.isEmpty() || known.contains(bare))
            continue;
        QStringList similar;
        for (const char *o : {"help", "version"})
            if (editDistance(bare.toLower(), QLatin1String(o)) <= 2 ||
                QLatin1String(o).startsWith(bare.toLower()))
                similar << QStringLiteral("--") + QLatin1String(o);
        return QStringLiteral("Неизвестный параметр «%1».%2")
            .arg(w.section(QLatin1Char('='), 0, 0),
                 similar.isEmpty()
                     ? QString()
                     : QStringLiteral(" Может быть: %1?").arg(similar.join(QStringLiteral(", "))));
    }
    return QString();
}

// The command line without a command: help, the version, the vehicle names
// for the shell completion (not in the help), or a usage error.
int withoutCommand(const QStringList &words) {
    if (const QString unknown = unknownProgramOption(words); !unknown.isNull()) {
        err(unknown + QLatin1Char('\n') + helpHint());
        return kUsageError;
    }
    auto given = [&](std::initializer_list<const char *> forms) {
        for (const char *f : forms)
            if (words.contains(QLatin1String(f)))
                return true;
        return false;
    };
    if (given({"-h", "--help", "-help"})) {
        out(programHelp().toUtf8());
        return kSuccess;
    }
    if (given({"--vehicle-names"})) {
        for (const Vehicle &v : catalogueVehicles())
            out(v.shownName());
        return flushOut() ? kSuccess : kFailure;
    }
    if (given({"-v", "--version", "-version"})) {
        out(QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                        QCoreApplication::applicationVersion()));
        return kSuccess;
    }
    err(QStringLiteral("Не указана команда.\n") + helpHint());
    return kUsageError;
}

// A word that names no command: "--wait 5 show ..." (the 5 was taken for
// the command), or the closest commands' names. `words` are the command
// line without the name, which stood at `at`.
int unknownCommand(const QString &name, const QStringList &words, qsizetype at) {
    if (at > 0 && at <= words.size() &&
        (words[at - 1] == QLatin1String("--wait") || words[at - 1] == QLatin1String("-wait"))) {
        const QString seconds = trimmedWord(name);
        if (cams::readInteger(seconds.toStdString())) {
            err(waitWithBlankText(seconds) + QLatin1Char('\n') + helpHint());
            return kUsageError;
        }
    }
    QStringList similar;
    for (const Command &c : commands())
        if (editDistance(name.toLower(), c.name) <= 2 ||
            (name.size() >= 2 && c.name.startsWith(name.toLower())))
            similar << c.name;
    QString message = QStringLiteral("Неизвестная команда «%1».").arg(name);
    if (!similar.isEmpty())
        message += QStringLiteral(" Может быть: %1?").arg(similar.join(QStringLiteral(", ")));
    err(message + QLatin1Char('\n') + helpHint());
    return kUsageError;
}

// The command's run; stdout that could not be written is a failure.
int runCommand(const Command &command, const QStringList &words) {
    const int status = run(command, words);
    if (!flushOut()) {
        err(QStringLiteral("Не удалось вывести данные: %1.")
                .arg(QString::fromStdString(cams::systemReason(outError()))));
        return kFailure;
    }
    return status;
}

int runWords(QStringList words) {
    const QSet<QString> withValue = optionsWithValue();
    const qsizetype at = commandIndex(words, withValue);
    if (at < 0)
        return withoutCommand(words);
    QString name = words.takeAt(at);
    // "help" and "help COMMAND", as git has them: the same as --help.
    if (name == QLatin1String("help")) {
        const qsizetype named = commandIndex(words, withValue);
        if (named < 0) {
            out(programHelp().toUtf8());
            return flushOut() ? kSuccess : kFailure;
        }
        name = words.takeAt(named);
        if (const Command *command = findCommand(name))
            return runCommand(*command, {QStringLiteral("--help")});
        // The words the name was taken from, so that what stood before it
        // is what the user typed there.
        return unknownCommand(name, words, named);
    }
    if (const Command *command = findCommand(name))
        return runCommand(*command, words);
    return unknownCommand(name, words, at);
}

// Made the first time Qt's translation is loaded; main owns it, so that it
// goes before Qt's own statics do, as an application object made first would.
std::optional<QCoreApplication> *lateApplication = nullptr;

} // namespace

int main(int argc, char *argv[]) {
    // Qt sees only the program's name: the arguments are read from argv
    // here, byte for byte (Qt's own decoding would lose a path that is not
    // UTF-8), and help shows the name rather than the path it was run by.
    static char name[] = "camedit-cli";
    static char *qtArgv[] = {name, nullptr};
    static int qtArgc = 1;
    QCoreApplication::setApplicationName(QStringLiteral("camedit-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAMEDIT_VERSION));
    // No application object at the start: the commands run no event loop,
    // and what they print does not depend on the C locale it would set
    // (setlocale alone is a twentieth of a start here). Qt's own texts (the
    // parser's help and errors) need one for their Russian translation, as
    // in the window: both are made only when such a text is to be shown.
    std::optional<QCoreApplication> app;
    lateApplication = &app;
    setQtTextsLoader([] {
        lateApplication->emplace(qtArgc, qtArgv);
        auto *qtTexts = new QTranslator(&**lateApplication);
        if (qtTexts->load(QStringLiteral("qtbase_ru"), cams::qtTranslationsFolder()))
            QCoreApplication::installTranslator(qtTexts);
    });
#ifdef _WIN32
    // Lines end in LF, as the bytes are written: the C runtime's text mode
    // would make every LF a CR LF (a CSV's CR LF a CR CR LF).
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // What the program prints is UTF-8; a console shows it as such while
    // the program runs, and gets its own code page back after.
    static const UINT consoleCodePage = GetConsoleOutputCP();
    if (consoleCodePage != 0 && consoleCodePage != CP_UTF8) {
        SetConsoleOutputCP(CP_UTF8);
        std::atexit([] { SetConsoleOutputCP(consoleCodePage); });
    }
#endif
    return runWords(argumentTexts(argc, argv));
}
