#pragma once
// The open camera file between Load and Write: opened for reading and
// writing (never created), held under an exclusive lock, patched only at the
// 18 slot bytes of each record located, and never grown. Work that only reads
// opens it read-only under a shared lock, so that readers run side by side
// and need no write rights.

#include "journal.h"
#include "record.h"
#include "search.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cams {

struct SlotValue {
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    bool operator==(const SlotValue &) const = default;
};

using SlotValues = std::array<std::uint16_t, kSlotCount>; // in slot order

// What Load read: where the record base is, and what Write must find
// unchanged before it writes.
struct LocatedRecord {
    std::int64_t base = 0;                      // marker position + base offset
    std::int64_t fileLength = 0;                // length of the file at Load
    std::array<SlotValue, kSlotCount> values{}; // in slot order
    std::int32_t id = -1;                       // the camera ID searched for
    std::int64_t marker = 0;                    // where its first record's marker was found
    bool operator==(const LocatedRecord &) const = default;
};

// Camera IDs whose first record in the file a write must leave whole, each
// with how a message names its vehicle ("AC 289 (ID 101)"). The records a
// batch writes are kept whole too; one not named here is called "ID 101".
using KeptRecords = std::map<std::int32_t, std::string>;

// One record of a batch write and the nine values it is to hold.
struct RecordWrite {
    LocatedRecord record;
    SlotValues values{};
};

// One located record, or why the record found could not be read.
struct LocateResult {
    std::optional<LocatedRecord> record;  // the record whose values were read
    std::optional<std::int64_t> marker;   // where the record was found, even when unreadable
    std::string error;                    // non-empty: found, but its values cannot be read
    std::string reason;                   // why, without what that means for the values
    std::vector<std::int64_t> further;    // markers of later records of the same ID, when asked
};

// Whether a search for records also lists where further records of the same
// ID lie: that search reads the whole file, in the same one pass.
enum class FurtherRecords { Ignored, Listed };

enum class Access {
    ReadWrite, // O_RDWR and an exclusive lock: Load, and every command that writes
    ReadOnly,  // O_RDONLY and a shared lock: any number of readers at once
};

// How long open waits for a lock another program holds.
inline constexpr std::chrono::milliseconds kNoWait{0};
inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

struct OpenOptions {
    Access access = Access::ReadWrite;
    std::chrono::milliseconds lockWait = kNoWait;
};

// Whether writeRecords keeps a journal. None is for the journal benchmark's
// baseline only: a write without it that is interrupted cannot be put right.
enum class Journaling { OnDisk, None };

// The file is locked by another program (and stayed so for as long as the
// caller asked to wait).
class FileBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CameraFile {
public:
    // Opens an existing file (never creates it) as `options` asks and takes
    // the lock that goes with the access. Throws std::runtime_error with a
    // Russian message naming the path (missing file, directory, no access
    // ...), FileBusy when another program holds a lock that conflicts for
    // longer than options.lockWait. Where the file system cannot lock at all,
    // the file is opened unlocked: the checks before each write still guard it.
    // A journal left by an interrupted write to the file as it is now is
    // recovered first (recoverJournal), by a read-only open too, under the
    // exclusive lock: the old values are put back, and recoveryNotice() says
    // so. A journal that describes no write in the file is removed unapplied
    // and named there too; by a read-only open only when the exclusive lock
    // can be had at once and the folder lets it. A read-only open of a file
    // the user may not write that holds an interrupted write refuses and says
    // how to repair it.
    // A journal whose writer still runs is neither applied nor removed: the
    // file is busy (FileBusy, after options.lockWait) as a lock held makes
    // it. Where the file system cannot lock, a writer's open takes the
    // journal's place for itself (Journal::claim), so that two writers never
    // work on the file at once. Another user's journal that this user may
    // not read, of a user who may write the file, is named in
    // recoveryNotice(), and every write refuses (otherUsersJournalOf).
    static CameraFile open(const std::string &path, const OpenOptions &options = {});

