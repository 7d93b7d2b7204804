// The window's Write in the history of writes: what it records is what
// camedit-cli log, run as a process with the same state folder, lists; and
// a Write whose entry cannot be recorded still writes, and says in a box
// that it cannot be undone.

#include "history.h"
#include "posixfd.h"
#include "processes.h"
#include "tform1.h"
#include "windowfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using testfiles::readAll;
using testfiles::writeAll;

// A camera file with the record of AC 289 (101) at 1000, slot i holding
// (i + 1) * 0x0101 + 9: CameraX is 266.
QByteArray cameraFile() {
    std::array<std::uint16_t, 9> values;
    for (int i = 0; i < 9; ++i)
        values[i] = std::uint16_t((i + 1) * 0x0101 + 9);
    return testfiles::cameraFile(2000, 1000, values, 101, 24, char(0x5A));
}

} // namespace

class WriteHistoryTest : public QObject, public WindowFixture {
    Q_OBJECT

    QString bin_;
    // The state folder of this process and of the camedit-cli it runs.
    std::unique_ptr<QTemporaryDir> state_;
    QByteArray savedState_;
    bool hadState_ = false;

    testfiles::Run log(const QStringList &args) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        testfiles::useCUtf8(env);
        env.insert(QStringLiteral("XDG_STATE_HOME"), state_->path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dirPath());
        p.start(QStringLiteral(CAMEDIT_CLI), QStringList{QStringLiteral("log")} + args);
        if (!p.waitForFinished(60000))
            return {};
        return testfiles::collected(p);
    }

    // Load, CameraX typed as 300, Write.
    void writeCameraX(TForm1 &w) {
        w.Button1->click();
        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        w.Edit12->setText(QStringLiteral("300"));
        w.Button2->click();
        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
    }

    static QByteArray written() {
        QByteArray expected = cameraFile();
        expected[1024 + 194] = char(0x2C); // CameraX 300, little-endian
        expected[1024 + 195] = char(0x01);
        return expected;
    }

private slots:
    void init() {
        QVERIFY(enter());
        bin_ = path(QStringLiteral("Cameras.bin"));
        state_ = std::make_unique<QTemporaryDir>();
        QVERIFY(state_->isValid());
        hadState_ = qEnvironmentVariableIsSet("XDG_STATE_HOME");
        savedState_ = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_->path()));
        QVERIFY(rememberCameraFile(cameraFile()));
    }
    void cleanup() {
        if (hadState_)
            qputenv("XDG_STATE_HOME", savedState_);
        else
            qunsetenv("XDG_STATE_HOME");
        state_.reset();
        leave();
    }

    // The entry names the window's program and button, the slot old → new,
    // and is in the file; after the file changes back it is not.
    void writeListedByLog() {
        TForm1 w(&dialogs_);
        writeCameraX(w);
        QCOMPARE(dialogs_.messages, QStringList{});
        QCOMPARE(readAll(bin_), written());

        static const QRegularExpression time(
            QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
        testfiles::Run r = log({QStringLiteral("Cameras.bin")});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.replace(time, QStringLiteral("T")),
                 QStringLiteral("№1  T  camedit Записать изменения  [в файле]\n"
                                "    AC 289 (ID 101), позиция 1000: CameraX 266 → 300\n"));

        r = log({QStringLiteral("--csv"), QStringLiteral("Cameras.bin")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.replace(time, QStringLiteral("T")),
                 QStringLiteral("entry,time,program,command,state,name,camera_id,slot,a,b\r\n"
                                "1,T,camedit,Записать изменения,in-file,AC 289,101,CameraX,266,"
                                "300\r\n"));

        // The bytes decide: the old value back (by another program) and the
        // entry is no longer in the file.
        QFile f(bin_);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(1024 + 194));
        QCOMPARE(f.write(QByteArray("\x0A\x01", 2)), qint64(2));
        f.close();
        r = log({QStringLiteral("Cameras.bin")});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("№1  ")) &&
                     r.out.contains(QStringLiteral("  [нет в файле]\n")),
                 qPrintable(r.out));
    }

    // The state folder a file: the entry cannot be recorded (even by
    // root), the Write goes ahead, and one box says it cannot be undone.
    void writeWithoutHistory() {
#ifdef _WIN32
        // The state folder there is the user's %LOCALAPPDATA%\camedit, a
        // known folder that no variable moves: this camera file's history in
        // it is made a folder instead, which no entry can be appended to.
        const std::string resolved = QFileInfo(bin_).canonicalFilePath().toStdString();
        const QString folder = QString::fromStdString(cams::userStateFolder());
        QVERIFY(!folder.isEmpty());
        cams::makeFoldersDurably(folder.toStdString(), 0700);
        const QString history =
            folder + QLatin1Char('/') + QString::fromStdString(cams::history::fileName(resolved));
        QVERIFY(!QFileInfo::exists(history));
        QVERIFY(QDir().mkdir(history));
        const auto removeHistory = qScopeGuard([&history] { QDir().rmdir(history); });
        TForm1 w(&dialogs_);
        writeCameraX(w);
        QCOMPARE(readAll(bin_), written());
        QCOMPARE(dialogs_.messages.size(), 1);
        const QString box = dialogs_.messages.front();
        QVERIFY2(box.startsWith(QStringLiteral("Запись в файл «%1» не внесена в историю записей. "
                                               "Не удалось записать историю записей «%2»: ")
                                    .arg(QDir::toNativeSeparators(QString::fromStdString(resolved)),
                                         QDir::toNativeSeparators(history))),
                 qPrintable(box));
        QVERIFY2(box.endsWith(QStringLiteral(
                     " Значения записаны, но отменить эту запись (undo) будет нельзя.")),
                 qPrintable(box));
#else
        QVERIFY(writeAll(state_->path() + QStringLiteral("/camedit"), "not a folder"));
        TForm1 w(&dialogs_);
        writeCameraX(w);
        QCOMPARE(readAll(bin_), written());
        const QString history =
            state_->path() + QStringLiteral("/camedit/") + QStringLiteral("%1.history");
        const QString folder = state_->path() + QStringLiteral("/camedit");
        QCOMPARE(dialogs_.messages.size(), 1);
        const QString box = dialogs_.messages.front();
        static const QRegularExpression hash(QStringLiteral("/camedit/[0-9a-f]{16}\\.history"));
        QString shown = box;
        shown.replace(hash, QStringLiteral("/camedit/%1.history"));
        QCOMPARE(shown,
                 QStringLiteral("Запись в файл «%1» не внесена в историю записей. Не удалось "
                                "записать историю записей «%2»: не удалось создать папку «%3»: "
                                "файл уже существует. Значения записаны, но отменить эту "
                                "запись (undo) будет нельзя.")
                     .arg(QFileInfo(bin_).canonicalFilePath(), history, folder));
#endif
        QVERIFY(!w.Button2->isEnabled());
        QVERIFY(w.Button1->isEnabled());
    }
};

QTEST_MAIN(WriteHistoryTest)
#include "tst_writehistory.moc"
