#pragma once
// What a write in place is about to change, kept on disk until the write is
// whole, so that a write cut short by a kill or a power cut can be put back:
// the one mechanism of the camera file's slot writes (its journal) and of
// the small files written in place (the saver's copy). A record holds the
// file's identity (inode, path, length before and after), each change as
// its position with the bytes before and after, who wrote it, and a
// checksum of all of it.
//
// Whatever reads a record back judges it only against the bytes the file
// holds now (judge): every changed byte still as before, every one as after
// (the write was whole: nothing is put back, so a record replayed after its
// write can undo nothing), a mix that only a write cut short leaves (put
// back), or something else (the file changed since by other means: left
// alone). Standard library and POSIX only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

#include "syscalls.h"

namespace cams::rollback {

// Who wrote a record: enough to tell whether that process still runs.
struct Writer {
    std::string boot; // the kernel's boot ID
    std::int64_t pid = 0;
    std::uint64_t start = 0; // the process's start, in clock ticks since boot
    bool operator==(const Writer &) const = default;
};

// The running process.
[[nodiscard]] Writer thisProcess();
// Whether `writer` is a process still running on this boot, other than this
// one (a write of this process's own is over whenever it looks): that PID
// with the same start, not a zombie. Where the process is hidden (/proc
// mounted with hidepid) but exists, it is taken as running: its record must
// not be applied. False for an empty writer.
[[nodiscard]] bool stillRunning(const Writer &writer);
// The writer a record of the current format names in its first bytes,
// under a checksum of their own: a record still being filled in, or torn
// later, still names it.
[[nodiscard]] std::optional<Writer> writerOf(std::string_view bytes);

struct Change {
    std::int64_t position = 0;
    std::string before;
    std::string after;
    bool operator==(const Change &) const = default;
};

struct Record {
    std::uint64_t inode = 0;
    std::string path; // the file's path, links resolved
    std::int64_t lengthBefore = 0;
    std::int64_t lengthAfter = 0;
    std::vector<Change> changes;
    Writer writer; // empty for a record of the earlier formats
    bool operator==(const Record &) const = default;
};

// The record's bytes, and back. decode also reads the two formats before
// this one (the camera journal's CAMJRNL2 and the saver's copy), and gives
// nullopt for anything a complete record cannot be: a wrong header or
// length, a failed checksum.
[[nodiscard]] std::string encode(const Record &record);
[[nodiscard]] std::optional<Record> decode(std::string_view bytes);

// What the file holds of a record's write.
enum class Holds {
    Before, // every change as before: the write never began, or was put back
    After,  // every change as after, and the length after: the write is whole
    Mix,    // some before, some after (and past the old end, anything): cut short
    Other,  // anything else: another inode or length, other bytes
};
// Compares the open file `fd` (`st`: its fstat) with the record. Throws
// std::system_error when the file cannot be read.
[[nodiscard]] Holds judge(int fd, const sys::Stat &st, const Record &record);

// Writes every change's bytes before back, cuts the file to its length
// before when it differs, syncs, and reads the bytes back. Throws
// std::system_error (EIO for bytes that did not read back).
void putBack(int fd, const Record &record, sys::Target target);

// Where a record of a write to the file at `resolvedPath` (links
// resolved) may lie, in the order a write tries them and a reader looks:
// beside the file, then in the state folder of the user the program runs as
// (userStateFolder), when it is known; named after the file (a camera
// file's journal beside it) or after a 64-bit hash of its path, never the
// device number, which changes when a disk comes back on another device.
enum class Kind {
    CameraFile, // the journal of slot writes: NAME.camedit-journal, HASH.journal
    SavedFile,  // the copy of a small file written in place: .camedit-copy-HASH
};
struct Place {
    std::string folder;
    std::string name;
    bool inStateFolder = false;
    [[nodiscard]] std::string path() const;
};
[[nodiscard]] std::vector<Place> places(const std::string &resolvedPath, Kind kind);
// The 64-bit hash of a resolved path those names use, as 16 hex digits.
[[nodiscard]] std::string pathHash(const std::string &resolvedPath);

// The trust rule of a record found on disk: a regular file, not a link,
// owned by the running user, by the file's owner or by root, that no one
// else may write. Anything else is not ours and never applied.
[[nodiscard]] bool trusted(const sys::Stat &record, uid_t fileOwner);
// The owner half of that rule.
[[nodiscard]] bool trustedOwner(uid_t owner, uid_t fileOwner);

} // namespace cams::rollback
