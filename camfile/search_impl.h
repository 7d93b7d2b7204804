#pragma once
// The search kernels behind findRecord and findRecords, one per instruction
// set (each in camfile/search/), exposed so that tests, the benchmark and the
// fuzz targets can run each of them on the same data, and choose the one the
// searches use. Dispatch order: AVX-512BW, AVX2, SSE2, then portable.

#include "search.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cams::detail {

enum class Kernel { Portable, Sse2, Avx2, Avx512 };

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

using FindOne = std::optional<std::int64_t> (*)(std::span<const std::uint8_t>, std::int32_t);
using FindMany = void (*)(std::span<const std::uint8_t>, IdSet &, std::int64_t, RecordPositions &);

struct KernelInfo {
    Kernel kernel;
    const char *name; // as CAMEDIT_SEARCH names it
    bool available;
    FindOne findOne;
    FindMany findMany;
};

// Every kernel, portable first, with whether this CPU can run it.
[[nodiscard]] std::span<const KernelInfo> kernels();

// The kernel findRecord, findRecords and the file searches use: the best
// this CPU can run, or the one named by the environment variable
// CAMEDIT_SEARCH (portable, sse2, avx2 or avx512) when the CPU can run it.
[[nodiscard]] const KernelInfo &activeKernel();

// The kernel CAMEDIT_SEARCH=`wanted` gives: the one named when the CPU can
// run it, else (also for an unknown name or nullptr) the best it can run.
[[nodiscard]] const KernelInfo &chooseKernel(const char *wanted);

// Makes every search use `kernel` from now on (tests and the benchmark);
// false, and nothing changes, when the CPU cannot run it.
bool setActiveKernel(Kernel kernel);

// Data of at least this many bytes is taken to come from memory rather than
// from a cache, and takes the kernels' large-data path (8 MiB; a streamed
// block, just read, is smaller). Tests and fuzz targets lower it to reach
// that path with small inputs; 0 restores the default.
[[nodiscard]] std::size_t largeDataThreshold();
void setLargeDataThreshold(std::size_t bytes);

} // namespace cams::detail
