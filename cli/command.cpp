#include "command.h"

#include "console.h"
#include "fileerror.h"
#include "numbertext.h"
#include "record.h"

#include <QCoreApplication>

#include <exception>

namespace cams::cli {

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

std::int32_t baseOffset(const QCommandLineParser &parser) {
    const QString text = parser.value(QStringLiteral("offset"));
    if (const std::optional<std::int32_t> value = readInteger(text.toStdString()))
        return *value;
    throw UsageError(QStringLiteral("Смещение %1 не является целым числом.")
                         .arg(QString::fromStdString(quotedText(text.toStdString()))));
}

QStringList Command::positional(const QCommandLineParser &parser, qsizetype min, qsizetype max) {
    const QStringList args = parser.positionalArguments();
    if (args.size() < min)
        throw UsageError(QStringLiteral("Не хватает аргументов."));
    if (max >= 0 && args.size() > max)
        throw UsageError(QStringLiteral("Лишний аргумент «%1».").arg(args.at(max)));
    return args;
}

int Command::run(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions(options());
    parser.addPositionalArgument(name(), QStringLiteral("Команда."), name());
    for (const Argument &a : this->arguments())
        parser.addPositionalArgument(a.name, a.description, a.syntax.isEmpty() ? a.name : a.syntax);

    const QString program = QCoreApplication::applicationName();
    const QString hint = QStringLiteral("Справка: %1 %2 --help").arg(program, name());
    try {
        if (!parser.parse(arguments))
            throw UsageError(parser.errorText());
        if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
            out(parser.helpText().toUtf8());
            return kSuccess;
        }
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
