#include "posixio.h"

#include "camerafile_testing.h"

#include <cerrno>
#include <system_error>

#include <sys/file.h>
#include <unistd.h>

namespace cams {

namespace {
testing::PwriteFunction g_pwrite = ::pwrite;
testing::FlockFunction g_flock = ::flock;

[[noreturn]] void throwErrno(int err) { throw std::system_error(err, std::generic_category()); }
} // namespace

void testing::setPwriteFunction(PwriteFunction fn) { g_pwrite = fn ? fn : ::pwrite; }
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
    const auto *bytes = static_cast<const unsigned char *>(buf);
    while (count > 0) {
        const ssize_t r = g_pwrite(fd, bytes, count, static_cast<off_t>(pos));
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

void posix::syncData(int fd) {
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throwErrno(errno);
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
