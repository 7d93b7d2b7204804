#include "linefile.h"

#include "fileerror.h"
#include "savefile.h"

#include <QFile>

#include <optional>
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

// UTF-16 code units, fed in chunks of any size, turned into UTF-8.
class Utf16Decoder {
public:
    explicit Utf16Decoder(bool littleEndian) : littleEndian_(littleEndian) {}

    // Appends the text of `bytes` to `out`, or only checks it when `out` is
    // null. False at half a surrogate pair: `out` then ends before it, and
    // nothing more may be fed.
    bool feed(std::string_view bytes, std::string *out) {
        for (const char byte : bytes) {
            if (!oddByte_) {
                oddByte_ = true;
                firstByte_ = static_cast<unsigned char>(byte);
                continue;
            }
            oddByte_ = false;
            const unsigned second = static_cast<unsigned char>(byte);
            const char16_t unit = littleEndian_ ? char16_t(second << 8 | firstByte_)
                                                : char16_t(firstByte_ << 8 | second);
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            if (highSurrogate_ != 0) {
                if (!low)
                    return false;
                if (out)
                    appendUtf8(*out, 0x10000 + ((char32_t(highSurrogate_) - 0xD800) << 10) +
                                         (char32_t(unit) - 0xDC00));
                highSurrogate_ = 0;
            } else if (high) {
                highSurrogate_ = unit;
            } else if (low) {
                return false;
            } else if (out) {
                appendUtf8(*out, unit);
            }
        }
        return true;
    }

    // At the end of input: half a code unit, or half a pair, left over.
    [[nodiscard]] bool oddLength() const { return oddByte_; }
    [[nodiscard]] bool halfPair() const { return highSurrogate_ != 0; }

private:
    bool littleEndian_;
    bool oddByte_ = false;
    unsigned firstByte_ = 0;
    char16_t highSurrogate_ = 0;
};

// Splits bytes into lines as they arrive, so that a file can be read in
// chunks and reading can stop as soon as enough lines are complete.
//
// Text that opens with a UTF-16 byte-order mark (Notepad's "Unicode", FF FE,
// or its big-endian form FE FF) is first turned into UTF-8 and then split by
// the same rules. Such a text is taken only whole: it is decoded to its end
// even past the lines kept, and a half of a surrogate pair or an odd number
// of bytes is a fault in either LineText mode.
class LineSplitter {
public:
    enum class FaultKind { None, ZeroByte, NotUtf8, LoneSurrogate, OddLength };
    // Where the text read is not text.
    struct Fault {
        FaultKind kind = FaultKind::None;
        std::size_t line = 0; // 1-based; 0: not known (past the lines kept)
    };

    LineSplitter(std::size_t maxLines, LineText text)
        : maxLines_(maxLines), checkText_(text == LineText::Utf8), done_(maxLines == 0) {}

    // No more input is needed: the lines are complete (and a UTF-16 text
    // has been checked to its end), or a fault ends the reading.
    [[nodiscard]] bool done() const { return fault_.kind != FaultKind::None || (done_ && !utf16_); }
    [[nodiscard]] const Fault &fault() const { return fault_; }

    void feed(std::string_view bytes) {
        // The byte-order mark, if any, decides how the rest is read. It may
        // arrive over more than one chunk; a partial UTF-8 one is text.
        while (encoding_ == Encoding::Undecided && !bytes.empty()) {
            head_ += bytes.front();
            bytes.remove_prefix(1);
            decide(false);
        }
        if (utf16_)
            decodeUtf16(bytes);
        else
            split(bytes);
    }

    // End of input: a last line without a break still counts; a break at the
    // very end adds no empty line.
    [[nodiscard]] std::vector<std::string> finish() {
        if (encoding_ == Encoding::Undecided)
            decide(true);
        if (fault_.kind == FaultKind::None && utf16_ && (utf16_->oddLength() || utf16_->halfPair()))
            fault_ = {utf16_->oddLength() ? FaultKind::OddLength : FaultKind::LoneSurrogate,
                      currentLine()};
        if (inLine_ && !done_)
            endLine();
        done_ = true;
        return std::move(lines_);
    }

private:
    enum class Encoding { Undecided, Utf8, Utf16LE, Utf16BE };

    // Looks at the bytes gathered so far; at the end of input whatever is
    // gathered is text.
    void decide(bool atEnd) {
        if (head_ == "\xFF\xFE" || head_ == "\xFE\xFF") {
            encoding_ = head_[0] == '\xFF' ? Encoding::Utf16LE : Encoding::Utf16BE;
            utf16_.emplace(encoding_ == Encoding::Utf16LE);
            return;
        }
        if (head_ == kByteOrderMark) {
            encoding_ = Encoding::Utf8;
            return;
        }
        const bool mayBeUtf16 = head_.size() == 1 && (head_[0] == '\xFF' || head_[0] == '\xFE');
        if (atEnd || (!mayBeUtf16 && !kByteOrderMark.starts_with(head_))) {
            encoding_ = Encoding::Utf8;
            split(head_);
        }
    }

