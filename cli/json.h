#pragma once
// The --json output of show, list and diff: one UTF-8 JSON document on
// stdout, built with Qt's JSON classes. Numbers are JSON numbers, names
// have no trailing blanks, a missing record is null. Qt keeps an object's
// keys sorted, so every object lists its keys alphabetically.

#include "camerafile.h"
#include "vehicles.h"

#include <QCommandLineOption>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <optional>

namespace cams::cli {

// {"CameraX": 1, ..., "Binocular": 9}
[[nodiscard]] QJsonObject valuesJson(const SlotValues &values);
// The values of a record, or null without one.
[[nodiscard]] QJsonValue valuesJson(const std::optional<LocatedRecord> &record);

// One vehicle of show and list: {"name", "id", "position", "values"}, and
// "error" when its record was found but cannot be read.
[[nodiscard]] QJsonObject vehicleJson(const Found &found);

// The catalogue's name without its trailing blanks, or null for an ID the
// catalogue does not know.
[[nodiscard]] QJsonValue nameJson(const Vehicle &vehicle);

// --json for the commands that have it.
[[nodiscard]] QCommandLineOption jsonOption();

// Writes the array to stdout as one indented document.
void outJson(const QJsonArray &array);

} // namespace cams::cli
