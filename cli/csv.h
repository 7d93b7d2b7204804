#pragma once
// CSV rows as RFC 4180 has them: fields joined by commas, a field quoted
// when it holds a comma, a quote, CR or LF (inner quotes doubled), each row
// ended by CR LF; UTF-8.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace cams::cli {

[[nodiscard]] QString csvField(const QString &field);
[[nodiscard]] QByteArray csvRow(const QStringList &fields);

} // namespace cams::cli
