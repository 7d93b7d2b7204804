#pragma once
// Finding the first camera record of an ID: positions are tried from 0 one
// byte at a time (candidates may overlap); the lowest match wins.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cams {

inline constexpr std::size_t kSearchBlockSize = 1u << 20;

// In memory. Chooses the fastest implementation this CPU supports.
[[nodiscard]] std::optional<std::int64_t> findRecord(std::span<const std::uint8_t> data,
                                                     std::int32_t id);

// Streams an open file from byte 0 in blocks of `blockSize` bytes with one
// buffer, so memory stays constant whatever the file's size. A read error
// throws std::system_error; the end of the file is not an error.
[[nodiscard]] std::optional<std::int64_t>
findRecordInFile(int fd, std::int32_t id, std::size_t blockSize = kSearchBlockSize);

} // namespace cams
