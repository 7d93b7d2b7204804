#include "linefile.h"

#include "fileerror.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace cams {

namespace {

// Splits bytes into lines as they arrive, so that a file can be read in
// chunks and reading can stop as soon as enough lines are complete.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLines) : maxLines_(maxLines), done_(maxLines == 0) {}

    [[nodiscard]] bool done() const { return done_; }

    void feed(std::string_view bytes) {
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
            endLine();
            if (terminator == '\0')
                done_ = true;
            else if (terminator == '\r')
                afterCR_ = true;
        }
    }

    // End of input: a last line without a break still counts; a break at the
    // very end adds no empty line.
    [[nodiscard]] std::vector<std::string> finish() {
        if (inLine_ && !done_)
            endLine();
        done_ = true;
        return std::move(lines_);
    }

private:
    static bool isBreak(char c) { return c == '\r' || c == '\n' || c == '\0'; }

    void endLine() {
        lines_.push_back(std::move(current_));
        current_.clear();
        inLine_ = false;
        if (lines_.size() >= maxLines_)
            done_ = true;
    }

    std::vector<std::string> lines_;
    std::string current_;
    std::size_t maxLines_;
    bool done_;
    bool inLine_ = false;
    bool afterCR_ = false;
};

[[noreturn]] void fail(const char *what, const QString &path, const QString &reason) {
    throwFileError(what, QFile::encodeName(path).toStdString(), reason.toStdString());
}

} // namespace

std::vector<std::string> parseLines(std::string_view bytes, std::size_t maxLines) {
    LineSplitter splitter(maxLines);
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

std::vector<std::string> readLineFile(const QString &path, std::size_t maxLines) {
    if (QFileInfo(path).isDir())
        fail("Не удалось открыть файл", path, "это папка");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("Не удалось открыть файл", path, file.errorString());

    constexpr qint64 kChunk = 64 * 1024;
    std::string chunk(static_cast<std::size_t>(kChunk), '\0');
    LineSplitter splitter(maxLines);
    while (!splitter.done()) {
        const qint64 got = file.read(chunk.data(), kChunk);
        if (got < 0)
            fail("Не удалось прочитать файл", path, file.errorString());
        if (got == 0)
            break;
        splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    return splitter.finish();
}

void writeLineFile(const QString &path, const std::vector<std::string> &lines) {
    QSaveFile file(path);
    // Unbuffered: Qt's buffered flush at commit can accept a short write
    // (a full disk, a file size limit) and commit a cut file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail("Не удалось создать файл", path, file.errorString());
    const std::string bytes = formatLines(lines);
    // A short write is retried, so that the cause (a full disk, say) shows
    // up as the error of the next attempt.
    const char *next = bytes.data();
    auto left = static_cast<qint64>(bytes.size());
    while (left > 0) {
        const qint64 written = file.write(next, left);
        if (written <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail("Не удалось записать файл", path, reason);
        }
        next += written;
        left -= written;
    }
    // The target is replaced only here; until then it keeps its content.
    if (!file.commit())
        fail("Не удалось записать файл", path, file.errorString());
}

} // namespace cams
