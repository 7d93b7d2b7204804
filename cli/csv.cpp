/*
 * Writes rows of CSV and splits CSV text back into records. Reading takes two steps: csvFormat
 * finds the separator from the first line, then csvRecords runs a CsvReader with it to the end of
 * the text. A "sep=" line is not skipped by csvRecords: it comes back as the first record, and
 * separatorLine tells the caller to expect it.
 */
#include "csv.h"

#include <optional>

namespace cams::cli {

// Semicolons and tabs need no quotes because csvRow joins with commas only.
QString csvField(const QString &field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\r')) && !field.contains(QLatin1Char('\n')))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair is added, or the outer ones would be doubled
    // too: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray csvRow(const QStringList &fields) {
    QStringList quoted;
    for (const QString &f : fields)
        quoted << csvField(f);
    return quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

namespace {

bool isLineBreak(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

// The separator a first line "sep=X" names, or none.
std::optional<QChar> namedSeparator(QStringView text) {
    const QLatin1StringView prefix("sep=");
    // The text must be longer than the prefix, since the next character is read as the separator.
    if (text.size() <= prefix.size() || !text.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QChar separator = text[prefix.size()];
    if (separator == QLatin1Char('"') || isLineBreak(separator))
        return std::nullopt;
    // Only repeats of the separator may follow: "sep=;;;" names a semicolon, while "sep=;x" is
    // treated as an ordinary first line.
    qsizetype i = prefix.size() + 1;
    while (i < text.size() && text[i] == separator)
        ++i;
    if (i < text.size() && !isLineBreak(text[i]))
        return std::nullopt;
    return separator;
}

} // namespace

CsvFormat csvFormat(QStringView text) {
    if (const std::optional<QChar> named = namedSeparator(text))
        return {*named, true};
    // A doubled quote flips this twice and so leaves it unchanged. In "a,b";c the comma is passed
    // over and the semicolon is chosen. A line break inside quotes does not end the search either.
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\t'))
            return {c, false};
        else if (isLineBreak(c))
            break;
    }
    return {QLatin1Char(','), false};
}

QChar csvSeparator(QStringView text) { return csvFormat(text).separator; }

namespace {

// Reads the records of a CSV text one after another, counting lines.
class CsvReader {
public:
    CsvReader(QStringView text, QChar separator) : text_(text), separator_(separator) {}

    [[nodiscard]] bool atEnd() const { return i_ >= text_.size(); }
    CsvRecord record();

private:
    // A line break: CR LF, LF or CR. Returns its length at `at`, 0 if none.
    [[nodiscard]] qsizetype lineBreak(qsizetype at) const;
    QString quotedField();
    QString plainField();

    // Only a view: the caller's text must outlive the reader.
    QStringView text_;
    QChar separator_;
    qsizetype i_ = 0;
    qsizetype line_ = 1;
};

// CR LF counts as one break of length 2, so the line number rises once. Asking at the end of the
// text is allowed and gives 0.
qsizetype CsvReader::lineBreak(qsizetype at) const {
    if (at >= text_.size())
        return 0;
    if (text_[at] == QLatin1Char('\r'))
        return at + 1 < text_.size() && text_[at + 1] == QLatin1Char('\n') ? 2 : 1;
    return text_[at] == QLatin1Char('\n') ? 1 : 0;
}

// From the opening quote: "" is a quote, line breaks are part of the field.
QString CsvReader::quotedField() {
    const qsizetype n = text_.size();
    // Kept because line_ moves on with breaks inside the field, and the error should name the line
    // where the quote opened.
    const qsizetype opened = line_;
    QString field;
    ++i_;
    for (;;) {
        if (i_ >= n)
            throw CsvError(opened,
                           QStringLiteral("кавычка, открытая в строке %1, не закрыта").arg(opened));
        if (text_[i_] == QLatin1Char('"')) {
            if (i_ + 1 < n && text_[i_ + 1] == QLatin1Char('"')) {
                field += QLatin1Char('"');
                i_ += 2;
                continue;
            }
            ++i_;
            break;
        }
        // The break is kept in the field as written, CR LF included.
        if (const qsizetype b = lineBreak(i_)) {
            field += text_.mid(i_, b);
            i_ += b;
            ++line_;
            continue;
        }
        field += text_[i_++];
    }
    // Even a space after the closing quote is refused.
    if (i_ < n && text_[i_] != separator_ && !lineBreak(i_))
        throw CsvError(line_, QStringLiteral("в строке %1 после закрывающей кавычки идёт «%2», а "
                                             "не «%3» или конец строки")
                                  .arg(line_)
                                  .arg(text_[i_])
                                  .arg(separator_));
    return field;
}

// May return an empty field without moving; quotes past the first character are plain text.
QString CsvReader::plainField() {
    const qsizetype start = i_;
    while (i_ < text_.size() && text_[i_] != separator_ && !lineBreak(i_))
        ++i_;
    return text_.mid(start, i_ - start).toString();
}

CsvRecord CsvReader::record() {
    CsvRecord record{line_, {}};
    for (;;) {
        const bool quoted = !atEnd() && text_[i_] == QLatin1Char('"');
        record.fields << (quoted ? quotedField() : plainField());
        // A separator always leads to another field, so "a,b," gives three, the last one empty.
        if (atEnd() || text_[i_] != separator_)
            break;
        ++i_;
    }
    if (const qsizetype b = lineBreak(i_)) {
        i_ += b;
        ++line_;
    }
    return record;
}

} // namespace

std::vector<CsvRecord> csvRecords(QStringView text, QChar separator) {
    std::vector<CsvRecord> records;
    CsvReader reader(text, separator);
    // Each pass consumes at least one character, so the loop ends. Empty text gives no records; a
    // blank line gives one with a single empty field.
    while (!reader.atEnd())
        records.push_back(reader.record());
    return records;
}

} // namespace cams::cli
