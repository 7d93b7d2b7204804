// The portable kernel: plain C++, eight positions per 64-bit word. It runs
// on any CPU (ARM included) and is what the vector kernels fall back to.

#include "kernel.h"

namespace cams::detail {
namespace {

// Checks positions [from, to] one at a time; `to` + 4 must be inside data.
std::optional<std::int64_t> scanTail(std::span<const std::uint8_t> data, std::size_t from,
                                     std::size_t to, std::int32_t id) {
    for (std::size_t i = from; i <= to; ++i) {
        if (recordMatches(data.subspan(i, kMarkerLength), id))
            return static_cast<std::int64_t>(i);
    }
    return std::nullopt;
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
    const bool far = largeData(n);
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

    const bool far = largeData(n);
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

void findEveryRecordPortable(std::span<const std::uint8_t> data, const IdSet &ids,
                             std::int64_t base, AllRecordPositions &found) {
    if (ids.empty())
        return;
    EveryOne sink{ids, base, found};
    scanSignaturePortable(data, sink);
}

} // namespace cams::detail
