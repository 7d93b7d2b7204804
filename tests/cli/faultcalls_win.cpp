// Linked into camedit-cli-faults, the tests' twin of camedit-cli on
// Windows, which has no LD_PRELOAD for faultpreload.cpp: before main runs,
// the same faults are put into the file layer's table of calls, from the
// same settings in the environment:
//   CAMEDIT_FAULT_KILL_AT_PWRITE=N  killed instead of the N-th pwrite (1-based)
//   CAMEDIT_FAULT_KILL_AT_SYNC=N    killed instead of the N-th sync
//   CAMEDIT_FAULT_KILL_AT_STEP=N    killed instead of the N-th step that
//                                   changes what a disk keeps: pwrite, sync,
//                                   truncation, reservation, rename, link,
//                                   removal
//   CAMEDIT_FAULT_PWRITE_DELAY_MS=N sleep before every pwrite
//   CAMEDIT_FAULT_FLOCK_DELAY_MS=N  sleep before every flock
//   CAMEDIT_FAULT_FLOCK_ERRNO=N     every flock fails with errno N
//   CAMEDIT_FAULT_TRUNCATE_DELAY_MS=N sleep before every truncation
//   CAMEDIT_FAULT_PREAD_AT_MOST=N   every pread reads at most N bytes
//   CAMEDIT_FAULT_PREAD_EINTR=1     every other pread fails with EINTR
// Killed means TerminateProcess with kKilledStatus: nothing of the
// program's own runs after, no destructor, no flush, as with SIGKILL.

#include "syscalls.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <windows.h>

namespace {

// The status a killed twin ends with (STATUS_CONTROL_C_EXIT, which QProcess
// takes for a crash); tst_cli expects this one.
constexpr UINT kKilledStatus = 0xC000013A;

long setting(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::atol(v) : 0;
}

void sleepMs(long ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void killed() {
    TerminateProcess(GetCurrentProcess(), kKilledStatus);
    std::abort(); // TerminateProcess of the process itself does not return
}

cams::sys::Calls g_system; // the calls the faults stand before
long g_pwrites = 0;
long g_syncs = 0;
long g_preads = 0;
long g_steps = 0;

void beforeStep() {
    if (++g_steps == setting("CAMEDIT_FAULT_KILL_AT_STEP"))
        killed();
}

ssize_t pwriteFaulty(cams::sys::Target target, int fd, const void *buf, size_t count,
                     cams::sys::Off offset) {
    sleepMs(setting("CAMEDIT_FAULT_PWRITE_DELAY_MS"));
    if (++g_pwrites == setting("CAMEDIT_FAULT_KILL_AT_PWRITE"))
        killed();
    beforeStep();
    return g_system.pwrite(target, fd, buf, count, offset);
}

int syncFaulty(cams::sys::Target target, int fd) {
    if (++g_syncs == setting("CAMEDIT_FAULT_KILL_AT_SYNC"))
        killed();
    beforeStep();
    return g_system.sync(target, fd);
}

int ftruncateFaulty(int fd, cams::sys::Off length) {
    sleepMs(setting("CAMEDIT_FAULT_TRUNCATE_DELAY_MS"));
    beforeStep();
    return g_system.ftruncate(fd, length);
}

int fallocateFaulty(int fd, int mode, cams::sys::Off offset, cams::sys::Off length) {
    beforeStep();
    return g_system.fallocate(fd, mode, offset, length);
}

int renameatFaulty(int fromDir, const char *from, int toDir, const char *to) {
    beforeStep();
    return g_system.renameat(fromDir, from, toDir, to);
}

int linkatFaulty(int fromDir, const char *from, int toDir, const char *to, int flags) {
    beforeStep();
    return g_system.linkat(fromDir, from, toDir, to, flags);
}

int unlinkatFaulty(int dir, const char *path, int flags) {
    beforeStep();
    return g_system.unlinkat(dir, path, flags);
}

ssize_t preadFaulty(int fd, void *buf, size_t count, cams::sys::Off offset) {
    if (setting("CAMEDIT_FAULT_PREAD_EINTR") != 0 && ++g_preads % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    const long most = setting("CAMEDIT_FAULT_PREAD_AT_MOST");
    if (most > 0 && count > size_t(most))
        count = size_t(most);
    return g_system.pread(fd, buf, count, offset);
}

int flockFaulty(int fd, int operation) {
    sleepMs(setting("CAMEDIT_FAULT_FLOCK_DELAY_MS"));
    if (const long err = setting("CAMEDIT_FAULT_FLOCK_ERRNO"); err > 0) {
        errno = int(err);
        return -1;
    }
    return g_system.flock(fd, operation);
}

// Before main, as a preloaded library comes in before the program: no
// call of the program reaches a file unfaulted.
[[maybe_unused]] const bool g_installed = [] {
    cams::sys::Calls &calls = cams::sys::calls();
    g_system = calls;
    calls.pwrite = pwriteFaulty;
    calls.sync = syncFaulty;
    calls.ftruncate = ftruncateFaulty;
    calls.fallocate = fallocateFaulty;
    calls.renameat = renameatFaulty;
    calls.linkat = linkatFaulty;
    calls.unlinkat = unlinkatFaulty;
    calls.pread = preadFaulty;
    calls.flock = flockFaulty;
    return true;
}();

} // namespace
