// The line-file reader against a reference loop, the writer's round trip,
// the line limit, and the streaming file reader against the in-memory one.

#include "check.h"
#include "linefile.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using fuzzcheck::show;

// A line runs to the next CR, LF or zero byte; then one CR and one LF are
// passed over. Reading stops at a zero byte or the end, so a final break
// adds no empty line.
std::vector<std::string> reference(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size() && bytes[pos] != '\0') {
        const std::size_t start = pos;
        while (pos < bytes.size() && bytes[pos] != '\0' && bytes[pos] != '\r' &&
               bytes[pos] != '\n')
            ++pos;
        lines.emplace_back(bytes.substr(start, pos - start));
        if (pos < bytes.size() && bytes[pos] == '\r')
            ++pos;
        if (pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    return lines;
}

std::vector<std::string> prefix(const std::vector<std::string> &lines, std::size_t count) {
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(count, lines.size()))};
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
            const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(done));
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
    FUZZ_CHECK(cams::parseLines(formatted) == lines, "round trip of " + show(lines));

    // The limit keeps exactly the first lines.
    const std::size_t n = lines.size();
    const std::size_t chosen = size > 0 ? data[0] % (n + 2) : 0;
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, n > 0 ? n - 1 : 0, n, n + 1,
                              chosen, std::size_t{9}}) {
        const std::vector<std::string> limited = cams::parseLines(bytes, limit);
        FUZZ_CHECK(limited == prefix(lines, limit),
                   "parseLines(" + show(bytes) + ", " + std::to_string(limit) + ") gave " +
                       show(limited));
    }

    // The streaming file reader sees the same lines as the in-memory one.
    static MemoryFile file;
    const QString &path = file.fill(bytes);
    const std::vector<std::string> fromFile = cams::readLineFile(path);
    FUZZ_CHECK(fromFile == lines, "readLineFile of " + show(bytes) + " gave " + show(fromFile));
    for (std::size_t limit : {chosen, std::size_t{9}}) {
        const std::vector<std::string> limited = cams::readLineFile(path, limit);
        FUZZ_CHECK(limited == prefix(lines, limit),
                   "readLineFile(" + show(bytes) + ", " + std::to_string(limit) + ") gave " +
                       show(limited));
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
    std::vector<std::string> paddedExpected = lines;
    if (paddedExpected.empty())
        paddedExpected.push_back(filler);
    else
        paddedExpected.front().insert(0, filler);
    const std::string padded = filler + std::string(bytes);
    const std::vector<std::string> fromPadded = cams::readLineFile(file.fill(padded));
    FUZZ_CHECK(fromPadded == paddedExpected,
               "readLineFile with " + show(bytes.substr(0, split)) + " before the chunk end and " +
                   show(bytes.substr(split)) + " after it gave " + show(fromPadded));
    return 0;
}
