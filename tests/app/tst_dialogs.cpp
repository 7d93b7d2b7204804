// Qt's own dialogs as the window configures them, driven from inside their
// modal loop: default extension, names of missing files, the name and
// filter chosen last, no settings file left behind, no completion list left
// over the window, and sizes, dates and folder types in Russian.

#include "application.h"
#include "camerafiles.h"
#include "dialogs.h"
#include "scripteddialogs.h"
#include "tform1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <functional>

namespace {

// Sets the time a file or folder was last changed; true when done.
bool setModified(const QString &path, const QDateTime &time) {
#ifdef _WIN32
    // A folder too: QFile cannot open one to set its times.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // 100 ns ticks since 1601.
    const ULONGLONG ticks = ULONGLONG(time.toSecsSinceEpoch() + 11644473600LL) * 10000000ULL;
    const FILETIME at{DWORD(ticks & 0xffffffffu), DWORD(ticks >> 32)};
    const bool ok = SetFileTime(h, nullptr, &at, &at) != 0;
    CloseHandle(h);
    return ok;
#else
    const timespec modified{time.toSecsSinceEpoch(), 0};
    const timespec times[2] = {modified, modified};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
#endif
}

// Runs `step` on the file dialog once it is open and modal.
void whenOpen(const std::function<void(QFileDialog *)> &step) {
    QTimer::singleShot(0, [step] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        step(dialog);
    });
}

void typeAndAccept(QFileDialog *dialog, const QString &name) {
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");
}

// Columns of the dialog's detail view.
constexpr int kSize = 1;
constexpr int kType = 2;
constexpr int kModified = 3;

// What the detail view shows in `column` for the entry `name` of its
// folder. Qt reads sizes and types in a thread of its own, so this waits up
// to five seconds for the text to become `expected`.
QString shownText(QFileDialog *dialog, const QString &name, int column, const QString &expected) {
    const auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return QStringLiteral("<no detail view>");
    QString text = QStringLiteral("<no entry %1>").arg(name);
    (void)QTest::qWaitFor(
        [&] {
            const QAbstractItemModel *model = view->model();
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < model->rowCount(root); ++row)
                if (model->index(row, 0, root).data().toString() == name)
                    text = model->index(row, column, root).data().toString();
            return text == expected;
        },
        5000);
    return text;
}

