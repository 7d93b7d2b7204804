#pragma once
// The vehicles a command works on: VEHICLE arguments read as a camera ID or
// a catalogue name, and their records located in the camera file.

#include "camerafile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace cams::cli {

struct Vehicle {
    QString name; // the catalogue's name; empty for an ID not in the catalogue
    std::int32_t id = 0;

    // The name without the blank some catalogue names end with.
    [[nodiscard]] QString shownName() const;
    // How messages name it: "AC 289 (ID 101)", or "ID 4242".
    [[nodiscard]] QString label() const;
};

// A camera ID by the integer reading rule (101, $65), or a catalogue name
// (either case, blanks at the end ignored; a part of one name is enough).
// Throws UsageError for an ID outside 0..65535 and for an unknown or
// ambiguous name, saying which names were meant.
[[nodiscard]] Vehicle resolveVehicle(const QString &argument);

// Each argument resolved; a vehicle named twice is kept once.
[[nodiscard]] std::vector<Vehicle> resolveVehicles(const QStringList &arguments);

// The whole catalogue, in catalogue order.
[[nodiscard]] std::vector<Vehicle> catalogueVehicles();

struct Found {
    Vehicle vehicle;
    std::optional<LocatedRecord> record;
};

// Locates the first record of every vehicle, showing progress on stderr
// when it is a terminal.
[[nodiscard]] std::vector<Found> locate(CameraFile &file, const std::vector<Vehicle> &vehicles,
                                        std::int32_t baseOffset);

// Opens the camera file named on the command line, as Load does.
[[nodiscard]] CameraFile openCameraFile(const QString &path);

// Of `found`, those with a record. The others are named on stderr, or, when
// `required`, make it throw: a named vehicle without a record is a failure.
[[nodiscard]] std::vector<Found> withRecords(const std::vector<Found> &found,
                                             const QString &cameraFile, bool required);

} // namespace cams::cli
