#include "savefile.h"
#include "processes.h"

#include "posixfd.h"
#include "rollback.h"
#include "trustedpath.h"

#include "camerafiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

class TestSaveFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void replacesContentKeepsMode();
    void newFileFollowsUmask();
    void keepsOwnerAndGroup_data();
    void keepsOwnerAndGroup();
    void hardLinkKeepsItsNames();
    void replayedCopyChangesNothing_data();
    void replayedCopyChangesNothing();
    void followsSymlinks_data();
    void followsSymlinks();
    void refusals_data();
    void refusals();
    void writesInPlaceWhereFolderRefusesTemporaryFile();
    void failedWriteInPlaceKeepsContent_data();
    void failedWriteInPlaceKeepsContent();
    void readsInChunksAndStops();
    void longAndCyrillicPaths_data();
    void longAndCyrillicPaths();
    void readRefusals_data();
    void readRefusals();
    void killedAtEveryStepOfAnInPlaceSave_data();
    void killedAtEveryStepOfAnInPlaceSave();
    void copyOfAReplacedFileInTheWay();
    void waitsForAnInPlaceSave_data();
    void waitsForAnInPlaceSave();
    void refusedWhileAnotherHoldsTheFile_data();
    void refusedWhileAnotherHoldsTheFile();
    void writtenInPlaceUnderAnotherProgramsOpen();
    void killedAtEveryStepOfAReplacement_data();
    void killedAtEveryStepOfAReplacement();
    void linkInASharedFolder_data();
    void linkInASharedFolder();
    void linkSwappedInDuringSaves();
    void removesOnlyItsOwnLeftovers();
    void stateFolderOfTheUserItRunsAs();
    void halfWrittenFileReadByAnotherUser();

private:
    QString path(const QString &name) const { return dir_->filePath(name); }
#ifdef _WIN32
    // The file layer takes UTF-8 paths there, not the ANSI code page.
    static std::string local(const QString &p) { return p.toStdString(); }
#else
    static std::string local(const QString &p) { return QFile::encodeName(p).toStdString(); }
