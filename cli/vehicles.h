#pragma once
// The vehicles a command works on: VEHICLE arguments read as a camera ID or
// a whole catalogue name, and their records located in the camera file.

#include "camerafile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cams::cli {

struct Vehicle {
    QString name; // the catalogue's name; empty for an ID not in the catalogue
    std::int32_t id = 0;

    // The name without the blank some catalogue names end with: how every
    // output (table, CSV, file names, messages) shows it.
    [[nodiscard]] QString shownName() const;
    // How messages name it: "AC 289 (ID 101)", or "ID 4242".
    [[nodiscard]] QString label() const;
};

// A camera ID by the integer reading rule (101, $65), or a whole catalogue
// name in either case; blanks at both ends are ignored. Throws UsageError
// for an ID outside 0..65535 and for an unknown or ambiguous name, showing
// at most five of the closest catalogue names.
[[nodiscard]] Vehicle resolveVehicle(const QString &argument);

// Each argument resolved; a vehicle named twice is kept once.
[[nodiscard]] std::vector<Vehicle> resolveVehicles(const QStringList &arguments);

// The whole catalogue, in catalogue order.
[[nodiscard]] std::vector<Vehicle> catalogueVehicles();

struct Found {
    Vehicle vehicle;
    std::optional<LocatedRecord> record;
    std::optional<std::int64_t> marker;   // where a record was found, even an unreadable one
    QString error;                        // why the record found cannot be read
    QString reason;                       // the error without "values not loaded"
    std::vector<std::int64_t> duplicates; // further records of the same ID, when asked

    [[nodiscard]] bool unreadable() const { return !error.isEmpty(); }
    // error and reason for a message that stands on its own, not after the
    // vehicle's label: the record named as messages name vehicles,
    // "Запись камеры AC 427 (ID 102) …".
    [[nodiscard]] QString namedError() const;
    [[nodiscard]] QString namedReason() const;
};

class Invocation;

// The positional arguments of a command that takes `files` arguments, then
// VEHICLE... or --all.
struct VehicleArguments {
    QStringList args; // all of them, the files first
    qsizetype files = 0;

    [[nodiscard]] bool named() const { return args.size() > files; }
    // The vehicles named, each once, or without any the whole catalogue.
    [[nodiscard]] std::vector<Vehicle> vehicles() const;
};

// Whether a command without VEHICLE or --all works on the whole catalogue
// (diff, merge) or refuses (a write that would touch every record unasked).
enum class NoVehicleNamed { MeansAll, Refused };

// The arguments checked: vehicles named together with --all are refused,
// and, when `none` says so, neither of them. Names are resolved only by
// vehicles(), so that the command can check its files first.
[[nodiscard]] VehicleArguments vehicleArguments(const Invocation &call, qsizetype files,
                                                NoVehicleNamed none);

// Locates the first record of every vehicle in the file a batch is to be
// written into (or checked against, by a dry run), showing progress on
// stderr when it is a terminal; the catalogue's records are found in the
// same pass, for the checks before the write. A record whose values cannot
// be read is reported in its own entry and never stops the others. With
// FurtherRecords::Listed `duplicates` says where further records of each ID
// lie (the lowest is the one used); the one pass then reads the whole file.
[[nodiscard]] std::vector<Found> locate(CameraFile &file, const std::vector<Vehicle> &vehicles,
                                        std::int32_t baseOffset,
                                        FurtherRecords further = FurtherRecords::Ignored);

// locate() in the camera file at `path`, opened for reading and closed
// again before this returns: a command that reads several files reads each
// in one pass and never holds two locks at once.
[[nodiscard]] std::vector<Found> readRecords(const Invocation &call, const QString &path,
                                             const std::vector<Vehicle> &vehicles,
                                             std::int32_t baseOffset,
                                             FurtherRecords further = FurtherRecords::Ignored);

// Says on stderr, for each entry with further records, where they lie.
void reportDuplicates(const std::vector<Found> &found, const QString &cameraFile);

// True when none of `found` (the catalogue) has a record, not even an
// unreadable one: most likely not a camera file at all.
[[nodiscard]] bool noRecordAtAll(const std::vector<Found> &found);

// The message for a file in which no catalogue vehicle has a record.
[[nodiscard]] QString noRecordText(const QString &cameraFile);

// Of `found`, those whose record was read. When `required` (vehicles named
// for a write or an export), any other throws and nothing is done. Else the
// others are named on stderr with the reason and skipped: the vehicles
// without a record in one list, each unreadable record with its message.
[[nodiscard]] std::vector<Found> withRecords(const std::vector<Found> &found,
                                             const QString &cameraFile, bool required);

// withRecords for the whole catalogue (--all): the others skipped, and a
// failure when nothing is left to work on (no record at all: noRecordText).
[[nodiscard]] std::vector<Found> catalogueRecords(const std::vector<Found> &found,
                                                  const QString &cameraFile);

} // namespace cams::cli
