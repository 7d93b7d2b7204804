#include "search.h"

#include "posixio.h"
#include "record.h"
#include "search_impl.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CAMS_HAVE_X86_SEARCH 1
#include <immintrin.h>
#endif

namespace cams {

const char *SearchCancelled::what() const noexcept { return "Поиск записи камеры прерван"; }

namespace detail {

namespace {

static_assert(kMarkerLength == 5 && kSignature[0] == 0 && kSignature[1] == 0,
              "the search kernels hard-code the marker layout");

constexpr std::uint8_t kTag = kSignature[2];

bool validId(std::int32_t id) { return id >= 0 && id <= 0xFFFF; }

// Checks positions [from, to] one at a time; `to` + 4 must be inside data.
std::optional<std::int64_t> scanTail(std::span<const std::uint8_t> data, std::size_t from,
                                     std::size_t to, std::int32_t id) {
    for (std::size_t i = from; i <= to; ++i) {
        if (recordMatches(data.subspan(i, kMarkerLength), id))
            return static_cast<std::int64_t>(i);
    }
    return std::nullopt;
}

// Data of this size or more comes from memory rather than from a cache (a
// streamed block, just read, is still in one): the search then asks for
// memory kPrefetchAhead bytes ahead, into the L2 cache only. Without it the
// vector kernels fall behind memory, since the hardware prefetcher alone
// does not keep enough requests in flight; on cached data it only costs.
constexpr std::size_t kFromMemory = std::size_t(8) << 20;
constexpr std::size_t kPrefetchAhead = 16384;

inline void prefetch(const std::uint8_t *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 2);
#else
    (void)p;
#endif
}

std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// --- what the kernels look for, and what they do with a hit -----------------
//
// The vector kernels test every position exactly: with the ID (single-ID
// search) or the signature alone (one-pass search). A hit goes to a sink, in
// position order; the sink says whether the search is over.

// The single-ID search: every hit is the answer.
struct FirstHit {
    std::optional<std::size_t> position;
    bool operator()(const std::uint8_t *, std::size_t m) {
        position = m;
        return true;
    }
};

// The one-pass search: a signature hit counts when its ID is still wanted.
struct FirstOfEach {
    IdSet &remaining;
    std::int64_t base;
    RecordPositions &found;
    bool operator()(const std::uint8_t *p, std::size_t m) {
        const std::int32_t id = p[m] | (p[m + 1] << 8);
        if (!remaining.contains(id))
            return false;
        found.emplace(id, base + static_cast<std::int64_t>(m));
        remaining.erase(id);
        return remaining.empty();
    }
};

// Markers at [from, to) one at a time; `to` + 4 must be inside the data.
template <bool kWithId, class Sink>
bool scanScalar(const std::uint8_t *p, std::size_t from, std::size_t to, std::uint8_t lo,
                std::uint8_t hi, Sink &sink) {
    for (std::size_t m = from; m < to; ++m) {
        if (p[m + 4] == kTag && p[m + 3] == 0 && p[m + 2] == 0 &&
            (!kWithId || (p[m] == lo && p[m + 1] == hi)) && sink(p, m))
            return true;
    }
    return false;
}

// Bit k of `bits` set: a hit at marker position m0 + k.
template <class Sink>
bool visitBits(const std::uint8_t *p, std::size_t m0, std::uint64_t bits, Sink &sink) {
    for (; bits != 0; bits &= bits - 1)
        if (sink(p, m0 + static_cast<std::size_t>(std::countr_zero(bits))))
            return true;
    return false;
}

// Portable signature filter, eight positions per word: a zero byte in
// (bytes at +2) | (bytes at +3) | (bytes at +4 ^ 17) is exactly a signature.
template <class Sink> bool scanSignaturePortable(std::span<const std::uint8_t> data, Sink &sink) {
    const std::size_t n = data.size();
    if (n < kMarkerLength)
        return false;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t tag = kOnes * kTag;
    const std::uint8_t *p = data.data();
    constexpr bool little = std::endian::native == std::endian::little;
    const auto zeroFlags = [&](std::size_t m) {
        const std::uint64_t t = load64(p + m + 2) | load64(p + m + 3) | (load64(p + m + 4) ^ tag);
        return ~(((t & kLow7) + kLow7) | t | kLow7);
    };
    const bool far = n >= kFromMemory;
    std::size_t m = 0;
    for (; m + 64 + 4 <= n; m += 64) {
        if (far && m + kPrefetchAhead < n)
            prefetch(p + m + kPrefetchAhead);
        std::uint64_t flags[8];
        std::uint64_t any = 0;
        for (std::size_t w = 0; w < 8; ++w)
            any |= flags[w] = zeroFlags(m + 8 * w);
        if (any == 0)
            continue;
        for (std::size_t w = 0; w < 8; ++w) {
            for (std::uint64_t f = flags[w]; f != 0;) {
                const int byte = little ? std::countr_zero(f) / 8 : std::countl_zero(f) / 8;
                if (sink(p, m + 8 * w + static_cast<std::size_t>(byte)))
                    return true;
                f &= ~(std::uint64_t(0x80) << (little ? 8 * byte : 8 * (7 - byte)));
            }
        }
    }
    return scanScalar<false>(p, m, n - 4, 0, 0, sink);
}

} // namespace

std::optional<std::int64_t> findRecordPortable(std::span<const std::uint8_t> data,
                                               std::int32_t id) {
    const std::size_t n = data.size();
    if (!validId(id) || n < kMarkerLength)
        return std::nullopt;
    const std::size_t last = n - kMarkerLength; // highest candidate position

    // Eight positions per word: a zero byte in (bytes at +0 ^ ID low) |
    // (bytes at +4 ^ 17) marks a candidate. Both bytes are rare in real data,
    // so candidates are few and are checked one by one, lowest first.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint8_t lowByte = static_cast<std::uint8_t>(id & 0xFF);
    const std::uint8_t highByte = static_cast<std::uint8_t>(id >> 8);
    const std::uint64_t lo = kOnes * lowByte;
    const std::uint64_t tag = kOnes * kTag;
    const std::uint8_t *p = data.data();

    // Exact zero-byte flags: 0x80 in each byte of the word that is zero.
    const auto candidates = [&](std::size_t at) {
        const std::uint64_t t = (load64(p + at) ^ lo) | (load64(p + at + 4) ^ tag);
        return ~(((t & kLow7) + kLow7) | t | kLow7);
    };
    const auto firstMatch = [&](std::size_t at, std::uint64_t flags) -> std::optional<std::size_t> {
        constexpr bool little = std::endian::native == std::endian::little;
        while (flags != 0) {
            const int byte = little ? std::countr_zero(flags) / 8 : std::countl_zero(flags) / 8;
            const std::size_t m = at + static_cast<std::size_t>(byte);
            if (p[m + 1] == highByte && p[m + 2] == 0 && p[m + 3] == 0)
                return m;
            flags &= ~(std::uint64_t(0x80) << (little ? 8 * byte : 8 * (7 - byte)));
        }
        return std::nullopt;
    };

    const bool far = n >= kFromMemory;
    std::size_t i = 0;
    for (; i + 64 + 4 <= n; i += 64) {
        if (far && i + kPrefetchAhead < n)
            prefetch(p + i + kPrefetchAhead);
        std::uint64_t flags[8];
        std::uint64_t any = 0;
        for (std::size_t w = 0; w < 8; ++w)
            any |= flags[w] = candidates(i + 8 * w);
        if (any == 0)
            continue;
        for (std::size_t w = 0; w < 8; ++w)
            if (const auto m = firstMatch(i + 8 * w, flags[w]))
                return static_cast<std::int64_t>(*m);
    }
    return i <= last ? scanTail(data, i, last, id) : std::nullopt;
}

void findRecordsPortable(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                         RecordPositions &found) {
    if (remaining.empty())
        return;
    FirstOfEach sink{remaining, base, found};
    scanSignaturePortable(data, sink);
}

#ifdef CAMS_HAVE_X86_SEARCH

#if defined(__GNUC__) && !defined(__clang__)
// The helpers below pass vectors by value but are internal and inlined into
// the kernels, so no ABI boundary is crossed.
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12's own _mm512_undefined_epi32 (self-initialised on purpose) trips it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// --- SSE2: every x86-64 CPU has it ------------------------------------------
//
// Sixteen positions per step, with unaligned loads (cheap next to the
// shuffles SSE2 would need instead). One ID: the marker's first and last
// byte, then each candidate's first four bytes as one word. The signature:
// a zero byte in the OR of the differences of its three bytes is a hit.
template <bool kWithId, class Sink>
bool scanSse2(std::span<const std::uint8_t> data, std::uint8_t lo, std::uint8_t hi, Sink &sink) {
    const std::size_t n = data.size();
    if (n < kMarkerLength)
        return false;
    const std::uint8_t *p = data.data();
    const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo));
    const __m128i tag = _mm_set1_epi8(static_cast<char>(kTag));
    const __m128i zero = _mm_setzero_si128();
    const auto at = [p](std::size_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    };
    // Zero byte k: a signature at position m + k.
    const auto misses = [&](std::size_t m) {
        return _mm_or_si128(_mm_or_si128(at(m + 2), at(m + 3)), _mm_xor_si128(at(m + 4), tag));
    };
    const auto hits = [&](__m128i x) {
        return static_cast<std::uint64_t>(
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero))));
    };

    const bool far = n >= kFromMemory;
    std::size_t m = 0;
    for (; m + 64 + 4 <= n; m += 64) {
        if (far && m + kPrefetchAhead < n)
            prefetch(p + m + kPrefetchAhead);
        if constexpr (kWithId) {
            // First the marker's first and last byte only: in most data
            // nothing passes. Where something does (near misses), each
            // candidate's four first bytes are compared as one word: fewer
            // instructions than testing the bytes between for all 64
            // positions, which SSE2 can only do with three more loads each.
            std::uint64_t ends = 0;
            for (std::size_t k = 0; k < 4; ++k)
                ends |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(
                            _mm_and_si128(_mm_cmpeq_epi8(at(m + 16 * k), vlo),
                                          _mm_cmpeq_epi8(at(m + 16 * k + 4), tag)))))
                        << (16 * k);
            if (__builtin_expect(ends == 0, 1))
                continue;
            const std::uint32_t head = std::uint32_t(lo) | std::uint32_t(hi) << 8; // lo hi 00 00
            for (; ends != 0; ends &= ends - 1) {
                const std::size_t c = m + static_cast<std::size_t>(std::countr_zero(ends));
                std::uint32_t word;
                std::memcpy(&word, p + c, sizeof word);
                if (__builtin_expect(word == head, 0) && sink(p, c))
                    return true;
            }
        } else {
            const __m128i x0 = misses(m), x1 = misses(m + 16), x2 = misses(m + 32),
                          x3 = misses(m + 48);
            const __m128i least = _mm_min_epu8(_mm_min_epu8(x0, x1), _mm_min_epu8(x2, x3));
            if (__builtin_expect(_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) == 0, 1))
                continue;
            const std::uint64_t bits = hits(x0) | hits(x1) << 16 | hits(x2) << 32 | hits(x3) << 48;
            if (visitBits(p, m, bits, sink))
                return true;
        }
    }
    return scanScalar<kWithId>(p, m, n - 4, lo, hi, sink);
}

