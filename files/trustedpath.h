#pragma once
// How a path is walked before anything is written or created there, the
// one place where the rules about links hold for every writer (the camera
// file, saved files, streams, folders made):
// - a symbolic link is followed only when it belongs to the running user or
//   to root, in any folder, sticky or not; another user could aim it at any
//   file the running user may write;
// - the walk goes one name at a time from a folder's descriptor, each link
//   looked at on its own handle before its content is read, so nothing can
//   be swapped between the check and the open;
// - links under /proc (a process's own descriptors, /dev/stdout) are the
//   kernel's, and the kernel follows them.
// Standard library and POSIX only.

#include "posixfd.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace cams {

// Where a path leads: the folder that holds its last name, open, and that
// name in it, never a link.
struct WritePlace {
    Fd folder; // read-only where the folder may be read, else O_PATH
    bool folderReadable = false;
    sys::Stat folderStat {};
    std::string name; // the last name, in `folder`
    std::string path; // the kernel's path of the folder + name; the given path if it cannot say
    std::optional<sys::Stat> file; // what is there, when something is
    // `name` is a link of /proc that only the kernel can follow (a
    // descriptor of this process: /dev/stdout); `file` is what it leads to.
    bool throughKernel = false;
};

// Walks `path` for a write. `what` starts the messages ("Не удалось
// записать файл"); `shown` is the path they name. Throws std::runtime_error
// (Russian) for another user's link on the way, a name that is not a
// folder, too many links, and a folder that cannot be reached.
[[nodiscard]] WritePlace placeForWriting(const std::string &path, std::string_view what,
                                         const std::string &shown);

// mkdir -p through the same walk: each folder made with `mode` and synced
// into its parent before anything is made inside it; an existing folder (or
// a trusted link to one) is kept. Throws std::system_error (EEXIST: a name
// on the way is not a folder), or std::runtime_error (Russian) for another
// user's link on the way.
void makeTrustedFolders(const std::string &folder, mode_t mode);

// Opens the file of `place` with `flags` (O_NOFOLLOW and O_NONBLOCK added, so
// that a link put there since is not followed and a FIFO never waits). -1
// with errno set when it fails; ESTALE when the name leads to another file
// than the walk found.
[[nodiscard]] int openPlace(const WritePlace &place, int flags, mode_t mode = 0);

// Whether someone other than the running user and root may create names in
// the folder: another owner, or write rights for its group or for others.
// A file of several names there may have one the running user did not make.
[[nodiscard]] bool othersMayWrite(const sys::Stat &folder);

// The user's name from the user database, or the number.
[[nodiscard]] std::string userName(uid_t uid);

// Whether `user` may write the file `st`, by its mode as the kernel checks
// it: the owner's bits for its owner, the group's for a member (the user
// database's groups), the others' for everyone else; root always.
[[nodiscard]] bool mayWrite(uid_t user, const sys::Stat &st);

} // namespace cams