#endif
    static QString failure(const std::function<void()> &f) {
        try {
            f();
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
#ifdef _WIN32
    // As the file layer sees the file: the C runtime's stat has no file
    // index nor links.
    static cams::sys::Stat statOf(const QString &p) {
        return cams::sys::statFollowing(local(p)).value_or(cams::sys::Stat{});
    }
#else
    static struct stat statOf(const QString &p) {
        struct stat st {};
        if (::stat(local(p).c_str(), &st) != 0)
            st.st_ino = 0;
        return st;
    }
#endif
    QStringList entries(const QString &folder) const {
        return QDir(path(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // A home folder in the test folder for the unprivileged user 65534, so
    // that its state folder can be made; the test folder itself is opened
    // to it.
    std::string ownHome() const {
        QDir(dir_->path()).mkdir("home");
#ifndef _WIN32
        if (::geteuid() == 0) {
            ::chmod(local(dir_->path()).c_str(), 0755);
            ::chown(local(path("home")).c_str(), 65534, 65534);
        }
#endif
        return local(path("home"));
    }
    // The copies of the saves of `copyNames` that lie in the state folder
    // of a save run with HOME in `home`: on Windows that folder is the
    // user's own whatever HOME says, shared with other runs, so only the
    // copies this test's files would have there count.
    QStringList inStateFolder(const QString &home, const QStringList &copyNames) const {
#ifdef _WIN32
        Q_UNUSED(home);
        const QDir state(QString::fromStdString(cams::userStateFolder()));
        QStringList found;
        for (const QString &name : copyNames)
            if (state.exists(name))
                found << name;
        return found;
#else
        Q_UNUSED(copyNames);
        return QDir(home + QStringLiteral("/.local/state/camedit"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
#endif
    }
    std::unique_ptr<QTemporaryDir> dir_;
    testfiles::ReachableCopies forOtherUser_; // the helper for children that drop root
};

namespace {

#ifndef _WIN32
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Runs `work` in a child that becomes `user` (when started as root) and
// hands back what the child wrote to the given descriptor: the message of
// what `work` threw and anything it reports. The child's exit status is
// returned in `status`: 0 done, 3 the user could not be taken.
QByteArray inChild(const User &user, const std::function<void(int out)> &work, int &status) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && user.uid != 0 &&
            (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
             ::setuid(user.uid) != 0))
            ::_exit(3);
        work(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buffer, n);
    }
    ::close(fds[0]);
    status = -1;
    ::waitpid(child, &status, 0);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return out;
}

void put(int fd, const QByteArray &bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}
#endif

struct HelperRun {
    bool killed = false;
    int status = -1;
    QByteArray out;
    QString err;
};

// Starts savefile_helper with `args`, its HOME in `home`, under the fault
// library with `faults` where there are any; with `asOtherUser`, as
// testfiles::kOtherUser (under root), from the copies it holds of the helper
// and the fault library.
void startHelper(QProcess &p, const QStringList &args, const QString &home,
                 const QStringList &faults = {},
                 testfiles::ReachableCopies *asOtherUser = nullptr) {
    QString helper = QStringLiteral(SAVEFILE_HELPER);
    QString preload = QStringLiteral(CAMEDIT_FAULT_PRELOAD);
    if (asOtherUser) {
#ifndef _WIN32
        p.setChildProcessModifier(testfiles::dropToOtherUser);
#endif
        helper = asOtherUser->of(helper);
        preload = asOtherUser->of(preload);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_STATE_HOME"));
#ifdef _WIN32
    // No LD_PRELOAD there: the helper makes the same faults itself, through
    // the file layer's table of calls.
    Q_UNUSED(preload);
    for (const QString &f : faults)
        env.insert(f.section(QLatin1Char('='), 0, 0), f.section(QLatin1Char('='), 1));
#else
    if (!faults.isEmpty())
        testfiles::withFaultLibrary(env, preload, faults);
#endif
    p.setProcessEnvironment(env);
    p.start(helper, args);
}

#ifndef _WIN32
// Why the helper and the fault library cannot be copied where
// testfiles::kOtherUser reaches them; empty when they can.
QString unreachableHelper(testfiles::ReachableCopies &copies) {
    if (copies.of(QStringLiteral(SAVEFILE_HELPER)).isEmpty() ||
        copies.of(QStringLiteral(CAMEDIT_FAULT_PRELOAD)).isEmpty())
        return copies.errorString();
    return {};
}
#endif

// What a started helper left once it ended.
HelperRun finished(QProcess &p) {
    HelperRun r;
    if (!p.waitForFinished(60000))
        return r;
    r.killed = p.exitStatus() == QProcess::CrashExit;
    r.status = r.killed ? -1 : p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// savefile_helper with `args`, its HOME in `home`; with `killAtStep` > 0
// under the fault library, killed at that step; with `asOtherUser` as
// startHelper runs it.
HelperRun runHelper(const QStringList &args, const QString &home, int killAtStep = 0,
                    testfiles::ReachableCopies *asOtherUser = nullptr) {
    QProcess p;
    QStringList faults;
    if (killAtStep > 0)
        faults << QStringLiteral("CAMEDIT_FAULT_KILL_AT_STEP=%1").arg(killAtStep);
    startHelper(p, args, home, faults, asOtherUser);
    return finished(p);
}

// `n` bytes whose every position says which content it came from.
QByteArray pattern(qsizetype n, char first) {
    QByteArray bytes(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char(first + i % 26);
    return bytes;
}

// Whether the folder's file system makes unnamed files (O_TMPFILE);
// Windows has none.
bool makesUnnamedFiles(const std::string &folder) {
#ifdef _WIN32
    Q_UNUSED(folder);
    return false;
#else
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#endif
}

#ifndef _WIN32

// saveFile's message, or "" when it succeeded.
QByteArray saveFailure(const std::string &file, std::string_view bytes) {
    try {
        cams::saveFile(file, bytes);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return {};
}
#endif

#ifdef _WIN32
// Whether the tests run under Wine, whose ntdll tells its version.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

// A second name for a file.
bool hardLink(const std::string &file, const std::string &name) {
#ifdef _WIN32
    std::error_code error;
    std::filesystem::create_hard_link(std::filesystem::u8path(file), std::filesystem::u8path(name),
                                      error);
    return !error;
#else
    return ::link(file.c_str(), name.c_str()) == 0;
#endif
}

} // namespace

void TestSaveFile::init() {
    dir_ = testfiles::reachableTempDir();
    QVERIFY(dir_->isValid());
}

void TestSaveFile::replacesContentKeepsMode() {
    const QString file = path("a.cameras");
    QVERIFY(testfiles::writeAll(file, "old content that is longer"));
#ifdef _WIN32
    // The mode as the file layer reads it from the attributes and the DACL.
    const unsigned before = statOf(file).st_mode & 07777;
    QVERIFY(before != 0);
    cams::saveFile(local(file), "new");
    QCOMPARE(testfiles::readAll(file), QByteArray("new"));
    QCOMPARE(statOf(file).st_mode & 07777, before);
#else
    QCOMPARE(::chmod(local(file).c_str(), 0640), 0);
    cams::saveFile(local(file), "new");
    QCOMPARE(testfiles::readAll(file), QByteArray("new"));
    struct stat st {};
    QCOMPARE(::stat(local(file).c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
#endif
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.cameras"});
}

// No umask is set or read while saving: the new file is made with 0666 and
// the kernel applies the umask, as for any other program's new file.
void TestSaveFile::newFileFollowsUmask() {
#ifdef _WIN32
    QSKIP("Not on Windows: no umask");
#else
    const mode_t saved = ::umask(027);
    cams::saveFile(local(path("new.cameras")), "new");
    ::umask(saved);
    QCOMPARE(statOf(path("new.cameras")).st_mode & 07777, mode_t(0640));
    QCOMPARE(testfiles::readAll(path("new.cameras")), QByteArray("new"));
#endif
}

// A 1001:2000 0660 file in a folder anyone may write, saved by several
// users. Where a new file can be given the same owner and group it replaces
// the old one; elsewhere the file is written in place. Either way owner,
// group, mode and the new content are there, and nothing is left beside it.
void TestSaveFile::keepsOwnerAndGroup_data() {
    QTest::addColumn<uint>("uid");
    QTest::addColumn<uint>("gid");
    QTest::addColumn<QList<uint>>("groups");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("root saves a user's file") << 0u << 0u << QList<uint>{} << true;
    QTest::newRow("the owner, in the file's group") << 1001u << 1001u << QList<uint>{2000} << true;
    QTest::newRow("the owner, not in the file's group") << 1001u << 1001u << QList<uint>{} << false;
    QTest::newRow("another user of the group") << 1002u << 1002u << QList<uint>{2000} << false;
}

void TestSaveFile::keepsOwnerAndGroup() {
#ifdef _WIN32
    QSKIP("Not on Windows: files of other users and groups, saved by children that become them");
#else
    QFETCH(uint, uid);
    QFETCH(uint, gid);
    QFETCH(QList<uint>, groups);
    QFETCH(bool, replaced);
    if (::geteuid() != 0)
        QSKIP("needs root to give the file another owner");
    QVERIFY(QDir(dir_->path()).mkdir("shared"));
    QCOMPARE(::chmod(local(dir_->path()).c_str(), 0755), 0);
    QCOMPARE(::chmod(local(path("shared")).c_str(), 0777), 0);
    const QString file = path("shared/Cameras.txt");
    QVERIFY(testfiles::writeAll(file, "old content"));
    QCOMPARE(::chown(local(file).c_str(), 1001, 2000), 0);
    QCOMPARE(::chmod(local(file).c_str(), 0660), 0);
    const ino_t before = statOf(file).st_ino;

    User user{uid, gid, {}};
    for (uint g : groups)
        user.groups.push_back(g);
    int status = 0;
    const QByteArray failure = inChild(
        user, [&](int out) { put(out, saveFailure(local(file), "new")); }, status);
    QCOMPARE(status, 0);
    QCOMPARE(failure, QByteArray());

    QCOMPARE(testfiles::readAll(file), QByteArray("new"));
    const struct stat after = statOf(file);
    QCOMPARE(after.st_uid, uid_t(1001));
    QCOMPARE(after.st_gid, gid_t(2000));
    QCOMPARE(after.st_mode & 07777, mode_t(0660));
    QCOMPARE(after.st_ino != before, replaced);
    QCOMPARE(entries("shared"), QStringList{"Cameras.txt"});
#endif
}

// A file with a second name is written in place: both names keep showing
// one file, with the new content.
void TestSaveFile::hardLinkKeepsItsNames() {
    const QString file = path("Cameras.txt");
    QVERIFY(testfiles::writeAll(file, "old content, longer than the new"));
    QVERIFY(hardLink(local(file), local(path("backup.txt"))));
    cams::saveFile(local(file), "new");
    QCOMPARE(testfiles::readAll(file), QByteArray("new"));
    QCOMPARE(testfiles::readAll(path("backup.txt")), QByteArray("new"));
    QCOMPARE(statOf(file).st_nlink, decltype(statOf(file).st_nlink)(2));
    QCOMPARE(statOf(file).st_ino, statOf(path("backup.txt")).st_ino);
    QCOMPARE(entries(""), (QStringList{"backup.txt", "Cameras.txt"}));
}

// The copy of an in-place save put back at its place after the save was
// done (someone linked it elsewhere while the save ran, and back once it was
// removed): the file holds every new byte, so the copy describes a write
// that completed. A read or the next save leaves the content as it is, says
// nothing and removes the copy; only a mix would be put back.
void TestSaveFile::replayedCopyChangesNothing_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("read") << false;
    QTest::newRow("the next save") << true;
}

void TestSaveFile::replayedCopyChangesNothing() {
    QFETCH(bool, save);
    const QString file = path("p.cameras");
    const std::string old = "1000\r\n2000\r\n3000\r\n";
    QVERIFY(testfiles::writeAll(file, QByteArray::fromStdString(old)));
    QVERIFY(hardLink(local(file), local(path("q.cameras"))));
    cams::saveFile(local(file), "1010\r\n");

    cams::rollback::Record replayed;
    replayed.inode = std::uint64_t(statOf(file).st_ino);
    replayed.path = local(QFileInfo(file).canonicalFilePath());
    replayed.lengthBefore = std::int64_t(old.size());
    replayed.lengthAfter = 6;
    replayed.changes = {{0, old, "1010\r\n"}};
    const cams::rollback::Place at =
        cams::rollback::places(replayed.path, cams::rollback::Kind::SavedFile).front();
    const QString copy = QString::fromStdString(at.path());
    QVERIFY(testfiles::writeAll(copy, QByteArray::fromStdString(cams::rollback::encode(replayed))));
#ifndef _WIN32
    QCOMPARE(::chmod(local(copy).c_str(), 0600), 0);
#endif

    QStringList notices;
    cams::setFileNoticeHandler([&](const std::string &text) {
        notices << QString::fromStdString(text);
    });
    const auto restoreHandler = qScopeGuard([] {
        cams::setFileNoticeHandler([](const std::string &text) {
            std::fputs((text + "\n").c_str(), stderr);
        });
    });
    QByteArray read;
    if (save) {
        cams::saveFile(local(file), "2020\r\n");
    } else {
        cams::readFileChunks(local(file), [&](std::string_view chunk) {
            read += QByteArray(chunk.data(), qsizetype(chunk.size()));
            return true;
        });
        QCOMPARE(read, QByteArray("1010\r\n"));
    }
    QCOMPARE(notices, QStringList());
    QCOMPARE(testfiles::readAll(file), QByteArray(save ? "2020\r\n" : "1010\r\n"));
    QCOMPARE(testfiles::readAll(path("q.cameras")), testfiles::readAll(file));
    QVERIFY(!QFile::exists(copy));
}

// Links are followed to the file they name, and one that names no file yet
// gets it made there; the link itself stays a link. `%1` in a target
// stands for the test folder.
void TestSaveFile::followsSymlinks_data() {
    QTest::addColumn<QStringList>("links"); // "name -> target", made in order
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("target");
    QTest::newRow("to an existing file")
        << QStringList{"Cameras.txt -> real/old.txt"} << "Cameras.txt"
        << "real/old.txt";
    QTest::newRow("dangling, relative")
        << QStringList{"Cameras.txt -> real/new.txt"} << "Cameras.txt"
        << "real/new.txt";
    QTest::newRow("dangling, absolute")
        << QStringList{"Cameras.txt -> %1/real/new.txt"} << "Cameras.txt"
        << "real/new.txt";
    QTest::newRow("dangling, relative to the link's folder")
        << QStringList{"real/link -> new.txt"} << "real/link"
        << "real/new.txt";
    QTest::newRow("through two links, dangling")
        << QStringList{"second -> real/new.txt", "Cameras.txt -> second"} << "Cameras.txt"
        << "real/new.txt";
}

void TestSaveFile::followsSymlinks() {
#ifdef _WIN32
    QSKIP("Not on Windows: symbolic links made by the test");
#else
    QFETCH(QStringList, links);
    QFETCH(QString, saved);
    QFETCH(QString, target);
    QVERIFY(QDir(dir_->path()).mkdir("real"));
    QVERIFY(testfiles::writeAll(path("real/old.txt"), "old"));
    QCOMPARE(::chmod(local(path("real/old.txt")).c_str(), 0640), 0);
    for (const QString &link : links) {
        const QStringList parts = link.split(" -> ");
        QCOMPARE(::symlink(local(QString(parts[1]).replace("%1", dir_->path())).c_str(),
                           local(path(parts[0])).c_str()),
                 0);
    }
    cams::saveFile(local(path(saved)), "new");
    QCOMPARE(testfiles::readAll(path(target)), QByteArray("new"));
    for (const QString &link : links)
        QVERIFY(QFileInfo(path(link.split(" -> ")[0])).isSymLink());
    if (target == "real/old.txt")
        QCOMPARE(statOf(path(target)).st_mode & 07777, mode_t(0640));
#endif
}

void TestSaveFile::refusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder"
                            << "это папка, а не файл";
    QTest::newRow("through a file") << "plain/x"
                                    << "часть пути не является папкой";
    QTest::newRow("missing folder") << "nowhere/x"
                                    << "файл не найден";
    QTest::newRow("pipe") << "pipe"
                          << "это не обычный файл";
    QTest::newRow("link into a missing folder") << "dangling"
                                                << "файл не найден";
    QTest::newRow("links in a loop") << "loop"
                                     << "слишком много символических ссылок в пути";
#ifdef _WIN32
    // Windows refuses a read-only file to anyone (root on Linux may write
    // a file of mode 0444).
    QTest::newRow("read-only file") << "read-only"
                                    << "нет прав доступа";
#endif
}

void TestSaveFile::refusals() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
#ifdef _WIN32
    if (name == QLatin1String("pipe"))
        QSKIP("Not on Windows: named pipes (FIFOs) in a folder");
    if (name == QLatin1String("dangling") || name == QLatin1String("loop"))
        QSKIP("Not on Windows: symbolic links made by the test");
    if (name == QLatin1String("read-only") && underWine())
        QSKIP("Not under Wine: the read-only attribute is a mode without write bits there, "
              "which root opens for writing all the same");
#endif
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    QVERIFY(testfiles::writeAll(path("plain"), "kept"));
#ifdef _WIN32
    QVERIFY(testfiles::writeAll(path("read-only"), "kept"));
    QVERIFY(QFile::setPermissions(path("read-only"), QFile::ReadOwner));
    const auto writable = qScopeGuard([&] {
        QFile::setPermissions(path("read-only"), QFile::ReadOwner | QFile::WriteOwner);
    });
#else
    QCOMPARE(::mkfifo(local(path("pipe")).c_str(), 0600), 0);
    QCOMPARE(::symlink("nowhere/x", local(path("dangling")).c_str()), 0);
    QCOMPARE(::symlink("loop", local(path("loop")).c_str()), 0);
#endif
    const QString message = failure([&] { cams::saveFile(local(path(name)), "x"); });
    QVERIFY2(message.endsWith(
                 QStringLiteral("«%1»: %2").arg(QDir::toNativeSeparators(path(name)), reason)),
             qPrintable(message));
    QCOMPARE(testfiles::readAll(path("plain")), QByteArray("kept"));
#ifdef _WIN32
    QCOMPARE(testfiles::readAll(path("read-only")), QByteArray("kept"));
#endif
}

// A file the user may write in a folder the user may not (a shared game
// folder): no temporary file can be made, so the file is written in place.
// Run in a child without root's rights, which would ignore the folder's mode.
void TestSaveFile::writesInPlaceWhereFolderRefusesTemporaryFile() {
#ifdef _WIN32
    QSKIP("Not on Windows: a folder closed by its mode to a child that gives up root");
#else
    QVERIFY(QDir(dir_->path()).mkdir("shared"));
    const QString file = path("shared/Cameras.txt");
    QVERIFY(testfiles::writeAll(file, "old content"));
    QCOMPARE(::chmod(local(file).c_str(), 0666), 0);
    QCOMPARE(::chmod(local(dir_->path()).c_str(), 0755), 0);
    QCOMPARE(::chmod(local(path("shared")).c_str(), 0555), 0);
    const std::string home = ownHome();
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
        try {
            cams::saveFile(local(file), "new");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(::chmod(local(path("shared")).c_str(), 0755), 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(testfiles::readAll(file), QByteArray("new"));
    // The copy of the earlier content went to the user's state folder, and
    // is gone again.
    QCOMPARE(entries("shared"), QStringList{"Cameras.txt"});
    QCOMPARE(entries("home/.local/state/camedit"), QStringList());
#endif
}

// The same shared folder, with a write that fails: the disk is full (a
// small tmpfs of the child's own, filled up: the room is refused before a
// byte changes; the copy of the earlier content lies in the user's state
// folder on another disk) or the process may not make a file that long
// (the copy is refused before a byte changes). Either way the
// file keeps its old content and length. The child makes the tmpfs as
// root, then drops to another user.
void TestSaveFile::failedWriteInPlaceKeepsContent_data() {
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << true << "на диске нет места";
    QTest::newRow("file size limit") << false << "файл слишком велик";
}

void TestSaveFile::failedWriteInPlaceKeepsContent() {
#ifdef _WIN32
    QSKIP("Not on Windows: a small tmpfs of the child's own, a file size limit (RLIMIT_FSIZE), another user");
#else
    QFETCH(bool, fullDisk);
    QFETCH(QString, reason);
    if (::geteuid() != 0)
        QSKIP("needs root for the folder's owner and the tmpfs");
    QCOMPARE(::chmod(local(dir_->path()).c_str(), 0755), 0);
    const std::string disk = local(path("disk"));
    QVERIFY(QDir(dir_->path()).mkdir("disk"));
    const std::string shared = disk + "/shared";
    const std::string file = shared + "/Cameras.txt";
    const QByteArray old(3000, 'o');
    const std::string bigger(20000, 'n');
    const std::string home = ownHome();

    int status = 0;
    const QByteArray out = inChild(
        User{},
        [&](int out) {
            if (fullDisk &&
                (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("camedit-test", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0))
                ::_exit(4);
            if (::mkdir(shared.c_str(), 0755) != 0 ||
                !testfiles::writeAll(QString::fromStdString(file), old) ||
                ::chmod(file.c_str(), 0666) != 0 || ::chmod(shared.c_str(), 0555) != 0)
                ::_exit(5);
            if (fullDisk) {
                // Fill the rest of the disk.
                const int filler =
                    ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                const std::string block(4096, 'f');
                while (::write(filler, block.data(), block.size()) > 0) {
                }
                ::close(filler);
            } else {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = 8000;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_STATE_HOME");
            const QByteArray message = saveFailure(file, bigger);
            // What the file holds now, as the message's next line.
            put(out, message + '\n' + testfiles::readAll(QString::fromStdString(file)));
        },
        status);
    if (status == 4)
        QSKIP("no mount namespace for a small tmpfs here");
    QCOMPARE(status, 0);
    const qsizetype end = out.indexOf('\n');
    QVERIFY(end >= 0);
    const QString message = QString::fromUtf8(out.left(end));
    QVERIFY2(message.startsWith(
                 QStringLiteral("Не удалось записать файл «%1»: ").arg(QString::fromStdString(file))),
             qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(out.mid(end + 1), old);
    QCOMPARE(entries("home/.local/state/camedit"), QStringList());
#endif
}

// A file made, replaced and read under a folder of Cyrillic names, and past
// the 260 characters Windows paths once stopped at; nothing is left beside
// it.
void TestSaveFile::longAndCyrillicPaths_data() {
    QTest::addColumn<QString>("folder"); // in the test folder
    QTest::newRow("Cyrillic names") << QStringLiteral("Игры/Гонки");
    QStringList deep;
    for (int i = 0; i < 6; ++i)
        deep << QString(60, QLatin1Char('a' + i));
    QTest::newRow("past 260 characters") << deep.join(QLatin1Char('/'));
    QTest::newRow("Cyrillic, past 260 characters")
        << QStringList(6, QStringLiteral("Папка с камерами для проверки длинного пути"))
               .join(QLatin1Char('/'));
}

void TestSaveFile::longAndCyrillicPaths() {
    QFETCH(QString, folder);
#ifdef _WIN32
    if (path(folder).size() > MAX_PATH && underWine())
        QSKIP("Not under Wine: its GetFinalPathNameByHandleW reads a name into MAX_PATH "
              "characters, and the file layer finds an open folder's path with it");
#endif
    QVERIFY(QDir(dir_->path()).mkpath(folder));
    const QString file = path(folder + QStringLiteral("/Камеры.cameras"));
    QCOMPARE(failure([&] { cams::saveFile(local(file), "first\r\n"); }), QString());
    QCOMPARE(failure([&] { cams::saveFile(local(file), "second\r\n"); }), QString());
    QByteArray read;
    QCOMPARE(failure([&] {
                 cams::readFileChunks(local(file), [&](std::string_view chunk) {
                     read += QByteArray(chunk.data(), qsizetype(chunk.size()));
                     return true;
                 });
             }),
             QString());
    QCOMPARE(read, QByteArray("second\r\n"));
    QCOMPARE(testfiles::readAll(file), read);
    QCOMPARE(entries(folder), QStringList{QStringLiteral("Камеры.cameras")});
}

void TestSaveFile::readsInChunksAndStops() {
    const QByteArray big(200 * 1024, 'x');
    QVERIFY(testfiles::writeAll(path("big"), big));
    QByteArray all;
    cams::readFileChunks(local(path("big")), [&](std::string_view c) {
        all.append(c.data(), qsizetype(c.size()));
        return true;
    });
    QCOMPARE(all, big);
    int calls = 0;
    cams::readFileChunks(local(path("big")), [&](std::string_view) { return ++calls < 2; });
    QCOMPARE(calls, 2);
}

void TestSaveFile::readRefusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder"
                            << "это папка, а не файл";
    QTest::newRow("missing") << "missing"
                             << "файл не найден";
    // Opening a pipe for reading would wait for a writer: refused at once.
    QTest::newRow("pipe without writer") << "pipe"
                                         << "это не обычный файл";
#ifdef _WIN32
    QTest::newRow("device") << "NUL"
                            << "это не обычный файл";
#else
    QTest::newRow("device") << "/dev/null"
                            << "это не обычный файл";
#endif
}

void TestSaveFile::readRefusals() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
#ifdef _WIN32
    if (name == QLatin1String("pipe"))
        QSKIP("Not on Windows: named pipes (FIFOs) in a folder");
    const QString target = name == QLatin1String("NUL") ? name : path(name);
#else
    const QString target = name.startsWith('/') ? name : path(name);
#endif
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
#ifndef _WIN32
    QCOMPARE(::mkfifo(local(path("pipe")).c_str(), 0600), 0);
#endif
    const QString message = failure(
        [&] { cams::readFileChunks(local(target), [](std::string_view) { return true; }); });
    QCOMPARE(message, QStringLiteral("Не удалось открыть файл «%1»: %2")
                          .arg(QDir::toNativeSeparators(target), reason));
}

// A file with a second name is written in place. Killed at every step of
// that save (the fault library), the file may hold a mix of the two
// contents, as the shorter new content over the longer old one does before
// the cut; the next read puts the earlier content back from the copy, says
// so, and leaves nothing beside the file. Killed at no step, the save is
// whole.
// In a folder that takes no new file (mode 0555, saved by user 65534) the
// copy lies in the user's state folder instead.
void TestSaveFile::killedAtEveryStepOfAnInPlaceSave_data() {
    QTest::addColumn<int>("oldSize");
    QTest::addColumn<int>("newSize");
    QTest::addColumn<bool>("closedFolder");
    QTest::newRow("shorter new content") << 9000 << 3000 << false;
    QTest::newRow("longer new content") << 3000 << 9000 << false;
    QTest::newRow("the same length") << 5000 << 5000 << false;
    QTest::newRow("shorter, in a folder that takes no new file") << 9000 << 3000 << true;
}

void TestSaveFile::killedAtEveryStepOfAnInPlaceSave() {
    QFETCH(int, oldSize);
    QFETCH(int, newSize);
    QFETCH(bool, closedFolder);
#ifdef _WIN32
    if (closedFolder)
        QSKIP("Not on Windows: a folder closed by its mode to a child that gives up root");
    testfiles::ReachableCopies *const asOtherUser = nullptr;
#else
    if (closedFolder && ::geteuid() != 0)
        QSKIP("needs root to save as another user, whom the folder's mode binds");
    testfiles::ReachableCopies *const asOtherUser = closedFolder ? &forOtherUser_ : nullptr;
    if (const QString why = closedFolder ? unreachableHelper(forOtherUser_) : QString();
        !why.isEmpty())
        QSKIP(qPrintable(why));
#endif
    const QByteArray old = pattern(oldSize, 'a');
    const QByteArray fresh = pattern(newSize, 'A');
    const QString home = QString::fromStdString(ownHome());
    QVERIFY(testfiles::writeAll(path("new.bin"), fresh));
    const QString file = path("f/p.cameras");
    const QStringList names = closedFolder ? QStringList{"p.cameras"}
                                           : QStringList{"p.cameras", "q.cameras"};
    int killedStates = 0;
    int mixedStates = 0;
    int copiesSeen = 0;
    QStringList copyNames; // of the copies seen beside the file
    for (int step = 1;; ++step) {
        QVERIFY2(step < 100, "the save never ends");
#ifndef _WIN32
        ::chmod(local(path("f")).c_str(), 0755);
#endif
        QDir(path("f")).removeRecursively();
        QVERIFY(QDir(dir_->path()).mkdir("f"));
        QVERIFY(testfiles::writeAll(file, old));
        if (closedFolder) {
#ifndef _WIN32
            QCOMPARE(::chmod(local(file).c_str(), 0666), 0);
            QCOMPARE(::chmod(local(path("f")).c_str(), 0555), 0);
#endif
        } else {
            QVERIFY(hardLink(local(file), local(path("f/q.cameras"))));
        }

        const HelperRun save = runHelper({"save", file, path("new.bin")}, home, step, asOtherUser);
        if (!save.killed) {
            QCOMPARE(save.err, QString());
            QCOMPARE(save.status, 0);
            QCOMPARE(testfiles::readAll(file), fresh);
            QCOMPARE(entries("f"), names);
            QCOMPARE(inStateFolder(home, copyNames), QStringList());
            break;
        }
        ++killedStates;
        const QByteArray left = testfiles::readAll(file);
        const bool mixed = left != old && left != fresh;
        mixedStates += mixed;
        // The copy lies where it should: beside the file, or in the state folder.
        const QStringList copies =
            closedFolder ? inStateFolder(home, copyNames) : entries("f").filter("copy");
        copiesSeen += copies.size();
        if (!closedFolder)
            copyNames << copies;
        copyNames.removeDuplicates();
        if (mixed)
            QCOMPARE(copies.size(), 1);

        const HelperRun read = runHelper({"read", file}, home, 0, asOtherUser);
        QCOMPARE(read.status, 0);
        QVERIFY2(read.out == old || read.out == fresh, qPrintable(QString::number(step)));
        QCOMPARE(testfiles::readAll(file), read.out);
        if (!closedFolder)
            QCOMPARE(testfiles::readAll(path("f/q.cameras")), read.out);
        QCOMPARE(entries("f"), names);
        QCOMPARE(inStateFolder(home, copyNames), QStringList());
        if (mixed) {
            QCOMPARE(read.out, old);
            QVERIFY2(read.err.startsWith(QStringLiteral("Последняя запись в файл «%1» была "
                                                        "прервана; прежнее содержимое "
                                                        "восстановлено из копии")
                                             .arg(QDir::toNativeSeparators(file))),
                     qPrintable(read.err));
        } else {
            QCOMPARE(read.err, QString());
        }
    }
    QVERIFY(killedStates >= 6); // copy: write, sync, folder sync; file: write, sync; removal
    QVERIFY(copiesSeen >= 5);
    if (newSize < oldSize)
        QVERIFY(mixedStates > 0);
}

// An in-place save killed once the copy was made, and the file then
// replaced by another (its half-written self kept under a second name): that
// copy belongs to the earlier file and stays. The next in-place save puts
// its copy in the state folder; with a copy in the way there too, the save
// is refused, naming both, and nothing changes.
void TestSaveFile::copyOfAReplacedFileInTheWay() {
    const QByteArray old = pattern(900, 'a');
    const QByteArray fresh = pattern(300, 'A');
    // A home of the user the test runs as, so that the state folder is in it;
    // on Windows the state folder is the user's own whatever HOME says.
    const QString home = path("me");
    QVERIFY(QDir(dir_->path()).mkdir("me"));
#ifdef _WIN32
    const QString stateFolder = QString::fromStdString(cams::userStateFolder());
#else
    const QString stateFolder = path("me/.local/state/camedit");
#endif
    QVERIFY(testfiles::writeAll(path("new.bin"), fresh));
    const QString file = path("f/p.cameras");
    QStringList copies;
    for (int step = 1; copies.isEmpty(); ++step) {
        QVERIFY2(step < 100, "no step changed the file");
        QDir(path("f")).removeRecursively();
        QVERIFY(QDir(dir_->path()).mkdir("f"));
        QVERIFY(testfiles::writeAll(file, old));
        QVERIFY(hardLink(local(file), local(path("f/q.cameras"))));
        const HelperRun killed = runHelper({"save", file, path("new.bin")}, home, step);
        QVERIFY2(killed.killed, qPrintable(QStringLiteral("step %1: status %2, %3")
                                               .arg(step)
                                               .arg(killed.status)
                                               .arg(killed.err)));
        if (testfiles::readAll(file) != old) // the copy is complete before the file changes
            copies = entries("f").filter("copy");
    }
    QCOMPARE(copies.size(), 1);
    const QString beside = path("f/" + copies[0]);
    const QByteArray staleCopy = testfiles::readAll(beside);
    const QString inState = stateFolder + QLatin1Char('/') + copies[0];
    const auto removeInState = qScopeGuard([&] { QFile::remove(inState); });

    // q keeps the earlier file, so the new one at p has another inode.
    QVERIFY(QFile::remove(file));
    QVERIFY(testfiles::writeAll(file, old));
    QVERIFY(hardLink(local(file), local(path("f/r.cameras"))));
    HelperRun save = runHelper({"save", file, path("new.bin")}, home);
    QCOMPARE(save.err, QString());
    QCOMPARE(save.status, 0);
    QCOMPARE(testfiles::readAll(path("f/r.cameras")), fresh);
    QCOMPARE(testfiles::readAll(beside), staleCopy);
    QCOMPARE(inStateFolder(home, copies), QStringList());

    QVERIFY(testfiles::writeAll(inState, staleCopy));
#ifndef _WIN32
    QCOMPARE(::chmod(local(inState).c_str(), 0600), 0);
#endif
    QVERIFY(testfiles::writeAll(file, old));
    save = runHelper({"save", file, path("new.bin")}, home);
    QCOMPARE(save.status, 1);
    QCOMPARE(save.err,
             QStringLiteral("Не удалось записать файл «%1»: копию прежнего содержимого негде "
                            "сохранить: оба места для неё заняты копиями «%2» и «%3», "
                            "оставшимися от прерванной записи в другой файл с этим путём или "
                            "от записи, которая идёт сейчас; файл не изменён. Если прежний "
                            "файл больше не нужен, удалите эти копии\n")
                 .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(beside),
                      QDir::toNativeSeparators(inState)));
    QCOMPARE(testfiles::readAll(path("f/r.cameras")), old);
    QCOMPARE(testfiles::readAll(beside), staleCopy);
    QCOMPARE(testfiles::readAll(inState), staleCopy);
}

// A read or another save of a file while an in-place save of it is half
// done (held before it cuts the file to its new length): it waits for that
// save, instead of taking the half-written file for an interrupted one and
// putting the earlier content back under it.
void TestSaveFile::waitsForAnInPlaceSave_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("a read") << false;
    QTest::newRow("another save") << true;
}

void TestSaveFile::waitsForAnInPlaceSave() {
    QFETCH(bool, save);
    const QByteArray old = pattern(900, 'a');
    const QByteArray fresh = pattern(300, 'A');
    const QByteArray other = pattern(600, '0');
    const QString home = path("me");
    QVERIFY(QDir(dir_->path()).mkdir("me"));
    QVERIFY(QDir(dir_->path()).mkdir("f"));
    QVERIFY(testfiles::writeAll(path("new.bin"), fresh));
    QVERIFY(testfiles::writeAll(path("other.bin"), other));
    const QString file = path("f/p.cameras");
    QVERIFY(testfiles::writeAll(file, old));
    QVERIFY(hardLink(local(file), local(path("f/q.cameras"))));

    QProcess first;
    startHelper(first, {"save", file, path("new.bin")}, home,
                {QStringLiteral("CAMEDIT_FAULT_TRUNCATE_DELAY_MS=1500")});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(testfiles::readAll(file) != old, 10000);
    const HelperRun second = save ? runHelper({"save", file, path("other.bin")}, home)
                                  : runHelper({"read", file}, home);
    const HelperRun firstRun = finished(first);
    QCOMPARE(firstRun.err, QString());
    QCOMPARE(firstRun.status, 0);
    QCOMPARE(second.err, QString());
    QCOMPARE(second.status, 0);
    const QByteArray last = save ? other : fresh;
    if (!save)
        QCOMPARE(second.out, fresh);
    QCOMPARE(testfiles::readAll(file), last);
    QCOMPARE(testfiles::readAll(path("f/q.cameras")), last);
    QCOMPARE(entries("f"), (QStringList{"p.cameras", "q.cameras"}));
    QCOMPARE(entries("me"), QStringList());
}

// A file that another program keeps locked past the few seconds a save of
// ours takes: a save and a read are refused, saying so, and nothing changes.
// On Windows also a file another program keeps open sharing nothing, as
// many Windows programs open theirs: waited for as a lock, then refused.
void TestSaveFile::refusedWhileAnotherHoldsTheFile_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("unshared"); // held open without sharing, not locked
    QTest::addColumn<QString>("message");
    QTest::newRow("save") << true << false
                          << QStringLiteral("Не удалось записать файл «%1»: файл сейчас "
                                            "записывает или читает другая программа, файл не "
                                            "изменён; попробуйте ещё раз\n");
    QTest::newRow("read") << false << false
                          << QStringLiteral("Не удалось прочитать файл «%1»: файл сейчас "
                                            "записывает другая программа; попробуйте ещё раз\n");
#ifdef _WIN32
    QTest::newRow("save, opened sharing nothing")
        << true << true
        << QStringLiteral("Не удалось записать файл «%1»: файл сейчас записывает или читает "
                          "другая программа, файл не изменён; попробуйте ещё раз\n");
    QTest::newRow("read, opened sharing nothing")
        << false << true
        << QStringLiteral("Не удалось прочитать файл «%1»: файл сейчас записывает другая "
                          "программа; попробуйте ещё раз\n");
#endif
}

void TestSaveFile::refusedWhileAnotherHoldsTheFile() {
    QFETCH(bool, save);
    QFETCH(bool, unshared);
    QFETCH(QString, message);
    const QString home = path("me");
    QVERIFY(QDir(dir_->path()).mkdir("me"));
    QVERIFY(testfiles::writeAll(path("new.bin"), "new"));
    const QString file = path("p.cameras");
    QVERIFY(testfiles::writeAll(file, "old"));
#ifdef _WIN32
    HANDLE heldUnshared = INVALID_HANDLE_VALUE;
    int held = -1;
    if (unshared) {
        heldUnshared = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(file).utf16()),
                                   GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(heldUnshared != INVALID_HANDLE_VALUE);
    } else {
        // The lock another of our programs takes (flock has no Windows
        // namesake).
        held = cams::sys::open(local(file), O_RDONLY);
        QVERIFY(held >= 0);
        QCOMPARE(cams::sys::calls().flock(held, LOCK_EX), 0);
    }
    const auto release = [&] {
        if (held >= 0)
            cams::sys::close(held);
        if (heldUnshared != INVALID_HANDLE_VALUE)
            CloseHandle(heldUnshared);
        held = -1;
        heldUnshared = INVALID_HANDLE_VALUE;
    };
    const auto closeHeld = qScopeGuard(release);
#else
    Q_UNUSED(unshared);
    const int held = ::open(local(file).c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    QCOMPARE(::flock(held, LOCK_EX), 0);
#endif

    const HelperRun run = save ? runHelper({"save", file, path("new.bin")}, home)
                               : runHelper({"read", file}, home);
    QCOMPARE(run.err, message.arg(QDir::toNativeSeparators(file)));
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QByteArray());
#ifdef _WIN32
    release(); // a file opened sharing nothing cannot be read meanwhile
#endif
    QCOMPARE(testfiles::readAll(file), QByteArray("old"));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"new.bin", "p.cameras"}));
}

// Windows: a file another program keeps open for writing, sharing reading
// and writing but not its deletion (so it cannot be replaced), is written
// in place, as a file with a second name is; nothing is left beside it.
void TestSaveFile::writtenInPlaceUnderAnotherProgramsOpen() {
#ifndef _WIN32
    QSKIP("Windows only: on Linux an open file is replaced as any other");
#else
    const QString file = path("p.cameras");
    QVERIFY(testfiles::writeAll(file, "old content, longer than the new"));
    HANDLE held = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(file).utf16()),
                              GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const auto closeHeld = qScopeGuard([held] { CloseHandle(held); });
    const QString message = failure([&] { cams::saveFile(local(file), "new"); });
    QCOMPARE(message, QString());
    QCOMPARE(testfiles::readAll(file), QByteArray("new"));
    QStringList left = entries("");
    left.removeAll(QStringLiteral("p.cameras"));
    if (underWine()) // its ReplaceFileW leaves its own temporary when it fails
        left = left.filter(QRegularExpression(QStringLiteral("^(?!rf[0-9a-f]+\\.tmp$)")));
    QCOMPARE(left, QStringList());
#endif
}

// A file replaced by a new one, and a file made: killed at every step, the
// file holds the old content (or is still missing) or the new one, and
// nothing is left beside it; where the file system makes unnamed files a
// named temporary exists only between naming it and renaming it, and the
// next save in that folder removes it.
void TestSaveFile::killedAtEveryStepOfAReplacement_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("existing file") << true;
    QTest::newRow("new file") << false;
}

