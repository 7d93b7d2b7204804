#pragma once
// How the editor's own small files (Cameras.txt, presets) are read and
// written: regular files only, opened without blocking, every failure worded
// in Russian from its errno. Standard library and POSIX only.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace cams {

// Replaces the file's content with `bytes`, so that after a failure, a
// kill or a power cut at any moment the file holds its earlier content or
// the new one. A temporary file is written in the file's folder (without a
// name until it is complete where the file system allows; leftovers of
// interrupted saves of this user there are removed first), synced and
// renamed over the file, then the folder is synced. The file keeps its
// permissions, owner and group; a new one gets what any new file in that
// folder gets (0666 less the umask). The file itself is written instead,
// where a replacement would lose something: the folder refuses a temporary
// file, the file has other names (hard links), or its owner or group
// cannot be given to a new file. Its earlier content is then first kept in
// a synced copy (beside it, or in the user's state folder
// ~/.local/state/camedit), removed once the new content is synced; a
// failure puts the earlier content back from it, and a save or read of the
// file after an interrupted one puts it back and says so. A save holds the
// file locked (flock, exclusive) and a read shares the lock, so that neither
// meets another one of ours half-way; a lock held for more than a few
// seconds refuses the work.
// Symbolic links are followed by the kernel, so its protections apply (and
// another user's link in a sticky folder anyone may write is refused here
// too); one that points to nothing yet gets the file made at its target,
// the link stays. Throws std::runtime_error with a Russian message naming
// the path.
void saveFile(const std::string &path, std::string_view bytes);

// Reads a regular file in chunks, handing each to `consume`, until the file
// ends or `consume` returns false. A pipe, a device or a folder is refused
// before anything is read (the open never waits for a writer). A file left
// half-written by an interrupted in-place save gets its earlier content
// back first (see saveFile). Throws std::runtime_error with a Russian
// message naming the path.
void readFileChunks(const std::string &path,
                    const std::function<bool(std::string_view chunk)> &consume);

// Where saveFile and readFileChunks tell what they put right (a file that
// an interrupted save had left half-written): a Russian sentence. By
// default it goes to stderr; nullptr keeps it silent.
using FileNoticeHandler = std::function<void(const std::string &text)>;
void setFileNoticeHandler(FileNoticeHandler handler);

} // namespace cams
