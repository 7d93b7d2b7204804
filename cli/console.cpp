#include "console.h"

#include "syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <stdio_ext.h>
#include <unistd.h>
#endif

namespace cams::cli {

namespace {

// stdio keeps only an error flag; the reason is taken at the failing call.
int g_outError = 0;

void noteOutError() {
    // Only the first error is kept, since later ones may just follow from it. EIO stands in when
    // the failing call set no errno, because 0 means no failure.
    if (g_outError == 0)
        g_outError = errno != 0 ? errno : EIO;
}

// Clearing errno first keeps a stale value from an unrelated call from being taken as the reason.
bool flushStdout() {
    errno = 0;
    if (std::fflush(stdout) != 0)
        noteOutError();
    // The stream's error flag also remembers earlier failed writes, so a flush that succeeds now
    // does not hide lost data.
    if (std::ferror(stdout)) {
        noteOutError();
        return false;
    }
    return true;
}

} // namespace

void out(const QByteArray &bytes) {
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) !=
        std::size_t(bytes.size()))
        noteOutError();
}

void out(const QString &text) { out(text.toUtf8() + '\n'); }

void err(const QString &text) {
    flushStdout(); // keeps data and messages in order on a shared terminal
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

OutResult flushOutResult() {
    if (flushStdout())
        return OutResult::Written;
    return g_outError == EPIPE ? OutResult::ReaderGone : OutResult::Failed;
}

int outError() { return g_outError; }

bool flushOut() { return flushOutResult() == OutResult::Written; }

void discardOut() {
#ifdef _WIN32
    // The C runtime of Windows cannot drop what it holds: it is written.
    std::fflush(stdout);
#else
    ::__fpurge(stdout);
#endif
    std::clearerr(stdout);
}

void dropOut() {
    discardOut();
#ifdef _WIN32
    const int null = sys::open("NUL", O_WRONLY);
    if (null >= 0) {
        ::_dup2(null, 1);
        sys::close(null);
    }
#else
    const int null = sys::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        sys::close(null);
    }
#endif
    g_outError = 0;
}

Progress::Progress(QString what) : what_(std::move(what)), terminal_(sys::isTerminal(2)) {}

Progress::~Progress() {
    if (shown_) {
#ifdef _WIN32
        // A console takes escape sequences only when asked to: the line is
        // blanked with spaces instead.
        const QByteArray blank = '\r' + QByteArray(width_, ' ') + '\r';
        std::fwrite(blank.constData(), 1, std::size_t(blank.size()), stderr);
#else
        std::fputs("\r\033[K", stderr);
#endif
        std::fflush(stderr);
    }
}

bool Progress::operator()(std::int64_t done, std::int64_t total) {
    if (!terminal_ || total <= 0)
        return true;
    const int percent = int(done * 100 / total);
    if (percent != percent_) {
        percent_ = percent;
        shown_ = true;
        const QString text = QStringLiteral("%1: %2 %").arg(what_).arg(percent);
        width_ = std::max(width_, text.size());
        const QByteArray line = '\r' + text.toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    return true;
}

} // namespace cams::cli
