// camedit-cli as a process where a game folder holds what the journal must
// not trust: a file replaced after a killed write, another user's journal in
// a shared folder, a link or a folder at the journal's place, a file name
// that leaves no room for a journal beside it. stdout, stderr, the exit
// status and the camera file are compared byte by byte.

#include "camerafiles.h"
#include "processes.h"

#include <QDir>
#include <QElapsedTimer>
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
// Killed after the journal, its history entry and the first slot (CameraX)
// are written.
const QStringList kKilledAfterOneSlot{"CAMEDIT_FAULT_KILL_AT_PWRITE=4"};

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
    void completedWriteJournal_data();
    void completedWriteJournal();
    void otherUsersUnfinishedWrite_data();
    void otherUsersUnfinishedWrite();

private:
    // The program in the game folder, with the test's own state folder;
    // `faults` loads the fault library (tests/cli/faultpreload.cpp).
    Run run(const QStringList &args, const QStringList &faults = {}) const;
    // run as uid and gid `user` (the tests run as root); 0: as the test runs.
    Run runAs(uid_t user, const QStringList &args, const QStringList &faults = {}) const;
    Run runWith(const QStringList &args, const QStringList &faults, uid_t user,
                const std::function<void(QProcess &)> &meanwhile = {}) const;
    QString path(const QString &name) const { return game_ + QLatin1Char('/') + name; }
    // What lies in the state folder's journal folder.
    // What lies in the state folder but the history of writes.
    QStringList stateJournals() const {
        QStringList journals;
        for (const QString &name :
             QDir(state_ + QStringLiteral("/camedit")).entryList(QDir::Files | QDir::Hidden))
            if (!name.endsWith(QLatin1String(".history")))
                journals << name;
        return journals;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    // What a child that drops to another user runs: the build folder may be
    // one that user cannot enter.
    mutable testfiles::ReachableCopies copies_;
    QString game_;
    QString state_;
    QString journal_; // beside Cameras.bin, links resolved
};

void TestTrust::init() {
    dir_ = testfiles::reachableTempDir();
    QVERIFY(dir_->isValid());
    game_ = QFileInfo(dir_->path()).canonicalFilePath() + QStringLiteral("/game");
    state_ = QFileInfo(dir_->path()).canonicalFilePath() + QStringLiteral("/state");
    QVERIFY(QDir().mkpath(game_));
    QVERIFY(writeAll(path("Cameras.bin"), cameraFile()));
    journal_ = path("Cameras.bin.camedit-journal");
}

Run TestTrust::run(const QStringList &args, const QStringList &faults) const {
    return runWith(args, faults, 0);
}

Run TestTrust::runAs(uid_t user, const QStringList &args, const QStringList &faults) const {
    return runWith(args, faults, user);
}

Run TestTrust::runWith(const QStringList &args, const QStringList &faults, uid_t user,
                       const std::function<void(QProcess &)> &meanwhile) const {
    QProcess p;
    if (user != 0)
        p.setChildProcessModifier([user] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(user)) != 0 || ::setuid(user) != 0)
                ::_exit(99);
        });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testfiles::useCUtf8(env);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state_);
    QString program = QStringLiteral(CAMEDIT_CLI);
    QString preload = QStringLiteral(CAMEDIT_FAULT_PRELOAD);
    if (user != 0) {
        program = copies_.of(program);
        if (!faults.isEmpty())
            preload = copies_.of(preload);
        if (program.isEmpty() || preload.isEmpty()) {
            qWarning("%s", qPrintable(copies_.errorString()));
            return {};
        }
    }
    if (!faults.isEmpty())
        testfiles::withFaultLibrary(env, preload, faults);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(game_);
    p.start(program, args);
    if (!p.waitForStarted(60000))
        return {};
    if (meanwhile)
        meanwhile(p);
    if (!p.waitForFinished(60000))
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

// A journal of a write that completed: set was killed after its flush,
// before the journal went, or someone kept a hard link to the journal while
// set ran and linked it back afterwards. Every journaled byte holds its new
// value: the next show keeps them, says nothing, and the journal goes.
void TestTrust::completedWriteJournal_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("killed before the journal went") << "killed";
    QTest::newRow("linked back after the write") << "linked back";
}

void TestTrust::completedWriteJournal() {
    QFETCH(QString, how);
    const QByteArray written = cameraFile(kAcSet);
    if (how == QLatin1String("killed")) {
        // The journal's write and two syncs; the state folder and its
        // parent made (two syncs), the history entry's write and two syncs;
        // nine slots, the flush; then the journal's removal.
        QCOMPARE(run(kSet, {"CAMEDIT_FAULT_KILL_AT_STEP=19"}).signal, int(SIGKILL));
    } else {
        const QByteArray kept = QFile::encodeName(path("kept"));
        const QByteArray journal = QFile::encodeName(journal_);
        bool linked = false;
        const Run set =
            runWith(kSet, {"CAMEDIT_FAULT_PWRITE_DELAY_MS=100"}, 0, [&](QProcess &p) {
                QElapsedTimer waited;
                waited.start();
                while (!linked && p.state() != QProcess::NotRunning && waited.elapsed() < 30000)
                    linked = ::link(journal.constData(), kept.constData()) == 0;
            });
        QVERIFY(linked);
        QCOMPARE(set.err, QStringLiteral("Значения записаны в файл «Cameras.bin» (записей: 1).\n"));
        QCOMPARE(set.status, 0);
        QVERIFY(!present(journal_));
        QCOMPARE(::link(kept.constData(), journal.constData()), 0);
        QCOMPARE(::unlink(kept.constData()), 0);
    }
    QCOMPARE(readAll(path("Cameras.bin")), written);
    QVERIFY(present(journal_));

    const Run show = run({"show", "Cameras.bin", "101"});
    QCOMPARE(show.err, QString());
    QCOMPARE(show.status, 0);
    QVERIFY2(show.out.contains(QStringLiteral("CameraX      300")), qPrintable(show.out));
    QCOMPARE(readAll(path("Cameras.bin")), written);
    QVERIFY(!present(journal_));
    QCOMPARE(stateJournals(), QStringList());
}

