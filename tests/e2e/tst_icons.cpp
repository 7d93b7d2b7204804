// The icon as the program carries it (resources linked in from cams_icons)
// and as `cmake --install` lays it out for the desktop, with the .desktop file.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QMap>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Each size becomes a row in both picture tests, so a size added here needs a PNG of exactly that
// many pixels in the resources and in the installed tree.
constexpr int kSizes[] = {256, 128, 48, 32, 24, 16};

// One arg() call fills both %1 marks: 48 gives :/icons/hicolor/48x48/apps/camedit.png.
QString resourcePath(int size) {
    return QStringLiteral(":/icons/hicolor/%1x%1/apps/camedit.png").arg(size);
}

// A file that cannot be opened reads as empty, just like one with no bytes.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class IconsTest : public QObject {
    Q_OBJECT

private slots:
    void resource_data();
    void resource();
    void installedIcon_data();
    void installedIcon();
    void installedDesktopFile();
    void installedFileTypes_data();
    void installedFileTypes();

private:
    // Installs the build once into a temporary prefix; empty when it fails.
    QString installPrefix();

    // Set before the attempt, so a failed install is not repeated for each row.
    bool installTried_ = false;
    // Owns the installed tree; null before the attempt and again after a failure.
    std::unique_ptr<QTemporaryDir> prefix_;
    // Outlives the dropped prefix, so every test that needs the install can report why it failed.
    QString installLog_;
};

void IconsTest::resource_data() {
    QTest::addColumn<int>("size");
    for (int size : kSizes)
        QTest::addRow("%dpx", size) << size;
}

void IconsTest::resource() {
    QFETCH(int, size);
    const QByteArray png = readAll(resourcePath(size));
    QVERIFY2(!png.isEmpty(), qPrintable(resourcePath(size) + " is not among the resources"));

    // IHDR: 8 bits per channel, colour type 6 (RGBA), i.e. 32-bit colour.
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    // The header fields follow the 8-byte signature, 4 bytes of length, 4 of chunk type, 4 of
    // width and 4 of height: 8 + 4 + 4 + 4 + 4 = 24 for the depth, then 25 for the colour type.
    QCOMPARE(int(uchar(png.at(24))), 8);
    QCOMPARE(int(uchar(png.at(25))), 6);

    // The size is taken from the decoded picture, so a PNG filed under the wrong size folder
    // fails.
    const QImage image = QImage::fromData(png, "PNG");
    QCOMPARE(image.size(), QSize(size, size));
    // Round picture on a clear background: corners transparent, middle solid.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
}

QString IconsTest::installPrefix() {
#ifndef CAMS_BUILD_DIR
    return {};
#else
    if (!installTried_) {
        installTried_ = true;
        prefix_ = std::make_unique<QTemporaryDir>();
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(CAMS_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(CAMS_BUILD_DIR),
                       QStringLiteral("--prefix"), prefix_->path()});
        const bool done = install.waitForFinished(120000) &&
                          install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0;
        installLog_ = QString::fromLocal8Bit(install.readAll());
        if (!done)
            prefix_.reset();
    }
    return prefix_ ? prefix_->path() : QString();
#endif
}

void IconsTest::installedIcon_data() { resource_data(); }

void IconsTest::installedIcon() {
#ifndef CAMS_BUILD_DIR
    QSKIP("the editor is not part of this build, so there is nothing to install");
#else
    QFETCH(int, size);
    const QString prefix = installPrefix();
    QVERIFY2(!prefix.isEmpty(), qPrintable("cmake --install failed:\n" + installLog_));
    const QString path = QStringLiteral("%1/%2/icons/hicolor/%3x%3/apps/camedit.png")
                             .arg(prefix, QStringLiteral(CAMS_INSTALL_DATADIR))
                             .arg(size);
    // Checked before the comparison, since readAll() would turn a missing file into an empty array
    // and hide the reason.
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path + " was not installed"));
    // The desktop shows the same picture as the window.
    QVERIFY(readAll(path) == readAll(resourcePath(size)));
#endif
}

