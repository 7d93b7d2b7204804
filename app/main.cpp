#include "application.h"
#include "tform1.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// The command line as the program got it, before Qt takes its own options.
QStringList rawArguments(int argc, char *argv[]) {
    QStringList arguments;
#ifdef _WIN32
    // argv is in the ANSI code page there, which cannot hold every name:
    // the words are the system's own UTF-16 ones.
    (void)argc;
    (void)argv;
    int count = 0;
    if (LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(words[i]);
        LocalFree(words);
    }
#else
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
#endif
    return arguments;
}

// The program's name as the user calls it: "camedit", without ".exe".
QString programName(const QString &argument) {
    QString name = QFileInfo(argument).fileName();
#ifdef _WIN32
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
#endif
    return name;
}

#ifdef _WIN32
// A window program has no console: started from one, its answers go to the
// console it was started from; started with pipes or files (by a script),
// to those. The bytes are UTF-8 with LF line ends, as written.
void prepareAnswerStreams() {
    const bool hasOut = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr &&
                        GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
    if (!hasOut && AttachConsole(ATTACH_PARENT_PROCESS)) {
        (void)std::freopen("CONOUT$", "w", stdout);
        (void)std::freopen("CONOUT$", "w", stderr);
        // The console shows UTF-8 while the program writes, and gets its own
        // code page back after.
        static const UINT codePage = GetConsoleOutputCP();
        if (codePage != 0 && codePage != CP_UTF8) {
            SetConsoleOutputCP(CP_UTF8);
            std::atexit([] { SetConsoleOutputCP(codePage); });
        }
    }
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
#endif

// Help and version on stdout (exit 0), a wrong command line on stderr
// (exit 2); nothing for a command line that starts the window.
std::optional<int> answered(const cams::StartArguments &arguments, const QString &program) {
    using Action = cams::StartArguments::Action;
    if (arguments.action == Action::Run)
        return std::nullopt;
#ifdef _WIN32
    prepareAnswerStreams();
#endif
    switch (arguments.action) {
    case Action::Run:
        return std::nullopt;
    case Action::Help:
    case Action::Version: {
        const QString text = arguments.action == Action::Help ? cams::startHelp(program)
                                                              : cams::versionText(program);
        std::fputs(text.toUtf8().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    case Action::UsageError:
        std::fputs(QStringLiteral("%1: %2\nСправка: %1 --help\n")
                       .arg(program, arguments.error)
                       .toUtf8()
                       .constData(),
                   stderr);
        return 2;
    }
    return 2;
}

} // namespace

int main(int argc, char *argv[]) {
    // Help, version and a wrong command line need no display: they are
    // answered before the window's application exists, unless the command
    // line holds one of Qt's own options, which only QApplication takes.
    const QStringList words = rawArguments(argc, argv);
    const QString program = programName(words.value(0));
    const cams::StartArguments early = cams::parseStartArguments(words);
    const bool qtOptions = std::any_of(early.unknownOptions.begin(), early.unknownOptions.end(),
                                       [](const QString &name) { return cams::isQtOption(name); });
    if (!qtOptions)
        if (const std::optional<int> status = answered(early, program))
            return *status;

    QApplication app(argc, argv);
    const cams::StartArguments arguments =
        qtOptions ? cams::parseStartArguments(QCoreApplication::arguments()) : early;
    if (const std::optional<int> status = answered(arguments, program))
        return *status;
    cams::prepareApplication(app);

    TForm1 Form1(nullptr, nullptr,
                 arguments.configFolder ? TForm1::StartFolder::UserConfig
                                        : TForm1::StartFolder::Current);
    Form1.show();
    cams::setIconOnceShown(Form1);
    if (!arguments.file.isEmpty())
        Form1.openCommandLineFile(arguments.file);
    return app.exec();
}
