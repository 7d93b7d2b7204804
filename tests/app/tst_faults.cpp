// Faults a user's machine can throw at the editor: unreadable or garbage
// files, files that vanish or change under it, failing writes, huge or
// binary presets. Each ends in a clear message (or none where none is due),
// the window goes on, and the camera file changes only by a Write that
// succeeded, only at its 18 slot bytes.

#include "camerafile_testing.h"
#include "syscalls.h"
#include "tform1.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testfiles::readAll;
using testfiles::writeAll;

constexpr int kMarker = 1000;
constexpr int kBase = kMarker + 24;

// Filler 33 throughout, the slots included, around the record of ID 101.
QByteArray cameraFile() {
    std::array<std::uint16_t, cams::kSlotCount> filler;
    filler.fill(0x3333);
    return testfiles::cameraFile(2000, kMarker, filler, 101, cams::kDefaultBaseOffset, 0x33);
}

// Fails one write with EIO after `g_writesLeft` good ones; the writes after
// it succeed again.
int g_writesLeft = 0;
ssize_t failingPwrite(int fd, const void *buf, size_t count, cams::sys::Off offset) {
    if (g_writesLeft-- == 0) {
        errno = EIO;
        return -1;
    }
    return cams::sys::systemCalls().pwrite(cams::sys::Target::CameraFile, fd, buf, count, offset);
}

// Fails the flushes of the camera file `g_flushFailures` times with EIO.
int g_flushFailures = 0;
int failingFlush(cams::testing::SyncTarget target, int fd) {
    if (target == cams::testing::SyncTarget::CameraFile && g_flushFailures > 0) {
        --g_flushFailures;
        errno = EIO;
        return -1;
    }
    // fdatasync for the camera file, fsync for the others.
    return cams::sys::systemCalls().sync(target, fd);
}

} // namespace

class FaultsTest : public QObject, public WindowFixture {
    Q_OBJECT

    QString bin() const { return path(QStringLiteral("Cameras.bin")); }
    std::unique_ptr<TForm1> loadedWindow() {
        if (!rememberCameraFile(cameraFile()))
            return nullptr;
        auto w = std::make_unique<TForm1>(&dialogs_);
        w->Button1->click();
        return w;
    }

private slots:
    void init() { QVERIFY(enter()); }
    void cleanup() {
        cams::testing::setPwriteFunction(nullptr);
        cams::testing::setSyncFunction(nullptr);
        leave();
    }

