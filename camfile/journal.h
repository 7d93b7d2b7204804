#pragma once
// The write journal of a camera file: before the first byte of a write, the
// old and the new two bytes of every slot about to change, and what
// identifies the file (its path with links resolved, its inode and length),
// under a checksum, synced with its folder. The write is done when the
// journal is removed; a journal found by the next open means the write was
// interrupted.
//
// A journal is applied (its old bytes put back) only to the write it
// describes: the file must have its inode and length, and every journaled
// byte must hold its old or its new value (byte by byte: a power cut can tear
// a slot at a sector boundary). One whose every byte holds its new value
// describes a write that completed (or one linked back after it was
// removed): the file is synced and the journal removed, silently, nothing
// put back. A journal names the process that wrote it (boot, PID, start
// time); one whose writer still runs is neither applied nor removed: the file
// is busy, as a lock held makes it. A journal in the state folder must also name
// the file's path. Any other journal was left by a write to a file that has
// since been replaced or changed (a copy over it, a rename, a write through
// another name, another disk in the same place): it is removed unapplied,
// and the user is told once.
//
// Only the user's own journal counts: a regular file owned by the user
// running the command or by the camera file's owner, writable by no one
// else. Anything else at a journal's place (another user's file, a link, a
// folder, a file that cannot be read, a name too long for the file system)
// is left as it is and blocks no read; a write puts its journal in the next
// place. Journals are made 0600 with O_EXCL|O_NOFOLLOW, and made, read and
// removed relative to their folder's descriptor.
//
// The places, in the order a write tries them (journalPlaces): beside the
// camera file (the file's own name, links resolved, + ".camedit-journal"),
// then the state folder of the user the command runs as ($XDG_STATE_HOME/
// camedit, by default ~/.local/state/camedit; under sudo, whose HOME is
// another user's, the running user's own), named after a hash of the file's
// resolved path, never its device number, which changes when a disk comes
// back on another device. Standard library and POSIX only.

#include "posixfd.h"
#include "rollback.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace cams {

// What a camera file is when its write begins.
struct JournalFileId {
    std::uint64_t inode = 0;
    std::int64_t length = 0;
    std::string path; // links resolved
    bool operator==(const JournalFileId &) const = default;
};

// One slot's position in the camera file, its two bytes before the write and
// the two the write gives it.
struct JournalSlot {
    std::int64_t position = 0;
    std::uint8_t oldLow = 0;
    std::uint8_t oldHigh = 0;
    std::uint8_t newLow = 0;
    std::uint8_t newHigh = 0;
    bool operator==(const JournalSlot &) const = default;
};

// Who writes a journal: the boot, the process and the moment it started,
// which together name one process for good (rollback.h).
using JournalWriter = rollback::Writer;

struct JournalContent {
    JournalFileId file;
    std::vector<JournalSlot> entries; // not "slots": a Qt keyword
    // nullopt for a journal of the format before writers were recorded.
    std::optional<JournalWriter> writer;
    bool operator==(const JournalContent &) const = default;
};

// The running process, as a journal records it, and whether a journal's
// writer still runs (rollback::stillRunning).
[[nodiscard]] JournalWriter currentJournalWriter();
[[nodiscard]] bool journalWriterRunning(const JournalWriter &writer);

// Another program's write is still going on (a journal of a running
// writer): the file is as busy as a lock held would make it.
class JournalInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The journal's bytes, and back: a record of the write (rollback.h) whose
// changes are the slots' two bytes. decodeJournal also reads the format
// before writers were recorded (CAMJRNL2), and gives nullopt for anything a
// complete journal cannot be: a wrong header or length, a failed checksum,
// and a journal of the earliest format, which kept only the old bytes.
[[nodiscard]] std::vector<std::uint8_t> encodeJournal(const JournalContent &content);
[[nodiscard]] std::optional<JournalContent> decodeJournal(std::span<const std::uint8_t> bytes);

// The camera file's path with links resolved (as given when that fails), so
// that every name of the file finds the same journal.
[[nodiscard]] std::string resolvedCameraPath(const std::string &path);
// The identity a journal of the open camera file `fd` records. Throws
// std::runtime_error (Russian) when the file cannot be examined.
[[nodiscard]] JournalFileId journalFileIdOf(int fd, const std::string &path);

// One place a journal may lie: a folder and a name in it.
using JournalPlace = rollback::Place;

// The places of the journal of the camera file at `resolvedPath`, in the
// order a write tries them and recovery looks: beside the file, then the
// state folder when it is known. The one list both use.
[[nodiscard]] std::vector<JournalPlace> journalPlaces(const std::string &resolvedPath);

