// The line-file reader against a reference loop, the writer's round trip,
// the line limit, the streaming file reader against the in-memory one, its
// UTF-8 text check against Qt's decoder, and UTF-16 texts against a
// reference decoder.

#include "check.h"
#include "linefile.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using fuzzcheck::show;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A byte-order mark at the very start is passed over. A line runs to the
// next CR, LF or zero byte; then one CR and one LF are passed over. Reading
// stops at a zero byte or the end, so a final break adds no empty line.
std::vector<std::string> reference(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t pos = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    while (pos < bytes.size() && bytes[pos] != '\0') {
        const std::size_t start = pos;
        while (pos < bytes.size() && bytes[pos] != '\0' && bytes[pos] != '\r' && bytes[pos] != '\n')
            ++pos;
        lines.emplace_back(bytes.substr(start, pos - start));
        if (pos < bytes.size() && bytes[pos] == '\r')
            ++pos;
        if (pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    return lines;
}

bool startsUtf16(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// A text after a UTF-16 byte-order mark as UTF-8; nothing when its length is
// odd or a surrogate has no partner.
std::optional<std::string> utf16Reference(std::string_view bytes) {
    const bool little = bytes.starts_with("\xFF\xFE");
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString text;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        text += QChar(char16_t(little ? second << 8 | first : first << 8 | second));
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return std::nullopt;
    }
    return text.toUtf8().toStdString();
}

// Qt's decoder finds no error and encodes the text back to the same bytes.
bool qtTakesAsUtf8(std::string_view line) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder(QByteArrayView(line.data(), qsizetype(line.size())));
    return !decoder.hasError() &&
           text.toUtf8() == QByteArrayView(line.data(), qsizetype(line.size()));
}

// The line (1-based) that reading `limit` lines as UTF-8 text must name: the
// first one that holds a zero byte (also where a line would start) or is
// not UTF-8; 0 when there is none.
std::size_t firstBadLine(std::string_view bytes, std::size_t limit) {
    std::size_t pos = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    for (std::size_t line = 1; line <= limit && pos < bytes.size(); ++line) {
        const std::size_t end = bytes.find_first_of(std::string_view("\r\n\0", 3), pos);
        const std::string_view text =
            bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (end != std::string_view::npos && bytes[end] == '\0')
            return line;
        if (!qtTakesAsUtf8(text))
            return line;
        if (end == std::string_view::npos)
            break;
        pos = end;
        if (pos < bytes.size() && bytes[pos] == '\r')
            ++pos;
        if (pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    return 0;
}

std::vector<std::string> prefix(const std::vector<std::string> &lines, std::size_t count) {
    return {lines.begin(),
            lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

// One in-memory file for the whole run, reached by path through /proc.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("fuzz_linefile", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
        path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
    }
    const QString &fill(std::string_view bytes) {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0, "ftruncate failed");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            FUZZ_CHECK(n > 0, "pwrite failed");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_;
    QString path_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    static MemoryFile file;

    // A UTF-16 text: the lines of its UTF-8 form (whose own byte-order mark
    // would be text), or a refusal in both modes when it is faulty.
    if (startsUtf16(bytes)) {
        const std::optional<std::string> decoded = utf16Reference(bytes);
        const QString &path = file.fill(bytes);
        for (const cams::LineText mode : {cams::LineText::Bytes, cams::LineText::Utf8}) {
            try {
                const std::vector<std::string> lines = cams::readLineFile(path, 9, mode);
                FUZZ_CHECK(decoded, "faulty UTF-16 " + show(bytes) + " was read");
                const std::vector<std::string> expected =
                    prefix(reference(std::string(kByteOrderMark) + *decoded), 9);
                FUZZ_CHECK(lines == expected, "UTF-16 " + show(bytes) + " gave " + show(lines) +
                                                  ", expected " + show(expected));
            } catch (const std::runtime_error &e) {
                FUZZ_CHECK(!decoded || (mode == cams::LineText::Utf8 &&
                                        firstBadLine(std::string(kByteOrderMark) + *decoded, 9)),
                           "UTF-16 " + show(bytes) + ": " + e.what());
            }
        }
        return 0;
    }

    const std::vector<std::string> lines = cams::parseLines(bytes);
    const std::vector<std::string> expected = reference(bytes);
    FUZZ_CHECK(lines == expected, "parseLines(" + show(bytes) + ") gave " + show(lines) +
                                      ", expected " + show(expected));

    for (const std::string &line : lines)
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                   "a line holds CR, LF or NUL: " + show(line));

    // Writing the lines and reading them back gives the same lines.
    std::string joined;
    for (const std::string &line : lines)
        joined += line + "\r\n";
    const std::string formatted = cams::formatLines(lines);
    FUZZ_CHECK(formatted == joined, "formatLines(" + show(lines) + ") = " + show(formatted));
    // A first line that begins with a byte-order mark loses it: read back,
    // it is taken for the file's own. One that begins with a UTF-16 mark is
    // read back as UTF-16.
    std::vector<std::string> readBack = lines;
    if (!readBack.empty() && readBack.front().starts_with(kByteOrderMark))
        readBack.front().erase(0, kByteOrderMark.size());
    if (!startsUtf16(formatted))
        FUZZ_CHECK(cams::parseLines(formatted) == readBack, "round trip of " + show(lines));

    // The limit keeps exactly the first lines.
    const std::size_t n = lines.size();
    const std::size_t chosen = size > 0 ? data[0] % (n + 2) : 0;
    for (std::size_t limit :
         {std::size_t{0}, std::size_t{1}, n > 0 ? n - 1 : 0, n, n + 1, chosen, std::size_t{9}}) {
        const std::vector<std::string> limited = cams::parseLines(bytes, limit);
        FUZZ_CHECK(limited == prefix(lines, limit), "parseLines(" + show(bytes) + ", " +
                                                        std::to_string(limit) + ") gave " +
                                                        show(limited));
    }

    // The streaming file reader sees the same lines as the in-memory one.
    const QString &path = file.fill(bytes);
    const std::vector<std::string> fromFile = cams::readLineFile(path);
    FUZZ_CHECK(fromFile == lines, "readLineFile of " + show(bytes) + " gave " + show(fromFile));
    for (std::size_t limit : {chosen, std::size_t{9}}) {
        const std::vector<std::string> limited = cams::readLineFile(path, limit);
        FUZZ_CHECK(limited == prefix(lines, limit), "readLineFile(" + show(bytes) + ", " +
                                                        std::to_string(limit) + ") gave " +
                                                        show(limited));
    }

    // Read as UTF-8 text: the same lines, or a message naming the first bad
    // line among those read.
    for (std::size_t limit : {chosen, std::size_t{9}, cams::kAllLines}) {
        const std::size_t bad = firstBadLine(bytes, limit);
        try {
            const std::vector<std::string> text =
                cams::readLineFile(path, limit, cams::LineText::Utf8);
            FUZZ_CHECK(bad == 0, "readLineFile(" + show(bytes) + ", " + std::to_string(limit) +
                                     ") as text read line " + std::to_string(bad));
            FUZZ_CHECK(text == prefix(lines, limit),
                       "readLineFile(" + show(bytes) + ") as text gave " + show(text));
        } catch (const std::runtime_error &e) {
            const std::string expected = "Строка " + std::to_string(bad) + " файла ";
            FUZZ_CHECK(bad != 0 && std::string_view(e.what()).starts_with(expected),
                       "readLineFile(" + show(bytes) + ", " + std::to_string(limit) +
                           ") as text: " + e.what() + "; expected line " + std::to_string(bad));
        }
    }

    // Again with the input across the reader's first chunk boundary, so that
    // a line, a CR LF pair or a zero byte is split between two reads. The
    // filler holds no break: it only lengthens the first line. Scanning the
    // filler is slow under the fuzzer's instrumentation, so only one input
    // in eight takes this path.
    if (size < 2 || (data[1] & 7) != 0)
        return 0;
    constexpr std::size_t kReaderChunk = 64 * 1024;
    const std::size_t split = (data[1] >> 3) % (size + 1);
    const std::string filler(kReaderChunk - split, 'z');
    // A byte-order mark is no longer at the start: the reference keeps it.
    const std::string padded = filler + std::string(bytes);
    const std::vector<std::string> paddedExpected = reference(padded);
    const std::vector<std::string> fromPadded = cams::readLineFile(file.fill(padded));
    FUZZ_CHECK(fromPadded == paddedExpected,
               "readLineFile with " + show(bytes.substr(0, split)) + " before the chunk end and " +
                   show(bytes.substr(split)) + " after it gave " + show(fromPadded));
    return 0;
}
