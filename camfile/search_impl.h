#pragma once
// The search implementations behind findRecord and findRecords, exposed so
// that tests, the benchmark and the fuzz targets can run each of them on the
// same data. Dispatch order: AVX-512BW, AVX2, SSE2, then portable.

#include "search.h"

#include <cstdint>
#include <optional>
#include <span>

namespace cams::detail {

// True when this build has the kernel and the CPU can run it. The portable
// kernels run anywhere; calling an unavailable kernel runs the portable one.
[[nodiscard]] bool sse2SearchAvailable();
[[nodiscard]] bool avx2SearchAvailable();
[[nodiscard]] bool avx512SearchAvailable();

// Single ID: the position of the first record of `id`.
[[nodiscard]] std::optional<std::int64_t> findRecordPortable(std::span<const std::uint8_t> data,
                                                             std::int32_t id);
[[nodiscard]] std::optional<std::int64_t> findRecordSse2(std::span<const std::uint8_t> data,
                                                         std::int32_t id);
[[nodiscard]] std::optional<std::int64_t> findRecordAvx2(std::span<const std::uint8_t> data,
                                                         std::int32_t id);
[[nodiscard]] std::optional<std::int64_t> findRecordAvx512(std::span<const std::uint8_t> data,
                                                           std::int32_t id);

// Many IDs: walks `data` once, in position order. The first record of each
// ID still in `remaining` is entered into `found` at `base` + its position
// and the ID leaves `remaining`; the walk stops once `remaining` is empty.
// Streaming calls this per block with `base` the block's file position.
void findRecordsPortable(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                         RecordPositions &found);
void findRecordsSse2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found);
void findRecordsAvx2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found);
void findRecordsAvx512(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                       RecordPositions &found);

} // namespace cams::detail
