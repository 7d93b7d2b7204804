// The AVX-512BW kernel: 64-byte vectors and mask registers.

#include "kernel.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
// The helpers below pass vectors by value but are internal and inlined into
// the kernel, so no ABI boundary is crossed.
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12's own _mm512_undefined_epi32 (self-initialised on purpose) trips it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Everything from here to the end of the region may use AVX-512BW; it runs
// only after avx512SearchAvailable() said yes.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

namespace cams::detail {
namespace {

// One aligned 64-byte load per 64 positions. The bytes 1..4 places before
// each byte come from this vector and the one before by shuffles (one
// element shift, then byte shifts within 16-byte lanes); the exact test ORs
// the differences and compares once into a mask. Positions are the ends (the
// 17) of markers.

inline __m512i load64v(const std::uint8_t *p) {
    return _mm512_load_si512(reinterpret_cast<const void *>(p));
}

// (a ^ b) | c in one instruction.
inline __m512i xorOr(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0xBE);
}

// Bit k: the marker (or signature) that ends at byte k of cur is a hit.
template <bool kWithId>
inline std::uint64_t hits512(__m512i prev, __m512i cur, __m512i lo, __m512i hi, __m512i tag) {
    // mid's lane i is cur's lane i - 1 (prev's top lane for lane 0), so a
    // byte shift of cur:mid within lanes reads the bytes just before.
    const __m512i mid = _mm512_alignr_epi32(cur, prev, 12);
    const __m512i b1 = _mm512_alignr_epi8(cur, mid, 15);
    const __m512i b2 = _mm512_alignr_epi8(cur, mid, 14);
    __m512i x = xorOr(cur, tag, b1);
    if constexpr (kWithId) {
        x = xorOr(_mm512_alignr_epi8(cur, mid, 13), hi, x);
        const __m512i y = xorOr(_mm512_alignr_epi8(cur, mid, 12), lo, b2);
        return _mm512_testn_epi8_mask(_mm512_or_si512(x, y), _mm512_or_si512(x, y));
    } else {
        return _mm512_testn_epi8_mask(_mm512_or_si512(x, b2), _mm512_or_si512(x, b2));
    }
}

// Bit k: byte k of cur is 17 and the byte four places before it is lo.
inline std::uint64_t firstAndLast(__m512i prev, __m512i cur, __m512i lo, __m512i tag) {
    const __m512i b4 = _mm512_alignr_epi32(cur, prev, 15);
    return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(cur, tag), b4, lo);
}

template <bool kWithId, class Sink>
bool scanAvx512(std::span<const std::uint8_t> data, std::uint8_t lo, std::uint8_t hi, Sink &sink) {
    constexpr std::size_t kStep = 256;
    const std::size_t n = data.size();
    if (n < kMarkerLength)
        return false;
    const std::uint8_t *p = data.data();
    // The first end position at an aligned address with a whole vector before it.
    const std::size_t start = 64 + ((0 - reinterpret_cast<std::uintptr_t>(p)) & 63);
    if (start + kStep > n)
        return scanScalar<kWithId>(p, 0, n - 4, lo, hi, sink);
    if (scanScalar<kWithId>(p, 0, start - 4, lo, hi, sink))
        return true;

    const __m512i vlo = _mm512_set1_epi8(static_cast<char>(lo));
    const __m512i vhi = _mm512_set1_epi8(static_cast<char>(hi));
    const __m512i tag = _mm512_set1_epi8(static_cast<char>(kTag));

    __m512i prev = load64v(p + start - 64);
    const bool far = largeData(n);
    // On cached data, where most steps pass the first test (near misses),
    // it only adds work and mispredicted branches: after a step passes it
    // soon after another did, the next ones skip it. A lone pass (random
    // data passes about once in 64 KiB) is not dense. From memory every
    // position gets the exact test: the loop waits on memory either way,
    // and fewer branches keep more loads in flight.
    constexpr std::size_t kDenseRun = 16 * kStep;
    std::size_t denseUntil = far ? n : 0;
    std::size_t lastPass = 0;
    std::size_t e = start;
    for (; e + kStep <= n; e += kStep) {
        if (far && e + kPrefetchAhead + kStep < n)
            for (std::size_t line = 0; line < kStep; line += 64)
                prefetch(p + e + kPrefetchAhead + line);
        const __m512i a0 = load64v(p + e), a1 = load64v(p + e + 64), a2 = load64v(p + e + 128),
                      a3 = load64v(p + e + 192);
        const __m512i before = prev;
        prev = a3;
        if (kWithId && e >= denseUntil) {
            // First the marker's first and last byte only: they are one
            // element (four bytes) apart, so one shuffle lines them up.
            const std::uint64_t any =
                firstAndLast(before, a0, vlo, tag) | firstAndLast(a0, a1, vlo, tag) |
                firstAndLast(a1, a2, vlo, tag) | firstAndLast(a2, a3, vlo, tag);
            if (__builtin_expect(any == 0, 1))
                continue;
            if (e - lastPass < kDenseRun)
                denseUntil = e + kDenseRun;
            lastPass = e;
        }
        const std::uint64_t h0 = hits512<kWithId>(before, a0, vlo, vhi, tag);
        const std::uint64_t h1 = hits512<kWithId>(a0, a1, vlo, vhi, tag);
        const std::uint64_t h2 = hits512<kWithId>(a1, a2, vlo, vhi, tag);
        const std::uint64_t h3 = hits512<kWithId>(a2, a3, vlo, vhi, tag);
        if (__builtin_expect((h0 | h1 | h2 | h3) == 0, 1))
            continue;
        if (visitBits(p, e - 4, h0, sink) || visitBits(p, e + 60, h1, sink) ||
            visitBits(p, e + 124, h2, sink) || visitBits(p, e + 188, h3, sink))
            return true;
    }
    return scanScalar<kWithId>(p, e - 4, n - 4, lo, hi, sink);
}

} // namespace
} // namespace cams::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace cams::detail {

bool avx512SearchAvailable() {
    static const bool available =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return available;
}

std::optional<std::int64_t> findRecordAvx512(std::span<const std::uint8_t> data, std::int32_t id) {
    if (!avx512SearchAvailable())
        return findRecordPortable(data, id);
    return findOneWith(scanAvx512<true, FirstHit>, data, id);
}

void findRecordsAvx512(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                       RecordPositions &found) {
    if (!avx512SearchAvailable())
        return findRecordsPortable(data, remaining, base, found);
    findManyWith(scanAvx512<false, FirstOfEach>, data, remaining, base, found);
}

void findEveryRecordAvx512(std::span<const std::uint8_t> data, const IdSet &ids, std::int64_t base,
                           AllRecordPositions &found) {
    if (!avx512SearchAvailable())
        return findEveryRecordPortable(data, ids, base, found);
    findEveryWith(scanAvx512<true, EveryOfOne>, scanAvx512<false, EveryOne>, data, ids, base,
                  found);
}

} // namespace cams::detail

#else

namespace cams::detail {

bool avx512SearchAvailable() { return false; }

std::optional<std::int64_t> findRecordAvx512(std::span<const std::uint8_t> data, std::int32_t id) {
    return findRecordPortable(data, id);
}

void findRecordsAvx512(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                       RecordPositions &found) {
    findRecordsPortable(data, remaining, base, found);
}

void findEveryRecordAvx512(std::span<const std::uint8_t> data, const IdSet &ids, std::int64_t base,
                           AllRecordPositions &found) {
    findEveryRecordPortable(data, ids, base, found);
}

} // namespace cams::detail

#endif