    void camerasTxtUnreadable() {
#ifdef _WIN32
        QSKIP("Not on Windows: a file that fails every read (/proc/self/mem) and a link to it");
#endif
        // Reading /proc/self/mem from its start fails with EIO, for root too.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path(QStringLiteral("Cameras.txt"))));
        TForm1 w(&dialogs_);
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors[0].contains(QStringLiteral("Cameras.txt")),
                 qPrintable(dialogs_.errors[0]));
        QCOMPARE(w.Cameras->count(), 0);
        QVERIFY(!w.Button1->isEnabled());
        QCOMPARE(w.Label19->text(), QStringLiteral("Cameras.bin не доступен"));
    }

    void camerasTxtBinaryGarbage() {
        QByteArray garbage("\x01\xFE\xFF\x80garbage\x1B", 12);
        garbage += QByteArray("\0\xC3\x28\r\n", 5) + QByteArray(3000, char(0xA5));
        QVERIFY(writeAll(path(QStringLiteral("Cameras.txt")), garbage));
        TForm1 w(&dialogs_);
        QVERIFY(dialogs_.errors.isEmpty() && dialogs_.messages.isEmpty());
        QCOMPARE(w.Cameras->count(), 1); // the zero byte ends the text
        QVERIFY(!w.Button1->isEnabled());
    }

    void cameraFileReplacedByDirectoryAfterBrowse() {
        QVERIFY(writeAll(bin(), cameraFile()));
        TForm1 w(&dialogs_);
        dialogs_.cameraFiles.push_back(bin());
        w.Button3->click();
        QVERIFY(w.Button1->isEnabled());
        QVERIFY(QFile::remove(bin()));
        QVERIFY(QDir(dirPath()).mkdir(QStringLiteral("Cameras.bin")));
        w.Button1->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY(!w.cameraFileOpen());
        QVERIFY(!w.Button1->isEnabled() && w.Button2->isEnabled());
        // Write then says there is nothing to write to and gives Load back.
        w.Button2->click();
        QCOMPARE(dialogs_.errors.size(), 2);
        QVERIFY(w.Button1->isEnabled() && !w.Button2->isEnabled());
    }

    void deviceInsteadOfCameraFile() {
#ifdef _WIN32
        QSKIP("Not on Windows: /dev/full");
#endif
        QVERIFY(writeAll(path(QStringLiteral("Cameras.txt")), "/dev/full\r\n"));
        TForm1 w(&dialogs_);
        QVERIFY(!w.Button1->isEnabled()); // not a file: never offered
        dialogs_.cameraFiles.push_back(QStringLiteral("/dev/full"));
        w.Button3->click();
        QCOMPARE(dialogs_.messages, QStringList{QStringLiteral("Не удалось найти Cameras.bin")});
    }

    void writeFailsPartWay_data() {
        QTest::addColumn<int>("goodWrites");
        QTest::newRow("first write") << 0;
        QTest::newRow("fifth write") << 4;
        QTest::newRow("last write") << 8;
    }
    void writeFailsPartWay() {
        QFETCH(int, goodWrites);
        auto w = loadedWindow();
        QVERIFY(w->locatedRecord());
        for (const auto &row : w->slotRows())
            row.newHex->setText(QStringLiteral("ABCD"));
        g_writesLeft = goodWrites;
        cams::testing::setPwriteFunction(failingPwrite);
        w->Button2->click();
        cams::testing::setPwriteFunction(nullptr);
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY(w->Button1->isEnabled() && !w->Button2->isEnabled());
        QVERIFY(!w->cameraFileOpen());
        // The slots it had written are put back: the file is as it was.
        QVERIFY2(dialogs_.errors[0].contains(QStringLiteral("файл не изменён")),
                 qPrintable(dialogs_.errors[0]));
        QCOMPARE(readAll(bin()), cameraFile());
        // The window goes on: Load again and write for real.
        w->Button1->click();
        for (const auto &row : w->slotRows())
            row.newHex->setText(QStringLiteral("0102"));
        w->Button2->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        QCOMPARE(readAll(bin()).mid(kBase + 194, 2), QByteArray("\x02\x01"));
    }

    // The slots are written but the flush fails: Write puts the old values
    // back and says whether it could; when it could not, the next Load does.
    void flushFails_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("once") << 1 << "Прежние значения восстановлены, файл не изменён.";
        QTest::newRow("for good") << 1000 << "будут восстановлены из журнала записи";
    }
    void flushFails() {
        QFETCH(int, failures);
        QFETCH(QString, outcome);
        auto w = loadedWindow();
        QVERIFY(w->locatedRecord());
        for (const auto &row : w->slotRows())
            row.newHex->setText(QStringLiteral("ABCD"));
        g_flushFailures = failures;
        cams::testing::setSyncFunction(failingFlush);
        w->Button2->click();
        cams::testing::setSyncFunction(nullptr);
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors[0].startsWith(
                     QStringLiteral("Не удалось сохранить изменения в файле «%1» на диск: ошибка "
                                    "ввода-вывода. ")
                         .arg(QDir::toNativeSeparators(bin()))),
                 qPrintable(dialogs_.errors[0]));
        QVERIFY2(dialogs_.errors[0].contains(outcome), qPrintable(dialogs_.errors[0]));
        if (failures == 1)
            QCOMPARE(readAll(bin()), cameraFile());
        w->Button1->click();
        QCOMPARE(dialogs_.messages.size(), failures == 1 ? 0 : 1);
        QCOMPARE(readAll(bin()), cameraFile());
        QCOMPARE(w->slotRows()[0].originalHex->text(), QStringLiteral("3333"));
    }

    void hugePresetUsesNineLines() {
        const QString preset = path(QStringLiteral("huge.cameras"));
        {
            QFile f(preset);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray block;
            for (int i = 1; i <= 9; ++i)
                block += QByteArray::number(i * 100) + "\r\n";
            f.write(block);
            const QByteArray filler = QByteArray(1 << 20, '7').append("\r\n");
            for (int i = 0; i < 50; ++i)
                f.write(filler);
        }
        TForm1 w(&dialogs_);
        dialogs_.openPresets.push_back(preset);
        w.Button4->click();
        QVERIFY(dialogs_.errors.isEmpty());
        QCOMPARE(w.ListBox1.size(), std::size_t(9));
        QCOMPARE(w.Edit40->text(), QStringLiteral("900"));
        QCOMPARE(w.Edit34->text(), QStringLiteral("0384"));
    }

    void binaryPreset() {
        QByteArray bytes;
        QRandomGenerator rng(7);
        for (int i = 0; i < 4096; ++i)
            bytes += char(rng.bounded(1, 256)); // no zero byte: every line is read
        const QString preset = path(QStringLiteral("noise.cameras"));
        QVERIFY(writeAll(preset, bytes));
        TForm1 w(&dialogs_);
        dialogs_.openPresets.push_back(preset);
        w.Button4->click();
        QVERIFY(!dialogs_.errors.isEmpty()); // lines that are no numbers, maybe too few
        QVERIFY(w.ListBox1.size() <= 9);
        // Still usable afterwards.
        w.Edit12->setText(QStringLiteral("5"));
        QCOMPARE(w.Edit4->text(), QStringLiteral("0005"));
    }

    void missingPreset() {
        TForm1 w(&dialogs_);
        w.Edit12->setText(QStringLiteral("5"));
        dialogs_.openPresets.push_back(path(QStringLiteral("none.cameras")));
        w.Button4->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY(dialogs_.errors[0].contains(QStringLiteral("none.cameras")));
        QCOMPARE(w.Edit12->text(), QStringLiteral("5"));
    }

    // Named pipes are refused at once: opening one to read would wait for a
    // writer and freeze the window for good.
    void importNamedPipe() {
#ifdef _WIN32
        QSKIP("Not on Windows: named pipes in a folder (mkfifo)");
#else
        const QString pipe = path(QStringLiteral("pipe.cameras"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        TForm1 w(&dialogs_);
        w.Edit12->setText(QStringLiteral("5"));
        dialogs_.openPresets.push_back(pipe);
        w.Button4->click();
        QCOMPARE(
            dialogs_.errors,
            QStringList{
                QStringLiteral("Не удалось открыть файл «%1»: это не обычный файл").arg(pipe)});
        QCOMPARE(w.Edit12->text(), QStringLiteral("5"));
#endif
    }
    void camerasTxtNamedPipe() {
#ifdef _WIN32
        QSKIP("Not on Windows: named pipes in a folder (mkfifo)");
#else
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("Cameras.txt"))).constData(), 0600),
                 0);
        TForm1 w(&dialogs_); // returns: nothing waits for a writer
        QCOMPARE(w.Cameras->count(), 0);
        QVERIFY(!w.Button1->isEnabled());
        QCOMPARE(dialogs_.errors.size(), 0);
