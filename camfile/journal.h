#pragma once
// The write journal of a camera file: before the first byte of a write, the
// old two bytes of every slot about to change, the file's length and what
// identifies the file, under a checksum, synced with its folder. The write
// is done when the journal is removed; a journal found by the next open
// means the write was interrupted, and its old bytes are put back.
//
// The journal lies beside the camera file (the file's own name, links
// resolved, + ".camedit-journal").
// Where that folder takes no new file, it lies in the per-user state folder
// ($XDG_STATE_HOME/camedit, by default ~/.local/state/camedit), named after
// the file's device and inode. Standard library and POSIX only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cams {

// Where and what a camera file is when its write begins.
struct JournalFileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t length = 0;
    bool operator==(const JournalFileId &) const = default;
};

// One slot's position in the camera file and its two bytes before the write.
struct JournalSlot {
    std::int64_t position = 0;
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    bool operator==(const JournalSlot &) const = default;
};

struct JournalContent {
    JournalFileId file;
    std::vector<JournalSlot> entries; // not "slots": a Qt keyword
    bool operator==(const JournalContent &) const = default;
};

// The journal's bytes, and back. decodeJournal gives nullopt for anything a
// complete journal cannot be: a wrong header or length, a failed checksum.
[[nodiscard]] std::vector<std::uint8_t> encodeJournal(const JournalContent &content);
[[nodiscard]] std::optional<JournalContent> decodeJournal(std::span<const std::uint8_t> bytes);

// The journal's path beside the camera file.
[[nodiscard]] std::string journalBeside(const std::string &cameraPath);
// The per-user state folder, empty when neither $XDG_STATE_HOME nor the
// home folder is known.
[[nodiscard]] std::string journalStateFolder();
// The journal's path in the state folder; empty with it.
[[nodiscard]] std::string journalInStateFolder(std::uint64_t device, std::uint64_t inode);

// A journal written and synced, until commit() removes it. Destroying it
// without commit leaves the journal where it is: the next open recovers.
class Journal {
public:
    // Writes the journal beside the camera file, or in the state folder when
    // the folder refuses it, and syncs it and its folder. Throws
    // std::runtime_error (ending "Ничего не записано.") when neither place
    // takes it; nothing is left behind then.
    [[nodiscard]] static Journal create(const std::string &cameraPath,
                                        const JournalContent &content);

    Journal(Journal &&other) noexcept;
    Journal &operator=(Journal &&) = delete;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    ~Journal();

    [[nodiscard]] const std::string &path() const { return path_; }

    // Removes the journal and syncs its folder. When either fails, the
    // journal is emptied and synced instead, so that it can never restore
    // the old bytes over a finished write. Throws when that fails too.
    void commit();

private:
    Journal(int fd, int folderFd, std::string path)
        : fd_(fd), folderFd_(folderFd), path_(std::move(path)) {}
    int fd_ = -1;
    int folderFd_ = -1;
    std::string path_;
};

// Looks for a journal of the open camera file `fd` in both places. A
// journal whose checksum fails never protected a write: it is removed. A
// valid one of this file (same inode and length) has its old bytes put
// back, synced and read back, and is removed; the Russian notice for the
// user is returned. A journal of another file is left alone. `fd` must be
// open for reading and writing and hold the exclusive lock. Throws
// std::runtime_error when a journal cannot be read or the bytes cannot be
// put back (the journal stays for the next attempt).
[[nodiscard]] std::optional<std::string> recoverJournal(int fd, const std::string &path);

// Whether a valid journal of the open camera file `fd` waits in either
// place: a reader that finds one must not show the file's values before
// recoverJournal has run. Needs only read access.
[[nodiscard]] bool hotJournalExists(int fd, const std::string &path);

} // namespace cams
