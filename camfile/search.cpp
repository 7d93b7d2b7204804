#include "search.h"

#include "record.h"
#include "search_impl.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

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

    // For eight positions at once: a byte of `t` is zero exactly where all
    // five marker bytes match, so no candidate needs checking afterwards.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t lo = kOnes * static_cast<std::uint64_t>(id & 0xFF);
    const std::uint64_t hi = kOnes * static_cast<std::uint64_t>(id >> 8);
    const std::uint64_t tag = kOnes * kSignature[2];
    const std::uint8_t *p = data.data();

    std::size_t i = 0;
    for (; i + 8 + 4 <= n; i += 8) {
        const std::uint64_t t = (load64(p + i) ^ lo) | (load64(p + i + 1) ^ hi) |
                                load64(p + i + 2) | load64(p + i + 3) |
                                (load64(p + i + 4) ^ tag);
        // Exact zero-byte test (no carries between bytes).
        const std::uint64_t zero = ~(((t & kLow7) + kLow7) | t | kLow7);
        if (zero != 0) {
            const int byte = std::endian::native == std::endian::little
                                 ? std::countr_zero(zero) / 8
                                 : std::countl_zero(zero) / 8;
            return static_cast<std::int64_t>(i + byte);
        }
    }
    return i <= last ? scanTail(data, i, last, id) : std::nullopt;
}

#ifdef CAMS_HAVE_AVX2_SEARCH

bool avx2SearchAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

#if defined(__GNUC__) && !defined(__clang__)
// The helpers below pass vectors by value but are internal and always
// inlined into the AVX2 function, so no ABI boundary is crossed.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// Zero bytes of the result mark the positions p..p+31 that hold the marker.
__attribute__((target("avx2"))) inline __m256i mismatch32(const std::uint8_t *p, __m256i lo,
                                                          __m256i hi, __m256i tag) {
    const auto *q = reinterpret_cast<const __m256i *>(p);
    const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(q), lo);
    const __m256i b = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1)), hi);
    const __m256i c = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 3)));
    const __m256i e = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 4)), tag);
    return _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, e));
}

__attribute__((target("avx2"))) inline std::uint32_t matchMask(__m256i mismatch) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(mismatch, _mm256_setzero_si256())));
}

} // namespace

__attribute__((target("avx2"))) std::optional<std::int64_t>
findRecordAvx2(std::span<const std::uint8_t> data, std::int32_t id) {
    const std::size_t n = data.size();
    if (!validId(id) || n < kMarkerLength)
        return std::nullopt;
    const std::size_t last = n - kMarkerLength;

    const __m256i lo = _mm256_set1_epi8(static_cast<char>(id & 0xFF));
    const __m256i hi = _mm256_set1_epi8(static_cast<char>(id >> 8));
    const __m256i tag = _mm256_set1_epi8(static_cast<char>(kSignature[2]));
    const std::uint8_t *p = data.data();

    std::size_t i = 0;
    // 64 positions per step; the loads reach 4 bytes past the last position.
    for (; i + 64 + 4 <= n; i += 64) {
        const __m256i m0 = mismatch32(p + i, lo, hi, tag);
        const __m256i m1 = mismatch32(p + i + 32, lo, hi, tag);
        const __m256i both = _mm256_min_epu8(m0, m1);
        if (!_mm256_testz_si256(_mm256_cmpeq_epi8(both, _mm256_setzero_si256()),
                                _mm256_set1_epi8(-1))) {
            const std::uint64_t mask =
                matchMask(m0) | (static_cast<std::uint64_t>(matchMask(m1)) << 32);
            return static_cast<std::int64_t>(i + std::countr_zero(mask));
        }
    }
    for (; i + 32 + 4 <= n; i += 32) {
        if (const std::uint32_t mask = matchMask(mismatch32(p + i, lo, hi, tag)))
            return static_cast<std::int64_t>(i + std::countr_zero(mask));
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
    std::size_t kept = 0;     // carried bytes at the front of the buffer
    std::int64_t offset = 0;  // file position of the next read

    for (;;) {
        std::size_t got = 0;
        while (got < blockSize) {
            const ssize_t r = ::pread(fd, buffer.get() + kept + got, blockSize - got,
                                      static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(),
                                        "Ошибка чтения при поиске записи камеры");
            }
            if (r == 0)
                break;
            got += static_cast<std::size_t>(r);
        }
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
