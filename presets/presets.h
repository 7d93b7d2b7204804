#pragma once
// Preset files: the nine new decimal texts, one line each in slot order.

#include "record.h"

#include <QString>

#include <array>
#include <string>
#include <vector>

namespace cams {

// One line per value slot.
inline constexpr std::size_t kPresetLines = kSlotCount;

// Writes the nine texts as a line file (replaced atomically). A text that
// holds CR, LF or a zero byte is refused, naming its slot, before anything
// is written. Throws.
void exportPreset(const QString &path, const std::array<std::string, kPresetLines> &texts);
// The same for a path given as the bytes the file system knows it by.
void exportPreset(const std::string &localPath, const std::array<std::string, kPresetLines> &texts);

// Reads at most the first nine lines of any line file. Throws when the file
// cannot be read.
[[nodiscard]] std::vector<std::string> importPreset(const QString &path);
[[nodiscard]] std::vector<std::string> importPreset(const std::string &localPath);

// Line `index` (0-based) of what importPreset read; throws std::runtime_error
// with a Russian message when the file had fewer lines.
[[nodiscard]] const std::string &presetLine(const std::vector<std::string> &lines,
                                            std::size_t index);

} // namespace cams
