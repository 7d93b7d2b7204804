/*
 * Resolves a path one name at a time, keeping an open descriptor of the folder reached so far, so
 * that a symbolic link met on the way is followed only if the caller or root owns it. The names
 * still to visit wait in a queue, and the text of a followed link is put at its front. One walk
 * serves two uses: finding the folder and last name of a file to be written, and making missing
 * folders. Separate helpers judge from ownership and mode bits who may write to a file or folder.
 */
#include "trustedpath.h"
#include "process.h"

#include "fileerror.h"
#include "syscalls.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <unistd.h>

namespace cams {

namespace {

// More links than this on one walk is a loop, as the kernel counts.
constexpr int kMaxLinks = 40;

// Puts the names of `path` before those still waiting, dropping empty ones: "a//b/" gives "a",
// "b", ".". A leading slash leaves no trace, so the caller must itself start from the root.
void appendNames(std::deque<std::string> &names, std::string_view path) {
    std::deque<std::string> front;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            front.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    // "dir/" names the folder itself: its last name is ".".
    if (!path.empty() && path.back() == '/')
        front.emplace_back(".");
    names.insert(names.begin(), front.begin(), front.end());
}

// Looks at the folder that holds a link, not at the link's target. If the call fails, the answer
// is no and the link is walked by its text.
bool onProc(int dir) {
    sys::StatFs fs {};
    return sys::calls().fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::string linkText(int link) {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = sys::calls().readlinkat(link, "", buffer.data(), buffer.size());
        if (n < 0)
            sys::throwErrno(errno);
        // readlinkat cuts a long text without an error, so a completely filled buffer may hold
        // only part of it and is read again at twice the size.
        if (std::size_t(n) < buffer.size())
            return std::string(buffer.data(), std::size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

Fd folderAt(int dir, const std::string &name) {
    Fd fd(sys::openAt(dir, name, O_PATH | O_DIRECTORY));
    if (fd.get() < 0)
        sys::throwErrno(errno);
    return fd;
}

} // namespace

std::string userName(uid_t uid) {
    struct passwd pw {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    // An unknown user, a failed lookup or an empty name gives the number, so messages can still
    // name an owner.
    return std::to_string(uid);
}

namespace {

// Whether the user database puts `user` in group `group`.
bool memberOf(uid_t user, gid_t group) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(user, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    if (pw.pw_gid == group)
        return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = int(groups.size());
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) >= 0) {
            groups.resize(std::size_t(count));
            break;
        }
        // A failed call normally leaves the needed size in `count`. If that is no larger than what
        // was offered, doubling makes sure the next round has more room.
        groups.resize(count <= int(groups.size()) ? groups.size() * 2 : std::size_t(count));
    }
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

} // namespace

// Only the first class that fits decides: an owner with mode 0060 may not write, even as a member
// of the group.
bool mayWrite(uid_t user, const sys::Stat &st) {
    if (user == 0)
        return true;
    if (user == st.st_uid)
        return (st.st_mode & S_IWUSR) != 0;
    if (memberOf(user, st.st_gid))
        return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

// A root folder with mode 0755 gives false; 0775 gives true, and so does 1777, as the sticky bit
// is not considered.
bool othersMayWrite(const sys::Stat &folder) {
    return (folder.st_uid != sys::effectiveUser() && folder.st_uid != 0) ||
           (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

namespace {

// Walks `names` from `dir`, following only links of the caller or root.
// Every name but the last must lead to a folder; with `makeMode` set, a
// folder that is missing is made (synced into its parent before anything
// is made in it), the last name too. The folder of the last name and that
// name, with what is there (nullopt: nothing). Throws std::system_error,
// or std::runtime_error for another user's link.
struct Walked {
    Fd dir;
    std::string name;
    std::optional<sys::Stat> st;
    bool throughKernel = false;
};

// `path` must not be empty, since its first character picks the start; both callers check that.
// With "a/b" where "a" links to "/srv/x", the queue goes from "b" to "srv", "x", "b".
Walked walk(const std::string &path, std::string_view what, const std::string &shown,
            std::optional<mode_t> makeMode) {
    std::deque<std::string> names;
    appendNames(names, path);
    Walked w{folderAt(AT_FDCWD, path.front() == '/' ? "/" : "."), {}, {}};
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        if (name == "." || name == "..") {
            // Links before this name are already resolved, so ".." is the parent of the folder
            // really reached, not of the one spelled in the path.
            if (name == "..")
                w.dir = folderAt(w.dir.get(), "..");
            if (last && !makeMode)
                sys::throwErrno(EISDIR);
            if (last) {
                w.name = ".";
                w.st = sys::statOf(w.dir.get());
            }
            continue;
        }
        // This opens a link itself, not its target. The owner check and the reading of the text
        // then use one object, even if the name is replaced meanwhile.
        Fd node(sys::openAt(w.dir.get(), name, O_PATH | O_NOFOLLOW));
        if (node.get() < 0 && errno == ENOENT && makeMode) {
            // EEXIST means the name appeared since the open above. It is opened below and checked
            // like any other.
            if (sys::calls().mkdirat(w.dir.get(), name.c_str(), *makeMode) != 0 && errno != EEXIST)
                sys::throwErrno(errno);
            // An O_PATH descriptor can't be synced, so the parent is opened again for reading.
            Fd parent(sys::openAt(w.dir.get(), ".", O_RDONLY | O_DIRECTORY));
            if (parent.get() < 0)
                sys::throwErrno(errno);
            sys::syncFolder(parent.get());
            node.reset(sys::openAt(w.dir.get(), name, O_PATH | O_NOFOLLOW));
        }
        if (node.get() < 0) {
            // A missing last name is a valid result, with `st` left empty. After a dangling link,
            // this is the name in the link's target.
            if (errno == ENOENT && last) {
                w.name = name;
                break;
            }
            sys::throwErrno(errno);
        }
        const sys::Stat st = sys::statOf(node.get());
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != sys::effectiveUser() && st.st_uid != 0) {
                const std::optional<std::string> folder = sys::kernelPath(w.dir.get());
                const std::string link =
                    folder ? (*folder == "/" ? "" : *folder) + "/" + name : name;
                throwFileError(
                    what, shown,
                    (last ? std::string("это символическая ссылка")
                          : "путь проходит через символическую ссылку " + quotedPath(link)) +
                        " другого пользователя (" + userName(st.st_uid) +
                        "), а по чужим ссылкам файлы не записываются");
            }
            // Forty links pass, the forty-first fails.
            if (++links > kMaxLinks)
                sys::throwErrno(ELOOP);
            // The links of /proc name a process's descriptors (a pipe, a
            // deleted file): only the kernel can follow them.
            if (onProc(w.dir.get())) {
                if (!last) {
                    w.dir = folderAt(w.dir.get(), name);
                    continue;
                }
                sys::Stat followed {};
                if (sys::calls().fstatat(w.dir.get(), name.c_str(), &followed, 0) != 0)
                    sys::throwErrno(errno);
                w.name = name;
                // `st` describes the target while `name` is still the link, so `throughKernel`
                // tells the two cases apart.
                w.st = followed;
                w.throughKernel = true;
                break;
            }
            const std::string target = linkText(node.get());
            if (target.empty())
                sys::throwErrno(ENOENT);
            // A relative target goes on from the folder holding the link, which `w.dir` still is.
            if (target.front() == '/')
                w.dir = folderAt(AT_FDCWD, "/");
            appendNames(names, target);
            continue;
        }
        if (!last || makeMode) {
            // When making folders, a non-folder at the end gives EEXIST; one in the middle gives
            // ENOTDIR in either use.
            if (!S_ISDIR(st.st_mode))
                sys::throwErrno(last ? EEXIST : ENOTDIR);
            if (!last) {
                w.dir = std::move(node);
                continue;
            }
        }
        w.name = name;
        w.st = st;
    }
    return w;
}

} // namespace

WritePlace placeForWriting(const std::string &path, std::string_view what,
                           const std::string &shown) {
    if (path.empty())
        throwFileError(what, shown, ENOENT);
    WritePlace place;
    try {
        Walked w = walk(path, what, shown, std::nullopt);
        place.name = std::move(w.name);
        place.file = w.st;
        place.throughKernel = w.throughKernel;
        // The walk's descriptor is O_PATH, which can't list or sync a folder. If reading is not
        // permitted, that descriptor is kept and `folderReadable` is false.
        Fd readable(sys::openAt(w.dir.get(), ".", O_RDONLY | O_DIRECTORY));
        place.folderReadable = readable.get() >= 0;
        place.folder = place.folderReadable ? std::move(readable) : std::move(w.dir);
        place.folderStat = sys::statOf(place.folder.get());
    } catch (const std::system_error &e) {
        // Only system errors are reworded here; the refusal of another user's link, unless it is
        // itself a system error, passes through with its own text.
        throwFileError(what, shown, e.code().value());
    }
    const std::optional<std::string> folder = sys::kernelPath(place.folder.get());
    // The root adds nothing before the slash, so "x" there gives "/x", not "//x". Without a kernel
    // path, the path as given is used.
    place.path = folder ? (*folder == "/" ? "" : *folder) + "/" + place.name : path;
    return place;
}

// Each missing folder gets `mode`, parents too, while existing ones keep theirs. Errors reach the
// caller as thrown by the walk.
void makeTrustedFolders(const std::string &folder, mode_t mode) {
    if (folder.empty())
        sys::throwErrno(ENOENT);
    (void)walk(folder, "Не удалось создать папку", folder, mode);
}

} // namespace cams