void TestSaveFile::killedAtEveryStepOfAReplacement() {
    QFETCH(bool, exists);
    const QByteArray old = pattern(9000, 'a');
    const QByteArray fresh = pattern(3000, 'A');
    const QString home = QString::fromStdString(ownHome());
    QVERIFY(testfiles::writeAll(path("new.bin"), fresh));
    const QString file = path("f/p.cameras");
    const bool unnamed = makesUnnamedFiles(local(dir_->path()));
    int leftBehind = 0;
    for (int step = 1;; ++step) {
        QVERIFY2(step < 100, "the save never ends");
        QDir(path("f")).removeRecursively();
        QVERIFY(QDir(dir_->path()).mkdir("f"));
        if (exists)
            QVERIFY(testfiles::writeAll(file, old));

        const HelperRun save = runHelper({"save", file, path("new.bin")}, home, step);
        if (!save.killed) {
            QCOMPARE(save.status, 0);
            QCOMPARE(testfiles::readAll(file), fresh);
            QCOMPARE(entries("f"), QStringList{"p.cameras"});
            break;
        }
        const QByteArray left = QFile::exists(file) ? testfiles::readAll(file) : QByteArray();
        QVERIFY2(left == (exists ? old : QByteArray()) || left == fresh,
                 qPrintable(QString::number(step)));
        QStringList others = entries("f");
        others.removeAll(QStringLiteral("p.cameras"));
        leftBehind += !others.isEmpty();

        const HelperRun again = runHelper({"save", file, path("new.bin")}, home);
        QCOMPARE(again.status, 0);
        QCOMPARE(testfiles::readAll(file), fresh);
        QCOMPARE(entries("f"), QStringList{"p.cameras"});
    }
    if (unnamed)
        QVERIFY(leftBehind <= 1);
}

