/*
 * Performs positioned reads and writes, syncs and file locks on descriptors, and turns a failed
 * call into std::system_error carrying its errno. Writes, syncs and locks go through function
 * pointers that the testing setters can replace, while reads call pread directly. Camera file and
 * journal writes share one loop but have separate pointers, so either can be made to fail alone.
 * The pointers are plain globals without synchronisation: replace them only while no other thread
 * is using these functions.
 */
#include "posixio.h"

#include "camerafile_testing.h"

#include <cerrno>
#include <system_error>

#include <sys/file.h>
#include <unistd.h>

namespace cams {

namespace {
int defaultSync(testing::SyncTarget target, int fd) {
    return target == testing::SyncTarget::CameraFile ? ::fdatasync(fd) : ::fsync(fd);
}

testing::PwriteFunction g_pwrite = ::pwrite;
testing::PwriteFunction g_journalPwrite = ::pwrite;
testing::SyncFunction g_sync = defaultSync;
testing::FlockFunction g_flock = ::flock;

[[noreturn]] void throwErrno(int err) { throw std::system_error(err, std::generic_category()); }

void writeWith(testing::PwriteFunction fn, int fd, const void *buf, std::size_t count,
               std::int64_t pos) {
    const auto *bytes = static_cast<const unsigned char *>(buf);
    // A short write is continued, not treated as an error: if 4 of 10 bytes are taken at position
    // 100, the next call writes the remaining 6 at 104.
    while (count > 0) {
        const ssize_t r = fn(fd, bytes, count, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throwErrno(errno);
        if (r == 0) // no progress: would loop forever
            throwErrno(EIO);
        bytes += r;
        count -= static_cast<std::size_t>(r);
        pos += r;
    }
}

void syncWith(testing::SyncTarget target, int fd) {
    int rc;
    do {
        rc = g_sync(target, fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throwErrno(errno);
}
} // namespace

// In each of these setters, null restores the default call, so the pointers are never null when
// used.
void testing::setPwriteFunction(PwriteFunction fn) { g_pwrite = fn ? fn : ::pwrite; }
void testing::setJournalPwriteFunction(PwriteFunction fn) { g_journalPwrite = fn ? fn : ::pwrite; }
void testing::setSyncFunction(SyncFunction fn) { g_sync = fn ? fn : defaultSync; }
void testing::setFlockFunction(FlockFunction fn) { g_flock = fn ? fn : ::flock; }

std::size_t posix::readFull(int fd, void *buf, std::size_t count, std::int64_t pos) {
    auto *bytes = static_cast<unsigned char *>(buf);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t r = ::pread(fd, bytes + got, count - got,
                                  static_cast<off_t>(pos + static_cast<std::int64_t>(got)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throwErrno(errno);
        if (r == 0)
            break; // end of file
        got += static_cast<std::size_t>(r);
    }
    return got;
}

void posix::writeFull(int fd, const void *buf, std::size_t count, std::int64_t pos) {
    writeWith(g_pwrite, fd, buf, count, pos);
}

void posix::writeJournal(int fd, const void *buf, std::size_t count, std::int64_t pos) {
    writeWith(g_journalPwrite, fd, buf, count, pos);
}

void posix::syncData(int fd) { syncWith(testing::SyncTarget::CameraFile, fd); }

void posix::syncJournal(int fd) { syncWith(testing::SyncTarget::Journal, fd); }

void posix::syncFolder(int fd) {
    try {
        syncWith(testing::SyncTarget::Folder, fd);
    } catch (const std::system_error &e) {
        // fsync gives EINVAL for a descriptor that does not support syncing, as folders on some
        // file systems; that counts as done, other errors still reach the caller.
        if (e.code().value() != EINVAL)
            throw;
    }
}

void posix::tryLock(int fd, bool exclusive) {
    int rc;
    do {
        rc = g_flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throwErrno(errno);
}

} // namespace cams
