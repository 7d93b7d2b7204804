#include "posixfd.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

namespace cams {

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

void syncFolderAt(const std::string &folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw std::system_error(errno, std::generic_category());
    int rc;
    do {
        rc = ::fsync(fd.get());
    } while (rc != 0 && errno == EINTR);
    // Some file systems have no sync for folders: the entry stands as they keep it.
    if (rc != 0 && errno != EINVAL)
        throw std::system_error(errno, std::generic_category());
}

} // namespace

void makeFoldersDurably(const std::string &folder, mode_t mode) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (part.empty() || part.back() == '/')
            continue;
        if (::mkdir(part.c_str(), mode) == 0) {
            syncFolderAt(folderOf(part));
            continue;
        }
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category());
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0)
            throw std::system_error(errno, std::generic_category());
        if (!S_ISDIR(st.st_mode))
            throw std::system_error(ENOTDIR, std::generic_category());
    }
}

namespace {

// Whether `path`, or the nearest folder above it that exists, belongs to `uid`.
bool ownedBy(std::string path, uid_t uid) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return st.st_uid == uid;
        if (errno != ENOENT || path == "/")
            return false;
        path = folderOf(path);
    }
}

} // namespace

std::string userStateFolder() {
    const auto absolute = [](const char *p) { return p != nullptr && p[0] == '/'; };
    const uid_t me = ::geteuid();
    // sudo keeps the caller's HOME, and may keep XDG_STATE_HOME: another
    // user's folder is never ours to write in.
    if (const char *state = std::getenv("XDG_STATE_HOME"); absolute(state) && ownedBy(state, me))
        return std::string(state) + "/camedit";
    if (const char *home = std::getenv("HOME"); absolute(home) && ownedBy(home, me))
        return std::string(home) + "/.local/state/camedit";
    struct passwd pw {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(me, &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        absolute(found->pw_dir))
        return std::string(found->pw_dir) + "/.local/state/camedit";
    return {};
}

} // namespace cams