// A link in a folder another user owns (1002), saved through by root:
// followed only when it belongs to root; another user's link, the folder
// owner's too, is refused in any folder, sticky or not, whether or not the
// kernel's fs.protected_symlinks is on (that user could aim it at any file
// root may write).
void TestSaveFile::linkInASharedFolder_data() {
    QTest::addColumn<uint>("linkOwner");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("followed");
    QTest::newRow("another user's link") << 1001u << 01777 << false;
    QTest::newRow("the folder owner's link") << 1002u << 01777 << false;
    QTest::newRow("the caller's own link") << 0u << 01777 << true;
    QTest::newRow("another user's link, no sticky bit") << 1001u << 0777 << false;
    QTest::newRow("another user's link, owner-only folder") << 1002u << 0755 << false;
    QTest::newRow("another user's link, shared group folder") << 1001u << 02775 << false;
    QTest::newRow("the caller's own link, no sticky bit") << 0u << 0777 << true;
}

void TestSaveFile::linkInASharedFolder() {
#ifdef _WIN32
    QSKIP("Not on Windows: links and folders of other owners, made by root");
#else
    QFETCH(uint, linkOwner);
    QFETCH(int, folderMode);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("needs root to give the link and the folder other owners");
    QVERIFY(QDir(dir_->path()).mkdir("shared"));
    QCOMPARE(::chmod(local(dir_->path()).c_str(), 0755), 0);
    QCOMPARE(::chown(local(path("shared")).c_str(), 1002, 1002), 0);
    QCOMPARE(::chmod(local(path("shared")).c_str(), mode_t(folderMode)), 0);
    const QString victim = path("victim.txt");
    QVERIFY(testfiles::writeAll(victim, "root's own"));
    const QString link = path("shared/p.cameras");
    QCOMPARE(::symlink(local(victim).c_str(), local(link).c_str()), 0);
    QCOMPARE(::lchown(local(link).c_str(), linkOwner, linkOwner), 0);

    const QString message = failure([&] { cams::saveFile(local(link), "new"); });
    QVERIFY(QFileInfo(link).isSymLink());
    if (followed) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(testfiles::readAll(victim), QByteArray("new"));
        return;
    }
    QCOMPARE(message, QStringLiteral("Не удалось создать файл «%1»: это символическая ссылка "
                                     "другого пользователя (%2), а по чужим ссылкам файлы не "
                                     "записываются")
                          .arg(link, QString::fromStdString(cams::userName(linkOwner))));
    QCOMPARE(testfiles::readAll(victim), QByteArray("root's own"));
    QCOMPARE(entries("shared"), QStringList{"p.cameras"});
