#pragma once
// Line files (Cameras.txt, presets): written as each line followed by CR LF;
// read with CR LF, lone CR and lone LF all ending a line, a zero byte ending
// the text, and no empty entry for a final break. Lines are bytes (UTF-8).

#include <QString>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace cams {

inline constexpr std::size_t kAllLines = std::numeric_limits<std::size_t>::max();

// Splits `bytes` into lines; stops after `maxLines` lines.
[[nodiscard]] std::vector<std::string> parseLines(std::string_view bytes,
                                                  std::size_t maxLines = kAllLines);
[[nodiscard]] std::string formatLines(const std::vector<std::string> &lines);

// False when the line holds CR, LF or a zero byte: it could not be read
// back as one line.
[[nodiscard]] bool storableLine(std::string_view line);

// Reads a file's lines, streaming: a huge file costs only the lines kept.
// Only a regular file is read (a pipe is refused, never waited on). Throws
// std::runtime_error with a Russian message when it cannot be read.
[[nodiscard]] std::vector<std::string> readLineFile(const QString &path,
                                                    std::size_t maxLines = kAllLines);
// The same for a path given as the bytes the file system knows it by (a
// command-line argument that is not UTF-8).
[[nodiscard]] std::vector<std::string> readLineFile(const std::string &localPath,
                                                    std::size_t maxLines = kAllLines);

// Replaces the file atomically (temporary file in the same folder, then
// rename): on failure the earlier content stays whole. Lines that are not
// storable are refused before anything is written. Throws
// std::runtime_error with a Russian message.
void writeLineFile(const QString &path, const std::vector<std::string> &lines);
void writeLineFile(const std::string &localPath, const std::vector<std::string> &lines);

} // namespace cams