    CameraFile(CameraFile &&other) noexcept;
    CameraFile &operator=(CameraFile &&other) noexcept;
    CameraFile(const CameraFile &) = delete;
    CameraFile &operator=(const CameraFile &) = delete;
    ~CameraFile();

    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] const std::string &path() const { return path_; }
    // False when the file system refused locks and the file was opened without.
    [[nodiscard]] bool locked() const { return locked_; }
    // Set when open found an interrupted write and put the old values back,
    // removed a journal that described no write in the file, or (opened for
    // writing) found something else at the journal's place: the Russian
    // text to show the user, one line for each.
    [[nodiscard]] const std::optional<std::string> &recoveryNotice() const {
        return recoveryNotice_;
    }
    [[nodiscard]] Access access() const { return access_; }

    // Searches from byte 0 for the first record of `id` and reads its nine
    // slots. nullopt when no record is found. Throws when a record is found
    // whose slots do not all lie inside the file, and on read errors.
    // `progress` is called once per block read; returning false stops the
    // search, which then throws SearchCancelled.
    [[nodiscard]] std::optional<LocatedRecord> locate(std::int32_t id, std::int32_t baseOffset,
                                                      const SearchProgress &progress = {});

    // locate for many IDs at once: one entry per ID, in the order given.
    // `progress`, when set, hears how far the search has come and may stop
    // it (SearchCancelled is thrown then). Throws for the first record whose
    // values cannot be read, as locate does.
    [[nodiscard]] std::vector<std::optional<LocatedRecord>>
    locateAll(std::span<const std::int32_t> ids, std::int32_t baseOffset,
              const SearchProgress &progress = {});

    // locateAll that never lets one record stop the others: a record found
    // whose values cannot be read is reported in its own entry. With
    // FurtherRecords::Listed each entry also lists where later records of
    // its ID lie. Still throws on read errors and cancellation.
    [[nodiscard]] std::vector<LocateResult>
    locateEach(std::span<const std::int32_t> ids, std::int32_t baseOffset,
               const SearchProgress &progress = {},
               FurtherRecords further = FurtherRecords::Ignored);

    // Writes the nine values (slot order) into the record Load located: a
    // batch of one record.
    void write(const LocatedRecord &record, const SlotValues &values,
               const KeptRecords &kept = {});

    // Writes every record of the batch, all or nothing, even when the
    // process or the machine stops part-way. First checks that the path
    // still names this file, that the file still has the length and slot
    // bytes seen when the records were located, that the first record of
    // each ID written still starts where it was located, that no byte is
    // asked to take two values (the same record twice is written once), and
    // that no byte of the marker of a record written or of `kept` would
    // change (a write must never make a record unfindable). Then writes
    // the journal of the old and new bytes (journal.h) and syncs it, writes the
    // slots, flushes the file to disk once, reads every slot back and
    // removes the journal. A failed write, flush or read-back puts back
    // every record already touched as it was read (the journal stays until
    // that is on disk) and says whether the file holds the old values.
    // Throws std::runtime_error with a Russian message on any failure; a
    // refusal writes nothing.
    void writeRecords(const std::vector<RecordWrite> &batch, const KeptRecords &kept = {},
                      Journaling journaling = Journaling::OnDisk);

    // The checks writeRecords makes before its first byte, without writing:
    // what a dry run can promise. Throws like writeRecords.
    void checkRecords(const std::vector<RecordWrite> &batch, const KeptRecords &kept = {}) const;

    // Who the writes of this open are recorded as in the history of
    // writes (history.h): the program and its command ("camedit-cli",
    // "set"). Every write of writeRecords is recorded, before its first
    // slot byte changes.
    void setHistoryLabel(std::string program, std::string command);
    // Set by a write whose entry could not be recorded in the history (the
    // state folder unknown, full or refused): the write went ahead and
    // cannot be undone. The Russian text to show; cleared by the next write.
    [[nodiscard]] const std::optional<std::string> &historyNotice() const { return historyNotice_; }

    void close() noexcept;

private:
    // One attempt of open: throws JournalInUse when a running writer's
    // journal makes the file busy (open waits for it as for a lock).
    static CameraFile openOnce(const std::string &path, const OpenOptions &options);
    // open without the recovery: the file, its checks and its lock (the one
    // that goes with the access, unless `exclusive` says).
    static CameraFile openLocked(const std::string &path, const OpenOptions &options,
                                 std::optional<bool> exclusive = std::nullopt);
    // What a reader does about what it found at the journal's places before
    // it reads: closed, the file is opened again under the exclusive lock
    // to put an interrupted write right (or to remove journals that describe
    // nothing in it), then closed again. The notice of recoverJournal.
    static std::optional<std::string> repairForReader(const std::string &path,
                                                      const OpenOptions &options,
                                                      JournalState state);
    CameraFile(int fd, std::string path, Access access)
        : fd_(fd), access_(access), path_(std::move(path)) {}
    // The slots of a checked batch written, flushed and read back; a
    // failure puts back what was touched and throws saying so.
    void writeVerified(const std::vector<RecordWrite> &batch, std::optional<Journal> &journal);
    [[nodiscard]] std::vector<RecordWrite>
    checkedBatch(const std::vector<RecordWrite> &batch, const KeptRecords &kept) const;
    [[nodiscard]] std::optional<std::string> replacedOrDeleted() const;
    // Names another user's unfinished write in the notice, and keeps a writer
    // from writing over it.
    void noteOtherUsersJournal();
    // The journal of a write: the claim this open holds when there is one
    // (without a lock), else a new one. Throws FileBusy when a running
    // writer's journal is in the way.
    [[nodiscard]] std::optional<Journal> journalFor(const JournalContent &content,
                                                    const std::vector<RecordWrite> &requested,
                                                    const KeptRecords &kept);
    Fd fd_;
    bool locked_ = false;
    Access access_ = Access::ReadWrite;
    std::string path_;
    std::optional<std::string> recoveryNotice_;
    std::string historyProgram_ = "camedit";
    std::string historyCommand_;
    std::optional<std::string> historyNotice_;
    // Where the file system cannot lock: the journal's place, held from the
    // open of a writer to its first write (Journal::claim).
    std::optional<Journal> claim_;
    // Why no write may go on: another user's write may be unfinished.
    std::optional<std::string> writeRefusal_;
    // What the last search of this open file found, under the lock held
    // since: the first marker of each ID searched (nullopt: none). Kept only
    // when the file had not changed for a while before the search, so that
    // any later change shows in its change time (`lastMarkersStat_`: that
    // time and the length). The checks before a write trust it only while
    // both hold and every marker still reads as one.
    std::map<std::int32_t, std::optional<std::int64_t>> lastMarkers_;
    std::optional<std::array<std::int64_t, 3>> lastMarkersStat_;
};

} // namespace cams