#endif
}

// Another user swaps their link and a file of theirs under the name root
// saves, in a loop (rename with RENAME_EXCHANGE), while root saves it again
// and again: each save writes the file or refuses the link, and root's
// private file that the link names never changes. A check of the name
// followed by an open of it would lose this race within a few tries.
void TestSaveFile::linkSwappedInDuringSaves() {
#ifdef _WIN32
    QSKIP("Not on Windows: another owner's link swapped in (renameat2)");
#else
    if (::geteuid() != 0)
        QSKIP("needs root to give the link and the file another owner");
    QVERIFY(QDir(dir_->path()).mkdir("shared"));
    QCOMPARE(::chmod(local(path("shared")).c_str(), 01777), 0);
    const QString victim = path("victim.txt");
    QVERIFY(testfiles::writeAll(victim, "root's own"));
    QCOMPARE(::chmod(local(victim).c_str(), 0600), 0);
    const std::string link = local(path("shared/link"));
    const std::string name = local(path("shared/p.cameras"));
    QCOMPARE(::symlink(local(victim).c_str(), link.c_str()), 0);
    QCOMPARE(::lchown(link.c_str(), 1001, 1001), 0);
    QVERIFY(testfiles::writeAll(path("shared/p.cameras"), "theirs"));
    QCOMPARE(::chown(name.c_str(), 1001, 1001), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop)
            (void)::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE);
    });
    int saved = 0;
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        const QString message = failure([&] { cams::saveFile(name, "new"); });
        (message.isEmpty() ? saved : refused) += 1;
    }
    stop = true;
    swapper.join();
    QCOMPARE(testfiles::readAll(victim), QByteArray("root's own"));
    QVERIFY2(saved > 0 && refused > 0, qPrintable(QStringLiteral("%1 saved, %2 refused")
                                                      .arg(saved)
                                                      .arg(refused)));
