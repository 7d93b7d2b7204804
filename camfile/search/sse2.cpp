// The SSE2 kernel: every x86-64 CPU has it. The generic vector search
// (generic.h) on 16-byte vectors.

#include "kernel.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <emmintrin.h>

#include "generic.h"

namespace cams::detail {
namespace {

// Supplies the vector operations that scanVectors takes as a template parameter; it has no state,
// only a register type, its width in bytes and static functions on whole registers.
struct Sse2 {
    using Reg = __m128i;
    static constexpr std::size_t kWidth = 16;
    // The unaligned load lets p be any address, as long as 16 bytes can be read from there.
    static Reg load(const std::uint8_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static Reg splat(std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
    // A result byte is zero only where a equals b and c is already zero, so mismatches pile up
    // when calls are chained through c.
    static Reg xorOr(Reg a, Reg b, Reg c) { return _mm_or_si128(_mm_xor_si128(a, b), c); }
    static Reg equal(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
    static Reg both(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg either(Reg a, Reg b) { return _mm_or_si128(a, b); }
    // SSE2 has no single test for an all-zero register, so the OR of the four is compared with
    // zero: a mask of 0xFFFF means that all 16 bytes were zero.
    static bool anySet(Reg a, Reg b, Reg c, Reg d) {
        const Reg all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) != 0xFFFF;
    }
    // An unsigned minimum is zero exactly where one of its inputs is, so one comparison serves
    // four registers: 0x00 and 0xFF give 0x00.
    static bool anyZero(Reg a, Reg b, Reg c, Reg d) {
        const Reg least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
    }
    // Bit i is the top bit of byte i, so the input should be a comparison result (0x00 or 0xFF); a
    // byte of 0x01 would not show.
    static std::uint64_t setBits(Reg a) { return static_cast<std::uint16_t>(_mm_movemask_epi8(a)); }
    static std::uint64_t zeroBits(Reg a) {
        return static_cast<std::uint16_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())));
    }
};

template <bool kWithId, class Sink>
bool scanSse2(std::span<const std::uint8_t> data, std::uint8_t lo, std::uint8_t hi, Sink &sink) {
    return scanVectors<Sse2, kWithId>(data, lo, hi, sink);
}

} // namespace

bool sse2SearchAvailable() { return true; }

std::optional<std::int64_t> findRecordSse2(std::span<const std::uint8_t> data, std::int32_t id) {
    return findOneWith(scanSse2<true, FirstHit>, data, id);
}

void findRecordsSse2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found) {
    findManyWith(scanSse2<false, FirstOfEach>, data, remaining, base, found);
}

void findEveryRecordSse2(std::span<const std::uint8_t> data, const IdSet &ids, std::int64_t base,
                         AllRecordPositions &found) {
    findEveryWith(scanSse2<true, EveryOfOne>, scanSse2<false, EveryOne>, data, ids, base, found);
}

} // namespace cams::detail

#else

namespace cams::detail {

// Callers can still link and call the functions below, which hand over to the portable kernel.
bool sse2SearchAvailable() { return false; }

std::optional<std::int64_t> findRecordSse2(std::span<const std::uint8_t> data, std::int32_t id) {
    return findRecordPortable(data, id);
}

void findRecordsSse2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found) {
    findRecordsPortable(data, remaining, base, found);
}

void findEveryRecordSse2(std::span<const std::uint8_t> data, const IdSet &ids, std::int64_t base,
                         AllRecordPositions &found) {
    findEveryRecordPortable(data, ids, base, found);
}

} // namespace cams::detail

#endif
