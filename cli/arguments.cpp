#include "arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "fileerror.h"
#include "linefile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cams::cli {

namespace {

// Bytes below 0x80 are always valid, so the escapes actually made run from U+DC80 to U+DCFF.
constexpr char16_t kEscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at `s` (at most `left` bytes) and
// its code point; 0 when the bytes there are not valid UTF-8 (overlong
// forms, surrogates and code points past U+10FFFF are not).
int utf8Sequence(const unsigned char *s, std::size_t left, char32_t &code) {
    const unsigned char b = s[0];
    int length = 0;
    char32_t min = 0;
    if (b < 0x80) {
        code = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        length = 2, code = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, code = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, code = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (std::size_t(length) > left)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[i] & 0x3F);
    }
    // min catches overlong forms: C0 80 decodes to 0, below 0x80. Surrogates must fail too, or ED
    // B2 80 would decode to U+DC80 and localPath would return the single byte 80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString argumentText(const char *bytes) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    const std::size_t size = std::strlen(bytes);
    QString text;
    // Enough for any input, as no sequence takes more UTF-16 units than it has bytes.
    text.reserve(qsizetype(size));
    for (std::size_t i = 0; i < size;) {
        char32_t code = 0;
        if (const int length = utf8Sequence(s + i, size - i, code)) {
            text += QString::fromUcs4(&code, 1);
            i += std::size_t(length);
        } else {
            // Only one byte is consumed, so decoding resumes at the very next one: FF 41 becomes
            // U+DCFF and "A".
            text += QChar(char16_t(kEscapeBase + s[i]));
            ++i;
        }
    }
    return text;
}

QStringList argumentTexts(int argc, const char *const *argv) {
    QStringList texts;
#ifdef _WIN32
    // argv is in the ANSI code page there, which cannot hold every name:
    // the words are the system's own UTF-16 ones.
    (void)argc;
    (void)argv;
    int count = 0;
    if (LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            texts << QString::fromWCharArray(words[i]);
        LocalFree(words);
    }
#else
    for (int i = 1; i < argc; ++i)
        texts << argumentText(argv[i]);
#endif
    return texts;
}

std::string localPath(const QString &argument) {
    std::string bytes;
    bytes.reserve(std::size_t(argument.size()));
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const char16_t u = argument[i].unicode();
        // Whole pairs are tried before escapes, because the low half of a real character can lie
        // in the escape range: U+10080 is D800 DC80.
        if (QChar::isHighSurrogate(u) && i + 1 < argument.size() &&
            argument[i + 1].isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(u, argument[i + 1].unicode()));
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            bytes += char(u - kEscapeBase);
        } else {
            appendUtf8(bytes, u);
        }
    }
    return bytes;
}

QString trimmedWord(const QString &argument) {
    qsizetype begin = 0;
    qsizetype end = argument.size();
    // A line break at an end comes from pasted text or a Windows file read
    // by $(...); one inside stays, and is refused as any other character.
    auto blank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
               c == QLatin1Char('\n');
    };
    while (begin < end && blank(argument[begin]))
        ++begin;
    while (end > begin && blank(argument[end - 1]))
        --end;
    return argument.mid(begin, end - begin);
}

// Keeps a single row of the distance table, where row[j] is the cost of turning the first i
// characters of a into the first j of b. It compares UTF-16 units and is case-sensitive; "cat" to
// "cut" gives 1.
qsizetype editDistance(const QString &a, const QString &b) {
    std::vector<qsizetype> row(std::size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[std::size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1,
                                            diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Saves the old value of this cell, overwritten above, as the diagonal neighbour of
            // the next column.
            diagonal = above;
        }
    }
    return row[std::size_t(b.size())];
}

QString quotedArgument(const QString &path) {
    return QString::fromStdString(quotedPath(localPath(path)));
}

QString bareOption(QString word) {
    word = word.section(QLatin1Char('='), 0, 0);
    while (word.startsWith(QLatin1Char('-')))
        word.remove(0, 1);
    return word;
}

} // namespace cams::cli
