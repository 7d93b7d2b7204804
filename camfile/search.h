#pragma once
// Finding the first camera record of an ID, or of many IDs in one pass:
// positions are tried from 0 one byte at a time (candidates may overlap); for
// each ID the lowest match wins.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace cams {

inline constexpr std::size_t kSearchBlockSize = 1u << 20;

// Told how far a streamed search has read: `done` bytes of `total` (the
// file's size when the search began; raised to `done` if the file grew).
// Called once per block read; returning false stops the search, which then
// throws SearchCancelled.
using SearchProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Thrown by a streamed search whose progress callback asked it to stop.
class SearchCancelled : public std::exception {
public:
    [[nodiscard]] const char *what() const noexcept override;
};

// A set of camera IDs: one bit for each of the 65,536 possible IDs, so that
// the one-pass search looks an ID up in constant time.
class IdSet {
public:
    IdSet() = default;
    IdSet(std::initializer_list<std::int32_t> ids) {
        for (std::int32_t id : ids)
            insert(id);
    }

    // IDs outside 0..65535 are ignored: no record can carry them.
    void insert(std::int32_t id) noexcept {
        if (valid(id) && !contains(id)) {
            words_[word(id)] |= bit(id);
            ++count_;
        }
    }
    void erase(std::int32_t id) noexcept {
        if (contains(id)) {
            words_[word(id)] &= ~bit(id);
            --count_;
        }
    }
    [[nodiscard]] bool contains(std::int32_t id) const noexcept {
        return valid(id) && (words_[word(id)] & bit(id)) != 0;
    }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
    // The ID, when the set holds exactly one.
    [[nodiscard]] std::optional<std::int32_t> only() const noexcept {
        if (count_ != 1)
            return std::nullopt;
        for (std::size_t w = 0; w < words_.size(); ++w)
            if (words_[w] != 0)
                return static_cast<std::int32_t>(w * 64 + std::countr_zero(words_[w]));
        return std::nullopt;
    }

private:
    static bool valid(std::int32_t id) { return id >= 0 && id <= 0xFFFF; }
    static std::size_t word(std::int32_t id) { return static_cast<std::size_t>(id) >> 6; }
    static std::uint64_t bit(std::int32_t id) { return std::uint64_t(1) << (id & 63); }

    std::array<std::uint64_t, 1024> words_{};
    std::size_t count_ = 0;
};

// Camera ID -> position of the marker of its first record. IDs without a
// record have no entry.
using RecordPositions = std::map<std::int32_t, std::int64_t>;

// In memory, by the fastest kernel this CPU runs, or by the one the
// environment variable CAMEDIT_SEARCH names (portable, sse2, avx2, avx512)
// when the CPU runs it.
[[nodiscard]] std::optional<std::int64_t> findRecord(std::span<const std::uint8_t> data,
                                                     std::int32_t id);

// The first record of every ID in `ids`, in one pass over `data`.
[[nodiscard]] RecordPositions findRecords(std::span<const std::uint8_t> data, const IdSet &ids);

// Streams an open file from byte 0 in blocks of `blockSize` bytes read into
// one buffer, so memory stays constant whatever the file's size. A read
// error throws std::system_error; the end of the file is not an error, nor
// is a file that shrinks meanwhile (the search ends at its new end).
[[nodiscard]] std::optional<std::int64_t> findRecordInFile(int fd, std::int32_t id,
                                                           std::size_t blockSize = kSearchBlockSize,
                                                           const SearchProgress &progress = {});

// The same streaming for every ID in `ids` in one pass; it stops reading as
// soon as each of them has been found.
[[nodiscard]] RecordPositions findRecordsInFile(int fd, const IdSet &ids,
                                                std::size_t blockSize = kSearchBlockSize,
                                                const SearchProgress &progress = {});

// Camera ID -> the marker positions of all its records, lowest first.
using AllRecordPositions = std::map<std::int32_t, std::vector<std::int64_t>>;

// Every record of every ID in `ids`, not only the first: the same streaming
// over the whole file, in one pass (it never stops early). IDs without a
// record have no entry.
[[nodiscard]] AllRecordPositions findAllRecordsInFile(int fd, const IdSet &ids,
                                                      std::size_t blockSize = kSearchBlockSize,
                                                      const SearchProgress &progress = {});

} // namespace cams
