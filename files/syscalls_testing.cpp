/*
 * Routes table entries through hooks chosen by what a call is for. Setting a hook installs a
 * dispatcher, which passes calls without a matching hook on to the system.
 */
#include "syscalls_testing.h"

namespace cams::testing {

namespace {
PwriteFunction g_camera = nullptr;
PwriteFunction g_journal = nullptr;
SyncFunction g_sync = nullptr;

ssize_t dispatchPwrite(sys::Target target, int fd, const void *buf, size_t count, sys::Off offset) {
    if (target == sys::Target::CameraFile && g_camera)
        return g_camera(fd, buf, count, offset);
    if (target == sys::Target::Journal && g_journal)
        return g_journal(fd, buf, count, offset);
    // Taken from systemCalls(), since calls().pwrite is this very function by now and would
    // recurse.
    return sys::systemCalls().pwrite(target, fd, buf, count, offset);
}

int dispatchSync(sys::Target target, int fd) {
    // The history of writes is no part of a write's rollback: its tests
    // judge it from what lies on disk.
    if (target != sys::Target::Other && target != sys::Target::History && g_sync)
        return g_sync(target, fd);
    return sys::systemCalls().sync(target, fd);
}
} // namespace

void setPwriteFunction(PwriteFunction fn) {
    // A null hook leaves the dispatcher installed, so the journal's hook keeps working.
    g_camera = fn;
    sys::calls().pwrite = dispatchPwrite;
}

void setJournalPwriteFunction(PwriteFunction fn) {
    g_journal = fn;
    sys::calls().pwrite = dispatchPwrite;
}

void setSyncFunction(SyncFunction fn) {
    g_sync = fn;
    sys::calls().sync = dispatchSync;
}

// flock carries no Target, so the entry itself is replaced.
void setFlockFunction(FlockFunction fn) { sys::calls().flock = fn ? fn : sys::systemCalls().flock; }

} // namespace cams::testing