#endif
}

// A save clears what interrupted saves of the same user left in the folder
// (regular files named as its temporaries), and nothing else: another
// user's file, a link, a folder, a name of another form, and a temporary a
// running save holds (locked).
void TestSaveFile::removesOnlyItsOwnLeftovers() {
    QVERIFY(QDir(dir_->path()).mkdir("f"));
    for (const char *name : {".camedit-Aa000001", ".camedit-Bb000002", ".camedit-Cc000003",
                             ".camedit-toolong99", "camedit-Dd000004"})
        QVERIFY(testfiles::writeAll(path(QStringLiteral("f/") + name), "left"));
#ifdef _WIN32
    // One user, and no link made by the test: the rest as on Linux.
    QVERIFY(QDir(path("f")).mkdir(".camedit-Ff000006"));
    const int held = cams::sys::open(local(path("f/.camedit-Cc000003")), O_RDONLY);
    QVERIFY(held >= 0);
    QCOMPARE(cams::sys::calls().flock(held, LOCK_EX), 0);

    cams::saveFile(local(path("f/p.cameras")), "new");
    cams::sys::close(held);
    QStringList kept{".camedit-Cc000003", ".camedit-Ff000006", ".camedit-toolong99",
                     "camedit-Dd000004", "p.cameras"};
#else
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::chown(local(path("f/.camedit-Bb000002")).c_str(), 1001, 1001), 0);
    QCOMPARE(::symlink("p.cameras", local(path("f/.camedit-Ee000005")).c_str()), 0);
    QVERIFY(QDir(path("f")).mkdir(".camedit-Ff000006"));
    const int held = ::open(local(path("f/.camedit-Cc000003")).c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX), 0);

    cams::saveFile(local(path("f/p.cameras")), "new");
    ::close(held);
    QStringList kept{".camedit-Cc000003", ".camedit-Ee000005", ".camedit-Ff000006",
                     ".camedit-toolong99", "camedit-Dd000004", "p.cameras"};
    if (root)
        kept << ".camedit-Bb000002";
