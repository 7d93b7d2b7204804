#pragma once
// CSV as RFC 4180 has it. Written: fields joined by commas, a field quoted
// when it holds a comma, a quote, CR or LF (inner quotes doubled), each row
// ended by CR LF; UTF-8. Read back as spreadsheets save it: the separator a
// comma, a semicolon (what a spreadsheet in a Russian locale writes) or a
// tab, or the one a "sep=" line names, records ended by CR LF, LF or a lone
// CR, quoted fields anywhere.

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

// How a CSV text is laid out. A first line "sep=X" (any case; X repeated
// after it, as a spreadsheet pads the line to the table's width) only names
// the separator, as spreadsheets write it for one other than their locale's:
// the header is the next record. Otherwise the separator is taken from the
// first line: the first comma, semicolon or tab outside quotes (a tab: what
// a spreadsheet's "Unicode text" has); a comma when there is none.
struct CsvFormat {
    QChar separator;
    bool separatorLine = false;
};
[[nodiscard]] CsvFormat csvFormat(QStringView text);

// csvFormat's separator.
[[nodiscard]] QChar csvSeparator(QStringView text);

// The records of `text`, fields as written (quotes removed, doubled quotes
// made single, nothing trimmed). A line break at the very end ends the last
// record rather than starting an empty one. Throws CsvError.
[[nodiscard]] std::vector<CsvRecord> csvRecords(QStringView text, QChar separator);

} // namespace cams::cli
