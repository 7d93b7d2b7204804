#pragma once
// What every search kernel shares: what they look for, what they do with a
// hit, the scalar loop for the ends of the data, and the large-data switch.
// Each kernel file includes this first, before any instruction-set region,
// so that nothing here (nor the standard library) is compiled for a CPU
// feature that the rest of the program may not have.

#include "record.h"
#include "search.h"
#include "search_impl.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>

namespace cams::detail {
namespace {

static_assert(kMarkerLength == 5 && kSignature[0] == 0 && kSignature[1] == 0,
              "the search kernels hard-code the marker layout");

constexpr std::uint8_t kTag = kSignature[2];

inline bool validId(std::int32_t id) { return id >= 0 && id <= 0xFFFF; }

// On large data (largeData(): large, or mapped) the kernels ask for memory this far
// ahead, into the L2 cache only: without it the vector kernels fall behind
// memory, since the hardware prefetcher alone keeps too few requests in
// flight. On cached data (a streamed block) it only costs.
constexpr std::size_t kPrefetchAhead = 16384;

inline void prefetch(const std::uint8_t *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 2);
#else
    (void)p;
#endif
}

inline std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// --- what the kernels do with a hit ------------------------------------------
//
// The kernels test positions with the ID (single-ID search) or with the
// signature alone (one-pass search). A hit goes to a sink, in position
// order; the sink says whether the search is over.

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

// The search for every record: each signature hit of a wanted ID counts,
// and the walk goes on to the end of the data.
struct EveryOne {
    const IdSet &ids;
    std::int64_t base;
    AllRecordPositions &found;
    bool operator()(const std::uint8_t *p, std::size_t m) {
        const std::int32_t id = p[m] | (p[m + 1] << 8);
        if (ids.contains(id))
            found[id].push_back(base + static_cast<std::int64_t>(m));
        return false;
    }
};

// The search for every record of one ID, by the scan that matches the whole
// marker: each hit counts, and the walk goes on to the end of the data.
struct EveryOfOne {
    std::int32_t id;
    std::int64_t base;
    AllRecordPositions &found;
    bool operator()(const std::uint8_t *, std::size_t m) {
        found[id].push_back(base + static_cast<std::int64_t>(m));
        return false;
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

// Runs a kernel's scan, `scan(data, lo, hi, sink)`, as findRecord does.
template <class Scan>
std::optional<std::int64_t> findOneWith(Scan scan, std::span<const std::uint8_t> data,
                                        std::int32_t id) {
    if (!validId(id))
        return std::nullopt;
    FirstHit sink;
    scan(data, static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8), sink);
    if (!sink.position)
        return std::nullopt;
    return static_cast<std::int64_t>(*sink.position);
}

// Runs a kernel's signature scan as the one-pass search does.
template <class Scan>
void findManyWith(Scan scan, std::span<const std::uint8_t> data, IdSet &remaining,
                  std::int64_t base, RecordPositions &found) {
    if (remaining.empty())
        return;
    FirstOfEach sink{remaining, base, found};
    scan(data, 0, 0, sink);
}

// Runs a kernel's scan for every record of the wanted IDs: for one ID the
// scan with the ID (`scanOne`, as findRecord does, faster than testing the
// signature and then the ID), else the signature scan.
template <class ScanOne, class Scan>
void findEveryWith(ScanOne scanOne, Scan scan, std::span<const std::uint8_t> data, const IdSet &ids,
                   std::int64_t base, AllRecordPositions &found) {
    if (ids.empty())
        return;
    if (const std::optional<std::int32_t> id = ids.only()) {
        EveryOfOne sink{*id, base, found};
        scanOne(data, static_cast<std::uint8_t>(*id & 0xFF), static_cast<std::uint8_t>(*id >> 8),
                sink);
        return;
    }
    EveryOne sink{ids, base, found};
    scan(data, 0, 0, sink);
}

} // namespace
} // namespace cams::detail
