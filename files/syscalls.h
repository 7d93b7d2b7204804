#pragma once
// Every system call the programs make on files, behind one table. The rest
// of the code calls the robust wrappers below (interrupted calls retried,
// short reads and writes continued, a write that makes no progress taken as
// EIO), or the trusted opens of trustedpath.h, never the system itself; a
// test replaces entries of the table to make one call fail or stop part-way
// (syscalls_testing.h). Errors are std::system_error with the errno; the
// Russian wording is fileerror.h's, built once where a message is made.
// Standard library, and POSIX or Win32 (platform.h).

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"

namespace cams::sys {

// What a write or a sync makes durable, so that a test can stop one kind.
enum class Target {
    CameraFile, // slot bytes of a camera file, and their rollback
    Journal,    // a write journal or a saved file's copy
    Folder,     // a folder whose entries must last
    History,    // an entry of the history of writes
    Other,      // a saved file, a temporary, a stream
};

struct Calls {
    int (*openat)(int dir, const char *path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void *buf, size_t count, Off offset);
    ssize_t (*pwrite)(Target target, int fd, const void *buf, size_t count, Off offset);
    ssize_t (*read)(int fd, void *buf, size_t count);
    ssize_t (*write)(int fd, const void *buf, size_t count);
    int (*sync)(Target target, int fd); // fdatasync for CameraFile, fsync for the others
    int (*ftruncate)(int fd, Off length);
    int (*fallocate)(int fd, int mode, Off offset, Off length);
    int (*flock)(int fd, int operation);
    int (*fstat)(int fd, sys::Stat *st);
    int (*fstatat)(int dir, const char *path, sys::Stat *st, int flags);
    int (*renameat)(int fromDir, const char *from, int toDir, const char *to);
    int (*linkat)(int fromDir, const char *from, int toDir, const char *to, int flags);
    int (*unlinkat)(int dir, const char *path, int flags);
    int (*mkdirat)(int dir, const char *path, mode_t mode);
    ssize_t (*readlinkat)(int dir, const char *path, char *buf, size_t size);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*fcntl)(int fd, int command, int argument);
    int (*fstatfs)(int fd, sys::StatFs *st);
    int (*faccessat)(int dir, const char *path, int mode, int flags);
    void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, Off offset);
    int (*munmap)(void *addr, size_t length);
    int (*madvise)(void *addr, size_t length, int advice);
};

// The table every wrapper calls through, and the system's own.
[[nodiscard]] Calls &calls();
[[nodiscard]] const Calls &systemCalls();

[[noreturn]] void throwErrno(int err);

// openat with O_CLOEXEC and O_NOCTTY, retried when interrupted: the
// descriptor, or -1 with errno set.
[[nodiscard]] int openAt(int dir, const std::string &path, int flags, mode_t mode = 0);
// The same relative to the working folder.
[[nodiscard]] int open(const std::string &path, int flags, mode_t mode = 0);
void close(int fd) noexcept;

// Reads up to `count` bytes at `pos`, continuing interrupted and short
// reads; fewer only at the end of the file.
[[nodiscard]] std::size_t readFull(int fd, void *buf, std::size_t count, std::int64_t pos);
// Exactly `count` bytes at `pos`: a file that ends first is EIO.
void readExactly(int fd, void *buf, std::size_t count, std::int64_t pos);
// read() until `count` bytes or the end of the stream; the bytes read.
[[nodiscard]] std::size_t readStream(int fd, void *buf, std::size_t count);
// Writes all `count` bytes at `pos`.
void writeFull(Target target, int fd, const void *buf, std::size_t count, std::int64_t pos);
// write() of all `count` bytes to a stream.
void writeStream(int fd, const void *buf, std::size_t count);

void sync(Target target, int fd);
// A folder's sync; a file system that has none (EINVAL) keeps an entry as
// it keeps it, and that is taken as done.
void syncFolder(int fd);
void truncate(int fd, std::int64_t length);
// Reserves room up to `length` without changing the file's size; a file
// system without reservations is taken as done.
void reserve(int fd, std::int64_t length);

[[nodiscard]] sys::Stat statOf(int fd);
// fstatat without following a link at the end; nullopt with errno set.
[[nodiscard]] std::optional<sys::Stat> statAt(int dir, const std::string &name);
// stat, every link followed; nullopt with errno set.
[[nodiscard]] std::optional<sys::Stat> statFollowing(const std::string &path);
[[nodiscard]] bool sameFile(const sys::Stat &a, const sys::Stat &b);

// Removes `name` from `dir` only while it still names the file `fd` is
// open on, then syncs the folder. 0, or the errno of the step that failed
// (EEXIST: the name leads to another file now).
[[nodiscard]] int unlinkIfSame(int fd, int dir, const std::string &name);

// The names in a folder open for reading (not . and ..); empty when it
// cannot be listed.
[[nodiscard]] std::vector<std::string> listFolder(int dir);

// Where the kernel says an open file is, every link followed; nullopt where
// it cannot say (no /proc, the file has no name any more).
[[nodiscard]] std::optional<std::string> kernelPath(int fd);

// Whether `fd` is a terminal (a console on Windows) a person types at or reads.
[[nodiscard]] bool isTerminal(int fd) noexcept;

// The size of a page: mappings start at a multiple of it.
[[nodiscard]] std::size_t pageSize() noexcept;
// A shared, read-only mapping of `length` bytes of the file from `pos` (a
// multiple of pageSize()); nullptr with errno set where the file cannot be
// mapped (a pipe, a file system without mappings, no address space left),
// which a caller meets by reading instead. A page past the file's end, when
// the file shrinks meanwhile, raises SIGBUS on access.
[[nodiscard]] const void *mapForReading(int fd, std::size_t length, std::int64_t pos) noexcept;
// Ends a mapping made by mapForReading; it cannot fail for one.
void unmap(const void *addr, std::size_t length) noexcept;
// Advice on how a mapping will be read (MADV_SEQUENTIAL...): only advice,
// so a kernel that does not take it changes nothing.
void advise(const void *addr, std::size_t length, int advice) noexcept;

// Takes an advisory lock (flock), exclusive or shared, waiting while another
// open file holds one that conflicts: polled with a growing pause, up to
// `wait` (kForever: no limit). False when the file system cannot lock at
// all (ENOLCK, EOPNOTSUPP, EINVAL). Throws LockHeld when the wait runs out,
// std::system_error for any other failure.
inline constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();
class LockHeld : public std::system_error {
public:
    LockHeld() : std::system_error(EWOULDBLOCK, std::generic_category()) {}
};
[[nodiscard]] bool lock(int fd, bool exclusive, std::chrono::milliseconds wait);

} // namespace cams::sys