#endif
    }

    // A path with a line break cannot be kept in Cameras.txt as one line:
    // Browse refuses it and keeps what it had.
    void browsePathWithLineBreak() {
#ifdef _WIN32
        QSKIP("Not on Windows: a file name cannot hold a line break there");
#endif
        QVERIFY(rememberCameraFile(cameraFile()));
        const QString folder = path(QStringLiteral("two\nlines"));
        QVERIFY(QDir().mkpath(folder));
        const QString chosen = folder + QStringLiteral("/Cameras.bin");
        QVERIFY(writeAll(chosen, cameraFile()));
        const QByteArray txtBefore = readAll(path(QStringLiteral("Cameras.txt")));
        TForm1 w(&dialogs_);
        dialogs_.cameraFiles.push_back(chosen);
        w.Button3->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors[0].contains(QStringLiteral("перевод строки")),
                 qPrintable(dialogs_.errors[0]));
        QCOMPARE(readAll(path(QStringLiteral("Cameras.txt"))), txtBefore);
        QCOMPARE(w.Cameras->count(), 1);
        QCOMPARE(w.Cameras->currentText(), bin());
        QVERIFY(w.Button1->isEnabled());
    }

    // After a Load that could not open the file, Write says that nothing
    // was loaded, not that no record was found.
    void writeAfterFailedLoad() {
        QVERIFY(rememberCameraFile(cameraFile()));
        TForm1 w(&dialogs_);
        QVERIFY(QFile::remove(bin()));
        QVERIFY(QDir().mkdir(bin()));
        w.Button1->click();
        QCOMPARE(dialogs_.errors.size(), 1);
        w.Button2->click();
        QCOMPARE(dialogs_.errors.size(), 2);
        QVERIFY2(dialogs_.errors[1].startsWith(QStringLiteral(
                     "Записывать некуда: загрузка не удалась, значения не загружены.")),
                 qPrintable(dialogs_.errors[1]));
        QVERIFY(w.Button1->isEnabled());
        QVERIFY(!w.Button2->isEnabled());
    }
};

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