#endif
    kept.sort();
    QStringList now = entries("f");
    now.sort();
    QCOMPARE(now, kept);
    QCOMPARE(testfiles::readAll(path("f/p.cameras")), QByteArray("new"));
}

// The state folder comes from HOME and XDG_STATE_HOME only when that home
// belongs to the user the program runs as; under sudo (a home of another
// user) it is that user's own, from the user database.
void TestSaveFile::stateFolderOfTheUserItRunsAs() {
#ifdef _WIN32
    // Windows: the user's local application data, whatever HOME and
    // XDG_STATE_HOME say.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    QVERIFY(QDir(dir_->path()).mkdir("home"));
    const std::string home = local(path("home"));
    qputenv("HOME", QByteArray::fromStdString(home));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(home + "/xdg"));
    const std::string state = cams::userStateFolder();
    qputenv("HOME", savedHome);
    if (savedState.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", savedState);
    QCOMPARE(QString::fromStdString(state),
             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/camedit"));
#else
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    QVERIFY(QDir(dir_->path()).mkdir("home"));
    const std::string home = local(path("home"));
    qputenv("HOME", QByteArray::fromStdString(home));
    qunsetenv("XDG_STATE_HOME");
    const std::string own = cams::userStateFolder();
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(home + "/xdg"));
    const std::string fromXdg = cams::userStateFolder();
    std::string others;
    if (::geteuid() == 0 && ::chown(home.c_str(), 1001, 1001) == 0)
        others = cams::userStateFolder();
    qputenv("HOME", savedHome);
    if (savedState.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", savedState);

    QCOMPARE(own, home + "/.local/state/camedit");
    QCOMPARE(fromXdg, home + "/xdg/camedit");
    if (::geteuid() != 0)
        QSKIP("needs root to give the home folder to another user");
    const struct passwd *root = ::getpwuid(0);
    QVERIFY(root != nullptr);
    QCOMPARE(others, std::string(root->pw_dir) + "/.local/state/camedit");
#endif
}

// A file an in-place save left half-written, read by a user who may read
// it but not write it: refused, saying how to repair it, the file and the
// copy left as they are; read by its owner, the old content comes back.
void TestSaveFile::halfWrittenFileReadByAnotherUser() {
#ifdef _WIN32
    QSKIP("Not on Windows: the fault library (LD_PRELOAD) and a reader that is another user");
#else
    if (::geteuid() != 0)
        QSKIP("needs root to read as another user");
    if (const QString why = unreachableHelper(forOtherUser_); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QByteArray old = pattern(9000, 'a');
    const QByteArray fresh = pattern(3000, 'A');
    const QString home = QString::fromStdString(ownHome());
    QVERIFY(testfiles::writeAll(path("new.bin"), fresh));
    const QString file = path("f/p.cameras");
    QByteArray left;
    for (int step = 1; step < 100 && (left == old || left == fresh || left.isEmpty()); ++step) {
        QDir(path("f")).removeRecursively();
        QVERIFY(QDir(dir_->path()).mkdir("f"));
        QVERIFY(testfiles::writeAll(file, old));
        QCOMPARE(::link(local(file).c_str(), local(path("f/q.cameras")).c_str()), 0);
        QVERIFY(runHelper({"save", file, path("new.bin")}, home, step).killed);
        left = testfiles::readAll(file);
    }
    QVERIFY(left != old && left != fresh);
    const QStringList withCopy = entries("f");
    QCOMPARE(withCopy.size(), 3);

    const HelperRun other = runHelper({"read", file}, home, 0, &forOtherUser_);
    QCOMPARE(other.status, 1);
    QVERIFY2(other.err.contains(QStringLiteral("откройте его один раз с правами на запись")),
             qPrintable(other.err));
    QCOMPARE(other.out, QByteArray());
    QCOMPARE(testfiles::readAll(file), left);
    QCOMPARE(entries("f"), withCopy);

    const HelperRun owner = runHelper({"read", file}, home);
    QCOMPARE(owner.status, 0);
    QCOMPARE(owner.out, old);
    QCOMPARE(entries("f"), (QStringList{"p.cameras", "q.cameras"}));
#endif
}

QTEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
