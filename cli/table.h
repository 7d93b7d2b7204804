#pragma once
// A table of camera values read back: a CSV as list --csv writes it (and a
// spreadsheet saves it again) or a JSON document as list --json writes it,
// told apart by content. Each row is checked on its own and every refusal
// named, so that restore can list them all before anything is written.

#include "camerafile.h"
#include "vehicles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace cams::cli {

struct TableRow {
    QString where;   // "строка 5" (CSV) or "элемент 3" (JSON), for messages
    Vehicle vehicle; // by its camera ID, named from the catalogue
    // The values in slot order, of the slots the row sets (`given`); none
    // when all of them are empty (the vehicle had no record in the file the
    // table was listed from).
    std::optional<SlotValues> values;
    // The slots the table holds for this row: a CSV's slot columns, a JSON
    // element's slot keys. The others keep the values the file holds.
    std::array<bool, kSlotCount> given{};
};

struct Table {
    std::vector<TableRow> rows; // the rows read, in table order; no two share an ID
    QStringList refusals;       // each row that cannot be read, with why; none in `rows`
    QStringList hints;          // what to do about the refusals, each to be said once, after them
};

// Reads a table; `quotedName` names it in messages. UTF-8 with or without a
// byte-order mark, or UTF-16 with one (a spreadsheet's "Unicode text").
// CSV: the header row required, columns found by name in any order
// (camera_id and at least one of the nine slots required, name and
// position optional, no other; a column without a name only while it is empty, as spreadsheets
// save after a table), the separator the one a first line "sep=X" names,
// or else a comma, a semicolon or a tab taken from the header line; a row
// whose fields are all empty is no row. JSON: an array of objects with
// "id", "values" and optionally "name", "position", "error", "duplicates";
// the slots an object's "values" names are the ones it sets.
// Values and IDs are read as set reads them (the integer reading rule, 0 to
// 65535); position and duplicates are ignored. A row is refused for: an ID
// that is missing or out of range, a name that belongs to another
// catalogue vehicle than its ID (a row moved by mistake), some of its
// slots' values empty but not all, a "values" object naming no slot, a value out of range, fields
// past the header's columns; two rows for one ID are both refused. Numbers a spreadsheet grouped
// into thousands ("65 259", "1,234") are refused as any other text (a comma may as well be a
// decimal one), and one hint says how to turn the grouping off. Throws std::runtime_error, with
// "Ничего не записано.", for what is no such table at all (naming what was expected), an unknown,
// missing or repeated column, a header without any slot column, a quote never closed, a JSON
// document that does not parse.
[[nodiscard]] Table readTable(const QByteArray &bytes, const QString &quotedName);

// The table in the file at `path` (as typed; a regular file, read whole).
[[nodiscard]] Table readTableFile(const QString &path);

} // namespace cams::cli
