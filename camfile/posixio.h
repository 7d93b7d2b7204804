#pragma once
// Whole reads and writes at a file position, and the other system calls the
// camera file needs, each retried on EINTR in one place.

#include <cstddef>
#include <cstdint>

namespace cams::posix {

// Reads up to `count` bytes at `pos`, retrying interrupted and partial
// reads; fewer bytes only at the end of the file. Throws std::system_error
// with the errno of a failed read.
[[nodiscard]] std::size_t readFull(int fd, void *buf, std::size_t count, std::int64_t pos);

// Writes all `count` bytes at `pos`, retrying interrupted and partial
// writes. A write that makes no progress counts as EIO. Throws
// std::system_error.
void writeFull(int fd, const void *buf, std::size_t count, std::int64_t pos);

// fdatasync, retried on EINTR. Throws std::system_error.
void syncData(int fd);

// flock(LOCK_EX | LOCK_NB), or LOCK_SH when not `exclusive`, retried on
// EINTR. Throws std::system_error (EWOULDBLOCK when another open file
// description holds a lock that conflicts).
void tryLock(int fd, bool exclusive);

} // namespace cams::posix
