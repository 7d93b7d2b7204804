// The window as an installed desktop program: a camera file or a preset
// named on the command line, files dropped on the window, Cameras.txt in the user's
// configuration folder when started from the menu, and UTF-16 files as
// Notepad saves them.

#include "lines.h"
#include "tform1.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

#include <memory>
#include <optional>

namespace {

using testfiles::readAll;
using testfiles::utf16;
using testfiles::writeAll;

const QString kNotFound = QStringLiteral("Не удалось найти Cameras.bin");
const QString kWhatToDrop =
    QStringLiteral(" Перетащите в окно один файл: Cameras.bin или пресет .cameras.");

// What Browse changes, and every box shown: two windows that took the same
// file the same way give the same lines.
QStringList fileRowState(const TForm1 &w, const ScriptedDialogs &dialogs, const QString &txt) {
    QStringList state;
    for (int i = 0; i < w.Cameras->count(); ++i)
        state << QStringLiteral("entry: ") + w.Cameras->itemText(i);
    state << QStringLiteral("current: %1").arg(w.Cameras->currentIndex())
          << QStringLiteral("label: ") + w.Label19->text()
          << QStringLiteral("colour: ") + w.Label19->palette().color(QPalette::WindowText).name()
          << QStringLiteral("Load: %1").arg(w.Button1->isEnabled())
          << QStringLiteral("Cameras.txt: ") +
                 (QFile::exists(txt) ? QString::fromUtf8(readAll(txt).toPercentEncoding())
                                     : QStringLiteral("none"));
    for (const QString &m : dialogs.messages)
        state << QStringLiteral("message: ") + m;
    for (const QString &e : dialogs.errors)
        state << QStringLiteral("error: ") + e;
    return state;
}

QStringList newDecimals(const TForm1 &w) {
    QStringList texts;
    for (const auto &row : w.slotRows())
        texts << row.newDecimal->text();
    return texts;
}

// A drag of `urls` over `target` (the window or one of its controls), as a
// file manager sends it: the paths as text too. When the window takes the
// drag it is dropped there, and the work the drop queued is run. Returns
// the drop action the window answered with, IgnoreAction for a refusal.
Qt::DropAction dragAndDrop(QWidget *target, const QList<QUrl> &urls,
                           Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    QMimeData data;
    data.setUrls(urls);
    QStringList paths;
    for (const QUrl &url : urls)
        paths << url.toString();
    data.setText(paths.join(QLatin1Char('\n')));
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted())
        return Qt::IgnoreAction;
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCoreApplication::sendPostedEvents();
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// Sets an environment variable for one test and puts it back after.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char *name, const std::optional<QByteArray> &value)
        : name_(name),
          old_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        set(value);
    }
    ~EnvironmentVariable() { set(old_); }
    EnvironmentVariable(const EnvironmentVariable &) = delete;
    EnvironmentVariable &operator=(const EnvironmentVariable &) = delete;

private:
    void set(const std::optional<QByteArray> &value) {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    const char *name_;
    std::optional<QByteArray> old_;
};

} // namespace

class DesktopTest : public QObject, public WindowFixture {
    Q_OBJECT

    QString camerasTxt() const { return path(QStringLiteral("Cameras.txt")); }
    // `text` with every "%1" standing for the test's folder.
    QString inFolder(QString text) const { return text.replace(QStringLiteral("%1"), dirPath()); }
    QString makeCameraFile(const QString &name = QStringLiteral("Cameras.bin")) {
        return writeAll(path(name), QByteArray(400, '\0')) ? path(name) : QString();
    }
    QString makePreset(const QString &name, const QByteArray &bytes) {
        return writeAll(path(name), bytes) ? path(name) : QString();
    }
    // What Browse leaves when it returns `chosen`, in a fresh window with
    // no Cameras.txt; the folder is left as it was found.
    QStringList browsed(const QString &chosen) {
        const QByteArray remembered = readAll(camerasTxt());
        const bool hadTxt = QFile::exists(camerasTxt());
        QFile::remove(camerasTxt());
        ScriptedDialogs dialogs;
        dialogs.cameraFiles.push_back(chosen);
        TForm1 w(&dialogs);
        w.Button3->click();
        const QStringList state = fileRowState(w, dialogs, camerasTxt());
        QFile::remove(camerasTxt());
        if (hadTxt)
            (void)writeAll(camerasTxt(), remembered);
        return state;
    }
    // The nine new decimal texts and the boxes Import leaves with `file`.
    QStringList imported(const QString &file) {
        ScriptedDialogs dialogs;
        dialogs.openPresets.push_back(file);
        TForm1 w(&dialogs);
        w.Button4->click();
        return newDecimals(w) + dialogs.messages + dialogs.errors;
    }

private slots:
    void init() { QVERIFY(enter()); }
    void cleanup() { leave(); }

