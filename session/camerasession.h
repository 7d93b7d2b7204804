#pragma once
// The editing session behind Load and Write: at most one camera file is
// open, from a Load until the next Load or a Write. A Load drops the file of
// the last one; Write takes the file out of the session, closes it and
// writes; Write without a located record refuses and gives Load back.
// Both run in two steps, so that the window can switch its buttons between
// checking the texts and touching the file.

#include "camerafile.h"
#include "record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cams {

// One slot as the value grid shows it.
struct SlotTexts {
    std::string decimal;
    std::string hex;
    bool operator==(const SlotTexts &) const = default;
};
using RecordTexts = std::array<SlotTexts, kSlotCount>;

// What Load checked before anything changed.
struct PendingLoad {
    std::string path;
    bool exists = false;
    std::int32_t baseOffset = 0;
};

// The nine values Write is about to store, in slot order.
struct PendingWrite {
    std::array<std::uint16_t, kSlotCount> values{};
};

// Write found no located record: the session is closed, Load is offered again.
class NothingToWrite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CameraSession {
public:
    // Reads the base offset text and whether `path` names a file; changes
    // nothing. Throws when the offset text is no integer.
    [[nodiscard]] static PendingLoad prepareLoad(std::string path, std::string_view offsetText);

    // Drops the last Load's file, opens and locks the file, reads the camera
    // ID text and locates the record. The texts of the nine slots, or nullopt
    // when the file holds no record of the ID (the file stays open until the
    // next Load or Write). Throws when the file cannot be opened or read, or
    // the ID text is no integer. `progress` follows the search through the
    // file; when it returns false the Load ends as a failed one.
    [[nodiscard]] std::optional<RecordTexts>
    load(const PendingLoad &pending, std::string_view idText, const SearchProgress &progress = {});

    // Checks the nine new hex texts (slot order). Throws NothingToWrite,
    // after closing the session, when no record is located; throws
    // std::runtime_error naming the slot when a text is not four hex digits,
    // and then nothing changes.
    [[nodiscard]] PendingWrite prepareWrite(const std::array<std::string, kSlotCount> &hexTexts);

    // Takes the file out of the session (closed whatever happens) and writes
    // the values into the located record. Refuses, writing nothing, when the
    // record's marker is no longer where Load found it, its slots no longer
    // hold what Load read, or a byte of the marker of its own record or of
    // any catalogue vehicle's record would change. Throws when the write
    // fails or is refused.
    void write(const PendingWrite &pending);

    void close() noexcept;

    [[nodiscard]] bool fileOpen() const { return file_.has_value(); }
    // Set when the last Load's open found an interrupted write and put the
    // earlier values back: the text to show the user.
    [[nodiscard]] const std::optional<std::string> &recoveryNotice() const {
        return recoveryNotice_;
    }
    [[nodiscard]] const std::optional<LocatedRecord> &locatedRecord() const { return located_; }
    // Set by the last Write when it could not be recorded in the history of
    // writes (it went ahead, and cannot be undone): the text to show.
    [[nodiscard]] const std::optional<std::string> &historyNotice() const { return historyNotice_; }

private:
    enum class LastLoad { None, Failed, NoRecord, Found };

    LastLoad lastLoad_ = LastLoad::None;
    std::optional<CameraFile> file_;
    std::optional<LocatedRecord> located_;
    std::optional<std::string> recoveryNotice_;
    std::optional<std::string> historyNotice_;
};

} // namespace cams
