/*
 * Moves preset texts between memory and line files; the QString overloads only turn the path into
 * bytes and hand over to the std::string ones. Import accepts a short file without complaint, and
 * presetLine reports a missing line when it is asked for.
 */
#include "presets.h"

#include "linefile.h"


#include <algorithm>
#include <stdexcept>

namespace cams {

void exportPreset(const QString &path, const std::array<std::string, kPresetLines> &texts) {
    exportPreset(filePathBytes(path), texts);
}

void exportPreset(const std::string &path, const std::array<std::string, kPresetLines> &texts) {
    // A line break inside a text would shift every later line on Import.
    for (std::size_t i = 0; i < kPresetLines; ++i)
        if (!storableLine(texts[i]))
            throw std::runtime_error("Новое значение (" + std::string(kSlots[i].title) +
                                     ") содержит перевод строки или нулевой символ: такой пресет "
                                     "прочитался бы неверно. Файл не записан.");
    writeLineFile(path, std::vector<std::string>(texts.begin(), texts.end()));
}

std::vector<std::string> importPreset(const QString &path, LineText text) {
    return importPreset(filePathBytes(path), text);
}

std::vector<std::string> importPreset(const std::string &path, LineText text) {
    // Lines past the ninth are never used, so they are not even read.
    return readLineFile(path, kPresetLines, text);
}

std::vector<std::string> presetFromText(std::string_view bytes, LineText text,
                                        std::string_view source) {
    // Reads all lines, unlike importPreset, so that the loop below can see what follows the ninth.
    std::vector<std::string> lines = parseLines(bytes, kAllLines, text, source);
    for (std::size_t i = kPresetLines; i < lines.size(); ++i)
        if (lines[i].find_first_not_of(" \t") != std::string::npos)
            throw std::runtime_error("Строка " + std::to_string(i + 1) + " " + std::string(source) +
                                     " не пустая: в пресете девять строк, после них могут быть "
                                     "только пустые строки.");
    // The minimum keeps resize from growing a short list: five lines stay five, without four empty
    // ones that presetLine would accept.
    lines.resize(std::min(lines.size(), kPresetLines));
    return lines;
}

// The reference points into `lines`, so it lasts only as long as that vector is unchanged.
const std::string &presetLine(const std::vector<std::string> &lines, std::size_t index) {
    if (index >= lines.size())
        throw std::runtime_error("В файле пресета нет строки " + std::to_string(index + 1));
    return lines[index];
}

} // namespace cams
