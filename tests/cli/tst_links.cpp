// camedit-cli run by root as a process where another user of a shared
// folder has planted what a write must not go through: a link of theirs to
// root's own files (in a sticky folder, a folder without the sticky bit, a
// folder they own, on the way to the file), a hard link to a private file,
// a link to a device, a FIFO nobody reads. stdout, stderr, the exit status
// and every file are compared byte by byte. A link is another user's by its
// owner alone, so the tests give their links another owner (lchown) rather
// than making them as that user: the same for the program, without the
// kernel settings that keep users from linking others' files.

#include "camerafiles.h"
#include "processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using testfiles::readAll;
using testfiles::withValues;
using testfiles::writeAll;

namespace {

constexpr uid_t kOther = 65534; // nobody
const QString kOtherName = QStringLiteral("nobody");

QByteArray cameraFile(std::uint16_t cameraX) {
    QByteArray data(4000, '\x55');
    return withValues(data, 100, 101, {cameraX, 2, 3, 4, 5, 6, 7, 8, 9});
}

const QByteArray kSecret = "root's own\n";

std::string local(const QString &path) { return QFile::encodeName(path).toStdString(); }

} // namespace

class TestLinks : public QObject {
    Q_OBJECT

private slots:
    void init();
    void plantedByAnotherUser_data();
    void plantedByAnotherUser();
    void halfWrittenPresetPutBack();

private:
    testfiles::Run run(const QStringList &args, const QStringList &faults = {}) const;
    QString path(const QString &name) const { return base_ + QLatin1Char('/') + name; }

    std::unique_ptr<QTemporaryDir> dir_;
    QString base_;
};

void TestLinks::init() {
    if (::geteuid() != 0)
        QSKIP("needs root to give links and folders another owner");
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    base_ = QFileInfo(dir_->path()).canonicalFilePath();
    QVERIFY(QDir(base_).mkdir("private"));
    QCOMPARE(::chmod(local(path("private")).c_str(), 0700), 0);
    QVERIFY(writeAll(path("private/Cameras.bin"), cameraFile(1010)));
    QVERIFY(writeAll(path("private/secret"), kSecret));
    QCOMPARE(::chmod(local(path("private/secret")).c_str(), 0600), 0);
    QVERIFY(writeAll(path("Cameras.bin"), cameraFile(1010)));
    QVERIFY(QDir(base_).mkdir("shared"));
}

