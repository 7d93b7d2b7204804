#pragma once
// The open camera file between Load and Write: opened for reading and
// writing (never created), held under an exclusive lock, patched only at the
// 18 slot bytes of the record Load located, and never grown.

#include "record.h"
#include "search.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cams {

struct SlotValue {
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    bool operator==(const SlotValue &) const = default;
};

// What Load read: where the record base is, and what Write must find
// unchanged before it writes.
struct LocatedRecord {
    std::int64_t base = 0;                      // marker position + base offset
    std::int64_t fileLength = 0;                // length of the file at Load
    std::array<SlotValue, kSlotCount> values{}; // in slot order
};

class CameraFile {
public:
    // Opens an existing file for reading and writing and takes an exclusive
    // lock. Throws std::runtime_error with a Russian message naming the path
    // (missing file, directory, no access, locked by another program ...).
    static CameraFile open(const std::string &path);

    CameraFile(CameraFile &&other) noexcept;
    CameraFile &operator=(CameraFile &&other) noexcept;
    CameraFile(const CameraFile &) = delete;
    CameraFile &operator=(const CameraFile &) = delete;
    ~CameraFile();

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string &path() const { return path_; }

    // Searches from byte 0 for the first record of `id` and reads its nine
    // slots. nullopt when no record is found. Throws when a record is found
    // whose slots do not all lie inside the file, and on read errors.
    // `progress` is called once per block read; returning false stops the
    // search, which then throws SearchCancelled.
    [[nodiscard]] std::optional<LocatedRecord> locate(std::int32_t id, std::int32_t baseOffset,
                                                      const SearchProgress &progress = {});

    // Writes the nine values (slot order) into the record Load located, after
    // checking that the file still has the length and slot bytes Load saw.
    // Checks every write, flushes to disk and reads the bytes back. Throws
    // std::runtime_error with a Russian message on any failure.
    void write(const LocatedRecord &record, const std::array<std::uint16_t, kSlotCount> &values);

    void close() noexcept;

private:
    CameraFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

} // namespace cams
