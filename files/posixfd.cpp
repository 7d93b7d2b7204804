/*
 * Splits paths, makes nested folders and works out where a user's config and state live, with
 * separate Windows and POSIX code for the last. makeFolders calls makeFoldersDurably, which hands
 * each growing prefix of a path to makeTrustedFolders and rethrows a std::system_error as
 * FolderNotMade; makeFolders turns that into the user's message. The user-folder functions only
 * build a path, so making it is left to the caller, who must be ready for an empty string from
 * userStateFolder.
 */
#include "posixfd.h"
#include "process.h"

#include "fileerror.h"
#include "syscalls.h"
#include "trustedpath.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "winpath.h"
#include <shlobj.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cams {

std::string folderOf(const std::string &path) {
#ifdef _WIN32
    // "C:/a", "C:\a" and "\\server\share\a" too; a drive's root keeps its slash.
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // "C:/a" gives "C:/": cut before the slash it would be "C:", which Windows takes as the
    // current folder of that drive.
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
#else
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
#endif
    // "/a/b" gives "/a". For "/a" the slash is at 0, and substr would give an empty string instead
    // of the root.
    return slash == 0 ? "/" : path.substr(0, slash);
}

void makeFoldersDurably(const std::string &folder, mode_t mode) {
    // One name more at a time, so that a failure names the part it failed at.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        // Stops at each '/' and at the end: "/a//b" makes "/a" and then "/a//b", while the prefix
        // "/a/" is skipped below. An empty folder makes nothing.
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (part.empty() || part.back() == '/')
            continue;
        try {
            makeTrustedFolders(part, mode);
        } catch (const std::system_error &e) {
            const int err = e.code().value();
            throw FolderNotMade(err, part);
        }
    }
}

void makeFolders(const std::string &folder, mode_t mode) {
    try {
        makeFoldersDurably(folder, mode);
    } catch (const FolderNotMade &e) {
        if (e.code().value() == EEXIST)
            throwFileError("Не удалось создать папку", e.folder(), "по этому пути уже есть файл");
        throwFileError("Не удалось создать папку", e.folder(), e.code().value());
    }
}

#ifdef _WIN32

namespace {

// A folder of the user's the shell knows (FOLDERID_...), '/' between names.
std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR wide = nullptr;
    std::string path;
    if (SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &wide) == S_OK)
        path = sys::utf8Of(wide).value_or(std::string());
    // Freed whether or not the call succeeded, as the shell asks; a null pointer is allowed here.
    CoTaskMemFree(wide);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

} // namespace

// %APPDATA%\<program>.
std::string userConfigFolder(std::string_view program) {
    const std::string base = knownFolder(FOLDERID_RoamingAppData);
    // An empty base must stay empty, or the result would be a folder in the drive's root.
    return base.empty() ? std::string() : base + '/' + std::string(program);
}

// %LOCALAPPDATA%\camedit: the user's own, whoever started the program.
std::string userStateFolder() {
    const std::string base = knownFolder(FOLDERID_LocalAppData);
    return base.empty() ? std::string() : base + "/camedit";
}

#else

std::string userConfigFolder(std::string_view program) {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else if (const char *home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        base = std::string(entry->pw_dir) + "/.config";
    } else {
        base = "/.config";
    }
    // Trailing slashes go, but a lone "/" stays, so that the join below gives "/name" and not
    // "//name".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return (base == "/" ? base : base + '/') + std::string(program);
}

namespace {

// Whether `path`, or the nearest folder above it that exists, belongs to `uid`.
bool ownedBy(std::string path, uid_t uid) {
    // Climbs only while the name does not exist; another error, such as a folder we may not
    // search, counts as not owned. For the absolute paths passed here the climb ends at "/".
    for (;;) {
        sys::Stat st {};
        if (sys::calls().fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0)
            return st.st_uid == uid;
        if (errno != ENOENT || path == "/")
            return false;
        path = folderOf(path);
    }
}

} // namespace

std::string userStateFolder() {
    const auto absolute = [](const char *p) { return p != nullptr && p[0] == '/'; };
    const uid_t me = sys::effectiveUser();
    // sudo keeps the caller's HOME, and may keep XDG_STATE_HOME: another
    // user's folder is never ours to write in.
    if (const char *state = std::getenv("XDG_STATE_HOME"); absolute(state) && ownedBy(state, me))
        return std::string(state) + "/camedit";
    if (const char *home = std::getenv("HOME"); absolute(home) && ownedBy(home, me))
        return std::string(home) + "/.local/state/camedit";
    struct passwd pw {};
    struct passwd *found = nullptr;
    // The strings of `pw` live in this buffer, so it must last until pw_dir is copied into the
    // result.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(me, &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        absolute(found->pw_dir))
        return std::string(found->pw_dir) + "/.local/state/camedit";
    return {};
}

#endif

} // namespace cams
