#pragma once
// The built-in vehicle catalogue: names as shown in the vehicle list and the
// camera ID (decimal text) of each, in catalogue order.

#include <array>
#include <string_view>

namespace cams {

struct Vehicle {
    std::string_view name;
    std::string_view cameraId;
};

inline constexpr std::size_t kVehicleCount = 151;
extern const std::array<Vehicle, kVehicleCount> kVehicles;

} // namespace cams
