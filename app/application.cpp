#include "application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

namespace cams {

QString titleFromProgramName(const QString &programName) {
    const QString name = QFileInfo(programName).fileName();
    const QString base = name.left(name.indexOf(QLatin1Char('.')));
    return base.left(1) + base.mid(1).toLower();
}

QString applicationTitle() { return titleFromProgramName(QCoreApplication::applicationName()); }

void prepareApplication(QApplication &app) {
    useRussianDisplayLocale();
    auto *qtTexts = new QTranslator(&app);
    if (qtTexts->load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);

    // The editor keeps no settings beyond Cameras.txt, but Qt's file dialog
    // saves its history into the user's QtProject.conf. Point Qt's settings
    // at a path that can never hold a file, so nothing is read or written.
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));

    QGuiApplication::setDesktopFileName(QStringLiteral("camedit"));
    QApplication::setWindowIcon(applicationIcon());
}

void useRussianDisplayLocale() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {256, 128, 48, 32, 24, 16}) {
        const QString file = QStringLiteral(":/icons/hicolor/%1x%1/apps/camedit.png").arg(size);
        if (QFileInfo::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon;
}

} // namespace cams
