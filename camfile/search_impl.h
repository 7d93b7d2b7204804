#pragma once
// The search implementations behind findRecord, exposed so that tests and the
// benchmark can run each of them on the same data.

#include <cstdint>
#include <optional>
#include <span>

namespace cams::detail {

// Plain C++ on 64-bit words; runs anywhere.
[[nodiscard]] std::optional<std::int64_t> findRecordPortable(std::span<const std::uint8_t> data,
                                                             std::int32_t id);

// True when this build has the AVX2 search and the CPU can run it.
[[nodiscard]] bool avx2SearchAvailable();

// Only call when avx2SearchAvailable() is true.
[[nodiscard]] std::optional<std::int64_t> findRecordAvx2(std::span<const std::uint8_t> data,
                                                         std::int32_t id);

} // namespace cams::detail
