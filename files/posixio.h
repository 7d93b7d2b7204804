#pragma once
// The calls the camera file and its journal make, named for what each one
// is for, over the wrappers of syscalls.h (which say how failures are
// reported and retried).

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

// writeFull for the write journal.
void writeJournal(int fd, const void *buf, std::size_t count, std::int64_t pos);

// fdatasync of the camera file, retried on EINTR. Throws std::system_error.
void syncData(int fd);

// fsync of the journal, retried on EINTR. Throws std::system_error.
void syncJournal(int fd);

// fsync of a folder, so that a name created or removed in it lasts. File
// systems that cannot sync a folder (EINVAL) are taken as done. Throws
// std::system_error.
void syncFolder(int fd);

// flock(LOCK_EX | LOCK_NB), or LOCK_SH when not `exclusive`, retried on
// EINTR. Throws std::system_error (EWOULDBLOCK when another open file
// description holds a lock that conflicts).
void tryLock(int fd, bool exclusive);

} // namespace cams::posix
