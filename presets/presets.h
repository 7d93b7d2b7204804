#pragma once
// Preset files: the nine new decimal texts, one line each in slot order.

#include "linefile.h"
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

// Reads at most the first nine lines of any line file (a byte-order mark
// before them is passed over). Throws when the file cannot be read, and with
// LineText::Utf8 when one of those lines holds a zero byte or bytes that are
// not UTF-8, naming the line.
[[nodiscard]] std::vector<std::string> importPreset(const QString &path,
                                                    LineText text = LineText::Bytes);

// Line `index` (0-based) of what importPreset read; throws std::runtime_error
// with a Russian message when the file had fewer lines.
[[nodiscard]] const std::string &presetLine(const std::vector<std::string> &lines,
                                            std::size_t index);

} // namespace cams
