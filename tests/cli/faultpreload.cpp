// Loaded into camedit-cli with LD_PRELOAD by tst_cli: makes the process die
// or dawdle at a chosen write or sync, as a killed or slow program would, or
// its reads come back short or interrupted, as they may on any file.
//   CAMEDIT_FAULT_KILL_AT_PWRITE=N  SIGKILL instead of the N-th pwrite (1-based)
//   CAMEDIT_FAULT_KILL_AT_SYNC=N    SIGKILL instead of the N-th fsync/fdatasync
//   CAMEDIT_FAULT_PWRITE_DELAY_MS=N sleep before every pwrite
//   CAMEDIT_FAULT_FLOCK_DELAY_MS=N  sleep before every flock
//   CAMEDIT_FAULT_PREAD_AT_MOST=N   every pread reads at most N bytes
//   CAMEDIT_FAULT_PREAD_EINTR=1     every other pread fails with EINTR, as
//                                   when a signal arrives before it reads

#include <dlfcn.h>
#include <errno.h>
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

void beforePwrite() {
    sleepMs(setting("CAMEDIT_FAULT_PWRITE_DELAY_MS"));
    if (++g_pwrites == setting("CAMEDIT_FAULT_KILL_AT_PWRITE"))
        ::raise(SIGKILL);
}

void beforeSync() {
    if (++g_syncs == setting("CAMEDIT_FAULT_KILL_AT_SYNC"))
        ::raise(SIGKILL);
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
    beforeSync();
    return next<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd) {
    beforeSync();
    return next<int (*)(int)>("fsync")(fd);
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
    return next<int (*)(int, int)>("flock")(fd, operation);
}

} // extern "C"