// --- AVX2 ----------------------------------------------------------------------
//
// One aligned load per 32 positions, so no load straddles a cache line; the
// bytes 1..4 places before each position come from the previous load and
// this one by shuffles. Positions are the ends (the 17) of markers.

static_assert(std::endian::native == std::endian::little);

// Lambdas would not inherit the target attribute, hence small functions.
__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t *p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}

// Bit k: byte k of v is zero.
__attribute__((target("avx2"))) inline std::uint64_t zeroBits(__m256i v) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// The bytes k places before each byte of cur, the first k from prev.
template <int k> __attribute__((target("avx2"))) inline __m256i before(__m256i mid, __m256i cur) {
    return _mm256_alignr_epi8(cur, mid, 16 - k);
}

// Zero byte k: the marker that ends at byte k of cur is a hit.
template <bool kWithId>
__attribute__((target("avx2"))) inline __m256i misses32(__m256i prev, __m256i cur, __m256i lo,
                                                        __m256i hi, __m256i tag) {
    const __m256i mid = _mm256_permute2x128_si256(prev, cur, 0x21); // prev high, cur low
    __m256i x = _mm256_or_si256(_mm256_xor_si256(cur, tag),
                                _mm256_or_si256(before<1>(mid, cur), before<2>(mid, cur)));
    if constexpr (kWithId)
        x = _mm256_or_si256(x, _mm256_or_si256(_mm256_xor_si256(before<3>(mid, cur), hi),
                                               _mm256_xor_si256(before<4>(mid, cur), lo)));
    return x;
}

