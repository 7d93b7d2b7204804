/*
 * Writes CSV rows as bytes and splits CSV text back into records. On the way out csvRow passes
 * each field through csvField, joins the results with commas and encodes the whole row at once. On
 * the way in csvRecords needs the separator before it starts, and csvSeparator can supply it from
 * the same text. The functions share no state, so rows and texts can be handled in any order.
 */
#include "csv.h"

namespace cams::cli {

// A semicolon does not cause quoting, since csvRow joins with commas only. An empty field comes
// back empty, without quotes.
QString csvField(const QString &field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\r')) && !field.contains(QLatin1Char('\n')))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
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

QChar csvSeparator(QStringView text) {
    bool quoted = false;
    for (const QChar c : text) {
        // A doubled quote flips the state twice and so leaves it as it was. In "a,b";c the comma
        // is passed over and the semicolon is returned.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == QLatin1Char(',') || c == QLatin1Char(';'))
            return c;
        else if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            break;
    }
    return QLatin1Char(',');
}

std::vector<CsvRecord> csvRecords(QStringView text, QChar separator) {
    std::vector<CsvRecord> records;
    const qsizetype n = text.size();
    qsizetype i = 0;
    qsizetype line = 1;
    // A line break: CR LF, LF or CR. Returns its length at `at`, 0 if none.
    auto lineBreak = [&](qsizetype at) -> qsizetype {
        if (at >= n)
            return 0;
        if (text[at] == QLatin1Char('\r'))
            return at + 1 < n && text[at + 1] == QLatin1Char('\n') ? 2 : 1;
        return text[at] == QLatin1Char('\n') ? 1 : 0;
    };
    while (i < n) {
        CsvRecord record{line, {}};
        for (;;) { // one field
            QString field;
            // A quote opens a quoted field only as the field's first character; further on in an
            // unquoted field it is kept as plain text.
            if (i < n && text[i] == QLatin1Char('"')) {
                // line moves on with each break inside the quotes, so the opening line is kept for
                // the error.
                const qsizetype opened = line;
                ++i;
                for (;;) {
                    if (i >= n)
                        throw CsvError(opened, QStringLiteral("кавычка, открытая в строке %1, "
                                                              "не закрыта")
                                                   .arg(opened));
                    if (text[i] == QLatin1Char('"')) {
                        if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                            field += QLatin1Char('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (const qsizetype b = lineBreak(i)) {
                        field += text.mid(i, b);
                        i += b;
                        ++line;
                        continue;
                    }
                    field += text[i++];
                }
                if (i < n && text[i] != separator && !lineBreak(i))
                    throw CsvError(line, QStringLiteral("в строке %1 после закрывающей кавычки "
                                                        "идёт «%2», а не «%3» или конец строки")
                                             .arg(line)
                                             .arg(text[i])
                                             .arg(separator));
            } else {
                const qsizetype start = i;
                while (i < n && text[i] != separator && !lineBreak(i))
                    ++i;
                field = text.mid(start, i - start).toString();
            }
            record.fields << field;
            // A separator promises one more field even at the end of the text: a, gives "a" and an
            // empty field.
            if (i < n && text[i] == separator) {
                ++i;
                continue;
            }
            break;
        }
        if (const qsizetype b = lineBreak(i)) {
            i += b;
            ++line;
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace cams::cli
