// Loaded with LD_PRELOAD into the programs the tests run (camedit-cli,
// camedit, the save helper): makes the process die or dawdle at a chosen write or sync, as
// a killed or slow program would, or its reads come back short or
// interrupted, as they may on any file.
//   CAMEDIT_FAULT_KILL_AT_PWRITE=N  SIGKILL instead of the N-th pwrite (1-based)
//   CAMEDIT_FAULT_KILL_AT_SYNC=N    SIGKILL instead of the N-th fsync/fdatasync
//   CAMEDIT_FAULT_KILL_AT_STEP=N    SIGKILL instead of the N-th step that changes
//                                   what a disk keeps: pwrite, fsync,
//                                   fdatasync, ftruncate, fallocate, rename,
//                                   renameat, link, linkat, unlink, unlinkat
//   CAMEDIT_FAULT_SYNC_LOG=FILE     append the path of every file or folder
//                                   synced (fsync/fdatasync) to FILE, a line each
//   CAMEDIT_FAULT_PWRITE_DELAY_MS=N sleep before every pwrite
//   CAMEDIT_FAULT_FLOCK_DELAY_MS=N  sleep before every flock
//   CAMEDIT_FAULT_FLOCK_ERRNO=N     every flock fails with errno N, as on a
//                                   file system that cannot lock (95:
//                                   EOPNOTSUPP)
//   CAMEDIT_FAULT_TRUNCATE_DELAY_MS=N sleep before every ftruncate
//   CAMEDIT_FAULT_PREAD_AT_MOST=N   every pread reads at most N bytes
//   CAMEDIT_FAULT_PREAD_EINTR=1     every other pread fails with EINTR, as
//                                   when a signal arrives before it reads

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

long setting(const char *name) {
    const char *v = ::getenv(name);
    return v ? ::atol(v) : 0;
}

void sleepMs(long ms) {
    if (ms <= 0)
        return;
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0) {
    }
}

int g_pwrites = 0;
int g_syncs = 0;
int g_preads = 0;

int g_steps = 0;

void beforeStep() {
    if (++g_steps == setting("CAMEDIT_FAULT_KILL_AT_STEP"))
        ::raise(SIGKILL);
}

void beforePwrite() {
    sleepMs(setting("CAMEDIT_FAULT_PWRITE_DELAY_MS"));
    if (++g_pwrites == setting("CAMEDIT_FAULT_KILL_AT_PWRITE"))
        ::raise(SIGKILL);
    beforeStep();
}

void logSync(int fd) {
    const char *log = ::getenv("CAMEDIT_FAULT_SYNC_LOG");
    if (log == nullptr)
        return;
    char link[64];
    char path[4096];
    ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n < 0)
        return;
    path[n] = '\n';
    const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    (void)!::write(out, path, size_t(n) + 1);
    ::close(out);
}

void beforeSync(int fd) {
    logSync(fd);
    if (++g_syncs == setting("CAMEDIT_FAULT_KILL_AT_SYNC"))
        ::raise(SIGKILL);
    beforeStep();
}

// False when this pread is to fail with EINTR; otherwise `count`, cut down.
bool beforePread(size_t &count) {
    if (setting("CAMEDIT_FAULT_PREAD_EINTR") != 0 && ++g_preads % 2 == 1) {
        errno = EINTR;
        return false;
    }
    const long most = setting("CAMEDIT_FAULT_PREAD_AT_MOST");
    if (most > 0 && count > size_t(most))
        count = size_t(most);
    return true;
}

template <class F> F next(const char *name) { return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" {

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    beforePwrite();
    return next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite")(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset) {
    beforePwrite();
    return next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64")(fd, buf, count, offset);
}

int fdatasync(int fd) {
    beforeSync(fd);
    return next<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd) {
    beforeSync(fd);
    return next<int (*)(int)>("fsync")(fd);
}

int ftruncate(int fd, off_t length) {
    sleepMs(setting("CAMEDIT_FAULT_TRUNCATE_DELAY_MS"));
    beforeStep();
    return next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int ftruncate64(int fd, off_t length) {
    sleepMs(setting("CAMEDIT_FAULT_TRUNCATE_DELAY_MS"));
    beforeStep();
    return next<int (*)(int, off_t)>("ftruncate64")(fd, length);
}

int fallocate(int fd, int mode, off_t offset, off_t len) {
    beforeStep();
    return next<int (*)(int, int, off_t, off_t)>("fallocate")(fd, mode, offset, len);
}

int fallocate64(int fd, int mode, off_t offset, off_t len) {
    beforeStep();
    return next<int (*)(int, int, off_t, off_t)>("fallocate64")(fd, mode, offset, len);
}

int rename(const char *from, const char *to) {
    beforeStep();
    return next<int (*)(const char *, const char *)>("rename")(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
    beforeStep();
    return next<int (*)(int, const char *, int, const char *)>("renameat")(fromDir, from, toDir,
                                                                           to);
}

int link(const char *from, const char *to) {
    beforeStep();
    return next<int (*)(const char *, const char *)>("link")(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
    beforeStep();
    return next<int (*)(int, const char *, int, const char *, int)>("linkat")(fromDir, from, toDir,
                                                                              to, flags);
}

int unlink(const char *path) {
    beforeStep();
    return next<int (*)(const char *)>("unlink")(path);
}

int unlinkat(int dir, const char *path, int flags) {
    beforeStep();
    return next<int (*)(int, const char *, int)>("unlinkat")(dir, path, flags);
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    if (!beforePread(count))
        return -1;
    return next<ssize_t (*)(int, void *, size_t, off_t)>("pread")(fd, buf, count, offset);
}

ssize_t pread64(int fd, void *buf, size_t count, off_t offset) {
    if (!beforePread(count))
        return -1;
    return next<ssize_t (*)(int, void *, size_t, off_t)>("pread64")(fd, buf, count, offset);
}

int flock(int fd, int operation) {
    sleepMs(setting("CAMEDIT_FAULT_FLOCK_DELAY_MS"));
    if (const long err = setting("CAMEDIT_FAULT_FLOCK_ERRNO"); err > 0) {
        errno = int(err);
        return -1;
    }
    return next<int (*)(int, int)>("flock")(fd, operation);
}

} // extern "C"
