// camedit-cli as a process where a game folder holds what the journal must
// not trust: a file replaced after a killed write, another user's journal in
// a shared folder, a link or a folder at the journal's place, a file name
// that leaves no room for a journal beside it. stdout, stderr, the exit
// status and the camera file are compared byte by byte.

#include "camerafiles.h"
#include "processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testfiles::readAll;
using testfiles::withValues;
using testfiles::writeAll;

namespace {

using Values = std::array<std::uint16_t, cams::kSlotCount>;

constexpr Values kAc{1, 2, 3, 4, 5, 266, 7, 8, 65535};
constexpr Values kBrera{10, 20, 30, 40, 50, 60, 70, 80, 90};
// What kSet makes of AC 289, and what a mod holds for it.
constexpr Values kAcSet{300, 2, 3, 4, 5, 65535, 7, 8, 65535};
constexpr Values kAcMod{500, 600, 700, 800, 900, 1000, 1100, 1200, 1300};

QByteArray cameraFile(const Values &ac = kAc) {
    QByteArray data(4000, '\x55');
    data = withValues(data, 100, 101, ac);
    return withValues(data, 1000, 275, kBrera);
}

const QStringList kSet{"set", "Cameras.bin", "101", "CameraX=300", "LookZ=65535"};
// Killed after the journal and the first slot (CameraX) are written.
const QStringList kKilledAfterOneSlot{"CAMEDIT_FAULT_KILL_AT_PWRITE=3"};

using testfiles::Run;

// Runs `fn` in a child that has dropped to uid and gid 65534; its exit status.
int asAnotherUser(const std::function<bool()> &fn) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool present(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

class TestTrust : public QObject {
    Q_OBJECT

private slots:
    void init();
    void replacedFile_data();
    void replacedFile();
    void plantedAtJournalPlace_data();
    void plantedAtJournalPlace();
    void longName();

private:
    // The program in the game folder, with the test's own state folder;
    // `faults` loads the fault library (tests/cli/faultpreload.cpp).
    Run run(const QStringList &args, const QStringList &faults = {}) const;
    QString path(const QString &name) const { return game_ + QLatin1Char('/') + name; }
    // What lies in the state folder's journal folder.
    QStringList stateJournals() const {
        return QDir(state_ + QStringLiteral("/camedit")).entryList(QDir::Files | QDir::Hidden);
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString game_;
    QString state_;
    QString journal_; // beside Cameras.bin, links resolved
};

void TestTrust::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    game_ = QFileInfo(dir_->path()).canonicalFilePath() + QStringLiteral("/game");
    state_ = QFileInfo(dir_->path()).canonicalFilePath() + QStringLiteral("/state");
    QVERIFY(QDir().mkpath(game_));
    QVERIFY(writeAll(path("Cameras.bin"), cameraFile()));
    journal_ = path("Cameras.bin.camedit-journal");
}

Run TestTrust::run(const QStringList &args, const QStringList &faults) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testfiles::useCUtf8(env);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state_);
    if (!faults.isEmpty())
        testfiles::withFaultLibrary(env, QStringLiteral(CAMEDIT_FAULT_PRELOAD), faults);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(game_);
    p.start(QStringLiteral(CAMEDIT_CLI), args);
    if (!p.waitForStarted(60000) || !p.waitForFinished(60000))
        return {};
    return testfiles::collected(p);
}

// A set is killed; the file then changes under the journal by other means.
// The next show finds a journal that describes no write in the file: it
// says so once, removes it and shows the file as it is, untouched.
void TestTrust::replacedFile_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("a mod copied over it (same inode)") << "copy";
    QTest::newRow("a mod saved over it by rename") << "rename";
    QTest::newRow("written through another name of the file") << "link";
}

void TestTrust::replacedFile() {
    QFETCH(QString, how);
    const Run killed = run(kSet, kKilledAfterOneSlot);
    QCOMPARE(killed.signal, int(SIGKILL));
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile({300, 2, 3, 4, 5, 266, 7, 8, 65535}));
    QVERIFY(QFile::exists(journal_));

    QByteArray expected;
    if (how == QLatin1String("copy")) {
        expected = cameraFile(kAcMod);
        QVERIFY(writeAll(path("Cameras.bin"), expected));
    } else if (how == QLatin1String("rename")) {
        expected = cameraFile(kAcMod);
        QVERIFY(writeAll(path("mod.bin"), expected));
        QVERIFY(::rename(QFile::encodeName(path("mod.bin")).constData(),
                         QFile::encodeName(path("Cameras.bin")).constData()) == 0);
    } else {
        QCOMPARE(::link(QFile::encodeName(path("Cameras.bin")).constData(),
                        QFile::encodeName(path("Other.bin")).constData()),
                 0);
        const Run other = run({"set", "Other.bin", "101", "CameraX=500"});
        QCOMPARE(other.err, QStringLiteral("Значения записаны в файл «Other.bin» (записей: 1).\n"));
        QCOMPARE(other.status, 0);
        expected = cameraFile({500, 2, 3, 4, 5, 266, 7, 8, 65535});
    }
    QCOMPARE(readAll(path("Cameras.bin")), expected);

    const Run show = run({"show", "Cameras.bin", "101"});
    QCOMPARE(show.err, QStringLiteral("Журнал записи «%1» не относится к файлу «Cameras.bin» в "
                                      "нынешнем виде: после записи, которую он описывает, файл "
                                      "был заменён или изменён. Журнал не применён и удалён.\n")
                           .arg(journal_));
    QCOMPARE(show.status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), expected);
    QVERIFY(!QFile::exists(journal_));
    // Said once; the values shown were the file's.
    const Run again = run({"show", "Cameras.bin", "101"});
    QCOMPARE(again.err, QString());
    QCOMPARE(again.out, show.out);
    QVERIFY(show.out.contains(QStringLiteral("CameraX  ")));
}

