#include "trustedpath.h"
#include "process.h"

// How a path is walked before anything is written there, on Windows: a
// reparse point that stands for another name (a symbolic link, a junction,
// a mount point) is never followed to write, wherever it is on the way;
// other reparse points (files kept in the cloud, deduplicated files) are
// files like any other. The folder of the last name is opened and the file
// is opened relative to it without following a reparse point, and checked
// to be the file the walk found.

#include "fileerror.h"
#include "syscalls.h"
#include "winpath.h"

#include <cerrno>
#include <vector>

#include <io.h>
#include <windows.h>

namespace cams {

namespace {

// The parts of a full path after its root ("C:\", "\\server\share\"), and
// that root.
struct Parts {
    std::wstring root;
    std::vector<std::wstring> names;
};

Parts partsOf(const std::wstring &prefixed) {
    // fullWidePath gives \\?\C:\... or \\?\UNC\server\share\...
    std::wstring p = prefixed;
    Parts parts;
    std::size_t at = 0;
    if (p.starts_with(L"\\\\?\\UNC\\")) {
        const std::size_t server = p.find(L'\\', 8);
        const std::size_t share = server == std::wstring::npos ? server : p.find(L'\\', server + 1);
        at = share == std::wstring::npos ? p.size() : share + 1;
    } else if (p.starts_with(L"\\\\?\\")) {
        at = p.size() >= 7 ? 7 : p.size(); // \\?\C:\.
    }
    parts.root = p.substr(0, at);
    while (at < p.size()) {
        const std::size_t slash = std::min(p.find(L'\\', at), p.size());
        if (slash > at)
            parts.names.push_back(p.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// What is at `path`: its attributes and, for a reparse point, its tag;
// nullopt with errno set when nothing is there (or it cannot be seen).
struct Seen {
    DWORD attributes = 0;
    DWORD tag = 0;
};

std::optional<Seen> look(const std::wstring &path) {
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            errno = sys::errnoOf(GetLastError());
            return std::nullopt;
        }
        return Seen{attributes, 0}; // a volume's root, which has no entry to find
    }
    FindClose(h);
    const bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return Seen{found.dwFileAttributes, reparse ? found.dwReserved0 : 0};
}

bool isLink(const Seen &s) {
    return (s.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(s.tag);
}

struct Walked {
    std::wstring folder; // prefixed
    std::wstring name;
    bool exists = false;
};

Walked walk(const std::string &path, std::string_view what, const std::string &shown,
            std::optional<mode_t> makeMode) {
    const std::optional<std::wstring> full = sys::fullWidePath(AT_FDCWD, path);
    if (!full)
        sys::throwErrno(errno);
    const Parts parts = partsOf(*full);
    if (parts.names.empty()) {
        if (makeMode)
            return {}; // a volume's root is there
        sys::throwErrno(EISDIR);
    }
    std::wstring at = parts.root;
    Walked w;
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        const bool last = i + 1 == parts.names.size();
        const std::wstring here = (at.ends_with(L'\\') ? at : at + L"\\") + parts.names[i];
        std::optional<Seen> seen = look(here);
        if (!seen && errno == ENOENT && makeMode) {
            const std::optional<std::string> folder = sys::utf8Of(here);
            if (!folder)
                sys::throwErrno(EILSEQ);
            if (sys::calls().mkdirat(AT_FDCWD, folder->c_str(), *makeMode) != 0 && errno != EEXIST)
                sys::throwErrno(errno);
            seen = look(here);
        }
        if (!seen) {
            if (errno == ENOENT && last) {
                w.folder = at;
                w.name = parts.names[i];
                return w;
            }
            sys::throwErrno(errno);
        }
        if (isLink(*seen)) {
            const std::string link = sys::utf8Of(here.substr(4)).value_or(path);
            throwFileError(what, shown,
                           last ? std::string("это символическая ссылка или точка соединения, а "
                                              "через них файлы не записываются")
                                : "путь проходит через символическую ссылку или точку соединения " +
                                      quotedPath(link) + ", а через них файлы не записываются");
        }
        const bool folder = (seen->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((!last || makeMode) && !folder)
            sys::throwErrno(last ? EEXIST : ENOTDIR);
        if (!last)
            at = here;
        else {
            w.folder = at;
            w.name = parts.names[i];
            w.exists = true;
        }
    }
    return w;
}

} // namespace

std::string userName(uid_t uid) {
    if (uid == kSystemUser)
        return "SYSTEM";
    if (uid == kCurrentUser) {
        wchar_t name[256];
        DWORD size = 256;
        if (GetUserNameW(name, &size) && size > 1)
            if (std::optional<std::string> utf8 = sys::utf8Of(std::wstring_view(name, size - 1)))
                return *utf8;
    }
    return "другой пользователь";
}

bool mayWrite(uid_t user, const sys::Stat &st) {
    if (user == kSystemUser)
        return true;
    if (user == st.st_uid)
        return (st.st_mode & S_IWUSR) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

bool othersMayWrite(const sys::Stat &folder) {
    return folder.st_uid != sys::effectiveUser() && folder.st_uid != kSystemUser;
}

WritePlace placeForWriting(const std::string &path, std::string_view what,
                           const std::string &shown) {
    if (path.empty())
        throwFileError(what, shown, ENOENT);
    WritePlace place;
    try {
        const Walked w = walk(path, what, shown, std::nullopt);
        const std::optional<std::string> folder = sys::utf8Of(w.folder);
        const std::optional<std::string> name = sys::utf8Of(w.name);
        if (!folder || !name)
            sys::throwErrno(EILSEQ);
        place.folder = Fd(sys::open(*folder, O_RDONLY | O_DIRECTORY));
        if (place.folder.get() < 0)
            sys::throwErrno(errno);
        place.folderReadable = true;
        place.folderStat = sys::statOf(place.folder.get());
        place.name = *name;
        if (w.exists) {
            place.file = sys::statAt(place.folder.get(), place.name);
            if (!place.file)
                sys::throwErrno(errno);
        }
    } catch (const std::system_error &e) {
        throwFileError(what, shown, e.code().value());
    }
    const std::optional<std::string> folder = sys::kernelPath(place.folder.get());
    place.path = folder ? (folder->ends_with('/') ? *folder : *folder + "/") + place.name : path;
    return place;
}

void makeTrustedFolders(const std::string &folder, mode_t mode) {
    if (folder.empty())
        sys::throwErrno(ENOENT);
    (void)walk(folder, "Не удалось создать папку", folder, mode);
}

} // namespace cams
