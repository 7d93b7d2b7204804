/*
 * Supplies the real Linux calls behind the table, and the few operations that need more than one
 * wrapped call: listing a folder, asking /proc for an open file's path, and the terminal and page
 * size queries. The listing and the path lookup report failure by an empty result, not by
 * throwing.
 */
#include "syscalls.h"

// The table and the calls that differ by system, for Linux.

#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace cams::sys {

namespace {

// Entries are matched by position, so their order must be that of the fields of Calls. Lambdas
// stand where the types differ: openat and fcntl are variadic, and the system knows no Target.
const Calls kSystem{
    [](int dir, const char *path, int flags, mode_t mode) {
        return ::openat(dir, path, flags, mode);
    },
    ::close,
    ::pread,
    [](Target, int fd, const void *buf, size_t count, sys::Off offset) {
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

} // namespace

const Calls &systemCalls() { return kSystem; }

std::vector<std::string> listFolder(int dir) {
    std::vector<std::string> names;
    // closedir closes the descriptor given to fdopendir, so a fresh one is opened; the caller's
    // `dir` stays open and its read position unmoved.
    const int listed = openAt(dir, ".", O_RDONLY | O_DIRECTORY);
    if (listed < 0)
        return names;
    DIR *d = ::fdopendir(listed);
    if (d == nullptr) {
        // A failed fdopendir has not taken the descriptor over, so it is closed here.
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
        // readlinkat cuts a long target without an error and adds no terminator. A result of 4096
        // in a 4096-byte buffer may be cut, so the buffer doubles to 8192 and the link is read
        // again.
        if (std::size_t(n) < buffer.size()) {
            std::string path(buffer.data(), std::size_t(n));
            // Pipes and sockets read as names such as "pipe:[123]", without a leading slash.
            if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)"))
                return std::nullopt;
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool isTerminal(int fd) noexcept { return ::isatty(fd) == 1; }

std::size_t pageSize() noexcept {
    static const std::size_t size = [] {
        const long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? std::size_t(s) : std::size_t(4096);
    }();
    return size;
}

} // namespace cams::sys
