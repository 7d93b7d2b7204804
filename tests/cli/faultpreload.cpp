// Loaded with LD_PRELOAD into camedit-cli by tst_cli and into camedit by
// tst_startup: makes the process die or dawdle at a chosen write or sync, as
// a killed or slow program would.
//   CAMEDIT_FAULT_KILL_AT_PWRITE=N  SIGKILL instead of the N-th pwrite (1-based)
//   CAMEDIT_FAULT_KILL_AT_SYNC=N    SIGKILL instead of the N-th fsync/fdatasync
//   CAMEDIT_FAULT_PWRITE_DELAY_MS=N sleep before every pwrite
//   CAMEDIT_FAULT_FLOCK_DELAY_MS=N  sleep before every flock
//   CAMEDIT_FAULT_MMAP_FROM=N       the N-th and later mappings of a file asked
//                                   to be populated fail with ENODEV, as on a
//                                   file system that cannot map files

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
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
int g_maps = 0;

void beforePwrite() {
    sleepMs(setting("CAMEDIT_FAULT_PWRITE_DELAY_MS"));
    if (++g_pwrites == setting("CAMEDIT_FAULT_KILL_AT_PWRITE"))
        ::raise(SIGKILL);
}

void beforeSync() {
    if (++g_syncs == setting("CAMEDIT_FAULT_KILL_AT_SYNC"))
        ::raise(SIGKILL);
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

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    const long from = setting("CAMEDIT_FAULT_MMAP_FROM");
    if (fd >= 0 && (flags & MAP_POPULATE) && from > 0 && ++g_maps >= from) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return next<void *(*)(void *, size_t, int, int, int, off_t)>("mmap")(addr, length, prot, flags,
                                                                         fd, offset);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}

int flock(int fd, int operation) {
    sleepMs(setting("CAMEDIT_FAULT_FLOCK_DELAY_MS"));
    return next<int (*)(int, int)>("flock")(fd, operation);
}

} // extern "C"