// An earlier write was killed, put right and followed by a write the tool
// acknowledged. Then the old journal, or something else, is planted where
// the journal goes: by another user in a shared (1777) folder, as a file
// others may write, as a link, as a folder. It undoes nothing and blocks
// nothing: show shows the acknowledged values and says nothing; set writes
// (its journal in the state folder), names once what it found, and leaves
// it there.
void TestTrust::plantedAtJournalPlace_data() {
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("what");
    QTest::newRow("another user's journal in a shared folder") << "other user"
                                                               << "файл другого пользователя";
    QTest::newRow("a journal others may write")
        << "writable"
        << "файл, который могут менять и другие пользователи";
    QTest::newRow("a link to a journal") << "link"
                                         << "символьная ссылка";
    QTest::newRow("a folder") << "folder"
                              << "папка";
}

void TestTrust::plantedAtJournalPlace() {
    QFETCH(QString, plant);
    QFETCH(QString, what);
    if (plant == QLatin1String("other user") && ::getuid() != 0)
        QSKIP("needs root to run a child as another user");
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(game_).constData(), 01777), 0);

    QCOMPARE(run(kSet, kKilledAfterOneSlot).signal, int(SIGKILL));
    const QByteArray journal = readAll(journal_);
    QVERIFY(journal.size() > 100);
    const Run recovered = run({"show", "Cameras.bin", "101"});
    QCOMPARE(recovered.err, QStringLiteral("Последняя запись в файл «Cameras.bin» была прервана. "
                                           "Прежние значения восстановлены.\n"));
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
    QCOMPARE(run(kSet).status, 0);
    const QByteArray acknowledged = cameraFile(kAcSet);
    QCOMPARE(readAll(path("Cameras.bin")), acknowledged);
    const Run shown = run({"show", "Cameras.bin", "101"});

    const QByteArray where = QFile::encodeName(journal_);
    if (plant == QLatin1String("other user")) {
        QCOMPARE(asAnotherUser([&] {
                     const int fd = ::open(where.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                     return fd >= 0 && ::write(fd, journal.data(), std::size_t(journal.size())) ==
                                           ssize_t(journal.size());
                 }),
                 0);
    } else if (plant == QLatin1String("writable")) {
        QVERIFY(writeAll(journal_, journal));
        QCOMPARE(::chmod(where.constData(), 0666), 0);
    } else if (plant == QLatin1String("link")) {
        QVERIFY(writeAll(path("saved"), journal));
        QCOMPARE(::chmod(QFile::encodeName(path("saved")).constData(), 0600), 0);
        QCOMPARE(::symlink("saved", where.constData()), 0);
    } else {
        QCOMPARE(::mkdir(where.constData(), 0700), 0);
    }

    const Run show = run({"show", "Cameras.bin", "101"});
    QCOMPARE(show.err, QString());
    QCOMPARE(show.out, shown.out);
    QCOMPARE(show.status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), acknowledged);

    const Run set = run({"set", "Cameras.bin", "101", "CameraX=7"});
    QCOMPARE(set.err, QStringLiteral("На месте журнала записи файла «Cameras.bin» лежит «%1»: %2. "
                                     "Это не журнал этой программы: он не применён и оставлен как "
                                     "есть; журнал записи в этот файл будет храниться в папке "
                                     "состояния пользователя.\n"
                                     "Значения записаны в файл «Cameras.bin» (записей: 1).\n")
                          .arg(journal_, what));
    QCOMPARE(set.out, QStringLiteral("AC 289 (ID 101): CameraX 300 → 7\n"));
    QCOMPARE(set.status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile({7, 2, 3, 4, 5, 65535, 7, 8, 65535}));
    QVERIFY(present(journal_));
    QCOMPARE(stateJournals(), QStringList());
}

// A name that leaves no room for the journal's suffix within 255 bytes:
// every command works, a write keeps its journal in the state folder, and
// the next command finds it there after a kill.
void TestTrust::longName() {
    const QString name = QString(244, QLatin1Char('c')) + QStringLiteral(".bin");
    QVERIFY(writeAll(path(name), cameraFile()));
    const Run show = run({"show", name, "101"});
    QCOMPARE(show.err, QString());
    QCOMPARE(show.status, 0);

    const QStringList set{"set", name, "101", "CameraX=300", "LookZ=65535"};
    QCOMPARE(run(set, kKilledAfterOneSlot).signal, int(SIGKILL));
    QCOMPARE(readAll(path(name)), cameraFile({300, 2, 3, 4, 5, 266, 7, 8, 65535}));
    QCOMPARE(stateJournals().size(), 1);
    const Run recovered = run({"show", name, "101"});
    QCOMPARE(recovered.err, QStringLiteral("Последняя запись в файл «%1» была прервана. Прежние "
                                           "значения восстановлены.\n")
                                .arg(name));
    QCOMPARE(recovered.out, show.out);
    QCOMPARE(recovered.status, 0);
    QCOMPARE(readAll(path(name)), cameraFile());
    QCOMPARE(stateJournals(), QStringList());

    const Run written = run(set);
    QCOMPARE(written.err,
             QStringLiteral("Значения записаны в файл «%1» (записей: 1).\n").arg(name));
    QCOMPARE(written.status, 0);
    QCOMPARE(readAll(path(name)), cameraFile(kAcSet));
    QCOMPARE(stateJournals(), QStringList());
}

QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