void IconsTest::installedDesktopFile() {
#ifndef CAMS_BUILD_DIR
    QSKIP("the editor is not part of this build, so there is nothing to install");
#else
    const QString prefix = installPrefix();
    QVERIFY2(!prefix.isEmpty(), qPrintable("cmake --install failed:\n" + installLog_));

    const QFileInfo program(
        QStringLiteral("%1/%2/camedit").arg(prefix, QStringLiteral(CAMS_INSTALL_BINDIR)));
    QVERIFY2(program.isFile() && program.isExecutable(),
             "the program was not installed to the bin folder");

    const QString share = QStringLiteral("%1/%2").arg(prefix, QStringLiteral(CAMS_INSTALL_DATADIR));
    const QString path = share + QStringLiteral("/applications/local.camedit.camedit.desktop");
    const QByteArray text = readAll(path);
    QVERIFY2(!text.isEmpty(), qPrintable(path + " was not installed"));

    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    QMap<QString, QString> keys;
    for (const QString &line : lines.mid(1)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        QVERIFY2(eq > 0 || line.startsWith(QLatin1Char('#')), qPrintable("not a key: " + line));
        if (eq > 0) {
            QVERIFY2(!keys.contains(line.left(eq)), qPrintable("key twice: " + line));
            keys.insert(line.left(eq), line.mid(eq + 1));
        }
    }
    QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(keys.value(QStringLiteral("Name")), QStringLiteral("Kardo Cameras.bin editor"));
    // Started from the menu the editor keeps Cameras.txt in the user's
    // configuration folder; a file manager's "Open with" hands it one file.
    QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("camedit --config-folder %f"));
    QCOMPARE(keys.value(QStringLiteral("Icon")), QStringLiteral("camedit"));
    QCOMPARE(keys.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    // One main category: with two, some menus list the editor twice.
    QCOMPARE(keys.value(QStringLiteral("Categories")), QStringLiteral("Utility;"));
    QVERIFY(keys.value(QStringLiteral("Comment")).contains(QChar(0x0430))); // Russian text
    QVERIFY(keys.value(QStringLiteral("Name[ru]")).contains(QChar(0x0430)));
    QVERIFY(keys.value(QStringLiteral("GenericName[ru]")).contains(QChar(0x0430)));
    // File managers offer the editor for both of its file types.
    QCOMPARE(keys.value(QStringLiteral("MimeType")),
             QStringLiteral("application/x-camedit-cameras;text/x-camedit-preset;"));
    // The window's WM_CLASS instance is the program's name: docks match the
    // running window to this entry through it.
    QCOMPARE(keys.value(QStringLiteral("StartupWMClass")), QStringLiteral("camedit"));
    // Debian's own check of the entry (field codes included), where it is
    // installed (desktop-file-utils; scripts/check-package.sh runs it too).
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.start(validator, {path});
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
        // Not even a hint.
        QVERIFY2(validate.exitCode() == 0 && said.isEmpty(), said.constData());
    }

    // The software centre finds the program through this file's name.
    const QByteArray metainfo =
        readAll(share + QStringLiteral("/metainfo/local.camedit.camedit.metainfo.xml"));
    QVERIFY2(metainfo.contains(
                 "<launchable type=\"desktop-id\">local.camedit.camedit.desktop</launchable>"),
             "the AppStream metadata was not installed or does not name the .desktop file");
#endif
}

void IconsTest::installedFileTypes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("parent");  // a type it is also, or empty
    QTest::addColumn<QString>("comment"); // shown under a Russian locale, or not checked
    const QString camerasComment = QStringLiteral("Файл камер гоночной игры");
    const QString presetComment = QStringLiteral("Файл настроек камеры");
    QTest::newRow("Cameras.bin") << "Cameras.bin"
                                 << "application/x-camedit-cameras"
                                 << "" << camerasComment;
    QTest::newRow("any case") << "CAMERAS.BIN"
                              << "application/x-camedit-cameras"
                              << "" << camerasComment;
    QTest::newRow("lower case") << "cameras.bin"
                                << "application/x-camedit-cameras"
                                << "" << camerasComment;
    QTest::newRow("other .bin") << "Sounds.bin"
                                << "application/octet-stream"
                                << ""
                                << "";
    QTest::newRow("preset") << "front.cameras"
                            << "text/x-camedit-preset"
                            << "text/plain" << presetComment;
    QTest::newRow("preset, any case") << "FRONT.CAMERAS"
                                      << "text/x-camedit-preset"
                                      << "text/plain" << presetComment;
}

// The types as the installed definition gives them once shared-mime-info
// has built its caches (what Debian's trigger does on install), looked up by
// name only, as file managers do for a file they list.
void IconsTest::installedFileTypes() {
#ifndef CAMS_BUILD_DIR
    QSKIP("the editor is not part of this build, so there is nothing to install");
#else
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, parent);
    QFETCH(QString, comment);
    const QString prefix = installPrefix();
    QVERIFY2(!prefix.isEmpty(), qPrintable("cmake --install failed:\n" + installLog_));
    const QString share = QStringLiteral("%1/%2").arg(prefix, QStringLiteral(CAMS_INSTALL_DATADIR));
    const QString definition = share + QStringLiteral("/mime/packages/local.camedit.camedit.xml");
    QVERIFY2(QFileInfo(definition).isFile(), qPrintable(definition + " was not installed"));
    const QString update = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    if (update.isEmpty())
        QSKIP("update-mime-database (shared-mime-info) is not installed");
    if (!QFileInfo::exists(share + QStringLiteral("/mime/mime.cache"))) {
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(update, {share + QStringLiteral("/mime")});
        QVERIFY(run.waitForFinished(60000));
        QVERIFY2(run.exitCode() == 0, run.readAll().constData());
        // Read before anything in this process has asked for a type.
        qputenv("XDG_DATA_HOME", share.toUtf8());
    }
    const QMimeType found = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QCOMPARE(found.name(), type);
    if (!parent.isEmpty())
        QVERIFY2(found.inherits(parent), qPrintable(found.parentMimeTypes().join(u' ')));
    if (!comment.isEmpty()) { // the editor's types describe themselves in Russian
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        QCOMPARE(found.comment(), comment);
        QLocale::setDefault(QLocale::c());
    }
#endif
}

// Runs on a QCoreApplication, so no display is needed; QImage decodes without one.
QTEST_GUILESS_MAIN(IconsTest)
#include "tst_icons.moc"