template <bool kWithId, class Sink>
__attribute__((target("avx2"))) bool scanAvx2(std::span<const std::uint8_t> data, std::uint8_t lo,
                                              std::uint8_t hi, Sink &sink) {
    constexpr std::size_t kStep = 128;
    const std::size_t n = data.size();
    if (n < kMarkerLength)
        return false;
    const std::uint8_t *p = data.data();
    // The first end position at an aligned address with a whole vector before it.
    const std::size_t start = 32 + ((0 - reinterpret_cast<std::uintptr_t>(p)) & 31);
    if (start + kStep > n)
        return scanScalar<kWithId>(p, 0, n - 4, lo, hi, sink);
    if (scanScalar<kWithId>(p, 0, start - 4, lo, hi, sink))
        return true;

    const __m256i vlo = _mm256_set1_epi8(static_cast<char>(lo));
    const __m256i vhi = _mm256_set1_epi8(static_cast<char>(hi));
    const __m256i tag = _mm256_set1_epi8(static_cast<char>(kTag));
    const __m256i zero = _mm256_setzero_si256();
    // Moves each 32-bit element one place up; the top one comes round to 0.
    const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);

    __m256i prev = load32(p + start - 32);
    __m256i prevLow = _mm256_permutevar8x32_epi32(_mm256_cmpeq_epi8(prev, vlo), up);
    // Where most blocks pass the first test (near misses), it only adds
    // work: after a block passes it soon after another did, the next ones
    // skip it. A lone pass (random data passes about once in 64 KiB) is not
    // dense.
    constexpr std::size_t kDenseRun = 16 * kStep;
    std::size_t denseUntil = 0;
    std::size_t lastPass = 0;
    std::size_t e = start;
    const bool far = n >= kFromMemory;
    for (; e + kStep <= n; e += kStep) {
        if (far && e + kPrefetchAhead + kStep < n) {
            prefetch(p + e + kPrefetchAhead);
            prefetch(p + e + kPrefetchAhead + 64);
        }
        const __m256i a[4] = {load32(p + e), load32(p + e + 32), load32(p + e + 64),
                              load32(p + e + 96)};
        const __m256i before0 = prev;
        prev = a[3];
        if (kWithId && e >= denseUntil) {
            // First the marker's first and last byte only. They lie four
            // bytes, one 32-bit element, apart: the low-byte mask moves up
            // one element, its first element from the vector before.
            if (e == denseUntil) // the dense run did not keep prevLow up to date
                prevLow = _mm256_permutevar8x32_epi32(_mm256_cmpeq_epi8(before0, vlo), up);
            __m256i any = zero;
            for (int k = 0; k < 4; ++k) {
                const __m256i low = _mm256_permutevar8x32_epi32(_mm256_cmpeq_epi8(a[k], vlo), up);
                any = _mm256_or_si256(any, _mm256_and_si256(_mm256_blend_epi32(low, prevLow, 1),
                                                            _mm256_cmpeq_epi8(a[k], tag)));
                prevLow = low;
            }
            if (__builtin_expect(_mm256_testz_si256(any, any), 1))
                continue;
            if (e - lastPass < kDenseRun)
                denseUntil = e + kDenseRun;
            lastPass = e;
        }
        // Then every byte of the marker (or of the signature).
        const __m256i x0 = misses32<kWithId>(before0, a[0], vlo, vhi, tag);
        const __m256i x1 = misses32<kWithId>(a[0], a[1], vlo, vhi, tag);
        const __m256i x2 = misses32<kWithId>(a[1], a[2], vlo, vhi, tag);
        const __m256i x3 = misses32<kWithId>(a[2], a[3], vlo, vhi, tag);
        const __m256i least = _mm256_cmpeq_epi8(
            _mm256_min_epu8(_mm256_min_epu8(x0, x1), _mm256_min_epu8(x2, x3)), zero);
        if (__builtin_expect(_mm256_testz_si256(least, least), 1))
            continue;
        if (visitBits(p, e - 4, zeroBits(x0) | zeroBits(x1) << 32, sink) ||
            visitBits(p, e + 60, zeroBits(x2) | zeroBits(x3) << 32, sink))
            return true;
    }
    return scanScalar<kWithId>(p, e - 4, n - 4, lo, hi, sink);
}

