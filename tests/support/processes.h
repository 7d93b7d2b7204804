#pragma once
// The programs the tests run as processes: their environment (messages in
// the C.UTF-8 locale, the fault library tests/cli/faultpreload.cpp loaded
// with LD_PRELOAD, also under the sanitizers), what a run left, and the
// other user a child started by root may become, with the places that
// user can reach.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace testfiles {

// LANG=C.UTF-8 and no other locale variable, whatever the test's own.
inline void useCUtf8(QProcessEnvironment &env) {
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QLatin1String(name));
}

// A library preloaded into a child built with the sanitizers: their runtime
// must otherwise come first.
inline void allowPreload(QProcessEnvironment &env) {
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                   QStringLiteral("verify_asan_link_order=0"));
}

// The fault library `library` preloaded, with its settings `faults`
// ("NAME=VALUE" each).
inline void withFaultLibrary(QProcessEnvironment &env, const QString &library,
                             const QStringList &faults) {
    env.insert(QStringLiteral("LD_PRELOAD"), library);
    allowPreload(env);
    for (const QString &f : faults)
        env.insert(f.section(QLatin1Char('='), 0, 0), f.section(QLatin1Char('='), 1));
}

// What a finished run of a program left.
struct Run {
    int status = -1; // the exit status; -1 when it did not end normally
    int signal = 0;  // the signal that killed it (status is -1 then)
    QString out;
    QString err;
    QByteArray outBytes; // stdout as written
};

// Collects the run of `p`, which has finished.
inline Run collected(QProcess &p) {
    Run r;
    r.outBytes = p.readAllStandardOutput();
    r.out = QString::fromUtf8(r.outBytes);
    r.err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() == QProcess::NormalExit)
        r.status = p.exitCode();
    else
        r.signal = p.exitCode(); // QProcess gives the signal as the code of a crash
    return r;
}

#ifdef _WIN32

// Windows (under Wine): one user, and every folder of the test's reachable
// by the programs it starts. The tests that need a second user are skipped
// there by name.
inline std::unique_ptr<QTemporaryDir> reachableTempDir() {
    return std::make_unique<QTemporaryDir>();
}

class ReachableCopies {
public:
    QString of(const QString &file) { return file; }
    [[nodiscard]] QString errorString() const { return {}; }
};

#else

// The user without root's rights a child started by root becomes (nobody
// on Debian): it owns nothing of the test's and is in none of its groups.
inline constexpr uid_t kOtherUser = 65534;

// Before exec, in a child: becomes kOtherUser (its group too, and no
// supplementary groups) when started by root; exit status 99 when it
// cannot. Whatever that child runs and reads must be reachable by that
// user: see reachableTempDir() and ReachableCopies.
inline void dropToOtherUser() {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0))
        ::_exit(99);
}

// Whether every folder from `path` up to the root lets others through:
// the x bit for others, since kOtherUser is neither owner nor group.
inline bool othersMayEnter(const QString &path) {
    QString folder = QFileInfo(path).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            (st.st_mode & S_IXOTH) == 0)
            return false;
        if (folder == QLatin1String("/"))
            return true;
        folder = QFileInfo(folder).path();
    }
}

// Where a temporary folder for kOtherUser may lie, in the order tried:
// the test's own (TMPDIR may name a folder in a home only its owner
// enters), then /tmp and /var/tmp.
inline QStringList tempPathCandidates() {
    QStringList candidates{QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
    candidates.removeDuplicates();
    return candidates;
}

// A folder for what kOtherUser must reach: the first of
// tempPathCandidates() that others may enter; for `programs` only on a file
// system that runs them (a noexec /dev/shm does not). Empty when there is
// none.
inline QString reachableTempPath(bool programs = false) {
    for (const QString &candidate : tempPathCandidates()) {
        struct statvfs fs {};
        if (othersMayEnter(candidate) &&
            (!programs || (::statvfs(QFile::encodeName(candidate).constData(), &fs) == 0 &&
                           (fs.f_flag & ST_NOEXEC) == 0)))
            return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

// A temporary folder (mode 0700, as QTemporaryDir makes it) under
// reachableTempPath(), for the files of a test whose children become
// kOtherUser: the test opens what the child must reach. Under the
// temporary folder when nothing is reachable, for the tests that need no
// other user.
inline std::unique_ptr<QTemporaryDir> reachableTempDir() {
    const QString base = reachableTempPath();
    if (base.isEmpty())
        return std::make_unique<QTemporaryDir>();
    return std::make_unique<QTemporaryDir>(
        base + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("-XXXXXX"));
}

// Copies of the build's programs and preloaded libraries for a child that
// becomes kOtherUser before it starts one: the build folder may lie in a
// folder only its owner may enter (a clone in a 0700 home or a mktemp -d
// folder). They lie in bin/ of a folder of mode 0755 under
// reachableTempPath(true), removed with this object. A copy runs as the
// original: our own libraries are linked in statically and Qt comes from
// the system folders. The RUNPATH's $ORIGIN/../lib is then the lib/ of that
// folder, which no one else may make, not a lib/ in the shared /tmp.
class ReachableCopies {
public:
    // The copy of `file`, made on the first call; empty, with the reason in
    // errorString(), when it cannot be made.
    QString of(const QString &file) {
        if (const auto known = copies_.constFind(file); known != copies_.constEnd())
            return *known;
        if (!dir_ && !makeFolder())
            return {};
        const QString copy = dir_->filePath(QStringLiteral("bin/") + QFileInfo(file).fileName());
        if (!QFile::copy(file, copy) || ::chmod(QFile::encodeName(copy).constData(), 0755) != 0) {
            error_ = QStringLiteral("cannot copy %1 to %2 for others to run").arg(file, copy);
            return {};
        }
        copies_.insert(file, copy);
        return copy;
    }
    [[nodiscard]] QString errorString() const { return error_; }

private:
    bool makeFolder() {
        const QString base = reachableTempPath(true);
        if (base.isEmpty()) {
            error_ = QStringLiteral("no temporary folder that others may enter and run "
                                    "programs from (%1)")
                         .arg(tempPathCandidates().join(QStringLiteral(", ")));
            return false;
        }
        auto dir =
            std::make_unique<QTemporaryDir>(base + QStringLiteral("/camedit-programs-XXXXXX"));
        const QByteArray bin = QFile::encodeName(dir->filePath(QStringLiteral("bin")));
        // chmod, not mkdir's mode alone: the umask may take bits away.
        if (!dir->isValid() || ::chmod(QFile::encodeName(dir->path()).constData(), 0755) != 0 ||
            ::mkdir(bin.constData(), 0755) != 0 || ::chmod(bin.constData(), 0755) != 0) {
            error_ = QStringLiteral("cannot make a folder of mode 0755 in %1").arg(base);
            return false;
        }
        dir_ = std::move(dir);
        return true;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QHash<QString, QString> copies_;
    QString error_;
};

#endif

} // namespace testfiles