// User 65534 may write the camera file (as its owner, through its group,
// as anyone) and its set is killed part-way: its 0600 journal is one that
// another user may not read, and root may read but must not apply. Their
// show shows the values and says whose write may be unfinished; their set
// refuses and writes nothing; the user's own show then puts the old values
// back. Where that user may not write the file, its journal blocks nothing,
// as any other user's file. (root trusts the journal of the file's owner,
// and puts it right itself: another user reads that row.)
void TestTrust::otherUsersUnfinishedWrite_data() {
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("group");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("mayWrite");
    QTest::addColumn<uint>("reader"); // who runs show and set afterwards
    QTest::newRow("the file's owner, another user reads")
        << 65534u << 0u << 0646u << true << 65533u;
    QTest::newRow("in the file's group, g+w") << 0u << 65534u << 0664u << true << 0u;
    QTest::newRow("anyone, o+w") << 0u << 0u << 0666u << true << 0u;
    QTest::newRow("in the file's group, no g+w") << 0u << 65534u << 0644u << false << 0u;
}

void TestTrust::otherUsersUnfinishedWrite() {
    QFETCH(uint, owner);
    QFETCH(uint, group);
    QFETCH(uint, mode);
    QFETCH(bool, mayWrite);
    QFETCH(uint, reader);
    if (::getuid() != 0)
        QSKIP("needs root to run a child as another user");
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(game_).constData(), 01777), 0);
    const QByteArray bin = QFile::encodeName(path("Cameras.bin"));
    QCOMPARE(::chown(bin.constData(), owner, group), 0);
    QCOMPARE(::chmod(bin.constData(), mode), 0);
    const QByteArray torn = cameraFile({300, 2, 3, 4, 5, 266, 7, 8, 65535});

    if (mayWrite) {
        QCOMPARE(runAs(65534, kSet, kKilledAfterOneSlot).signal, int(SIGKILL));
    } else {
        // Left by that user's write before the file's mode changed.
        QCOMPARE(::chmod(bin.constData(), 0666), 0);
        QCOMPARE(run(kSet, kKilledAfterOneSlot).signal, int(SIGKILL));
        QCOMPARE(::chmod(bin.constData(), mode), 0);
        QCOMPARE(::chown(QFile::encodeName(journal_).constData(), 65534, 65534), 0);
    }
    QCOMPARE(readAll(path("Cameras.bin")), torn);
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(journal_).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(65534));
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    const Run show = runAs(reader, {"show", "Cameras.bin", "101"});
    QCOMPARE(show.status, 0);
    QVERIFY2(show.out.contains(QStringLiteral("CameraX      300")), qPrintable(show.out));
    const Run set = runAs(reader, {"set", "Cameras.bin", "101", "CameraX=7"});
    if (!mayWrite) {
        QCOMPARE(show.err, QString());
        QCOMPARE(set.status, 0);
        QVERIFY2(set.err.contains(QStringLiteral("файл другого пользователя")), qPrintable(set.err));
        QCOMPARE(readAll(path("Cameras.bin")), cameraFile({7, 2, 3, 4, 5, 266, 7, 8, 65535}));
        QVERIFY(present(journal_));
        return;
    }
    const QString notice =
        QStringLiteral("Запись пользователя nobody в файл «Cameras.bin» могла быть прервана: "
                       "остался его журнал записи «%1», и вернуть по нему прежние значения может "
                       "только этот пользователь. Часть значений в файле может быть новой, а "
                       "часть прежней. Чтобы это исправить, пользователь nobody должен открыть "
                       "этот файл.\n")
            .arg(journal_);
    QCOMPARE(show.err, notice);
    QCOMPARE(set.err, notice +
                          QStringLiteral("Не удалось записать в файл «Cameras.bin»: запись "
                                         "пользователя nobody в него могла быть прервана (остался "
                                         "его журнал записи «%1»), и новые значения смешались бы "
                                         "с её значениями. Чтобы это исправить, пользователь "
                                         "nobody должен открыть этот файл. Ничего не записано.\n")
                              .arg(journal_));
    QVERIFY(set.status > 0);
    QCOMPARE(readAll(path("Cameras.bin")), torn);
    QVERIFY(present(journal_));
    QCOMPARE(stateJournals(), QStringList());

    // The user whose write it was puts it right; then nothing is said.
    const Run own = runAs(65534, {"show", "Cameras.bin", "101"});
    QCOMPARE(own.err, QStringLiteral("Последняя запись в файл «Cameras.bin» была прервана. Прежние "
                                     "значения восстановлены.\n"));
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
    QVERIFY(!present(journal_));
    QCOMPARE(runAs(reader, {"show", "Cameras.bin", "101"}).err, QString());
}

QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
