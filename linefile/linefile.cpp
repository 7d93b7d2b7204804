#include "linefile.h"

#include "fileerror.h"
#include "savefile.h"

#include <QFile>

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

bool storableLine(std::string_view line) {
    return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::vector<std::string> readLineFile(const QString &path, std::size_t maxLines) {
    return readLineFile(QFile::encodeName(path).toStdString(), maxLines);
}

std::vector<std::string> readLineFile(const std::string &localPath, std::size_t maxLines) {
    LineSplitter splitter(maxLines);
    readFileChunks(localPath, [&](std::string_view chunk) {
        splitter.feed(chunk);
        return !splitter.done();
    });
    return splitter.finish();
}

void writeLineFile(const QString &path, const std::vector<std::string> &lines) {
    writeLineFile(QFile::encodeName(path).toStdString(), lines);
}

void writeLineFile(const std::string &local, const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
        if (!storableLine(line))
            throwFileError("Не удалось записать файл", local,
                           "строка содержит перевод строки или нулевой символ");
    saveFile(local, formatLines(lines));
}

} // namespace cams
