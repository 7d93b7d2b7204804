#pragma once
// Where the tool's texts go: data to stdout, messages to stderr, both UTF-8.
// Progress is drawn on stderr only when a person is watching it.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>

namespace cams::cli {

// UTF-8 text of the core (slot names and titles, catalogue names).
[[nodiscard]] inline QString qtext(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

void out(const QByteArray &bytes);
void out(const QString &text); // followed by a line break
void err(const QString &text); // followed by a line break

// How what was written to stdout fared once flushed.
enum class OutResult {
    Written,    // all of it is out
    ReaderGone, // the reader closed its end of the pipe (EPIPE)
    Failed,     // it did not get out: a full disk, an I/O error
};
[[nodiscard]] OutResult flushOutResult();
// The errno of the first write to stdout that failed; 0 when none did.
[[nodiscard]] int outError();
// False when something written to stdout did not get out, for any reason.
[[nodiscard]] bool flushOut();
// Drops what stdout could not take and clears its error, once the failure
// has been reported.
void discardOut();
// After the reader of stdout has gone: what is still written to stdout goes
// nowhere, and no longer counts as a failure.
void dropOut();

// Percentages of a long search on stderr, redrawn on one line, when stderr
// is a terminal; nothing otherwise.
class Progress {
public:
    explicit Progress(QString what);
    ~Progress(); // clears the line
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    bool operator()(std::int64_t done, std::int64_t total);

private:
    QString what_;
    bool shown_ = false;
    bool terminal_;
    int percent_ = -1;
    qsizetype width_ = 0; // the longest line shown, in characters
};

} // namespace cams::cli
