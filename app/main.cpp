#include "application.h"
#include "tform1.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// The command line as the program got it, before Qt takes its own options.
QStringList rawArguments(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}

// Help and version on stdout (exit 0), a wrong command line on stderr
// (exit 2); nothing for a command line that starts the window.
std::optional<int> answered(const cams::StartArguments &arguments, const QString &program) {
    using Action = cams::StartArguments::Action;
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
    const QString program = QFileInfo(QFile::decodeName(argv[0])).fileName();
    const cams::StartArguments early = cams::parseStartArguments(rawArguments(argc, argv));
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
