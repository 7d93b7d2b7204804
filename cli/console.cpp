#include "console.h"

#include <cstdio>

#include <stdio_ext.h>

#include <unistd.h>

namespace cams::cli {

void out(const QByteArray &bytes) {
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

void out(const QString &text) { out(text.toUtf8() + '\n'); }

void err(const QString &text) {
    std::fflush(stdout); // keeps data and messages in order on a shared terminal
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool flushOut() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

void discardOut() {
    ::__fpurge(stdout);
    std::clearerr(stdout);
}

Progress::Progress(QString what) : what_(std::move(what)), terminal_(::isatty(2) == 1) {}

Progress::~Progress() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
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
        const QByteArray line = QStringLiteral("\r%1: %2 %").arg(what_).arg(percent).toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    return true;
}

} // namespace cams::cli