testfiles::Run TestLinks::run(const QStringList &args, const QStringList &faults) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testfiles::useCUtf8(env);
    if (!faults.isEmpty())
        testfiles::withFaultLibrary(env, QStringLiteral(CAMEDIT_FAULT_PRELOAD), faults);
    env.insert(QStringLiteral("XDG_STATE_HOME"), base_ + QStringLiteral("/state"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(base_);
    p.start(QStringLiteral(CAMEDIT_CLI), args);
    if (!p.waitForStarted(60000) || !p.waitForFinished(60000))
        return {};
    return testfiles::collected(p);
}

// Each row: how "shared" is made (mode, owner), what is planted in it, the
// command, and what it must print. The files of "private" must stay as they
// were unless the row says the write went there (a link of root's own).
void TestLinks::plantedByAnotherUser_data() {
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<uint>("folderOwner");
    QTest::addColumn<QString>("plant"); // symlink:TARGET:OWNER, hardlink:TARGET, fifo
    QTest::addColumn<QString>("name");  // planted as shared/NAME
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");     // %1: the base folder
    QTest::addColumn<QString>("planted"); // what shared/NAME holds afterwards: "" unchanged

    const QString linkRefused = QStringLiteral(
        "это символическая ссылка другого пользователя (nobody), а по чужим ссылкам файлы не "
        "записываются\n");
    const QStringList set{"set", "shared/Cameras.bin", "101", "CameraX=4242"};
    const QStringList exportForce{"export", "--force", "Cameras.bin", "101", "shared/p.cameras"};

    QTest::newRow("set through another user's link, sticky folder")
        << 01777 << 0u << "symlink:private/Cameras.bin:other"
        << "Cameras.bin" << set << 1 << ""
        << "Не удалось открыть файл «shared/Cameras.bin»: " + linkRefused << "";
    QTest::newRow("set through another user's link, group folder without sticky bit")
        << 02775 << 0u << "symlink:private/Cameras.bin:other"
        << "Cameras.bin" << set << 1 << ""
        << "Не удалось открыть файл «shared/Cameras.bin»: " + linkRefused << "";
    QTest::newRow("set through the folder owner's link, folder of another user")
        << 0755 << uint(kOther) << "symlink:private/Cameras.bin:other"
        << "Cameras.bin" << set << 1 << ""
        << "Не удалось открыть файл «shared/Cameras.bin»: " + linkRefused << "";
    QTest::newRow("set through another user's link to a folder")
        << 01777 << 0u << "symlink:private:other"
        << "game" << QStringList{"set", "shared/game/Cameras.bin", "101", "CameraX=4242"} << 1 << ""
        << "Не удалось открыть файл «shared/game/Cameras.bin»: путь проходит через "
           "символическую ссылку «%1/shared/game» другого пользователя (nobody), а по чужим "
           "ссылкам файлы не записываются\n"
        << "";
    QTest::newRow("set through a hard link in a sticky folder")
        << 01777 << 0u << "hardlink:private/Cameras.bin"
        << "Cameras.bin" << set << 1 << ""
        << "Не удалось открыть файл «shared/Cameras.bin»: у файла есть другие имена (жёсткие "
           "ссылки), а его папку могут менять и другие пользователи, поэтому в него ничего не "
           "записывается: запись могла бы попасть в файл, который вы не называли. Скопируйте "
           "файл в свою папку или уберите лишние имена\n"
        << "";
    QTest::newRow("set through root's own link")
        << 01777 << 0u << "symlink:private/Cameras.bin:root"
        << "Cameras.bin" << set << 0 << "AC 289 (ID 101): CameraX 1010 → 4242\n"
        << "Значения записаны в файл «shared/Cameras.bin» (записей: 1).\n"
        << "";

    QTest::newRow("export --force over a hard link in a sticky folder")
        << 01777 << 0u << "hardlink:private/secret"
        << "p.cameras" << exportForce << 0 << "shared/p.cameras\n"
        << "У файла «shared/p.cameras» были и другие имена (жёсткие ссылки) в папке, которую "
           "могут менять другие пользователи, поэтому он не записан на месте, а заменён новым "
           "файлом: по другим именам осталось прежнее содержимое.\n"
        << "preset";
    QTest::newRow("export --force through another user's link, folder of that user")
        << 0755 << uint(kOther) << "symlink:private/secret:other"
        << "p.cameras" << exportForce << 1 << ""
        << "Не удалось создать файл «shared/p.cameras»: " + linkRefused << "";
    QTest::newRow("export through another user's link to a device")
        << 01777 << 0u << "symlink:/dev/null:other"
        << "p.cameras" << QStringList{"export", "Cameras.bin", "101", "shared/p.cameras"} << 1 << ""
        << "Не удалось записать файл «shared/p.cameras»: " + linkRefused << "";
    QTest::newRow("export to a FIFO nobody reads")
        << 01777 << 0u << "fifo"
        << "p.cameras" << QStringList{"export", "Cameras.bin", "101", "shared/p.cameras"} << 1 << ""
        << "Не удалось записать файл «shared/p.cameras»: это канал (FIFO), который сейчас "
           "никто не читает\n"
        << "";
}

void TestLinks::plantedByAnotherUser() {
    QFETCH(int, folderMode);
    QFETCH(uint, folderOwner);
    QFETCH(QString, plant);
    QFETCH(QString, name);
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, planted);

    const std::string shared = local(path("shared"));
    QCOMPARE(::chown(shared.c_str(), folderOwner, folderOwner), 0);
    QCOMPARE(::chmod(shared.c_str(), mode_t(folderMode)), 0);
    const std::string at = local(path("shared/" + name));
    const QStringList parts = plant.split(QLatin1Char(':'));
    if (parts[0] == QLatin1String("symlink")) {
        const QString target = parts[1].startsWith(QLatin1Char('/')) ? parts[1] : path(parts[1]);
        QCOMPARE(::symlink(local(target).c_str(), at.c_str()), 0);
        const uid_t owner = parts[2] == QLatin1String("other") ? kOther : 0;
        QCOMPARE(::lchown(at.c_str(), owner, owner), 0);
    } else if (parts[0] == QLatin1String("hardlink")) {
        QCOMPARE(::link(local(path(parts[1])).c_str(), at.c_str()), 0);
    } else {
        QCOMPARE(::mkfifo(at.c_str(), 0666), 0);
    }

    QElapsedTimer timer;
    timer.start();
    const testfiles::Run r = run(command);
    QVERIFY2(timer.elapsed() < 20000, "a FIFO or a lock was waited for");
    QCOMPARE(r.err, err.arg(base_));
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);

    const bool throughOwnLink = plant.endsWith(QLatin1String(":root"));
    QCOMPARE(readAll(path("private/Cameras.bin")), cameraFile(throughOwnLink ? 4242 : 1010));
    QCOMPARE(readAll(path("private/secret")), kSecret);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile(1010));
    if (planted == QLatin1String("preset")) {
        QVERIFY(!QFileInfo(path("shared/" + name)).isSymLink());
        QCOMPARE(readAll(path("shared/" + name)),
                 QByteArray("1010\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n"));
    }
    // Nothing of the program's was left in the shared folder.
    QCOMPARE(QDir(path("shared"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{name});
}

// A preset with a second name is saved in place by export --force, which is
// killed at each step in turn, until a run is not killed. After every step,
// apply reads that preset as every reader of a saved file does: a file the
// save left half-written (the new lines over the old ones, the old tail
// after them) gets its earlier content back first, and that is what apply
// writes; otherwise the preset is old or new and is applied as it is. The
// camera file never gets a mix, and apply never refuses.
void TestLinks::halfWrittenPresetPutBack() {
    const QByteArray old("1000\r\n2000\r\n3000\r\n4000\r\n5000\r\n6000\r\n7000\r\n8000\r\n"
                         "9000\r\n");
    const QByteArray fresh("1010\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    const QByteArray camera = readAll(path("Cameras.bin"));
    const QByteArray withOld = withValues(QByteArray(4000, '\x55'), 100, 101,
                                          {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000});
    const QStringList exportForce{"export", "--force", "Cameras.bin", "101", "p.cameras"};
    int mixes = 0;
    bool finished = false;
    for (int step = 1; step < 60 && !finished; ++step) {
        const QString at = QStringLiteral("step %1").arg(step);
        QFile::remove(path("p.cameras"));
        QFile::remove(path("q.cameras"));
        QDir(path("state")).removeRecursively();
        QVERIFY(writeAll(path("Cameras.bin"), camera));
        QVERIFY(writeAll(path("p.cameras"), old));
        QCOMPARE(::link(local(path("p.cameras")).c_str(), local(path("q.cameras")).c_str()), 0);
        const testfiles::Run saved =
            run(exportForce, {QStringLiteral("CAMEDIT_FAULT_KILL_AT_STEP=%1").arg(step)});
        finished = saved.status == 0;
        const QByteArray left = readAll(path("p.cameras"));
        const bool mixed = left != old && left != fresh;
        mixes += mixed;

        const testfiles::Run apply = run({"apply", "Cameras.bin", "p.cameras", "101"});
        QVERIFY2(apply.status == 0, qPrintable(at + ": " + apply.err));
        QVERIFY2(!mixed || apply.err.startsWith(QStringLiteral(
                               "Последняя запись в файл «p.cameras» была прервана; прежнее "
                               "содержимое восстановлено из копии «")),
                 qPrintable(at + ": " + apply.err));
        const QByteArray preset = readAll(path("p.cameras"));
        QVERIFY2(preset == (mixed ? old : left), qPrintable(at));
        QCOMPARE(readAll(path("q.cameras")), preset);
        QVERIFY2(readAll(path("Cameras.bin")) == (preset == old ? withOld : camera),
                 qPrintable(at));
    }
    QVERIFY2(finished, "the save was killed at every step tried");
    QVERIFY2(mixes > 0, "no step of the save left a mix");
}

QTEST_GUILESS_MAIN(TestLinks)
#include "tst_links.moc"
