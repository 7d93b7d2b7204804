#pragma once
// Lines of a line file as the tests compare them, printed readably when a
// comparison fails, the message a failing call throws, and text as Notepad
// saves it in UTF-16.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QTest>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;
Q_DECLARE_METATYPE(Lines)

namespace QTest {
template <> inline char *toString(const Lines &lines) {
    QByteArray text = "{";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 20) {
            text += ", ... (" + QByteArray::number(qulonglong(lines.size())) + " lines)";
            break;
        }
        text += (i ? ", \"" : "\"") +
                QByteArray::fromStdString(lines[i]).left(40).toPercentEncoding(" ") + '"';
    }
    return qstrdup(text + "}");
}
} // namespace QTest

namespace testfiles {

// A literal's bytes, zero bytes inside included.
template <std::size_t N> QByteArray withZero(const char (&text)[N]) {
    return QByteArray(text, qsizetype(N - 1));
}

// `text` as UTF-16 with its byte-order mark, as Notepad saves "Unicode"
// (little-endian) or "Unicode big endian".
inline QByteArray utf16(const QString &text, bool bigEndian = false) {
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += bigEndian ? QByteArray{&high, 1} + low : QByteArray{&low, 1} + high;
    }
    return bytes;
}

// The message of the std::runtime_error `f` throws; empty when it throws none.
inline QString messageOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace testfiles