// --- AVX-512BW --------------------------------------------------------------
//
// One aligned 64-byte load per 64 positions. The bytes 1..4 places before
// each byte come from this vector and the one before by shuffles (one
// element shift, then byte shifts within 16-byte lanes); the exact test ORs
// the differences and compares once into a mask. Positions are the ends (the
// 17) of markers.

#define CAMS_AVX512 __attribute__((target("avx512f,avx512bw")))

CAMS_AVX512 inline __m512i load64v(const std::uint8_t *p) {
    return _mm512_load_si512(reinterpret_cast<const void *>(p));
}

// (a ^ b) | c in one instruction.
CAMS_AVX512 inline __m512i xorOr(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0xBE);
}

// Bit k: the marker (or signature) that ends at byte k of cur is a hit.
template <bool kWithId>
CAMS_AVX512 inline std::uint64_t hits512(__m512i prev, __m512i cur, __m512i lo, __m512i hi,
                                         __m512i tag) {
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
CAMS_AVX512 inline std::uint64_t firstAndLast(__m512i prev, __m512i cur, __m512i lo, __m512i tag) {
    const __m512i b4 = _mm512_alignr_epi32(cur, prev, 15);
    return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(cur, tag), b4, lo);
}

template <bool kWithId, class Sink>
CAMS_AVX512 bool scanAvx512(std::span<const std::uint8_t> data, std::uint8_t lo, std::uint8_t hi,
                            Sink &sink) {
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
    const bool far = n >= kFromMemory;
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

#undef CAMS_AVX512

} // namespace

