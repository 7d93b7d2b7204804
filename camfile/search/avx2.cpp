// The AVX2 kernel: the generic vector search (generic.h) on 32-byte vectors.
// Most CPUs of recent years have AVX2 and not AVX-512.

#include "kernel.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

// Everything from here to the end of the region may use AVX2; it runs only
// after avx2SearchAvailable() said yes.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "generic.h"

namespace cams::detail {
namespace {

// Byte operations on 32-byte registers that scanVectors is instantiated with; a step covers 4 * 32
// = 128 marker positions. The entry points further down ask the CPU for AVX2 first and otherwise
// hand the same arguments to the portable kernel, so no AVX2 instruction runs without that check.
// The scan reports hits to a sink, which stores them and decides whether to stop.
struct Avx2 {
    using Reg = __m256i;
    static constexpr std::size_t kWidth = 32;
    static Reg load(const std::uint8_t *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static Reg splat(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static Reg xorOr(Reg a, Reg b, Reg c) { return _mm256_or_si256(_mm256_xor_si256(a, b), c); }
    static Reg equal(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
    static Reg both(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg either(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static bool anySet(Reg a, Reg b, Reg c, Reg d) {
        const Reg all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        return !_mm256_testz_si256(all, all);
    }
    static bool anyZero(Reg a, Reg b, Reg c, Reg d) {
        // The unsigned minimum is 0 exactly when one of the four bytes is 0; a signed one would
        // let 0x80 (-128) hide a zero.
        const Reg least = _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
        const Reg zero = _mm256_cmpeq_epi8(least, _mm256_setzero_si256());
        return !_mm256_testz_si256(zero, zero);
    }
    static std::uint64_t setBits(Reg a) {
        // movemask takes only the top bit of each byte, enough for the FF/00 masks passed here.
        // Its int result must become unsigned before widening: with byte 31 set, sign extension
        // would fill bits 32..63, where scanSteps puts the next vector's candidates.
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(a));
    }
    static std::uint64_t zeroBits(Reg a) {
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_setzero_si256())));
    }
};

template <bool kWithId, class Sink>
bool scanAvx2(std::span<const std::uint8_t> data, std::uint8_t lo, std::uint8_t hi, Sink &sink) {
    return scanVectors<Avx2, kWithId>(data, lo, hi, sink);
}

} // namespace
} // namespace cams::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace cams::detail {

bool avx2SearchAvailable() {
    // The CPU is asked once, on the first call.
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// The position counts from the start of data. An id outside 0..0xFFFF gives nullopt on either
// path.
std::optional<std::int64_t> findRecordAvx2(std::span<const std::uint8_t> data, std::int32_t id) {
    if (!avx2SearchAvailable())
        return findRecordPortable(data, id);
    return findOneWith(scanAvx2<true, FirstHit>, data, id);
}

// Found IDs leave remaining, and the scan stops once it is empty. A hit at 10 with base 4096 is
// stored as 4106.
void findRecordsAvx2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found) {
    if (!avx2SearchAvailable())
        return findRecordsPortable(data, remaining, base, found);
    findManyWith(scanAvx2<false, FirstOfEach>, data, remaining, base, found);
}

void findEveryRecordAvx2(std::span<const std::uint8_t> data, const IdSet &ids, std::int64_t base,
                         AllRecordPositions &found) {
    if (!avx2SearchAvailable())
        return findEveryRecordPortable(data, ids, base, found);
    // The first scan matches the whole marker and serves a set of one ID; the second matches
    // signatures and looks each ID up.
    findEveryWith(scanAvx2<true, EveryOfOne>, scanAvx2<false, EveryOne>, data, ids, base, found);
}

} // namespace cams::detail

#else

namespace cams::detail {

// Without x86-64 and GCC or Clang, the entry points below go straight to the portable kernel.
bool avx2SearchAvailable() { return false; }

std::optional<std::int64_t> findRecordAvx2(std::span<const std::uint8_t> data, std::int32_t id) {
    return findRecordPortable(data, id);
}

void findRecordsAvx2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found) {
    findRecordsPortable(data, remaining, base, found);
}

void findEveryRecordAvx2(std::span<const std::uint8_t> data, const IdSet &ids, std::int64_t base,
                         AllRecordPositions &found) {
    findEveryRecordPortable(data, ids, base, found);
}

} // namespace cams::detail

#endif
