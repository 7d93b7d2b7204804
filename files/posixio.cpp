/*
 * Passes the camera file's and journal's reads, writes, syncs and locks on to the sys wrappers,
 * naming the target for writes and data syncs so that the two files stay distinguishable there.
 */
#include "posixio.h"

#include "syscalls.h"

#include <sys/file.h>

namespace cams {

std::size_t posix::readFull(int fd, void *buf, std::size_t count, std::int64_t pos) {
    return sys::readFull(fd, buf, count, pos);
}

void posix::writeFull(int fd, const void *buf, std::size_t count, std::int64_t pos) {
    sys::writeFull(sys::Target::CameraFile, fd, buf, count, pos);
}

void posix::writeJournal(int fd, const void *buf, std::size_t count, std::int64_t pos) {
    sys::writeFull(sys::Target::Journal, fd, buf, count, pos);
}

void posix::syncData(int fd) { sys::sync(sys::Target::CameraFile, fd); }

void posix::syncJournal(int fd) { sys::sync(sys::Target::Journal, fd); }

void posix::syncFolder(int fd) { sys::syncFolder(fd); }

void posix::tryLock(int fd, bool exclusive) {
    // A zero timeout means no waiting. A false result becomes an exception, so returning normally
    // means the lock is held.
    if (!sys::lock(fd, exclusive, std::chrono::milliseconds(0)))
        sys::throwErrno(EOPNOTSUPP);
}

} // namespace cams
