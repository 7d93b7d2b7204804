#pragma once
// Preset files: the nine new decimal texts, one line each in slot order.

#include "linefile.h"
#include "record.h"

#include <QString>

#include <array>
#include <string>
#include <string_view>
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

// Reads at most the first nine lines of any line file (a byte-order mark
// before them is passed over). Throws when the file cannot be read, and with
// LineText::Utf8 when one of those lines holds a zero byte or bytes that are
// not UTF-8, naming the line.
[[nodiscard]] std::vector<std::string> importPreset(const QString &path,
                                                    LineText text = LineText::Bytes);
[[nodiscard]] std::vector<std::string> importPreset(const std::string &localPath,
                                                    LineText text = LineText::Bytes);

// The lines of a preset read whole from elsewhere (a pipe, a terminal,
// standard input), as importPreset reads a file's. A preset is nine lines:
// past the ninth only blank lines (nothing but spaces and tabs) may follow,
// as an editor leaves them. Anything else there, a note or a second preset
// run on, throws, naming the line: "Строка 10 " + `source` + ... (source
// as "пресета «a.cameras»"). Fewer lines are returned as they are.
[[nodiscard]] std::vector<std::string> presetFromText(std::string_view bytes, LineText text,
                                                      std::string_view source);

// Line `index` (0-based) of what importPreset read; throws std::runtime_error
// with a Russian message when the file had fewer lines.
[[nodiscard]] const std::string &presetLine(const std::vector<std::string> &lines,
                                            std::size_t index);

} // namespace cams
