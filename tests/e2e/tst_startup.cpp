// The editor's command line, run as a process: --help and --version need no
// display, a wrong command line exits with 2, and a camera file named on it
// (the desktop entry's %f) is taken as Browse takes it, with Cameras.txt in
// the start folder or, with --config-folder, in the user's configuration.

#include "posixfd.h"
#include "processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that is missing or can't be opened reads as empty, so takesTheFile can poll for one the
// editor has not written yet.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ends the editor as closing its window does. On Windows the headless
// window has no native window to ask to close: the process is ended there.
bool endEditor(QProcess &editor) {
#ifdef _WIN32
    editor.kill();
#else
    editor.terminate();
#endif
    return editor.waitForFinished(10000);
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every data row, so no row sees files left by another. The new
    // folder replaces the old one, whose destructor deletes it from disk. Only "work" is made
    // here: "config" must stay absent for the rows that check who creates it.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("work")));
    }

    // Answered on the terminal without a display: nothing graphical starts.
    void answersWithoutDisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out"); // the start of stdout
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QByteArray("Использование: camedit [параметры] [ФАЙЛ]\n")
                                << QByteArray();
        QTest::newRow("-h, with a file") << QStringList{"Cameras.bin", "-h"} << 0
                                         << QByteArray("Использование: camedit") << QByteArray();
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QByteArray("camedit " CAMEDIT_VERSION "\n") << QByteArray();
        QTest::newRow("-v") << QStringList{"-v"} << 0 << QByteArray("camedit " CAMEDIT_VERSION "\n")
                            << QByteArray();
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << 2 << QByteArray()
            << QByteArray("camedit: Неизвестный параметр «bogus».\nСправка: camedit --help\n");
        QTest::newRow("two files") << QStringList{"a.bin", "b.bin"} << 2 << QByteArray()
                                   << QByteArray("camedit: Лишний аргумент «b.bin»: можно назвать "
                                                 "только один файл.\nСправка: camedit --help\n");
    }
    void answersWithoutDisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        editor.setProcessEnvironment(env);
        editor.setWorkingDirectory(dir_->filePath(QStringLiteral("work")));
        editor.start(QStringLiteral(CAMEDIT_EXE), arguments);
        QVERIFY(editor.waitForFinished(20000));
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(editor.exitCode(), status);
        const QByteArray stdOut = editor.readAllStandardOutput();
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), stdOut.constData());
        QCOMPARE(editor.readAllStandardError(), err);
        if (arguments.contains(QLatin1String("--help"))) {
            QVERIFY(stdOut.contains("--config-folder"));
#ifdef _WIN32
            QVERIFY(stdOut.contains("%APPDATA%\\camedit"));
#else
            QVERIFY(stdOut.contains("~/.config/camedit"));
#endif
        }
        QVERIFY(!QFile::exists(dir_->filePath(QStringLiteral("work/Cameras.txt"))));
    }

    // The window starts with the file taken: Browse writes Cameras.txt,
    // which is what the test waits for.
    void takesTheFile_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("camerasTxt"); // relative to the test's folder
        QTest::addColumn<QString>("folder");     // the camera file's
        QTest::newRow("relative path")
            << QStringList{"../game/Cameras.bin"} << "work/Cameras.txt" << "game";
        QTest::newRow("from the menu") << QStringList{"--config-folder", "%1/game/Cameras.bin"}
                                       << "config/camedit/Cameras.txt" << "game";
        QTest::newRow("after one of Qt's own options")
            << QStringList{"-platform", "offscreen", "%1/game/Cameras.bin"} << "work/Cameras.txt"
            << "game";
        // On Windows beyond the ANSI code page: the name from the UTF-16
        // command line, kept in Cameras.txt as UTF-8.
        QTest::newRow("Cyrillic folder")
            << QStringList{"%1/Игры/Cameras.bin"} << "work/Cameras.txt" << "Игры";
    }
    void takesTheFile() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, camerasTxt);
        QFETCH(QString, folder);
        QVERIFY(QDir(dir_->path()).mkdir(folder));
        const QString bin = dir_->filePath(folder + QStringLiteral("/Cameras.bin"));
        {
            QFile f(bin);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(400, '\0')) == 400);
        }
        for (QString &a : arguments)
            a.replace(QStringLiteral("%1"), dir_->path());

        // One of the user's own, outside the test's folder, is put back after.
        const QString txt = camerasTxtAt(camerasTxt);
        const bool hadTxt = QFile::exists(txt);
        const QByteArray earlierTxt = readAll(txt);
        QVERIFY(!hadTxt || txt.startsWith(dir_->path()) || QFile::remove(txt));
        const auto restore = qScopeGuard([&] {
            if (hadTxt && !txt.startsWith(dir_->path())) {
                QFile f(txt);
                if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    f.write(earlierTxt);
            } else if (!txt.startsWith(dir_->path())) {
                QFile::remove(txt);
            }
        });

        const QStringList others{"work/Cameras.txt", "config/camedit/Cameras.txt"};
        QHash<QString, QByteArray> before; // of the others outside the test's folder
        for (const QString &other : others)
            if (other != camerasTxt && !camerasTxtAt(other).startsWith(dir_->path()))
                before.insert(other, readAll(camerasTxtAt(other)));

        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->filePath(QStringLiteral("config")));
        editor.setProcessEnvironment(env);
        editor.setWorkingDirectory(dir_->filePath(QStringLiteral("work")));
        editor.start(QStringLiteral(CAMEDIT_EXE), arguments);
        QVERIFY(editor.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            readAll(txt).endsWith("\r\n") || editor.state() == QProcess::NotRunning, 20000);
        QCOMPARE(editor.state(), QProcess::Running);
        QVERIFY(endEditor(editor));
        QCOMPARE(readAll(txt), bin.toUtf8() + "\r\n");
        // Only the one Cameras.txt; the user's own elsewhere is left as it was.
        for (const QString &other : others)
            if (other == camerasTxt)
                continue;
            else if (before.contains(other))
                QCOMPARE(readAll(camerasTxtAt(other)), before.value(other));
            else
                QVERIFY2(!QFile::exists(camerasTxtAt(other)), qPrintable(other));
    }

    // Each folder made for --config-folder is synced into its parent before
    // the next is made inside it: killed at the first sync, the process
    // leaves the outer folder only; at the second, both. (The fault library
    // kills the process in place of its N-th fsync.)
    void syncsEachFolderItMakes_data() {
        QTest::addColumn<int>("killAtSync");
        QTest::addColumn<QStringList>("folders"); // that exist afterwards
        QTest::newRow("first sync") << 1 << QStringList{"config"};
        QTest::newRow("second sync") << 2 << QStringList{"config", "config/camedit"};
    }
    void syncsEachFolderItMakes() {
#ifdef _WIN32
        QSKIP("Not on Windows: the fault library is loaded with LD_PRELOAD");
#endif
        QFETCH(int, killAtSync);
        QFETCH(QStringList, folders);
        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->filePath(QStringLiteral("config")));
        testfiles::withFaultLibrary(
            env, QStringLiteral(CAMEDIT_FAULT_PRELOAD),
            {QStringLiteral("CAMEDIT_FAULT_KILL_AT_SYNC=%1").arg(killAtSync)});
        editor.setProcessEnvironment(env);
        editor.setWorkingDirectory(dir_->filePath(QStringLiteral("work")));
        editor.start(QStringLiteral(CAMEDIT_EXE), {QStringLiteral("--config-folder")});
        QVERIFY(editor.waitForStarted(10000));
        if (!editor.waitForFinished(20000)) {
            editor.kill();
            editor.waitForFinished(5000);
            QFAIL("the editor was not killed at the sync");
        }
        QCOMPARE(editor.exitStatus(), QProcess::CrashExit);
        for (const char *folder : {"config", "config/camedit"})
            QCOMPARE(QFileInfo(dir_->filePath(QLatin1String(folder))).isDir(),
                     folders.contains(QLatin1String(folder)));
    }

private:
    // Where the Cameras.txt a row names (relative to the test's folder)
    // lies. On Windows --config-folder keeps it in the user's
    // %APPDATA%\camedit, a known folder that no variable moves.
    QString camerasTxtAt(const QString &relative) const {
#ifdef _WIN32
        if (relative.startsWith(QLatin1String("config/camedit/")))
            return QString::fromStdString(cams::userConfigFolder("camedit")) +
                   QStringLiteral("/Cameras.txt");
#endif
        return dir_->filePath(relative);
    }

    // Owns the current row's folder; the paths the tests build with filePath are valid only until
    // the next init().
    std::unique_ptr<QTemporaryDir> dir_;
};

// Without a GUI application the test program itself needs no display either; only the editor it
// starts loads a platform.
QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
