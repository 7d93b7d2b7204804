// The vector search, written once for any vector width. A kernel file
// (sse2.cpp, avx2.cpp) includes it after kernel.h, inside its
// instruction-set region, and instantiates scanVectors with its own vector
// type V, which gives:
//
//   Reg                        the vector register type
//   kWidth                     bytes per vector
//   load(p)                    kWidth bytes from p, any alignment
//   splat(b)                   every byte b
//   equal(a, b)                FF where the bytes are equal, else 00
//   both(a, b)                 a & b
//   either(a, b)               a | b
//   xorOr(a, b, c)             (a ^ b) | c
//   anySet(a, b, c, d)         some byte of one of the four is not zero
//   anyZero(a, b, c, d)        some byte of one of the four is zero
//   setBits(a)                 bit k set when byte k of a is not zero
//   zeroBits(a)                bit k set when byte k of a is zero
//
// The loop takes four vectors of positions a step, with one branch for the
// whole step. The single-ID search tests only the marker's first and last
// byte there (two loads and two compares a vector): in most data nothing
// passes and the step ends. What passes (near misses pass often) goes to
// the candidate check, which compares the marker's first four bytes as one
// word. The one-pass search tests the signature's three bytes exactly (three
// loads, the later two overlapping the first in cache lines already read).
// Positions are marker starts; loads are unaligned, since shuffling bytes
// across a vector costs more than a second load of a line already in L1.

#pragma once

namespace cams::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "the candidate check reads words");

template <class V> struct Pattern {
    typename V::Reg lo, tag;
    std::uint32_t head; // lo hi 00 00 as a little-endian word
};

// Zero byte k: the marker at q + k has the signature (ID unchecked).
template <class V>
inline typename V::Reg signatureMisses(const std::uint8_t *q, const Pattern<V> &pattern) {
    return V::xorOr(V::load(q + 4), pattern.tag, V::either(V::load(q + 2), V::load(q + 3)));
}

// FF where the marker's first and last byte are at q + k.
template <class V> inline typename V::Reg ends(const std::uint8_t *q, const Pattern<V> &pattern) {
    return V::both(V::equal(V::load(q), pattern.lo), V::equal(V::load(q + 4), pattern.tag));
}

// The candidate check: each position of `bits` (its first and last byte
// already right) compared as one 32-bit word, ID and 00 00.
template <class Sink>
inline bool checkWords(const std::uint8_t *p, std::size_t m0, std::uint64_t bits,
                       std::uint32_t head, Sink &sink) {
    for (; bits != 0; bits &= bits - 1) {
        const std::size_t m = m0 + static_cast<std::size_t>(std::countr_zero(bits));
        std::uint32_t word;
        std::memcpy(&word, p + m, sizeof word);
        if (__builtin_expect(word == head, 0) && sink(p, m))
            return true;
    }
    return false;
}

// The vector loop over marker positions from m, four vectors a step;
// returns where it stopped, or `stop` (an impossible position) when the
// sink ended the search. With kFar, data comes from memory: prefetch ahead.
template <class V, bool kWithId, bool kFar, class Sink>
inline std::size_t scanSteps(const std::uint8_t *p, std::size_t n, std::size_t m,
                             const Pattern<V> &pattern, Sink &sink, std::size_t stop) {
    constexpr std::size_t W = V::kWidth;
    constexpr std::size_t kStep = 4 * W;
    for (; m + kStep + kMarkerLength - 1 <= n; m += kStep) {
        const std::uint8_t *q = p + m;
        if constexpr (kFar) {
            if (m + kPrefetchAhead + kStep <= n)
                for (std::size_t line = 0; line < kStep; line += 64)
                    prefetch(q + kPrefetchAhead + line);
        }
        if constexpr (kWithId) {
            // The first test, then the candidate check of what passed.
            const typename V::Reg e0 = ends<V>(q, pattern), e1 = ends<V>(q + W, pattern),
                                  e2 = ends<V>(q + 2 * W, pattern),
                                  e3 = ends<V>(q + 3 * W, pattern);
            if (__builtin_expect(!V::anySet(e0, e1, e2, e3), 1))
                continue;
            // The candidates of the step as few 64-bit words as hold them,
            // each walked by one loop: fewer mispredicted loop ends.
            std::uint64_t bits[kStep / 64 + (kStep % 64 != 0)] = {};
            bits[0] |= V::setBits(e0);
            bits[W / 64] |= V::setBits(e1) << (W % 64);
            bits[2 * W / 64] |= V::setBits(e2) << (2 * W % 64);
            bits[3 * W / 64] |= V::setBits(e3) << (3 * W % 64);
            for (std::size_t k = 0; k < std::size(bits); ++k)
                if (checkWords(p, m + 64 * k, bits[k], pattern.head, sink))
                    return stop;
            continue;
        }
        // The one-pass search: every byte of the signature.
        const typename V::Reg x0 = signatureMisses<V>(q, pattern);
        const typename V::Reg x1 = signatureMisses<V>(q + W, pattern);
        const typename V::Reg x2 = signatureMisses<V>(q + 2 * W, pattern);
        const typename V::Reg x3 = signatureMisses<V>(q + 3 * W, pattern);
        if (__builtin_expect(!V::anyZero(x0, x1, x2, x3), 1))
            continue;
        if (visitBits(p, m, V::zeroBits(x0), sink) || visitBits(p, m + W, V::zeroBits(x1), sink) ||
            visitBits(p, m + 2 * W, V::zeroBits(x2), sink) ||
            visitBits(p, m + 3 * W, V::zeroBits(x3), sink))
            return stop;
    }
    return m;
}

// The first hit, in position order, at marker positions 0 .. n-5.
template <class V, bool kWithId, class Sink>
bool scanVectors(std::span<const std::uint8_t> data, std::uint8_t lo, std::uint8_t hi, Sink &sink) {
    const std::size_t n = data.size();
    if (n < kMarkerLength)
        return false;
    const std::uint8_t *p = data.data();
    const std::size_t stop = n; // no marker starts there
    // Positions up to the first aligned one one at a time, so that the
    // first load of each vector never straddles two cache lines.
    std::size_t m = (0 - reinterpret_cast<std::uintptr_t>(p)) & (V::kWidth - 1);
    if (m + kMarkerLength > n)
        return scanScalar<kWithId>(p, 0, n - 4, lo, hi, sink);
    if (scanScalar<kWithId>(p, 0, m, lo, hi, sink))
        return true;

    const Pattern<V> pattern{V::splat(lo), V::splat(kTag),
                             std::uint32_t(lo) | std::uint32_t(hi) << 8};
    m = largeData(n) ? scanSteps<V, kWithId, true>(p, n, m, pattern, sink, stop)
                                  : scanSteps<V, kWithId, false>(p, n, m, pattern, sink, stop);
    if (m == stop)
        return true;
    return scanScalar<kWithId>(p, m, n - 4, lo, hi, sink);
}

} // namespace
} // namespace cams::detail
