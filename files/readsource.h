#pragma once
// Small texts read once from start to end from whatever the user names: a
// regular file, a pipe or FIFO, /dev/stdin, a /dev/fd/N of process
// substitution, a terminal. Only a folder is refused. Standard library and
// POSIX only; every failure worded in Russian from its errno.

#include <cstddef>
#include <string>

namespace cams {

// Past this many bytes a source is no preset or line file of ours: reading
// stops there instead of filling memory from an endless pipe or device.
inline constexpr std::size_t kSourceLimit = 1024 * 1024;

// All the bytes of `path`, read to its end. A regular file is read as
// readFileChunks reads it (an interrupted save of it put right first).
// Opening a FIFO waits for its writer, as any reader of a FIFO does. Throws std::runtime_error with
// a Russian message naming the path for a folder, a failed open or read, and a source longer than
// `limit` bytes.
[[nodiscard]] std::string readSource(const std::string &path, std::size_t limit = kSourceLimit);

// The same for a descriptor the process already holds (0: standard input),
// named in messages as `name` ("стандартный ввод"). The descriptor is
// neither closed nor seeked.
[[nodiscard]] std::string readSource(int fd, const std::string &name,
                                     std::size_t limit = kSourceLimit);

// True when `path` names a character device or a FIFO (links followed):
// an output to be written as a stream, not a file to be replaced.
[[nodiscard]] bool isStream(const std::string &path);

// Writes `bytes` to the stream at `path` (see isStream) from start to end,
// never through another user's link (trustedpath.h); a FIFO that no program
// reads is refused at once. Throws std::runtime_error with a Russian message
// naming the path.
void writeStream(const std::string &path, const std::string &bytes);

} // namespace cams
