/*
 * Turns raw system calls into operations that finish or report an errno. The wrappers reach the
 * system through the table of calls(), looked up at each use, so a replaced entry counts from the
 * next call on. Failures mostly go out through throwErrno; the opens, the stat lookups and the
 * mapping instead return -1, nullopt or nullptr and leave errno set, so a caller must look at it
 * before making another call. Locking is a loop of non-blocking tries against a deadline.
 */
#include "syscalls.h"

#include <algorithm>
#include <thread>
#include <vector>


namespace cams::sys {

namespace {

// Calls `step` until it is not interrupted; its result.
template <typename F> auto retried(F step) {
    for (;;) {
        const auto r = step();
        // errno means something only after a negative result, so it is looked at second.
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

} // namespace

Calls &calls() {
    // Copied from the system's table on first use: replaced entries change this copy, and
    // systemCalls() keeps the originals to fall back on.
    static Calls table = systemCalls();
    return table;
}

void throwErrno(int err) { throw std::system_error(err, std::generic_category()); }

int openAt(int dir, const std::string &path, int flags, mode_t mode) {
    return retried(
        [&] { return calls().openat(dir, path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode); });
}

int open(const std::string &path, int flags, mode_t mode) {
    return openAt(AT_FDCWD, path, flags, mode);
}

// Never retried: on Linux the descriptor is gone even when close fails.
void close(int fd) noexcept { (void)calls().close(fd); }

// Each pass asks for what is still missing: with count 10 at pos 100, a read of 6 bytes is
// followed by one for 4 bytes at 106. pread takes its offset as an argument, so the descriptor's
// own position stays put.
std::size_t readFull(int fd, void *buf, std::size_t count, std::int64_t pos) {
    auto *bytes = static_cast<unsigned char *>(buf);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t r = retried([&] {
            return calls().pread(fd, bytes + got, count - got, sys::Off(pos + std::int64_t(got)));
        });
        if (r < 0)
            throwErrno(errno);
        if (r == 0)
            break; // end of file
        got += std::size_t(r);
    }
    return got;
}

void readExactly(int fd, void *buf, std::size_t count, std::int64_t pos) {
    if (readFull(fd, buf, count, pos) != count)
        throwErrno(EIO);
}

// Reads from the descriptor's own position, so the next call goes on where this one stopped. A
// pipe may hand over less than asked while more is coming; only a result of 0 ends the loop early.
std::size_t readStream(int fd, void *buf, std::size_t count) {
    auto *bytes = static_cast<unsigned char *>(buf);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t r = retried([&] { return calls().read(fd, bytes + got, count - got); });
        if (r < 0)
            throwErrno(errno);
        if (r == 0)
            break;
        got += std::size_t(r);
    }
    return got;
}

void writeFull(Target target, int fd, const void *buf, std::size_t count, std::int64_t pos) {
    const auto *bytes = static_cast<const unsigned char *>(buf);
    // A count of 0 makes no call and succeeds.
    while (count > 0) {
        const ssize_t r =
            retried([&] { return calls().pwrite(target, fd, bytes, count, sys::Off(pos)); });
        if (r < 0)
            throwErrno(errno);
        if (r == 0) // no progress: would loop forever
            throwErrno(EIO);
        bytes += r;
        count -= std::size_t(r);
        pos += r;
    }
}

void writeStream(int fd, const void *buf, std::size_t count) {
    const auto *bytes = static_cast<const unsigned char *>(buf);
    while (count > 0) {
        const ssize_t r = retried([&] { return calls().write(fd, bytes, count); });
        if (r < 0)
            throwErrno(errno);
        if (r == 0)
            throwErrno(EIO);
        bytes += r;
        count -= std::size_t(r);
    }
}

void sync(Target target, int fd) {
    if (retried([&] { return calls().sync(target, fd); }) != 0)
        throwErrno(errno);
}

void syncFolder(int fd) {
    if (retried([&] { return calls().sync(Target::Folder, fd); }) != 0 && errno != EINVAL)
        throwErrno(errno);
}

void truncate(int fd, std::int64_t length) {
    if (retried([&] { return calls().ftruncate(fd, sys::Off(length)); }) != 0)
        throwErrno(errno);
}

// Running out of space (ENOSPC) is not among the tolerated errors and throws.
void reserve(int fd, std::int64_t length) {
    if (retried([&] { return calls().fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, sys::Off(length)); }) !=
            0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        throwErrno(errno);
}

sys::Stat statOf(int fd) {
    sys::Stat st {};
    if (calls().fstat(fd, &st) != 0)
        throwErrno(errno);
    return st;
}

// A link is described itself, not its target, which is also what unlinkat removes; unlinkIfSame
// relies on the two agreeing.
std::optional<sys::Stat> statAt(int dir, const std::string &name) {
    sys::Stat st {};
    if (calls().fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

std::optional<sys::Stat> statFollowing(const std::string &path) {
    sys::Stat st {};
    if (calls().fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0)
        return std::nullopt;
    return st;
}

// An inode number is unique only within its device, so both must match.
bool sameFile(const sys::Stat &a, const sys::Stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int unlinkIfSame(int fd, int dir, const std::string &name) {
    sys::Stat mine {};
    if (calls().fstat(fd, &mine) != 0)
        return errno;
    const std::optional<sys::Stat> named = statAt(dir, name);
    if (!named)
        return errno;
    if (!sameFile(*named, mine))
        return EEXIST;
    if (calls().unlinkat(dir, name.c_str(), 0) != 0)
        return errno;
    try {
        syncFolder(dir);
    } catch (const std::system_error &e) {
        // The name is already gone here: this errno tells only that the folder's sync failed.
        return e.code().value();
    }
    return 0;
}

const void *mapForReading(int fd, std::size_t length, std::int64_t pos) noexcept {
    void *const at = calls().mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, sys::Off(pos));
    // MAP_FAILED is not a null pointer, so it is translated for callers that test for null.
    return at == MAP_FAILED ? nullptr : at;
}

void unmap(const void *addr, std::size_t length) noexcept {
    (void)calls().munmap(const_cast<void *>(addr), length);
}

void advise(const void *addr, std::size_t length, int advice) noexcept {
    (void)calls().madvise(const_cast<void *>(addr), length, advice);
}

bool lock(int fd, bool exclusive, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const bool forever = wait == kForever;
    // Adding kForever to the present time would overflow the clock's range, hence the separate
    // maximum.
    const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + wait;
    std::chrono::milliseconds pause{10};
    for (;;) {
        if (retried([&] { return calls().flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }) ==
            0)
            return true;
        // Kept at once, since later calls may change errno.
        const int err = errno;
        // Some network and FUSE file systems cannot lock at all: refusing
        // there would refuse the file for good.
        if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL)
            return false;
        if (err != EWOULDBLOCK)
            throwErrno(err);
        // Polled rather than a blocking flock: a deadline needs no signals,
        // and Ctrl-C ends the wait as it ends any other.
        const Clock::time_point now = Clock::now();
        // Checked after a try, so a wait of 0 still makes one attempt.
        if (now >= deadline)
            throw LockHeld();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Pauses run 10, 20, 40, 80, 160, then 200 ms, the last cut to the time left: a wait of 50
        // ms sleeps about 10, 20 and 20.
        std::this_thread::sleep_for(forever ? pause : std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
}

} // namespace cams::sys