// A journal written and synced, until commit() removes it. Destroying it
// without commit leaves the journal where it is: the next open recovers.
class Journal {
public:
    // Writes the journal at the first of journalPlaces(content.file.path)
    // that takes it, and syncs it and its folder (a state folder and its
    // parents are made and synced first). A place that fails part-way is
    // emptied and synced before its name goes, so that it cannot come back
    // after a power cut; where even that fails, nothing is written. Throws
    // std::runtime_error (ending "Ничего не записано.", naming `cameraPath`)
    // when no place takes it; nothing is left behind then.
    [[nodiscard]] static Journal create(const JournalContent &content,
                                        const std::string &cameraPath);

    Journal(Journal &&other) noexcept = default;
    Journal &operator=(Journal &&) = delete;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    ~Journal() = default;

    // Where the file system cannot lock, the journal's place is the lock: a
    // journal of no slots that names this process, made with O_EXCL at the
    // first of the places that takes it, keeps every other open of the file
    // waiting until it goes (journalWriterRunning). nullopt when no place
    // takes it; a write then tries create, which says why. Throws
    // JournalInUse (naming `cameraPath`) when a running writer's journal is
    // in the way.
    [[nodiscard]] static std::optional<Journal> claim(const JournalFileId &file,
                                                      const std::string &cameraPath);

    // Writes `content` into a claim and syncs it and its folder, as create
    // does; its first bytes, which name the writer, stay as they were, so
    // that no one takes it for torn meanwhile. False when a step fails: then
    // nothing is left at its place that could come back, and create must
    // make the journal. Throws JournalInUse when its name no longer leads to
    // it (someone else may be writing), std::runtime_error (both ending
    // "Ничего не записано.") when a journal that failed part-way cannot be
    // emptied.
    [[nodiscard]] bool fill(const JournalContent &content, const std::string &cameraPath);

    // Gives up a claim that holds no slots: its name is removed. One that
    // stays behind is removed by the next open, unapplied and silently.
    void release() noexcept;

    [[nodiscard]] const std::string &path() const { return path_; }

    // Removes the journal and syncs its folder. When either fails, the
    // journal is emptied and synced instead, so that it can never restore
    // the old bytes over a finished write. Throws when that fails too.
    void commit();

private:
    Journal(Fd fd, Fd folder, JournalPlace place)
        : fd_(std::move(fd)), folder_(std::move(folder)), name_(std::move(place.name)),
          path_(place.folder + "/" + name_) {}
    Fd fd_;
    Fd folder_;
    std::string name_;
    std::string path_;
};

// What recoverJournal may do.
enum class JournalRepair {
    Full,       // the camera file open for writing: apply, remove, and say what was found
    RemoveOnly, // a reader: remove journals that describe nothing in the file, apply none
};

// Looks for journals of the open camera file `fd` in every place, under the
// exclusive lock. A journal of ours that describes the file as it is now has
// its old bytes put back, synced and read back, and is removed. One of ours
// that is torn or empty is removed silently: it never protected a write.
// One of ours that describes no write in the file (and one of the earlier
// format, which cannot be judged) is removed unapplied. Anything else there
// is left alone; with Full, it is named. Returns the Russian notice for the
// user, one line for each thing done or found, or nullopt. Throws
// std::runtime_error when a journal of ours cannot be read or its bytes
// cannot be put back (the journal stays for the next attempt).
[[nodiscard]] std::optional<std::string> recoverJournal(int fd, const std::string &path,
                                                        JournalRepair repair);

// What a reader finds at the journal's places, needing only read access.
enum class JournalState {
    None,      // nothing of ours
    Waiting,   // a journal to apply: no value may be shown before recovery
    Removable, // only journals that change nothing in the file (torn, stale, done)
    Busy,      // the journal of a writer still running
};
[[nodiscard]] JournalState journalStateOf(int fd, const std::string &path);

// A write of another user's that may be unfinished: at a journal's place, a
// journal the running user cannot read (for root: one owned by a user other
// than root and the camera file's owner) whose owner may write the camera
// file (as its owner with u+w, in its group with g+w, or as anyone with o+w).
// Only that user can put it right; a reader may show the values, with a
// word, and a write must not go over them.
struct OtherUsersJournal {
    std::string user;    // from the password database, else the uid
    std::string journal; // its path
};
[[nodiscard]] std::optional<OtherUsersJournal> otherUsersJournalOf(int fd, const std::string &path);
// What a reader says about it, and why a write refuses (ends "Ничего не
// записано.").
[[nodiscard]] std::string otherUsersJournalNotice(const std::string &path,
                                                  const OtherUsersJournal &found);
[[nodiscard]] std::string otherUsersJournalRefusal(const std::string &path,
                                                   const OtherUsersJournal &found);

} // namespace cams