    // `camedit FILE`: the file is taken exactly as a Browse that returned
    // its absolute path (a terminal's path is its folder's; a file
    // manager may hand over a file URL).
    void commandLineFile_data() {
        QTest::addColumn<QString>("argument"); // %1: the test's folder
        QTest::addColumn<QString>("asBrowsed");
        QTest::addColumn<bool>("available");
        QTest::newRow("absolute path") << "%1/Cameras.bin"
                                       << "%1/Cameras.bin" << true;
        QTest::newRow("relative path") << "Cameras.bin"
                                       << "%1/Cameras.bin" << true;
        QTest::newRow("relative, with dots") << "./sub/../Cameras.bin"
                                             << "%1/Cameras.bin" << true;
        QTest::newRow("file URL") << "file://%1/Cameras.bin"
                                  << "%1/Cameras.bin" << true;
        QTest::newRow("other name") << "%1/copy.bin"
                                    << "%1/copy.bin" << true;
        QTest::newRow("missing file") << "missing.bin"
                                      << "%1/missing.bin" << false;
        QTest::newRow("folder") << "%1/sub"
                                << "%1/sub" << false;
        QTest::newRow("line break in the name") << "a\nb.bin"
                                                << "%1/a\nb.bin" << false;
    }
    void commandLineFile() {
        QFETCH(QString, argument);
        QFETCH(QString, asBrowsed);
        QFETCH(bool, available);
        QVERIFY(!makeCameraFile().isEmpty() &&
                !makeCameraFile(QStringLiteral("copy.bin")).isEmpty());
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("sub")));

        TForm1 w(&dialogs_);
        w.openCommandLineFile(inFolder(argument));
        const QStringList state = fileRowState(w, dialogs_, camerasTxt());
        QCOMPARE(state, browsed(inFolder(asBrowsed)));
        QCOMPARE(w.Button1->isEnabled(), available);
        QCOMPARE(dialogs_.dialogsOpened, 0);
        if (available)
            QCOMPARE(readAll(camerasTxt()), QFile::encodeName(inFolder(asBrowsed)) + "\r\n");
    }

    // `camedit PRESET` (xdg-open or a file manager's "Open with" on a
    // .cameras file): the preset is imported as Import imports it, and the
    // camera file row stays as it was.
    void commandLinePreset_data() {
        QTest::addColumn<QString>("argument"); // %1: the test's folder
        QTest::addColumn<QString>("preset");
        QTest::newRow("absolute path") << "%1/values.cameras"
                                       << "values.cameras";
        QTest::newRow("relative path") << "values.cameras"
                                       << "values.cameras";
        QTest::newRow("file URL") << "file://%1/values.cameras"
                                  << "values.cameras";
        QTest::newRow("capital suffix") << "UPPER.CAMERAS"
                                        << "UPPER.CAMERAS";
        QTest::newRow("missing preset") << "gone.cameras"
                                        << "gone.cameras";
    }
    void commandLinePreset() {
        QFETCH(QString, argument);
        QFETCH(QString, preset);
        QVERIFY(rememberCameraFile(QByteArray(400, '\0')));
        const QByteArray values("11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n17\r\n18\r\n19\r\n");
        QVERIFY(!makePreset(QStringLiteral("values.cameras"), values).isEmpty());
        QVERIFY(!makePreset(QStringLiteral("UPPER.CAMERAS"), values).isEmpty());
        const QStringList fileRow = fileRowState(TForm1(&dialogs_), dialogs_, camerasTxt());

        TForm1 w(&dialogs_);
        w.openCommandLineFile(inFolder(argument));
        QCOMPARE(newDecimals(w) + dialogs_.messages + dialogs_.errors, imported(path(preset)));
        dialogs_.clear();
        QCOMPARE(fileRowState(w, dialogs_, camerasTxt()), fileRow);
        QCOMPARE(dialogs_.dialogsOpened, 0);
    }

    // One file dropped on the window, or on one of its controls, does what
    // Import or Browse would do with it; anything else is refused with a box
    // and changes nothing. A drop is always taken as a copy.
    void drop_data() {
        QTest::addColumn<QStringList>("names"); // in the test's folder; "http..." as it stands
        QTest::addColumn<QString>("target");    // the control the files are dropped on
        QTest::addColumn<QString>("effect");    // "import", "browse" or the refusal's reason

        const QStringList preset{QStringLiteral("values.cameras")};
        const QStringList bin{QStringLiteral("Cameras.bin")};
        for (const char *target : {"Form1", "Edit12", "Edit1", "Cameras", "Button4"}) {
            const QString on = QStringLiteral(" on ") + QLatin1String(target);
            QTest::newRow(qPrintable("preset" + on)) << preset << target << "import";
            QTest::newRow(qPrintable("camera file" + on)) << bin << target << "browse";
        }
        QTest::newRow("preset, capital suffix") << QStringList{"UPPER.CAMERAS"} << "Form1"
                                                << "import";
        QTest::newRow("Notepad's UTF-16 preset") << QStringList{"unicode.cameras"} << "Form1"
                                                 << "import";
        QTest::newRow("missing camera file") << QStringList{"gone.bin"} << "Form1"
                                             << "browse";
        QTest::newRow("missing preset") << QStringList{"gone.cameras"} << "Form1"
                                        << "import";
        QTest::newRow("two files") << (bin + preset) << "Form1"
                                   << "Перетащено файлов: 2.";
        QTest::newRow("two files on a box") << (bin + bin) << "Edit12"
                                            << "Перетащено файлов: 2.";
        QTest::newRow("folder") << QStringList{"sub"} << "Form1"
                                << "«%1/sub» — это папка.";
        QTest::newRow("folder named like a preset") << QStringList{"dir.cameras"} << "Form1"
                                                    << "«%1/dir.cameras» — это папка.";
        QTest::newRow("web address")
            << QStringList{"https://example.org/Cameras.bin"} << "Form1"
            << "«https://example.org/Cameras.bin» — не файл на этом компьютере.";
    }
    void drop() {
        QFETCH(QStringList, names);
        QFETCH(QString, target);
        QFETCH(QString, effect);
        QVERIFY(!makeCameraFile().isEmpty());
        const QByteArray values("11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n17\r\n18\r\n19\r\n");
        QVERIFY(!makePreset(QStringLiteral("values.cameras"), values).isEmpty());
        QVERIFY(!makePreset(QStringLiteral("UPPER.CAMERAS"), values).isEmpty());
        QVERIFY(!makePreset(QStringLiteral("unicode.cameras"), utf16(QString::fromLatin1(values)))
                     .isEmpty());
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("sub")));
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("dir.cameras")));
        QList<QUrl> urls;
        for (const QString &name : names)
            urls << (name.startsWith(QLatin1String("http")) ? QUrl(name)
                                                            : QUrl::fromLocalFile(path(name)));

        TForm1 w(&dialogs_);
        QWidget *on = target == QLatin1String("Form1") ? &w : w.findChild<QWidget *>(target);
        QVERIFY(on);
        const QStringList before = fileRowState(w, dialogs_, camerasTxt());
        QCOMPARE(dragAndDrop(on, urls), Qt::CopyAction);

        if (effect == QLatin1String("import")) {
            QCOMPARE(newDecimals(w) + dialogs_.messages + dialogs_.errors,
                     imported(path(names[0])));
            QCOMPARE(fileRowState(w, ScriptedDialogs(), camerasTxt()),
                     fileRowState(TForm1(&dialogs_), ScriptedDialogs(), camerasTxt()));
        } else if (effect == QLatin1String("browse")) {
            QCOMPARE(fileRowState(w, dialogs_, camerasTxt()), browsed(path(names[0])));
            QCOMPARE(newDecimals(w), QStringList(9, QString()));
        } else {
            QCOMPARE(dialogs_.errors, QStringList{inFolder(effect) + kWhatToDrop});
            dialogs_.errors.clear();
            QCOMPARE(fileRowState(w, dialogs_, camerasTxt()), before);
            QCOMPARE(newDecimals(w), QStringList(9, QString()));
        }
        // A box the files passed over took none of their text.
        QCOMPARE(w.Edit1->text(), QStringLiteral("101"));
        QCOMPARE(dialogs_.dialogsOpened, 0);
    }

    // The cursor says a drop will not be taken where the same button could
    // not be clicked; a drag that offers only a move is never taken, so a
    // file manager can never remove the user's file; plain text is left to
    // the boxes.
    void dropRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("disabled"); // the button disabled first; empty: none
        QTest::addColumn<int>("actions");
        QTest::addColumn<int>("answer");
        const int copyMove = Qt::CopyAction | Qt::MoveAction;
        QTest::newRow("preset, Import disabled") << "values.cameras"
                                                 << "Button4" << copyMove << int(Qt::IgnoreAction);
        QTest::newRow("preset, Browse disabled") << "values.cameras"
                                                 << "Button3" << copyMove << int(Qt::CopyAction);
        QTest::newRow("camera file, Browse disabled")
            << "Cameras.bin"
            << "Button3" << copyMove << int(Qt::IgnoreAction);
        QTest::newRow("camera file, Import disabled")
            << "Cameras.bin"
            << "Button4" << copyMove << int(Qt::CopyAction);
        QTest::newRow("move only") << "Cameras.bin"
                                   << "" << int(Qt::MoveAction) << int(Qt::IgnoreAction);
        QTest::newRow("link only") << "Cameras.bin"
                                   << "" << int(Qt::LinkAction) << int(Qt::LinkAction);
    }
    void dropRefused() {
        QFETCH(QString, name);
        QFETCH(QString, disabled);
        QFETCH(int, actions);
        QFETCH(int, answer);
        QVERIFY(!makeCameraFile().isEmpty());
        QVERIFY(!makePreset(QStringLiteral("values.cameras"), "1\r\n").isEmpty());
        TForm1 w(&dialogs_);
        if (!disabled.isEmpty())
            w.findChild<QPushButton *>(disabled)->setEnabled(false);
        const QStringList before = fileRowState(w, dialogs_, camerasTxt());
        const QStringList decimals = newDecimals(w);
        const Qt::DropAction taken =
            dragAndDrop(&w, {QUrl::fromLocalFile(path(name))}, Qt::DropActions(actions));
        QCOMPARE(int(taken), answer);
        if (taken == Qt::IgnoreAction) {
            QCOMPARE(fileRowState(w, dialogs_, camerasTxt()), before);
            QCOMPARE(newDecimals(w), decimals);
        }
    }

    void textDropIsTheBoxes() {
        TForm1 w(&dialogs_);
        QMimeData data;
        data.setText(QStringLiteral("300"));
        QDragEnterEvent onWindow(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton,
                                 Qt::NoModifier);
        QApplication::sendEvent(&w, &onWindow);
        QVERIFY(!onWindow.isAccepted());
        QDragEnterEvent onBox(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.Edit12, &onBox);
        QVERIFY(onBox.isAccepted()); // Qt's own text drop into the box
        QVERIFY(dialogs_.errors.isEmpty());
    }

    // Started from the menu (--config-folder), Cameras.txt lives in
    // $XDG_CONFIG_HOME/camedit (~/.config/camedit by default), made on first
    // start; the current folder is left alone.
    void configFolder_data() {
        QTest::addColumn<QString>("xdgConfigHome"); // %1: the test's folder; "unset"
        QTest::addColumn<QString>("folder");        // where Cameras.txt is expected
        QTest::newRow("XDG_CONFIG_HOME, made with its parents") << "%1/cfg/deeper"
                                                                << "%1/cfg/deeper/camedit";
        QTest::newRow("XDG_CONFIG_HOME, trailing slash") << "%1/cfg/"
                                                         << "%1/cfg/camedit";
        QTest::newRow("unset: ~/.config") << "unset"
                                          << "%1/home/.config/camedit";
        QTest::newRow("empty: ~/.config") << ""
                                          << "%1/home/.config/camedit";
        QTest::newRow("relative: ignored") << "relative/cfg"
                                           << "%1/home/.config/camedit";
    }
    void configFolder() {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, folder);
        folder = inFolder(folder);
        const EnvironmentVariable home("HOME", QFile::encodeName(path(QStringLiteral("home"))));
        const EnvironmentVariable config(
            "XDG_CONFIG_HOME", xdgConfigHome == QLatin1String("unset")
                                   ? std::nullopt
                                   : std::optional(QFile::encodeName(inFolder(xdgConfigHome))));
        const QString bin = makeCameraFile();
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("home")));

        {
            dialogs_.cameraFiles.push_back(bin);
            TForm1 w(&dialogs_, nullptr, TForm1::StartFolder::UserConfig);
            QCOMPARE(w.startupDirectory(), folder);
            QVERIFY(QFileInfo(folder).isDir());
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0700u);
            QVERIFY(!w.Button1->isEnabled());
            w.Button3->click();
            QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        }
        QCOMPARE(readAll(folder + QStringLiteral("/Cameras.txt")), QFile::encodeName(bin) + "\r\n");
        QVERIFY(!QFile::exists(camerasTxt()));

        // The next start from the menu finds it there.
        TForm1 again(&dialogs_, nullptr, TForm1::StartFolder::UserConfig);
        QVERIFY(again.Button1->isEnabled());
        QCOMPARE(again.Cameras->currentText(), bin);
        // Started by hand, the current folder is the start folder, as ever.
        TForm1 byHand(&dialogs_);
        QCOMPARE(byHand.startupDirectory(), QDir::currentPath());
        QVERIFY(!byHand.Button1->isEnabled());
        QVERIFY(dialogs_.errors.isEmpty());
    }

    // A configuration folder that cannot be made: the box says so, and
    // Browse then fails to remember rather than write anywhere else.
    void configFolderCannotBeMade() {
        QVERIFY(writeAll(path(QStringLiteral("cfg")), "a file"));
        const EnvironmentVariable config("XDG_CONFIG_HOME",
                                         QFile::encodeName(path(QStringLiteral("cfg"))));
        const QString bin = makeCameraFile();
        dialogs_.cameraFiles.push_back(bin);
        TForm1 w(&dialogs_, nullptr, TForm1::StartFolder::UserConfig);
        QCOMPARE(dialogs_.errors,
                 QStringList{QStringLiteral("Не удалось создать папку «%1»: по этому пути уже есть "
                                            "файл")
                                 .arg(path(QStringLiteral("cfg")))});
        w.Button3->click();
        QCOMPARE(dialogs_.errors.size(), 2);
        QVERIFY2(dialogs_.errors[1].contains(path(QStringLiteral("cfg/camedit/Cameras.txt"))),
                 qPrintable(dialogs_.errors[1]));
        QCOMPARE(readAll(path(QStringLiteral("cfg"))), QByteArray("a file"));
        QVERIFY(!QFile::exists(camerasTxt()));
    }

    // Cameras.txt and presets saved as UTF-16 with a byte-order mark are
    // read as their UTF-8 twins are; a broken one is refused with a box
    // naming it, and nothing changes.
    void utf16Files_data() {
        QTest::addColumn<QString>("file"); // "Cameras.txt" or a preset's name
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fault"); // empty: read

        const QString txt = QStringLiteral("Cameras.txt");
        const QString preset = QStringLiteral("unicode.cameras");
        const QString values = QStringLiteral("300\r\n-1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n");
        const QString odd = QStringLiteral("в нём нечётное число байтов (файл обрезан?)");
        const QString lone = QStringLiteral("половина суррогатной пары без второй половины в "
                                            "строке 1");
        for (const bool big : {false, true}) {
            const QString order = big ? QStringLiteral("FE FF, ") : QStringLiteral("FF FE, ");
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(order + QLatin1String(name)));
            };
            row("Cameras.txt, CR LF")
                << txt << utf16(QStringLiteral("%1/Cameras.bin\r\n"), big) << QString();
            row("Cameras.txt, LF, no final break")
                << txt << utf16(QStringLiteral("%1/Cameras.bin\n%1/other.bin"), big) << QString();
            row("preset, CR LF") << preset << utf16(values, big) << QString();
            row("preset, LF") << preset << utf16(QString(values).remove(QLatin1Char('\r')), big)
                              << QString();
            row("Cameras.txt, odd length")
                << txt << utf16(QStringLiteral("%1/Cameras.bin"), big) + 'x' << odd;
            row("preset, odd length") << preset << utf16(values, big).chopped(1) << odd;
            row("preset, lone surrogate") << preset << utf16(QChar(0xDC00) + values, big) << lone;
            row("Cameras.txt, lone surrogate")
                << txt << utf16(QStringLiteral("%1/Cameras.bin") + QChar(0xD800), big) << lone;
        }
    }
    void utf16Files() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fault);
        const QString bin = makeCameraFile();
        // The same text in UTF-8, as the window has always read it.
        const bool big = bytes.startsWith("\xFE\xFF");
        QString text;
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
            text += QChar(char16_t(big ? uchar(bytes[i]) << 8 | uchar(bytes[i + 1])
                                       : uchar(bytes[i + 1]) << 8 | uchar(bytes[i])));
        const QString target = path(file);
        // "%1" in a Cameras.txt stands for the test's folder.
        const QByteArray withFolder = QByteArray(bytes).replace(
            utf16(QStringLiteral("%1"), big).mid(2), utf16(dirPath(), big).mid(2));

        if (file == QLatin1String("Cameras.txt")) {
            QVERIFY(writeAll(target, withFolder));
            TForm1 w(&dialogs_);
            if (!fault.isEmpty()) {
                QCOMPARE(
                    dialogs_.errors,
                    QStringList{QStringLiteral("Текст файла «%1» в кодировке UTF-16 повреждён: "
                                               "%2. Сохраните файл заново как текст в "
                                               "кодировке UTF-8 или UTF-16.")
                                    .arg(target, fault)});
                QCOMPARE(w.Cameras->count(), 0);
                QVERIFY(!w.Button1->isEnabled());
                return;
            }
            const QStringList fromUtf16 = fileRowState(w, dialogs_, QString());
            QVERIFY(writeAll(target, inFolder(text).toUtf8()));
            ScriptedDialogs plain;
            const TForm1 twin(&plain);
            QCOMPARE(fromUtf16, fileRowState(twin, plain, QString()));
            QCOMPARE(w.Cameras->currentText(), bin);
            QVERIFY(w.Button1->isEnabled());
            return;
        }

        QVERIFY(writeAll(target, bytes));
        dialogs_.openPresets.push_back(target);
        TForm1 w(&dialogs_);
        w.Button4->click();
        if (!fault.isEmpty()) {
            QCOMPARE(
                dialogs_.errors,
                QStringList{QStringLiteral("Текст файла «%1» в кодировке UTF-16 повреждён: %2. "
                                           "Сохраните файл заново как текст в кодировке "
                                           "UTF-8 или UTF-16.")
                                .arg(target, fault)});
            QCOMPARE(newDecimals(w), QStringList(9, QString()));
            return;
        }
        const QStringList fromUtf16 = newDecimals(w) + dialogs_.messages + dialogs_.errors;
        const QString twin = makePreset(QStringLiteral("twin.cameras"), text.toUtf8());
        QCOMPARE(fromUtf16, imported(twin));
        QCOMPARE(newDecimals(w).first(), QStringLiteral("300"));
    }
};

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
