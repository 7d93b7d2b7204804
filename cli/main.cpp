// camedit-cli: picks the command named on the command line and runs it.

#include "commands.h"
#include "console.h"
#include "vehicles.h"

#include <QCoreApplication>
#include <QLibraryInfo>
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
    return commands;
}

QString commandList(const std::vector<std::unique_ptr<Command>> &commands) {
    QString text = QStringLiteral("\nКоманды:\n");
    for (const auto &c : commands)
        text +=
            QStringLiteral("  %1 %2\n      %3\n").arg(c->name(), c->synopsis(), c->description());
    text += QStringLiteral("\nСправка по команде: %1 КОМАНДА --help\n"
                           "Код выхода: 0 — успех, 1 — ошибка или у машины нет записи, 2 — "
                           "неверная командная строка.\n")
                .arg(QCoreApplication::applicationName());
    return text;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("camedit-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAMEDIT_VERSION));
    // Qt's own texts (the parser's help and errors) in Russian, as in the window.
    auto *qtTexts = new QTranslator(&app);
    if (qtTexts->load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);

    const std::vector<std::unique_ptr<Command>> commands = allCommands();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Чтение и запись значений камер в файле Cameras.bin из командной строки."));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // For the shell completion: the catalogue's names, one a line.
    QCommandLineOption vehicleNames(QStringLiteral("vehicle-names"));
    vehicleNames.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(vehicleNames);
    parser.addPositionalArgument(QStringLiteral("команда"), QStringLiteral("Одна из команд ниже."),
                                 QStringLiteral("КОМАНДА [аргументы]"));

    const QString hint =
        QStringLiteral("Справка: %1 --help").arg(QCoreApplication::applicationName());
    if (!parser.parse(QCoreApplication::arguments())) {
        err(parser.errorText() + QLatin1Char('\n') + hint);
        return kUsageError;
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty() && parser.isSet(vehicleNames)) {
        for (const Vehicle &v : catalogueVehicles())
            out(v.shownName());
        return flushOut() ? kSuccess : kFailure;
    }
    if (args.isEmpty()) {
        if (parser.isSet(version)) {
            out(QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                            QCoreApplication::applicationVersion()));
            return kSuccess;
        }
        if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
            out((parser.helpText() + commandList(commands)).toUtf8());
            return kSuccess;
        }
        err(QStringLiteral("Не указана команда.\n") + hint);
        return kUsageError;
    }

    const QString name = args.takeFirst();
    for (const auto &c : commands) {
        if (c->name() != name)
            continue;
        const int status = c->run(QStringList{QCoreApplication::arguments().constFirst()} + args);
        if (!flushOut()) {
            err(QStringLiteral(
                "Не удалось вывести данные: стандартный вывод закрыт или диск заполнен."));
            return kFailure;
        }
        return status;
    }
    err(QStringLiteral("Неизвестная команда «%1».\n").arg(name) + hint);
    return kUsageError;
}