bool sse2SearchAvailable() { return true; }

bool avx2SearchAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

bool avx512SearchAvailable() {
    static const bool available =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return available;
}

std::optional<std::int64_t> findRecordSse2(std::span<const std::uint8_t> data, std::int32_t id) {
    if (!validId(id))
        return std::nullopt;
    FirstHit sink;
    scanSse2<true>(data, static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8),
                   sink);
    if (!sink.position)
        return std::nullopt;
    return static_cast<std::int64_t>(*sink.position);
}

void findRecordsSse2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found) {
    if (remaining.empty())
        return;
    FirstOfEach sink{remaining, base, found};
    scanSse2<false>(data, 0, 0, sink);
}

std::optional<std::int64_t> findRecordAvx2(std::span<const std::uint8_t> data, std::int32_t id) {
    if (!avx2SearchAvailable())
        return findRecordPortable(data, id);
    if (!validId(id))
        return std::nullopt;
    FirstHit sink;
    scanAvx2<true>(data, static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8),
                   sink);
    if (!sink.position)
        return std::nullopt;
    return static_cast<std::int64_t>(*sink.position);
}

void findRecordsAvx2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found) {
    if (!avx2SearchAvailable())
        return findRecordsPortable(data, remaining, base, found);
    if (remaining.empty())
        return;
    FirstOfEach sink{remaining, base, found};
    scanAvx2<false>(data, 0, 0, sink);
}

std::optional<std::int64_t> findRecordAvx512(std::span<const std::uint8_t> data, std::int32_t id) {
    if (!avx512SearchAvailable())
        return findRecordPortable(data, id);
    if (!validId(id))
        return std::nullopt;
    FirstHit sink;
    scanAvx512<true>(data, static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8),
                     sink);
    if (!sink.position)
        return std::nullopt;
    return static_cast<std::int64_t>(*sink.position);
}

void findRecordsAvx512(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                       RecordPositions &found) {
    if (!avx512SearchAvailable())
        return findRecordsPortable(data, remaining, base, found);
    if (remaining.empty())
        return;
    FirstOfEach sink{remaining, base, found};
    scanAvx512<false>(data, 0, 0, sink);
}

#else

bool sse2SearchAvailable() { return false; }
bool avx2SearchAvailable() { return false; }
bool avx512SearchAvailable() { return false; }

std::optional<std::int64_t> findRecordAvx512(std::span<const std::uint8_t> data, std::int32_t id) {
    return findRecordPortable(data, id);
}
void findRecordsAvx512(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                       RecordPositions &found) {
    findRecordsPortable(data, remaining, base, found);
}

std::optional<std::int64_t> findRecordSse2(std::span<const std::uint8_t> data, std::int32_t id) {
    return findRecordPortable(data, id);
}
std::optional<std::int64_t> findRecordAvx2(std::span<const std::uint8_t> data, std::int32_t id) {
    return findRecordPortable(data, id);
}
void findRecordsSse2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found) {
    findRecordsPortable(data, remaining, base, found);
}
void findRecordsAvx2(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                     RecordPositions &found) {
    findRecordsPortable(data, remaining, base, found);
}

#endif

