#include "syscalls.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace cams::sys {

namespace {

const Calls kSystem{
    [](int dir, const char *path, int flags, mode_t mode) {
        return ::openat(dir, path, flags, mode);
    },
    ::close,
    ::pread,
    [](Target, int fd, const void *buf, size_t count, off_t offset) {
        return ::pwrite(fd, buf, count, offset);
    },
    ::read,
    ::write,
    [](Target target, int fd) {
        return target == Target::CameraFile ? ::fdatasync(fd) : ::fsync(fd);
    },
    ::ftruncate,
    ::fallocate,
    ::flock,
    ::fstat,
    ::fstatat,
    ::renameat,
    ::linkat,
    ::unlinkat,
    ::mkdirat,
    ::readlinkat,
    ::fchown,
    ::fchmod,
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    ::fstatfs,
    ::faccessat,
    ::mmap,
    ::munmap,
    ::madvise,
};

// Calls `step` until it is not interrupted; its result.
template <typename F> auto retried(F step) {
    for (;;) {
        const auto r = step();
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

} // namespace

Calls &calls() {
    static Calls table = kSystem;
    return table;
}

const Calls &systemCalls() { return kSystem; }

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

std::size_t readFull(int fd, void *buf, std::size_t count, std::int64_t pos) {
    auto *bytes = static_cast<unsigned char *>(buf);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t r = retried([&] {
            return calls().pread(fd, bytes + got, count - got, off_t(pos + std::int64_t(got)));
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
    while (count > 0) {
        const ssize_t r =
            retried([&] { return calls().pwrite(target, fd, bytes, count, off_t(pos)); });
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
    if (retried([&] { return calls().ftruncate(fd, off_t(length)); }) != 0)
        throwErrno(errno);
}

void reserve(int fd, std::int64_t length) {
    if (retried([&] { return calls().fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(length)); }) !=
            0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        throwErrno(errno);
}

struct stat statOf(int fd) {
    struct stat st {};
    if (calls().fstat(fd, &st) != 0)
        throwErrno(errno);
    return st;
}

std::optional<struct stat> statAt(int dir, const std::string &name) {
    struct stat st {};
    if (calls().fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

std::optional<struct stat> statFollowing(const std::string &path) {
    struct stat st {};
    if (calls().fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0)
        return std::nullopt;
    return st;
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int unlinkIfSame(int fd, int dir, const std::string &name) {
    struct stat mine {};
    if (calls().fstat(fd, &mine) != 0)
        return errno;
    const std::optional<struct stat> named = statAt(dir, name);
    if (!named)
        return errno;
    if (!sameFile(*named, mine))
        return EEXIST;
    if (calls().unlinkat(dir, name.c_str(), 0) != 0)
        return errno;
    try {
        syncFolder(dir);
    } catch (const std::system_error &e) {
        return e.code().value();
    }
    return 0;
}

std::vector<std::string> listFolder(int dir) {
    std::vector<std::string> names;
    const int listed =
        retried([&] { return calls().openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (listed < 0)
        return names;
    DIR *d = ::fdopendir(listed);
    if (d == nullptr) {
        close(listed);
        return names;
    }
    while (const dirent *entry = ::readdir(d)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

std::optional<std::string> kernelPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = calls().readlinkat(AT_FDCWD, link.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (std::size_t(n) < buffer.size()) {
            std::string path(buffer.data(), std::size_t(n));
            if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)"))
                return std::nullopt;
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::size_t pageSize() noexcept {
    static const std::size_t size = [] {
        const long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? std::size_t(s) : std::size_t(4096);
    }();
    return size;
}

const void *mapForReading(int fd, std::size_t length, std::int64_t pos) noexcept {
    void *const at = calls().mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, off_t(pos));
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
    const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + wait;
    std::chrono::milliseconds pause{10};
    for (;;) {
        if (retried([&] { return calls().flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }) ==
            0)
            return true;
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
        if (now >= deadline)
            throw LockHeld();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(forever ? pause : std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
}

} // namespace cams::sys
