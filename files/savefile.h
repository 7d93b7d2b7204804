#pragma once
// How the editor's own small files (Cameras.txt, presets) are read and
// written: regular files only, opened without blocking, every failure worded
// in Russian from its errno. Standard library and POSIX only.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace cams {

// Replaces the file's content with `bytes`. A temporary file is written
// beside it, synced and renamed over it, then the folder is synced, so a
// failure leaves the earlier content whole. The file keeps its permissions,
// owner and group; a new one gets what any new file in that folder gets
// (0666 less the umask). The file itself is written instead, where a
// replacement would lose something: the folder refuses a temporary file,
// the file has other names (hard links), or its owner or group cannot be
// given to a new file; a failure there puts the earlier content back.
// Symbolic links are followed, also one that points to nothing yet: the
// target gets the file, the link stays. Throws std::runtime_error with a
// Russian message naming the path.
void saveFile(const std::string &path, std::string_view bytes);

// Reads a regular file in chunks, handing each to `consume`, until the file
// ends or `consume` returns false. A pipe, a device or a folder is refused
// before anything is read (the open never waits for a writer). Throws
// std::runtime_error with a Russian message naming the path.
void readFileChunks(const std::string &path,
                    const std::function<bool(std::string_view chunk)> &consume);

} // namespace cams
