#include "linefile.h"

#include "fileerror.h"
#include "savefile.h"

#include <QFile>

#include <stdexcept>

namespace cams {

namespace {

// The UTF-8 byte-order mark that Windows editors put before the text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// True when `text` is well-formed UTF-8: every sequence complete, none
// overlong, no surrogate, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte, which
        // rules out overlong forms, surrogates and values past U+10FFFF.
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}

// Splits bytes into lines as they arrive, so that a file can be read in
// chunks and reading can stop as soon as enough lines are complete.
class LineSplitter {
public:
    // Where the text of a line to be kept is not text (LineText::Utf8).
    struct Fault {
        std::size_t line = 0; // 1-based; 0: none
        bool zeroByte = false;
    };

    LineSplitter(std::size_t maxLines, LineText text)
        : maxLines_(maxLines), checkText_(text == LineText::Utf8), done_(maxLines == 0) {}

    [[nodiscard]] bool done() const { return done_; }
    [[nodiscard]] const Fault &fault() const { return fault_; }

    void feed(std::string_view bytes) {
        // A byte-order mark opening the text is no part of the first line.
        // It may arrive over more than one chunk; a partial one is text.
        while (!bomChecked_ && !bytes.empty()) {
            if (bytes.front() != kByteOrderMark[bomMatched_]) {
                bomChecked_ = true;
                split(kByteOrderMark.substr(0, bomMatched_));
                break;
            }
            bytes.remove_prefix(1);
            if (++bomMatched_ == kByteOrderMark.size())
                bomChecked_ = true;
        }
        split(bytes);
    }

    // End of input: a last line without a break still counts; a break at the
    // very end adds no empty line.
    [[nodiscard]] std::vector<std::string> finish() {
        if (!bomChecked_) {
            bomChecked_ = true;
            split(kByteOrderMark.substr(0, bomMatched_));
        }
        if (inLine_ && !done_)
            endLine();
        done_ = true;
        return std::move(lines_);
    }

private:
    void split(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size() && !done_) {
            if (afterCR_) {
                afterCR_ = false;
                if (bytes[i] == '\n') {
                    ++i;
                    continue;
                }
            }
            if (!inLine_) {
                // A zero byte where a line would start ends the text.
                if (bytes[i] == '\0') {
                    zeroByteIn(lines_.size() + 1);
                    done_ = true;
                    break;
                }
                inLine_ = true;
            }
            std::size_t end = i;
            while (end < bytes.size() && !isBreak(bytes[end]))
                ++end;
            current_.append(bytes.substr(i, end - i));
            if (end == bytes.size())
                break;
            const char terminator = bytes[end];
            i = end + 1;
            if (terminator == '\0')
                zeroByteIn(lines_.size() + 1);
            endLine();
            if (terminator == '\0')
                done_ = true;
            else if (terminator == '\r')
                afterCR_ = true;
        }
    }

    static bool isBreak(char c) { return c == '\r' || c == '\n' || c == '\0'; }

    void zeroByteIn(std::size_t line) {
        if (checkText_ && fault_.line == 0)
            fault_ = {line, true};
    }

    void endLine() {
        if (checkText_ && fault_.line == 0 && !isUtf8(current_)) {
            fault_ = {lines_.size() + 1, false};
            done_ = true;
        }
        lines_.push_back(std::move(current_));
        current_.clear();
        inLine_ = false;
        if (lines_.size() >= maxLines_)
            done_ = true;
    }

    std::vector<std::string> lines_;
    std::string current_;
    std::size_t maxLines_;
    bool checkText_;
    bool done_;
    Fault fault_;
    std::size_t bomMatched_ = 0;
    bool bomChecked_ = false;
    bool inLine_ = false;
    bool afterCR_ = false;
};

} // namespace

std::vector<std::string> parseLines(std::string_view bytes, std::size_t maxLines) {
    LineSplitter splitter(maxLines, LineText::Bytes);
    splitter.feed(bytes);
    return splitter.finish();
}

std::string formatLines(const std::vector<std::string> &lines) {
    std::size_t size = 0;
    for (const std::string &line : lines)
        size += line.size() + 2;
    std::string bytes;
    bytes.reserve(size);
    for (const std::string &line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

bool storableLine(std::string_view line) {
    return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::vector<std::string> readLineFile(const QString &path, std::size_t maxLines, LineText text) {
    LineSplitter splitter(maxLines, text);
    const std::string local = QFile::encodeName(path).toStdString();
    readFileChunks(local, [&](std::string_view chunk) {
        splitter.feed(chunk);
        return !splitter.done();
    });
    std::vector<std::string> lines = splitter.finish();
    if (const LineSplitter::Fault &fault = splitter.fault(); fault.line != 0)
        throw std::runtime_error(
            "Строка " + std::to_string(fault.line) + " файла " + quotedPath(local) +
            (fault.zeroByte ? " содержит нулевой байт" : " не в кодировке UTF-8") +
            ": сохраните файл как текст в кодировке UTF-8.");
    return lines;
}

void writeLineFile(const QString &path, const std::vector<std::string> &lines) {
    const std::string local = QFile::encodeName(path).toStdString();
    for (const std::string &line : lines)
        if (!storableLine(line))
            throwFileError("Не удалось записать файл", local,
                           "строка содержит перевод строки или нулевой символ");
    saveFile(local, formatLines(lines));
}

} // namespace cams
