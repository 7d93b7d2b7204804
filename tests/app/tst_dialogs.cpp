// Qt's own dialogs as the window configures them, driven from inside their
// modal loop: default extension, names of missing files, the name and
// filter chosen last, and no settings file left behind.

#include "application.h"
#include "dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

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

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

    QTemporaryDir config_;
    QTemporaryDir dir_;
    QWidget window_;

    QString path(const QString &name) const { return QDir(dir_.path()).filePath(name); }

private slots:
    void initTestCase() {
        // Anything Qt would persist would land here.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        cams::prepareApplication(*qApp);
    }

    void exportAddsDefaultExtension_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("returned");
        QTest::newRow("no extension") << "front" << "front.cameras";
        QTest::newRow("own extension kept") << "front.txt" << "front.txt";
        QTest::newRow("already .cameras") << "rear.cameras" << "rear.cameras";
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

        whenOpen([&](QFileDialog *d) { typeAndAccept(d, path(QStringLiteral("missing.cameras"))); });
        QCOMPARE(dialogs.openPreset(), std::optional<QString>(path(QStringLiteral("missing.cameras"))));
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
        {
            QWidget window; // the dialogs save their history when destroyed with it
            cams::QtDialogs dialogs(&window, QStringLiteral("T"));
            whenOpen([&](QFileDialog *d) { typeAndAccept(d, path(QStringLiteral("x.cameras"))); });
            QVERIFY(dialogs.savePreset());
        }
        QDirIterator it(config_.path(), QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }
};

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
