#pragma once
// What restore, diff and copy share: a camera file opened only to read, the
// records of many vehicles found in one pass with each unreadable record
// reported on its own, and the test that two paths name one file.

#include "camerafile.h"
#include "vehicles.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace cams::cli {

struct Located {
    Vehicle vehicle;
    LocateResult result; // record, or marker and error, or neither
};

// Every vehicle's first record, in one pass over the file; a record whose
// values cannot be read is reported in its own entry and stops nothing.
[[nodiscard]] std::vector<Located> locateEachVehicle(CameraFile &file,
                                                     const std::vector<Vehicle> &vehicles,
                                                     std::int32_t baseOffset);

// Opens the file read-only under a shared lock: other readers may run at
// the same time, and no write rights are needed.
[[nodiscard]] CameraFile openForReading(const QString &path);

// True when both paths name the same file (same device and inode: a link
// or another spelling of the path is caught too). False when either cannot
// be examined; opening it will then say why.
[[nodiscard]] bool sameFile(const QString &a, const QString &b);

// The nine values of a record as numbers, slot order.
[[nodiscard]] SlotValues numbers(const LocatedRecord &record);

} // namespace cams::cli
