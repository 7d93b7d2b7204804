#include "search.h"

#include "posixio.h"
#include "record.h"
#include "search_impl.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CAMS_HAVE_AVX2_SEARCH 1
#include <immintrin.h>
#endif

namespace cams {

namespace detail {

namespace {

static_assert(kMarkerLength == 5 && kSignature[0] == 0 && kSignature[1] == 0,
              "the search kernels hard-code the marker layout");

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

// How far ahead of the search memory is requested. Streaming from memory
// relies on it where the hardware prefetcher alone does not keep up (and the
// branches on near misses would otherwise throw away the loads in flight).
constexpr std::size_t kPrefetchAhead = 2048;

inline void prefetch(const std::uint8_t *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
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
    const std::uint64_t tag = kOnes * kSignature[2];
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

    std::size_t i = 0;
    for (; i + 64 + 4 <= n; i += 64) {
        if (i + kPrefetchAhead < n)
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

#ifdef CAMS_HAVE_AVX2_SEARCH

bool avx2SearchAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

#if defined(__GNUC__) && !defined(__clang__)
// The helpers below pass vectors by value but are internal and inlined into
// the AVX2 function, so no ABI boundary is crossed.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// 0xFF for each of the positions p..p+31 whose byte is the ID's low byte and
// whose byte 4 further on is 17: the record's candidates.
__attribute__((target("avx2"))) inline __m256i candidates32(const std::uint8_t *p, __m256i lo,
                                                            __m256i tag) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 4));
    return _mm256_and_si256(_mm256_cmpeq_epi8(first, lo), _mm256_cmpeq_epi8(last, tag));
}

__attribute__((target("avx2"))) inline std::uint64_t bits64(__m256i a, __m256i b) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32);
}

// The lowest candidate in `bits` (bit k: position at + k) whose bytes 1-3
// complete the marker. ID low, 00, 00 read as a little-endian 32-bit word
// with the high byte is the ID itself.
inline std::optional<std::size_t> confirm(const std::uint8_t *p, std::size_t at, std::uint64_t bits,
                                          std::uint32_t id) {
    for (; bits != 0; bits &= bits - 1) {
        const std::size_t m = at + static_cast<std::size_t>(std::countr_zero(bits));
        std::uint32_t word;
        std::memcpy(&word, p + m, sizeof word);
        if (word == id)
            return m;
    }
    return std::nullopt;
}

} // namespace

__attribute__((target("avx2"))) std::optional<std::int64_t>
findRecordAvx2(std::span<const std::uint8_t> data, std::int32_t id) {
    const std::size_t n = data.size();
    if (!validId(id) || n < kMarkerLength)
        return std::nullopt;
    const std::size_t last = n - kMarkerLength;
    static_assert(std::endian::native == std::endian::little);

    const __m256i lo = _mm256_set1_epi8(static_cast<char>(id & 0xFF));
    const __m256i tag = _mm256_set1_epi8(static_cast<char>(kSignature[2]));
    const std::uint8_t *p = data.data();
    const auto word = static_cast<std::uint32_t>(id);

    // A vectorised filter on the marker's first and last byte: two loads per
    // 32 positions keep up with memory; the rare candidates are then checked
    // in order. The loads reach 4 bytes past the last position of a step.
    std::size_t i = 0;
    for (; i + 128 + 4 <= n; i += 128) {
        if (i + kPrefetchAhead + 64 < n) {
            prefetch(p + i + kPrefetchAhead);
            prefetch(p + i + kPrefetchAhead + 64);
        }
        const __m256i c0 = candidates32(p + i, lo, tag);
        const __m256i c1 = candidates32(p + i + 32, lo, tag);
        const __m256i c2 = candidates32(p + i + 64, lo, tag);
        const __m256i c3 = candidates32(p + i + 96, lo, tag);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3));
        if (__builtin_expect(_mm256_testz_si256(any, any), 1))
            continue;
        if (const auto m = confirm(p, i, bits64(c0, c1), word))
            return static_cast<std::int64_t>(*m);
        if (const auto m = confirm(p, i + 64, bits64(c2, c3), word))
            return static_cast<std::int64_t>(*m);
    }
    for (; i + 32 + 4 <= n; i += 32) {
        const auto bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(candidates32(p + i, lo, tag)));
        if (const auto m = confirm(p, i, bits, word))
            return static_cast<std::int64_t>(*m);
    }
    return i <= last ? scanTail(data, i, last, id) : std::nullopt;
}

#else

bool avx2SearchAvailable() { return false; }

std::optional<std::int64_t> findRecordAvx2(std::span<const std::uint8_t> data, std::int32_t id) {
    return findRecordPortable(data, id);
}

#endif

} // namespace detail

std::optional<std::int64_t> findRecord(std::span<const std::uint8_t> data, std::int32_t id) {
    if (detail::avx2SearchAvailable())
        return detail::findRecordAvx2(data, id);
    return detail::findRecordPortable(data, id);
}

std::optional<std::int64_t> findRecordInFile(int fd, std::int32_t id, std::size_t blockSize) {
    if (blockSize == 0)
        throw std::invalid_argument("findRecordInFile: blockSize must be positive");
    if (id < 0 || id > 0xFFFF)
        return std::nullopt; // nothing can match; no need to read the file

    // The last four bytes of a block may begin a record that ends in the next
    // one, so they are carried to the front of the buffer.
    constexpr std::size_t kCarry = kMarkerLength - 1;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize + kCarry);
    std::size_t kept = 0;    // carried bytes at the front of the buffer
    std::int64_t offset = 0; // file position of the next read

    for (;;) {
        const std::size_t got = posix::readFull(fd, buffer.get() + kept, blockSize, offset);
        const std::size_t filled = kept + got;
        const std::int64_t bufferStart = offset - static_cast<std::int64_t>(kept);
        if (const auto found = findRecord({buffer.get(), filled}, id))
            return bufferStart + *found;
        if (got < blockSize)
            return std::nullopt; // end of file
        offset += static_cast<std::int64_t>(got);
        kept = std::min(kCarry, filled);
        std::memmove(buffer.get(), buffer.get() + filled - kept, kept);
    }
}

} // namespace cams