namespace {

void findRecordsDispatched(std::span<const std::uint8_t> data, IdSet &remaining, std::int64_t base,
                           RecordPositions &found) {
    if (avx512SearchAvailable())
        findRecordsAvx512(data, remaining, base, found);
    else if (avx2SearchAvailable())
        findRecordsAvx2(data, remaining, base, found);
    else if (sse2SearchAvailable())
        findRecordsSse2(data, remaining, base, found);
    else
        findRecordsPortable(data, remaining, base, found);
}

std::int64_t fileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::system_error(errno, std::generic_category());
    return static_cast<std::int64_t>(st.st_size);
}

// Reads the file from byte 0 into one buffer, a block at a time, and hands
// `scan` each buffer with its file position until `scan` returns true or the
// file ends. The last four bytes of a block may begin a marker that ends in
// the next one, so they are carried to the front of the buffer; a marker is
// thus whole in exactly one buffer.
template <class Scan>
void streamBlocks(int fd, std::size_t blockSize, const SearchProgress &progress, Scan &&scan) {
    if (blockSize == 0)
        throw std::invalid_argument("the search block size must be positive");
    std::int64_t total = progress ? fileSize(fd) : 0;

    constexpr std::size_t kCarry = kMarkerLength - 1;
    // Reads land at a cache-line boundary (the kernel copies faster there
    // and the vector search starts aligned); the carried bytes sit just
    // before it.
    constexpr std::size_t kLead = 64;
    struct FreeAligned {
        void operator()(std::uint8_t *p) const { ::operator delete[](p, std::align_val_t(kLead)); }
    };
    const std::unique_ptr<std::uint8_t[], FreeAligned> buffer(
        static_cast<std::uint8_t *>(::operator new[](kLead + blockSize, std::align_val_t(kLead))));
    std::uint8_t *const block = buffer.get() + kLead;
    std::size_t kept = 0;    // carried bytes just before block
    std::int64_t offset = 0; // file position of the next read

    for (;;) {
        const std::size_t got = posix::readFull(fd, block, blockSize, offset);
        const std::int64_t bufferStart = offset - static_cast<std::int64_t>(kept);
        offset += static_cast<std::int64_t>(got);
        if (progress && got > 0) {
            total = std::max(total, offset);
            if (!progress(offset, total))
                throw SearchCancelled();
        }
        const std::size_t filled = kept + got;
        if (scan(std::span<const std::uint8_t>(block - kept, filled), bufferStart))
            return;
        if (got < blockSize)
            return; // end of file
        kept = std::min(kCarry, filled);
        std::memmove(block - kept, block + got - kept, kept);
    }
}

} // namespace

} // namespace detail

std::optional<std::int64_t> findRecord(std::span<const std::uint8_t> data, std::int32_t id) {
    if (detail::avx512SearchAvailable())
        return detail::findRecordAvx512(data, id);
    if (detail::avx2SearchAvailable())
        return detail::findRecordAvx2(data, id);
    if (detail::sse2SearchAvailable())
        return detail::findRecordSse2(data, id);
    return detail::findRecordPortable(data, id);
}

RecordPositions findRecords(std::span<const std::uint8_t> data, const IdSet &ids) {
    RecordPositions found;
    IdSet remaining = ids;
    detail::findRecordsDispatched(data, remaining, 0, found);
    return found;
}

std::optional<std::int64_t> findRecordInFile(int fd, std::int32_t id, std::size_t blockSize,
                                             const SearchProgress &progress) {
    if (blockSize == 0)
        throw std::invalid_argument("findRecordInFile: blockSize must be positive");
    if (!detail::validId(id))
        return std::nullopt; // nothing can match; no need to read the file

    std::optional<std::int64_t> result;
    detail::streamBlocks(fd, blockSize, progress,
                         [&](std::span<const std::uint8_t> buffer, std::int64_t start) {
                             if (const auto found = findRecord(buffer, id))
                                 result = start + *found;
                             return result.has_value();
                         });
    return result;
}

RecordPositions findRecordsInFile(int fd, const IdSet &ids, std::size_t blockSize,
                                  const SearchProgress &progress) {
    if (blockSize == 0)
        throw std::invalid_argument("findRecordsInFile: blockSize must be positive");
    RecordPositions found;
    if (ids.empty())
        return found; // nothing wanted; no need to read the file

    IdSet remaining = ids;
    detail::streamBlocks(fd, blockSize, progress,
                         [&](std::span<const std::uint8_t> buffer, std::int64_t start) {
                             detail::findRecordsDispatched(buffer, remaining, start, found);
                             return remaining.empty();
                         });
    return found;
}

} // namespace cams
