#pragma once
// The file-system pieces the camera file's journal and the small-file saver
// share: an owned descriptor, a path's folder, folders made durable, and
// the user's state folder.
// Standard library and POSIX only.

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "syscalls.h"

#include <sys/types.h>

namespace cams {

// An open descriptor, closed when dropped.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o)
            reset(std::exchange(o.fd_, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            sys::close(fd_);
        fd_ = fd;
    }
    // close() reports the last delayed write error on some file systems.
    int closeChecked() { return sys::calls().close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
[[nodiscard]] std::string folderOf(const std::string &path);

// Why a folder could not be made: the errno, and the part of the path
// where it failed.
class FolderNotMade : public std::system_error {
public:
    FolderNotMade(int err, std::string folder)
        : std::system_error(err, std::generic_category()), folder_(std::move(folder)) {}
    [[nodiscard]] const std::string &folder() const { return folder_; }

private:
    std::string folder_;
};

// mkdir -p with `mode` for each folder made: every folder created is synced
// into its parent before the next one is made inside it, so that nothing in
// it can outlive it after a power cut. An existing folder (or a link to one)
// is kept as it is. Throws FolderNotMade (a path part that is not a folder:
// EEXIST).
void makeFoldersDurably(const std::string &folder, mode_t mode);

// makeFoldersDurably with the failure worded in Russian for the user
// (std::runtime_error naming the part of the path that failed).
void makeFolders(const std::string &folder, mode_t mode);

// `$XDG_CONFIG_HOME/<program>`, or `$HOME/.config/<program>` when
// XDG_CONFIG_HOME is unset, empty or not absolute (the XDG rule); HOME
// falls back to the user's home in the password database. Not created here.
[[nodiscard]] std::string userConfigFolder(std::string_view program);

// The state folder of the user the program runs as (its effective user):
// $XDG_STATE_HOME/camedit or ~/.local/state/camedit, each taken from the
// environment only when it (or the nearest folder above it that exists)
// belongs to that user, else from the user database, so that under sudo
// nothing of root's lands in another user's home. Empty when no
// home is known. Not created here.
[[nodiscard]] std::string userStateFolder();

} // namespace cams
