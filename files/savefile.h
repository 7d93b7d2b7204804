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
// beside it, flushed and renamed over it, so a failure leaves the earlier
// content whole. Where the folder refuses the temporary file but the file
// itself may be written (a shared folder), the file is written in place.
// The file keeps its permissions; a new one gets 0666 less the umask.
// A symbolic link is followed and its target replaced. Throws
// std::runtime_error with a Russian message naming the path.
void saveFile(const std::string &path, std::string_view bytes);

// Reads a regular file in chunks, handing each to `consume`, until the file
// ends or `consume` returns false. A pipe, a device or a folder is refused
// before anything is read (the open never waits for a writer). Throws
// std::runtime_error with a Russian message naming the path.
void readFileChunks(const std::string &path,
                    const std::function<bool(std::string_view chunk)> &consume);

} // namespace cams
