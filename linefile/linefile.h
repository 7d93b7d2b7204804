#pragma once
// Line files (Cameras.txt, presets): written as each line followed by CR LF;
// read with CR LF, lone CR and lone LF all ending a line, a zero byte ending
// the text, and no empty entry for a final break. A UTF-8 byte-order mark
// at the very start (Windows editors write one) is passed over. A UTF-16
// byte-order mark there (FF FE, or FE FF: Notepad's "Unicode") makes the
// text UTF-16: it is turned into UTF-8 and then read by the same rules, and
// half a surrogate pair or an odd number of bytes anywhere in it is refused
// with a message naming the file, whatever the LineText. Lines are bytes
// (UTF-8); what is written is always UTF-8.

#include <QString>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace cams {

inline constexpr std::size_t kAllLines = std::numeric_limits<std::size_t>::max();

// Splits `bytes` into lines; stops after `maxLines` lines. Throws only for a
// faulty UTF-16 text.
[[nodiscard]] std::vector<std::string> parseLines(std::string_view bytes,
                                                  std::size_t maxLines = kAllLines);
// Each line followed by CR LF. A first line that begins with a byte-order
// mark is read back without it (the reader takes it for the file's own).
[[nodiscard]] std::string formatLines(const std::vector<std::string> &lines);

// Appends the UTF-8 form of `code` (a scalar value: no surrogate).
void appendUtf8(std::string &out, char32_t code);

// A path as the file layer takes it: the file names' own encoding
// (QFile::encodeName) on Linux; UTF-8 on Windows, where encodeName gives the
// ANSI code page, which cannot name every file (nor is it what the layer
// reads there).
[[nodiscard]] std::string filePathBytes(const QString &path);

// False when the line holds CR, LF or a zero byte: it could not be read
// back as one line.
[[nodiscard]] bool storableLine(std::string_view line);

// What readLineFile makes of lines that are not UTF-8 text.
enum class LineText {
    // Lines are the bytes as they stand; a zero byte ends the text (the
    // window reads its files so).
    Bytes,
    // A zero byte, or bytes that are not UTF-8, in a line that is read
    // throw, naming the line (the first such line is named).
    Utf8,
};

// Reads a file's lines, streaming: a huge file costs only the lines kept.
// Only a regular file is read (a pipe is refused, never waited on). Throws
// std::runtime_error with a Russian message when it cannot be read.
[[nodiscard]] std::vector<std::string> readLineFile(const QString &path,
                                                    std::size_t maxLines = kAllLines,
                                                    LineText text = LineText::Bytes);
// The same for a path given as the bytes the file system knows it by (a
// command-line argument that is not UTF-8).
[[nodiscard]] std::vector<std::string> readLineFile(const std::string &localPath,
                                                    std::size_t maxLines = kAllLines,
                                                    LineText text = LineText::Bytes);
// parseLines for text that came from elsewhere (standard input): with
// LineText::Utf8 it throws as readLineFile does; `source` names it in the
// message after "Строка N " ("стандартного ввода").
[[nodiscard]] std::vector<std::string> parseLines(std::string_view bytes, std::size_t maxLines,
                                                  LineText text, std::string_view source);

// `bytes` as UTF-8 text: one that opens with a UTF-16 byte-order mark is
// decoded as the line files are (the mark dropped), any other is returned
// as it stands. Half a surrogate pair or an odd number of bytes throws
// std::runtime_error with the same message as a line file; `source` names
// the text in it after "Текст " ("таблицы «t.txt»").
[[nodiscard]] std::string utf16AsUtf8(std::string_view bytes, std::string_view source);

// Replaces the file by saveFile (a temporary file in the same folder, then
// rename, or in place where that would lose something): on failure the
// earlier content stays whole. Lines that are not
// storable are refused before anything is written. Throws
// std::runtime_error with a Russian message.
void writeLineFile(const QString &path, const std::vector<std::string> &lines);
void writeLineFile(const std::string &localPath, const std::vector<std::string> &lines);

} // namespace cams
