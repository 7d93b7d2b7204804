#pragma once
// The camera record as the editor sees it: a 16-bit little-endian camera ID,
// the signature 00 00 17, and nine 16-bit little-endian value slots at fixed
// offsets from the record base (marker position + base offset).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace cams {

enum class Slot { CameraX, CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, WheelTilt, Binocular };

struct SlotInfo {
    Slot slot;
    std::string_view name;
    std::int64_t offset;    // from the record base
    std::string_view title; // how the user knows it: the value grid's headings
};

inline constexpr std::size_t kSlotCount = 9;

// Slot order: the order in which Load, Write, Export and Import walk the slots.
inline constexpr std::array<SlotInfo, kSlotCount> kSlots{{
    {Slot::CameraX, "CameraX", 194, "Камера, ось X"},
    {Slot::CameraY, "CameraY", 198, "Камера, ось Y"},
    {Slot::CameraZ, "CameraZ", 202, "Камера, ось Z"},
    {Slot::LookX, "LookX", 210, "Взгляд, ось X"},
    {Slot::LookY, "LookY", 214, "Взгляд, ось Y"},
    {Slot::LookZ, "LookZ", 218, "Взгляд, ось Z"},
    {Slot::WheelTurn, "WheelTurn", 106, "Поворот руля"},
    {Slot::WheelTilt, "WheelTilt", 110, "Наклон руля"},
    {Slot::Binocular, "Binocular", 278, "Бинокль"},
}};

inline constexpr std::array<std::uint8_t, 3> kSignature{0x00, 0x00, 0x17};
inline constexpr std::size_t kMarkerLength = 5; // ID low, ID high, signature
inline constexpr std::int32_t kDefaultBaseOffset = 24;

// The slots span record base + 106 .. record base + 279.
inline constexpr std::int64_t kSlotSpanBegin = 106;
inline constexpr std::int64_t kSlotSpanEnd = 280;

// True when bytes[0..4] hold the marker for `id` followed by the signature.
// Fewer than five bytes never match; IDs outside 0..65535 never match.
[[nodiscard]] bool recordMatches(std::span<const std::uint8_t> bytes, std::int32_t id);

} // namespace cams