    // The 1-based line being read, or 0 once the lines kept are complete.
    [[nodiscard]] std::size_t currentLine() const { return done_ ? 0 : lines_.size() + 1; }

    void decodeUtf16(std::string_view bytes) {
        // Past the lines kept the text is only checked.
        std::string text;
        if (!done_)
            text.reserve(bytes.size() / 2 * 3 + 4);
        const bool whole = utf16_->feed(bytes, done_ ? nullptr : &text);
        // The text decoded before a fault is split first, so that the fault
        // names the line it is in.
        if (!done_)
            split(text);
        if (!whole)
            fault_ = {FaultKind::LoneSurrogate, currentLine()};
    }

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
        if (checkText_ && fault_.kind == FaultKind::None)
            fault_ = {FaultKind::ZeroByte, line};
    }

    void endLine() {
        if (checkText_ && fault_.kind == FaultKind::None && !isUtf8(current_)) {
            fault_ = {FaultKind::NotUtf8, lines_.size() + 1};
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
    bool done_; // the lines kept are complete
    Fault fault_;
    Encoding encoding_ = Encoding::Undecided;
    std::string head_; // the first bytes, until they decide the encoding
    std::optional<Utf16Decoder> utf16_;
    bool inLine_ = false;
    bool afterCR_ = false;
};

std::vector<std::string> finished(LineSplitter &splitter, std::string_view source);

} // namespace

void appendUtf8(std::string &out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

std::vector<std::string> parseLines(std::string_view bytes, std::size_t maxLines) {
    LineSplitter splitter(maxLines, LineText::Bytes);
    splitter.feed(bytes);
    return finished(splitter, "данных");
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

namespace {

// The message for a text that is not text, naming the line where known.
std::string faultText(const LineSplitter::Fault &fault, std::string_view source) {
    using Kind = LineSplitter::FaultKind;
    if (fault.kind == Kind::ZeroByte || fault.kind == Kind::NotUtf8)
        return "Строка " + std::to_string(fault.line) + " " + std::string(source) +
               (fault.kind == Kind::ZeroByte ? " содержит нулевой байт" : " не в кодировке UTF-8") +
               ": сохраните файл как текст в кодировке UTF-8.";
    return "Текст " + std::string(source) + " в кодировке UTF-16 повреждён: " +
           (fault.kind == Kind::OddLength
                ? std::string("в нём нечётное число байтов (файл обрезан?)")
                : "половина суррогатной пары без второй половины" +
                      (fault.line ? " в строке " + std::to_string(fault.line) : std::string())) +
           ". Сохраните файл заново как текст в кодировке UTF-8 или UTF-16.";
}

// What the splitter read, or the message naming its first line that is not
// UTF-8 text, or the fault of a UTF-16 text.
std::vector<std::string> finished(LineSplitter &splitter, std::string_view source) {
    std::vector<std::string> lines = splitter.finish();
    if (splitter.fault().kind != LineSplitter::FaultKind::None)
        throw std::runtime_error(faultText(splitter.fault(), source));
    return lines;
}

// The line `text` ends in, counted from 1 as the splitter counts them: CR
// LF, a lone CR and a lone LF each end one.
std::size_t lineAtEnd(std::string_view text) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++line;
    return line;
}

} // namespace

std::string utf16AsUtf8(std::string_view bytes, std::string_view source) {
    if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF"))
        return std::string(bytes);
    Utf16Decoder decoder(bytes[0] == '\xFF');
    std::string text;
    text.reserve(bytes.size() / 2 * 3);
    using Kind = LineSplitter::FaultKind;
    const bool whole = decoder.feed(bytes.substr(2), &text);
    if (whole && decoder.oddLength())
        throw std::runtime_error(faultText({Kind::OddLength, 0}, source));
    if (!whole || decoder.halfPair())
        throw std::runtime_error(faultText({Kind::LoneSurrogate, lineAtEnd(text)}, source));
    return text;
}

std::vector<std::string> parseLines(std::string_view bytes, std::size_t maxLines, LineText text,
                                    std::string_view source) {
    LineSplitter splitter(maxLines, text);
    splitter.feed(bytes);
    return finished(splitter, source);
}

std::string filePathBytes(const QString &path) {
#ifdef _WIN32
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

std::vector<std::string> readLineFile(const QString &path, std::size_t maxLines, LineText text) {
    return readLineFile(filePathBytes(path), maxLines, text);
}

std::vector<std::string> readLineFile(const std::string &localPath, std::size_t maxLines,
                                      LineText text) {
    LineSplitter splitter(maxLines, text);
    readFileChunks(localPath, [&](std::string_view chunk) {
        splitter.feed(chunk);
        return !splitter.done();
    });
    return finished(splitter, "файла " + quotedPath(localPath));
}

void writeLineFile(const QString &path, const std::vector<std::string> &lines) {
    writeLineFile(filePathBytes(path), lines);
}

void writeLineFile(const std::string &local, const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
        if (!storableLine(line))
            throwFileError("Не удалось записать файл", local,
                           "строка содержит перевод строки или нулевой символ");
    saveFile(local, formatLines(lines));
}

} // namespace cams