// Shows `folder` in the dialog opened next and reads one entry's column.
QString columnText(const QString &folder, const QString &name, int column,
                   const QString &expected) {
    QWidget window;
    cams::QtDialogs dialogs(&window, QStringLiteral("T"));
    QString text;
    whenOpen([&](QFileDialog *d) {
        d->setDirectory(folder);
        text = shownText(d, name, column, expected);
        d->reject();
    });
    (void)dialogs.openPreset();
    return text;
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

    QTemporaryDir config_;
    QTemporaryDir dir_;
    QWidget window_;

    QString systemLocale_;

    QString path(const QString &name) const { return QDir(dir_.path()).filePath(name); }

private slots:
    void initTestCase() {
        // Anything Qt would persist would land here.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        systemLocale_ = QLocale::system().name();
        cams::prepareApplication(*qApp);
#ifdef _WIN32
        // Qt's native settings there are the registry's: none of the Wine
        // prefix's own may reach the dialogs (earlier columns, folders).
        QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\QtProject"),
                  QSettings::NativeFormat)
            .remove(QString());
#endif
    }

    void exportAddsDefaultExtension_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("returned");
        QTest::newRow("no extension") << "front"
                                      << "front.cameras";
        QTest::newRow("own extension kept") << "front.txt"
                                            << "front.txt";
        QTest::newRow("already .cameras") << "rear.cameras"
                                          << "rear.cameras";
    }
    void exportAddsDefaultExtension() {
        QFETCH(QString, typed);
        QFETCH(QString, returned);
        cams::QtDialogs dialogs(&window_, QStringLiteral("T"));
        whenOpen([&](QFileDialog *d) {
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
            QVERIFY(d->testOption(QFileDialog::DontConfirmOverwrite));
            QCOMPARE(d->nameFilters(), QStringList{QStringLiteral("*.cameras (*.cameras)")});
            typeAndAccept(d, path(typed));
        });
        QCOMPARE(dialogs.savePreset(), std::optional<QString>(path(returned)));
    }

    void exportReplacesWithoutQuestion() {
        QFile existing(path(QStringLiteral("old.cameras")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        cams::QtDialogs dialogs(&window_, QStringLiteral("T"));
        whenOpen([&](QFileDialog *d) { typeAndAccept(d, path(QStringLiteral("old.cameras"))); });
        QCOMPARE(dialogs.savePreset(), std::optional<QString>(path(QStringLiteral("old.cameras"))));
    }

    void openDialogsReturnMissingNames() {
        cams::QtDialogs dialogs(&window_, QStringLiteral("T"));
        whenOpen([&](QFileDialog *d) {
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
            QCOMPARE(d->nameFilters(), QStringList{QStringLiteral("Cameras.bin (Cameras.bin)")});
            QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
            typeAndAccept(d, path(QStringLiteral("nowhere/Cameras.bin")));
        });
        QCOMPARE(dialogs.openCameraFile(),
                 std::optional<QString>(path(QStringLiteral("nowhere/Cameras.bin"))));

        whenOpen(
            [&](QFileDialog *d) { typeAndAccept(d, path(QStringLiteral("missing.cameras"))); });
        QCOMPARE(dialogs.openPreset(),
                 std::optional<QString>(path(QStringLiteral("missing.cameras"))));
    }

    void cancelReturnsNothing() {
        cams::QtDialogs dialogs(&window_, QStringLiteral("T"));
        whenOpen([](QFileDialog *d) { d->reject(); });
        QCOMPARE(dialogs.openPreset(), std::nullopt);
    }

    void reopensOnLastNameAndFilter() {
        cams::QtDialogs dialogs(&window_, QStringLiteral("T"));
        whenOpen([&](QFileDialog *d) {
            // Only the names show; the patterns stay hidden.
            const QString first = d->selectedNameFilter();
            d->selectNameFilter(QStringLiteral("*.* (*)"));
            if (first != QStringLiteral("*.cameras"))
                d->reject();
            QCOMPARE(first, QStringLiteral("*.cameras"));
            typeAndAccept(d, path(QStringLiteral("first.txt")));
        });
        QVERIFY(dialogs.openPreset());
        whenOpen([&](QFileDialog *d) {
            const QString filter = d->selectedNameFilter();
            const QString name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            const QString folder = QDir(d->directory()).canonicalPath();
            d->reject();
            QCOMPARE(filter, QStringLiteral("*.*"));
            QCOMPARE(name, QStringLiteral("first.txt"));
            QCOMPARE(folder, QDir(dir_.path()).canonicalPath());
        });
        QCOMPARE(dialogs.openPreset(), std::nullopt);
    }

    void everyFileFilterListsFilesWithoutDot() {
        // "*.*" would hide them on Linux; the "every file" entry must not.
        const QStringList patterns = QStringList{QStringLiteral("*")};
        QVERIFY(QDir::match(patterns, QStringLiteral("Cameras")));
        cams::QtDialogs dialogs(&window_, QStringLiteral("T"));
        whenOpen([&](QFileDialog *d) {
            QCOMPARE(d->nameFilters().value(1), QStringLiteral("*.* (*)"));
            d->reject();
        });
        (void)dialogs.openPreset();
    }

    void leavesNoSettingsBehind() {
#ifdef _WIN32
        // Qt's native settings there are the registry's.
        const QString qtProject = QStringLiteral("HKEY_CURRENT_USER\\Software\\QtProject");
#endif
        {
            QWidget window; // the dialogs save their history when destroyed with it
            cams::QtDialogs dialogs(&window, QStringLiteral("T"));
            whenOpen([&](QFileDialog *d) { typeAndAccept(d, path(QStringLiteral("x.cameras"))); });
            QVERIFY(dialogs.savePreset());
        }
        QDirIterator it(config_.path(), QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
#ifdef _WIN32
        QCOMPARE(QSettings(qtProject, QSettings::NativeFormat).allKeys(), QStringList());
#endif
    }

    // Qt's file model writes sizes and dates in the system's locale and has
    // no Russian for its type words; the dialog must still read Russian.
    void entriesReadRussian_data() {
        QTest::addColumn<QString>("kind"); // "folder" or "file"
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("shown");
        QTest::newRow("folder type") << "folder" << 0 << kType << "Папка";
        QTest::newRow("folder has no size") << "folder" << 0 << kSize << "";
        QTest::newRow("folder date") << "folder" << 0 << kModified << "15.12.2024 14:05";
        QTest::newRow("file date") << "file" << 3 << kModified << "15.12.2024 14:05";
        QTest::newRow("0 bytes") << "file" << 0 << kSize << "0 байт";
        QTest::newRow("1 byte") << "file" << 1 << kSize << "1 байт";
        QTest::newRow("3 bytes") << "file" << 3 << kSize << "3 байта";
        QTest::newRow("5 bytes") << "file" << 5 << kSize << "5 байт";
        QTest::newRow("11 bytes") << "file" << 11 << kSize << "11 байт";
        QTest::newRow("12 bytes") << "file" << 12 << kSize << "12 байт";
        QTest::newRow("21 bytes") << "file" << 21 << kSize << "21 байт";
        QTest::newRow("22 bytes") << "file" << 22 << kSize << "22 байта";
        QTest::newRow("114 bytes") << "file" << 114 << kSize << "114 байт";
        QTest::newRow("1023 bytes")
            << "file" << 1023 << kSize << QStringLiteral("1\u00A0023 байта");
        QTest::newRow("5000 bytes") << "file" << 5000 << kSize << "4,88 кБ";
        QTest::newRow("1.5 MB") << "file" << 1500000 << kSize << "1,43 МБ";
    }
    void entriesReadRussian() {
        QFETCH(QString, kind);
        QFETCH(int, bytes);
        QFETCH(int, column);
        QFETCH(QString, shown);
        QTemporaryDir folder;
        const QString name = QStringLiteral("entry.cameras");
        const QString entry = QDir(folder.path()).filePath(name);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(entry));
        else
            QVERIFY(testfiles::writeAll(entry, QByteArray(bytes, 'x')));
        QVERIFY(setModified(entry, QDateTime(QDate(2024, 12, 15), QTime(14, 5))));
        QCOMPARE(columnText(folder.path(), name, column, shown), shown);
    }

    void fileTypeIsItsMimeComment() {
        QTemporaryDir folder;
        const QString name = QStringLiteral("notes.cameras");
        QVERIFY(testfiles::writeAll(QDir(folder.path()).filePath(name), "300\r\n"));
        const QString comment =
            QMimeDatabase().mimeTypeForFile(QDir(folder.path()).filePath(name)).comment();
        QVERIFY(!comment.isEmpty());
        QCOMPARE(columnText(folder.path(), name, kType, comment), comment);
    }

    // Typing a whole path into Browse's dialog opens its completion list;
    // once Enter has accepted the dialog nothing of it may stay on the
    // screen, and the next click must reach the control under the mouse.
    void noPopupOutlivesTheDialog() {
        const QString game = path(QStringLiteral("game"));
        QVERIFY(QDir().mkpath(game));
        const QString bin = QDir(game).filePath(QStringLiteral("Cameras.bin"));
        QVERIFY(testfiles::writeAll(bin,
                                    testfiles::cameraFile(1000, 100, {1, 2, 3, 4, 5, 6, 7, 8, 9})));
        QVERIFY(testfiles::writeAll(QDir(game).filePath(QStringLiteral("Cameras.bak")), "x"));
        QTemporaryDir startup; // the window's Cameras.txt goes here
        const QString home = QDir::currentPath();
        QVERIFY(QDir::setCurrent(startup.path()));
        const auto back = qScopeGuard([&home] { QDir::setCurrent(home); });

        TForm1 w;          // Qt's own dialogs and boxes
        QStringList boxes; // closed here, so that a failure cannot hang the test
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&boxes] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->reject();
            }
        });
        closer.start(500);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Types `typed` as a user does, in the name box, and says whether
        // the completion list opened; then Enter.
        bool listShown = false;
        const auto typeWithList = [&listShown](const QString &typed) {
            listShown = false;
            whenOpen([typed, &listShown](QFileDialog *d) {
                auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QAbstractItemView *list = edit->completer()->popup();
                d->activateWindow();
                edit->setFocus();
                edit->selectAll(); // the name chosen last
                QTest::keyClicks(edit, typed.chopped(5), Qt::NoModifier, 20);
                // The list waits for the model's thread to read the folder: slow
                // on a loaded machine.
                listShown = QTest::qWaitFor([list] { return list->isVisible(); }, 20000);
                QTest::keyClicks(edit, typed.right(5));
                QTest::keyClick(edit, Qt::Key_Return);
                if (d->isVisible()) // Enter did not accept it: fail, not hang
                    d->reject();
            });
        };
        const auto clickAt = [&w](QWidget *control) {
            // Through the window system, as a real click: an open popup
            // would take it and only close itself.
            QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {},
                              control->mapTo(&w, control->rect().center()));
        };

        typeWithList(bin);
        clickAt(w.Button3);
        QTest::qWait(300); // a folder the dialog was still reading comes in late
        QVERIFY(listShown);
        QCOMPARE(w.Cameras->currentText(), bin);
        QStringList shown;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top != &w && top->isVisible())
                shown << QString::fromLatin1(top->metaObject()->className());
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u',')));

        QVERIFY(w.Button1->isEnabled());
        clickAt(w.Button1);
        QVERIFY(w.Button2->isEnabled()); // Load ran
        QCOMPARE(boxes, QStringList());

        // The dialog opened again still completes what is typed.
        typeWithList(bin);
        clickAt(w.Button3);
        QVERIFY(listShown);
        QCOMPARE(w.Cameras->currentText(), bin);
        QCOMPARE(boxes, QStringList());
    }

    // Each dialog opens wide enough for its Russian column headers and for
    // a date, a size and the type words in full, with every column in view
    // even beside a scroll bar, and no wider than the screen.
    void columnsFit_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("Import") << "Import";
        QTest::newRow("Browse") << "Browse";
        QTest::newRow("Export") << "Export";
    }
    void columnsFit() {
        QFETCH(QString, dialog);
        cams::QtDialogs dialogs(&window_, QStringLiteral("T"));
        QStringList cut;
        bool checked = false;
        whenOpen([&](QFileDialog *d) {
            const auto reject = qScopeGuard([d] { d->reject(); });
            auto *view = d->findChild<QTreeView *>(QStringLiteral("treeView"));
            QVERIFY(view);
            QCOMPARE(d->viewMode(), QFileDialog::Detail);
            const QHeaderView *header = view->header();
            QCOMPARE(header->count(), 4);
            for (int column = 0; column < header->count(); ++column)
                if (header->sectionSize(column) < header->sectionSizeHint(column))
                    cut << header->model()->headerData(column, Qt::Horizontal).toString();
            const QFontMetrics metrics(view->font());
            const int margins =
                2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
            const QDateTime late(QDate(2026, 12, 29), QTime(23, 58));
            const QList<std::pair<int, QString>> texts{
                {kModified, QLocale().toString(late, QLocale::ShortFormat)},
                {kSize, QStringLiteral("1\u00A0023 байта")},
                {kSize, QStringLiteral("1\u00A0023,99 ГБ")},
                {kType, QStringLiteral("Папка")},
                {kType, QStringLiteral("Неизвестно")},
            };
            for (const auto &[column, text] : texts)
                if (metrics.horizontalAdvance(text) + margins > header->sectionSize(column))
                    cut << text;
            const int scrollBar =
                view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
            QVERIFY2(header->length() + scrollBar <= view->viewport()->width(),
                     qPrintable(QStringLiteral("columns %1 px, view %2 px")
                                    .arg(header->length())
                                    .arg(view->viewport()->width())));
            QVERIFY(d->frameGeometry().width() <= d->screen()->availableGeometry().width());
            checked = true;
        });
        if (dialog == QLatin1String("Import"))
            (void)dialogs.openPreset();
        else if (dialog == QLatin1String("Browse"))
            (void)dialogs.openCameraFile();
        else
            (void)dialogs.savePreset();
        QVERIFY(checked);
        QCOMPARE(cut, QStringList());
    }

    // Boxes belong to the window: over its centre, wherever it stands, and
    // in its font, both for a message and for the error box of a handler.
    void boxesOverTheWindow_data() {
        QTest::addColumn<QString>("box"); // "message" or "error"
        QTest::addColumn<QPoint>("at");   // the window's top left
        QTest::newRow("message, top left") << "message" << QPoint(0, 0);
        QTest::newRow("error, top left") << "error" << QPoint(0, 0);
        QTest::newRow("message, bottom right") << "message" << QPoint(480, 500);
        QTest::newRow("error, bottom right") << "error" << QPoint(480, 500);
    }
    void boxesOverTheWindow() {
        QFETCH(QString, box);
        QFETCH(QPoint, at);
        QTemporaryDir startup; // the window reads Cameras.txt here
        const QString home = QDir::currentPath();
        QVERIFY(QDir::setCurrent(startup.path()));
        const auto back = qScopeGuard([&home] { QDir::setCurrent(home); });

        TForm1 w; // Qt's own boxes
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Moved and made smaller by the user, once it has placed itself.
        w.setGeometry(QRect(at, QSize(300, 280)));
        QTRY_COMPARE(w.geometry().topLeft(), at);
        const QPoint windowCentre = w.geometry().center();
        const QPoint screenCentre = w.screen()->availableGeometry().center();
        QVERIFY((windowCentre - screenCentre).manhattanLength() > 200);

        QRect shownAt;
        QString family, textFamily;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!shown)
                return;
            seen = true;
            shownAt = shown->geometry();
            family = shown->font().family();
            if (const auto *label = shown->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                textFamily = label->font().family();
            shown->accept();
        });
        if (box == QLatin1String("message"))
            w.openCommandLineFile(QStringLiteral("missing.bin")); // "not found", a message
        else
            w.runHandler([] { throw std::runtime_error("Проверка"); });
        QVERIFY(seen);
        const QPoint off = shownAt.center() - windowCentre;
        QVERIFY2(std::abs(off.x()) <= 3 && std::abs(off.y()) <= 3,
                 qPrintable(QStringLiteral("box at %1,%2 %3x%4, window centre %5,%6")
                                .arg(shownAt.x())
                                .arg(shownAt.y())
                                .arg(shownAt.width())
                                .arg(shownAt.height())
                                .arg(windowCentre.x())
                                .arg(windowCentre.y())));
        QCOMPARE(family, w.font().family());
        QCOMPARE(textFamily, w.font().family());
    }

    // Only the display is Russian: the decimal separator the window accepts
    // still follows the user's own settings.
    void decimalSeparatorStaysTheSystems() {
        QCOMPARE(QLocale().language(), QLocale::Russian);
        QCOMPARE(QLocale::system().name(), systemLocale_);
        const QString home = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_.path())); // the window reads Cameras.txt here
        ScriptedDialogs scripted;
        const QString separator = TForm1(&scripted).decimalSeparator();
        QVERIFY(QDir::setCurrent(home));
        QCOMPARE(separator, QLocale::system().decimalPoint());
    }
};

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
