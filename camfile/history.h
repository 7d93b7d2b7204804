#pragma once
// The history of the writes into a camera file: for every write of either
// program, recorded before its first slot byte changes, when it was made,
// by which program and command, into which file (its path with links
// resolved, its inode and length) and, for each record written, its camera
// ID, marker position and the old and new value of each slot that changes.
//
// An entry never says more than the file's bytes: whether its write is in
// the file is judged from the values the file holds now (judge), never
// from the entry alone, so a write rolled back, undone or made into a file
// since replaced is never taken for one that is there.
//
// One file per camera file in the running user's state folder, named after
// a hash of the camera file's resolved path (HASH.history), entries one
// after another, each under its own checksum: a torn last entry (a crash
// while it was appended, before the write it describes began) is skipped,
// never misread, and cut off by the next append. Only a regular file of the
// running user's own, not a link, that no one else may read or write, in a
// folder of the user's own that no one else may write, is read or appended
// to, each opened relative to its folder with O_NOFOLLOW. At most kKept
// entries are kept; the oldest go first. Standard library and POSIX only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace cams::history {

// The entries a history keeps for one file; the oldest are dropped.
inline constexpr std::size_t kKept = 1000;

struct SlotChange {
    std::uint8_t slot = 0; // index into kSlots
    std::uint16_t before = 0;
    std::uint16_t after = 0;
    bool operator==(const SlotChange &) const = default;
};

struct RecordChange {
    std::int32_t id = 0;
    std::int64_t marker = 0;
    std::int64_t base = 0;           // marker + base offset: slot i lies at base + kSlots[i].offset
    std::vector<SlotChange> changes; // not "slots": a Qt keyword
    bool operator==(const RecordChange &) const = default;
};

struct Entry {
    std::uint64_t number = 0; // 1 for the first write recorded for the file, and so on
    std::int64_t time = 0;    // seconds since 1970 (UTC)
    std::string program;      // "camedit-cli", "camedit"
    std::string command;      // "set", "undo 3", "Записать изменения"
    std::string path;         // the camera file, links resolved
    std::uint64_t inode = 0;
    std::int64_t length = 0;
    std::vector<RecordChange> records;
    bool operator==(const Entry &) const = default;
};

// One entry's bytes (the number included), and the entries of a history
// file's bytes: each complete one whose checksum holds; anything else
// (a torn tail, garbage) is skipped. `end` is where the last good entry
// ends: an append cuts the file there.
[[nodiscard]] std::string encode(const Entry &entry);
struct Decoded {
    std::vector<Entry> entries;
    std::size_t end = 0;
    bool skipped = false; // bytes that are no entry were passed over
};
[[nodiscard]] Decoded decode(std::string_view bytes);

// Where the history of the camera file at `resolvedPath` lies, in `folder`.
[[nodiscard]] std::string fileName(const std::string &resolvedPath);

// What a history holds for one camera file.
struct Log {
    std::vector<Entry> entries; // oldest first, at most kKept
    std::uint64_t dropped = 0;  // entries before the first kept one (its number - 1)
    bool torn = false;          // a torn or unreadable part was skipped
    std::optional<std::string>
        refused; // why the history was not read (Russian); entries empty then
};

// Reads the history of the camera file at `resolvedPath` from the state
// folder `folder`: only entries that name that path. No file is an empty
// log. A file or folder the trust rule refuses is not read: `refused` says
// why. Throws std::system_error when a trusted history cannot be read.
[[nodiscard]] Log read(const std::string &folder, const std::string &resolvedPath);

// Appends `entry` (its number assigned: one more than the last) to its
// file's history in `folder`, made with its parents (0700) when missing,
// and syncs it: when this returns, the entry lasts. Past kKept entries and
// some slack, the file is rewritten with the newest ones instead. Throws
// std::runtime_error (Russian, the reason) when it cannot be done; the file
// is then as it was, or holds at most a torn tail that readers skip.
std::uint64_t append(const std::string &folder, Entry entry);

// What the file holds of an entry's write.
enum class State {
    InFile,       // every slot it changed holds its new value
    ChangedLater, // some slots hold other values since
    NotInFile,    // every slot holds its old value: rolled back, undone, never made
    Replaced,     // the file is another one now (inode or length): the write is not in it
};
// Judges `entry` against the open camera file `fd` (`st`: its fstat).
// Throws std::system_error when the file cannot be read.
[[nodiscard]] State judge(int fd, const sys::Stat &st, const Entry &entry);

} // namespace cams::history
