#pragma once
// CSV as RFC 4180 has it. Written: fields joined by commas, a field quoted
// when it holds a comma, a quote, CR or LF (inner quotes doubled), each row
// ended by CR LF; UTF-8. Read back as spreadsheets save it: the separator a
// comma or a semicolon (what a spreadsheet in a Russian locale writes),
// records ended by CR LF, LF or a lone CR, quoted fields anywhere.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <stdexcept>
#include <vector>

namespace cams::cli {

[[nodiscard]] QString csvField(const QString &field);
[[nodiscard]] QByteArray csvRow(const QStringList &fields);

// One record of a CSV text: its fields, and the line it starts on
// (counted from 1), for messages.
struct CsvRecord {
    qsizetype line = 0;
    QStringList fields;
};

// A CSV text that cannot be split into records: a quote never closed, or
// something other than a separator or a line end after a closing quote.
class CsvError : public std::runtime_error {
public:
    CsvError(qsizetype line, const QString &message)
        : std::runtime_error(message.toStdString()), line_(line) {}
    [[nodiscard]] qsizetype line() const { return line_; }

private:
    qsizetype line_;
};

// The separator of a CSV text, taken from its first line: the first comma
// or semicolon outside quotes; a comma when there is neither.
[[nodiscard]] QChar csvSeparator(QStringView text);

// The records of `text`, fields as written (quotes removed, doubled quotes
// made single, nothing trimmed). A line break at the very end ends the last
// record rather than starting an empty one. Throws CsvError.
[[nodiscard]] std::vector<CsvRecord> csvRecords(QStringView text, QChar separator);

} // namespace cams::cli
