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

// Every record: each record of an ID in `ids` is appended to `found` at
// `base` + its position, in position order; the walk covers all of `data`.
void findEveryRecordPortable(std::span<const std::uint8_t> data, const IdSet &ids,
                             std::int64_t base, AllRecordPositions &found);
void findEveryRecordSse2(std::span<const std::uint8_t> data, const IdSet &ids, std::int64_t base,
                         AllRecordPositions &found);
void findEveryRecordAvx2(std::span<const std::uint8_t> data, const IdSet &ids, std::int64_t base,
                         AllRecordPositions &found);
void findEveryRecordAvx512(std::span<const std::uint8_t> data, const IdSet &ids,
                           std::int64_t base, AllRecordPositions &found);

using FindOne = std::optional<std::int64_t> (*)(std::span<const std::uint8_t>, std::int32_t);
using FindMany = void (*)(std::span<const std::uint8_t>, IdSet &, std::int64_t, RecordPositions &);
using FindEvery = void (*)(std::span<const std::uint8_t>, const IdSet &, std::int64_t,
                           AllRecordPositions &);

struct KernelInfo {
    Kernel kernel;
    const char *name; // as CAMEDIT_SEARCH names it
    bool available;
    FindOne findOne;
    FindMany findMany;
    FindEvery findEvery;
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

// Whether `n` bytes take the large-data path: from the threshold on, and
// at any size while this thread searches bytes mapped from a file, which
// come from memory however few they are (MappedBytes).
[[nodiscard]] bool largeData(std::size_t n);
class MappedBytes {
public:
    MappedBytes();
    ~MappedBytes();
    MappedBytes(const MappedBytes &) = delete;
    MappedBytes &operator=(const MappedBytes &) = delete;

private:
    bool previous_;
};

// How the file searches get a file's bytes. Read: pread into one buffer, a
// block at a time. Map: each part of the file mapped in turn and searched
// in place (no copy, but the first touch of each page, which costs more
// than the copy on some virtual machines). Calibrated, the default: a file
// under calibrationThreshold() is read; for a larger one the process
// measures both ways once, on the first blocks of the first such file, and
// searches the rest of it, and every large file after it, the cheaper way.
// The environment variable CAMEDIT_READ (read, map) forces one way.
// Where the file cannot be mapped (not a regular file, or SIGBUS ignored or
// blocked), Map and Calibrated read.
enum class FileAccess { Calibrated, Read, Map };

[[nodiscard]] FileAccess fileAccess();
void setFileAccess(FileAccess access); // tests and the benchmark

// What the calibration of this process found cheaper: Read or Map, or
// Calibrated while it has not measured yet.
[[nodiscard]] FileAccess calibratedAccess();
// Forgets it, so that the next large file measures again (tests).
void resetCalibration();
// The CPU time per MiB the calibration measured for each way, 0 before it.
struct CalibrationFigures {
    double readNsPerMiB = 0;
    double mapNsPerMiB = 0;
};
[[nodiscard]] CalibrationFigures calibrationFigures();

// Files of at least this many bytes are calibrated (64 MiB); tests lower it
// to reach the calibration with small files; 0 restores the default.
[[nodiscard]] std::int64_t calibrationThreshold();
void setCalibrationThreshold(std::int64_t bytes);

} // namespace cams::detail
