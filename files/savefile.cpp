#include "savefile.h"

#include "fileerror.h"
#include "posixfd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cams {

namespace {

constexpr const char *kCannotCreate = "Не удалось создать файл";
constexpr const char *kCannotWrite = "Не удалось записать файл";
constexpr const char *kCannotOpen = "Не удалось открыть файл";
constexpr const char *kCannotRead = "Не удалось прочитать файл";

constexpr std::size_t kChunk = 64 * 1024;

// Temporary files of a save: ".camedit-" and eight letters or digits.
constexpr std::string_view kTemporaryPrefix = ".camedit-";
constexpr std::size_t kTemporaryLetters = 8;
// The copy of a file's earlier content kept while it is written in place:
// ".camedit-copy-" and 16 hex digits of its path's hash.
constexpr std::string_view kCopyPrefix = ".camedit-copy-";
constexpr std::array<char, 16> kCopyMagic{'C', 'A', 'M', 'E', 'D', 'I', 'T', '-',
                                          'C', 'O', 'P', 'Y', '-', 'v', '1', '\n'};

FileNoticeHandler &noticeHandler() {
    static FileNoticeHandler handler = [](const std::string &text) {
        std::fputs((text + "\n").c_str(), stderr);
        std::fflush(stderr);
    };
    return handler;
}

void tell(const std::string &text) {
    if (noticeHandler())
        noticeHandler()(text);
}

int openRetrying(const char *path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openAtRetrying(int dirfd, const char *name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 0 or the errno of the first failed write.
int writeAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t r = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(r));
        offset += r;
    }
    return 0;
}

// Reads exactly `size` bytes at `offset`; 0, or the errno (EIO for a file
// that ended first).
int readAllAt(int fd, char *out, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::pread(fd, out + done, size - done, offset + off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return EIO;
        done += static_cast<std::size_t>(r);
    }
    return 0;
}

int syncFile(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// A folder's sync: some file systems have none (EINVAL), and then an entry
// stands as they keep it.
int syncFolderFd(int fd) {
    const int err = syncFile(fd);
    return err == EINVAL ? 0 : err;
}

int truncateTo(int fd, off_t size) {
    int rc;
    do {
        rc = ::ftruncate(fd, size);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// A save of a file holds it locked exclusively, a read shared, from before
// either looks for a copy to settle until it is done, so that neither takes
// a save of ours still under way for an interrupted one. Our saves take
// milliseconds; a lock held longer is waited for a few seconds, then the
// work is refused. A file system without locks goes unlocked.
void lockFile(int fd, bool exclusive, const char *what, const std::string &shown) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return;
        if (std::chrono::steady_clock::now() >= until)
            throwFileError(what, shown,
                           exclusive ? "файл сейчас записывает или читает другая программа, "
                                       "файл не изменён; попробуйте ещё раз"
                                     : "файл сейчас записывает другая программа; попробуйте "
                                       "ещё раз");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string baseOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Where the kernel says an open file is: the path it reached after
// following every link, or nullopt where it cannot say (no /proc, the file
// has no name any more).
std::optional<std::string> kernelPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)"))
                return std::nullopt;
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The rule the kernel's fs.protected_symlinks keeps, kept here too for a
// kernel that has it switched off: a link in a sticky folder anyone may
// write (/tmp) is followed only when it belongs to the caller or to the
// folder's owner, so another user's link cannot point a save at a file
// the caller may write and the other user may not.
void refuseForeignLinkInSharedFolder(const std::string &path, const std::string &shown) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return;
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0)
        return;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != folder.st_uid && link.st_uid != ::geteuid())
        throwFileError(kCannotCreate, shown,
                       "это символическая ссылка другого пользователя в общей папке, по ней "
                       "файл не записывается");
}

std::string randomLetters(std::size_t n) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string letters;
    std::uint64_t bits = random();
    for (std::size_t i = 0; i < n; ++i, bits >>= 6)
        letters += kLetters[bits % (sizeof kLetters - 1)];
    return letters;
}

bool isTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryLetters ||
        !name.starts_with(kTemporaryPrefix))
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(kTemporaryPrefix.size()), name.end(),
                       [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9');
                       });
}

// Removes what interrupted saves of this user left in the folder: regular
// files named as our temporaries, owned by the caller, that no running save
// holds (each save keeps its temporary locked). Links, other users' files
// and anything else are left alone. Best effort: a failure changes nothing.
void removeLeftovers(int dirfd) {
    const int listed = ::dup(dirfd);
    if (listed < 0)
        return;
    DIR *dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name))
            continue;
        struct stat named {};
        if (::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
            continue;
        Fd fd(openAtRetrying(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        struct stat opened {};
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !sameFile(opened, named) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(dirfd, name.c_str(), 0);
    }
    ::closedir(dir);
}

// A temporary file of a save, in the folder of the file it will replace:
// without a name (O_TMPFILE) until it is complete where the file system
// allows, else named as removeLeftovers knows them. Locked from the start,
// so that no other save takes it for a leftover.
struct Temporary {
    Fd fd = Fd(-1);
    std::string name; // empty while it has none
};

// Made with `mode` so the umask and the folder's default permissions apply
// as to any new file. fd -1 and errno when the folder refuses it.
Temporary createNamedTemporary(int dirfd, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        Temporary t;
        t.name = std::string(kTemporaryPrefix) + randomLetters(kTemporaryLetters);
        t.fd.reset(openAtRetrying(dirfd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                  mode));
        if (t.fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            return Temporary{};
        }
        // Another save clearing leftovers may have taken it in the moment
        // before the lock: then it is gone, or going; take another name.
        struct stat opened {}, named {};
        if (::flock(t.fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(t.fd.get(), &opened) != 0 ||
            ::fstatat(dirfd, t.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(opened, named))
            continue;
        return t;
    }
    errno = EEXIST;
    return Temporary{};
}

Temporary createTemporary(int dirfd, mode_t mode) {
    Temporary t;
    t.fd.reset(openAtRetrying(dirfd, ".", O_TMPFILE | O_WRONLY, mode));
    if (t.fd.get() >= 0) {
        ::flock(t.fd.get(), LOCK_EX | LOCK_NB);
        return t;
    }
    // Only a file system without unnamed files gets a named one; a folder
    // that refuses new files refuses both.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return t;
    return createNamedTemporary(dirfd, mode);
}

// Gives an unnamed temporary a name in its folder; 0 or the errno.
int nameTemporary(int dirfd, Temporary &t) {
    if (!t.name.empty())
        return 0;
    const std::string self = "/proc/self/fd/" + std::to_string(t.fd.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = std::string(kTemporaryPrefix) + randomLetters(kTemporaryLetters);
        if (::linkat(AT_FDCWD, self.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            t.name = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// ---------------------------------------------------------------------------
// The copy of the earlier content kept while a file is written in place:
// made and synced before the first byte of the file changes, removed once
// the new content is synced. It holds the file's path and inode, the old
// and the new content and a checksum of all of it; the next save or read
// of that file finds it and puts the old content back when the file holds
// a mix of the two. It lies beside the file, or in the user's state folder
// where the file's folder refuses new files.

std::uint64_t fnv1a(std::uint64_t hash, const void *data, std::size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}
constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ULL;

std::string copyName(const std::string &realPath) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(fnv1a(kFnvStart, realPath.data(), realPath.size())));
    return std::string(kCopyPrefix) + hex;
}

struct CopyPlace {
    Fd folder;
    std::string name;
    std::string shown; // the copy's path, for messages
};

void putLe(std::string &out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}
std::uint64_t getLe(const char *p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

struct CopyHeader {
    std::uint64_t inode = 0;
    std::string path;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::uint64_t headerSize = 0;
};

std::string encodeHeader(const CopyHeader &h) {
    std::string out(kCopyMagic.begin(), kCopyMagic.end());
    putLe(out, h.inode);
    putLe(out, h.path.size());
    out += h.path;
    putLe(out, h.oldSize);
    putLe(out, h.newSize);
    return out;
}

// Writes the copy of `file` (its `oldSize` bytes, then `bytes`) into a new
// file of `place`, made with `mode`; 0 or the errno. Synced with its folder
// on success.
int writeCopy(CopyPlace &place, int file, const CopyHeader &header, std::string_view bytes,
              mode_t mode) {
    Fd copy(openAtRetrying(place.folder.get(), place.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (copy.get() < 0)
        return errno;
    const auto fail = [&](int err) {
        copy.reset();
        ::unlinkat(place.folder.get(), place.name.c_str(), 0);
        return err;
    };
    std::uint64_t hash = kFnvStart;
    off_t at = 0;
    const auto append = [&](std::string_view data) {
        hash = fnv1a(hash, data.data(), data.size());
        const int err = writeAllAt(copy.get(), data, at);
        at += off_t(data.size());
        return err;
    };
    if (const int err = append(encodeHeader(header)))
        return fail(err);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (std::uint64_t done = 0; done < header.oldSize;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, header.oldSize - done));
        if (const int err = readAllAt(file, buffer.get(), n, off_t(done)))
            return fail(err);
        if (const int err = append(std::string_view(buffer.get(), n)))
            return fail(err);
        done += n;
    }
    if (const int err = append(bytes))
        return fail(err);
    std::string trailer;
    putLe(trailer, hash);
    if (const int err = writeAllAt(copy.get(), trailer, at))
        return fail(err);
    if (const int err = syncFile(copy.get()))
        return fail(err);
    if (copy.closeChecked() != 0)
        return fail(errno);
    if (const int err = syncFolderFd(place.folder.get()))
        return fail(err);
    return 0;
}

// Opens the folder for the copy of `realPath`: beside it, or the state
// folder when that folder refuses new files. Throws when neither can hold it.
CopyPlace makeCopy(const std::string &realPath, const std::string &shown, int file,
                   const CopyHeader &header, std::string_view bytes, mode_t mode) {
    CopyPlace place;
    place.name = copyName(realPath);
    const std::string beside = folderOf(realPath);
    place.folder.reset(openRetrying(beside.c_str(), O_RDONLY | O_DIRECTORY));
    int err = place.folder.get() < 0 ? errno : 0;
    if (err == 0) {
        place.shown = inFolder(beside, place.name);
        err = writeCopy(place, file, header, bytes, mode);
        if (err == 0)
            return place;
    }
    if (err != EACCES && err != EPERM && err != EROFS && err != EEXIST)
        throwFileError(kCannotWrite, shown,
                       "не удалось сохранить копию прежнего содержимого (" + systemReason(err) +
                           "), файл не изменён");
    // A copy already there is not ours to take: one that the search for
    // copies passed over belongs to another file once at this path (or to
    // another user, or to a save still running).
    std::vector<std::string> taken;
    const bool besideTaken = err == EEXIST;
    if (besideTaken)
        taken.push_back(place.shown);
    const std::string state = userStateFolder();
    err = ENOENT;
    if (!state.empty()) {
        try {
            makeFoldersDurably(state, 0700);
            place.folder.reset(openRetrying(state.c_str(), O_RDONLY | O_DIRECTORY));
            err = place.folder.get() < 0 ? errno : 0;
        } catch (const std::system_error &e) {
            err = e.code().value();
        }
    }
    if (err == 0) {
        place.shown = inFolder(state, place.name);
        err = writeCopy(place, file, header, bytes, mode);
        if (err == 0)
            return place;
        if (err == EEXIST)
            taken.push_back(place.shown);
    }
    if (!taken.empty()) {
        const bool both = taken.size() > 1;
        std::string places;
        for (const std::string &copyPath : taken)
            places += (places.empty() ? "" : " и ") + quotedPath(copyPath);
        std::string why = "копию прежнего содержимого негде сохранить: ";
        if (!besideTaken)
            why += "папка файла не принимает новые файлы, а ";
        why += both ? "оба места для неё заняты копиями " + places + ", оставшимися"
                    : "место для неё занято копией " + places + ", оставшейся";
        why += " от прерванной записи в другой файл с этим путём или от записи, которая идёт "
               "сейчас";
        if (besideTaken && !both)
            why += ", а другого места нет (" + systemReason(err) + ")";
        why += "; файл не изменён. Если прежний файл больше не нужен, удалите ";
        why += both ? "эти копии" : "эту копию";
        throwFileError(kCannotWrite, shown, why);
    }
    throwFileError(kCannotWrite, shown,
                   "папка файла не принимает новые файлы, а копию прежнего содержимого негде "
                   "сохранить (" + systemReason(err) + "), поэтому файл не изменён");
}

void removeCopy(CopyPlace &place) {
    if (::unlinkat(place.folder.get(), place.name.c_str(), 0) == 0)
        (void)syncFolderFd(place.folder.get());
}

// Writes the old content of the copy back into the file and syncs it; 0 or
// the errno.
int putBack(int file, int copy, const CopyHeader &header) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (std::uint64_t done = 0; done < header.oldSize;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, header.oldSize - done));
        if (const int err = readAllAt(copy, buffer.get(), n, off_t(header.headerSize + done)))
            return err;
        if (const int err = writeAllAt(file, std::string_view(buffer.get(), n), off_t(done)))
            return err;
        done += n;
    }
    if (const int err = truncateTo(file, off_t(header.oldSize)))
        return err;
    return syncFile(file);
}

// What a copy found for the file says about it.
enum class FileState { Old, New, Mixed, Foreign };

// Compares the file with the copy's old and new content, chunk by chunk:
// old, new, a mix an interrupted write leaves (every byte before the old
// end is the old or the new one; past it, anything a cut-off write left),
// or something else.
FileState judge(int file, std::uint64_t fileSize, int copy, const CopyHeader &h) {
    const std::uint64_t low = std::min(h.oldSize, h.newSize);
    const std::uint64_t high = std::max(h.oldSize, h.newSize);
    if (fileSize < low || fileSize > high)
        return FileState::Foreign;
    bool old = fileSize == h.oldSize, fresh = fileSize == h.newSize, mixed = true;
    std::vector<char> f(kChunk), o(kChunk), n(kChunk);
    for (std::uint64_t at = 0; at < fileSize && (old || fresh || mixed); at += kChunk) {
        const std::size_t size = std::size_t(std::min<std::uint64_t>(kChunk, fileSize - at));
        if (readAllAt(file, f.data(), size, off_t(at)) != 0)
            return FileState::Foreign;
        const std::size_t fromOld =
            at < h.oldSize ? std::size_t(std::min<std::uint64_t>(size, h.oldSize - at)) : 0;
        const std::size_t fromNew =
            at < h.newSize ? std::size_t(std::min<std::uint64_t>(size, h.newSize - at)) : 0;
        if (readAllAt(copy, o.data(), fromOld, off_t(h.headerSize + at)) != 0 ||
            readAllAt(copy, n.data(), fromNew, off_t(h.headerSize + h.oldSize + at)) != 0)
            return FileState::Foreign;
        for (std::size_t i = 0; i < size; ++i) {
            const bool isOld = i < fromOld && f[i] == o[i];
            const bool isNew = i < fromNew && f[i] == n[i];
            old = old && isOld;
            fresh = fresh && isNew;
            mixed = mixed && (isOld || isNew || i >= fromOld);
        }
    }
    if (fresh)
        return FileState::New;
    if (old)
        return FileState::Old;
    return mixed ? FileState::Mixed : FileState::Foreign;
}

// Reads and checks a copy's header and checksum: nullopt for a copy that
// was never completed (the write it guarded never began).
std::optional<CopyHeader> readCopy(int copy, std::uint64_t size) {
    constexpr std::size_t kFixed = kCopyMagic.size() + 16;
    if (size < kFixed + 24)
        return std::nullopt;
    std::vector<char> head(kFixed);
    if (readAllAt(copy, head.data(), kFixed, 0) != 0 ||
        !std::equal(kCopyMagic.begin(), kCopyMagic.end(), head.begin()))
        return std::nullopt;
    CopyHeader h;
    h.inode = getLe(head.data() + kCopyMagic.size());
    const std::uint64_t pathSize = getLe(head.data() + kCopyMagic.size() + 8);
    if (pathSize > size - kFixed - 24)
        return std::nullopt;
    std::vector<char> rest(pathSize + 16);
    if (readAllAt(copy, rest.data(), rest.size(), off_t(kFixed)) != 0)
        return std::nullopt;
    h.path.assign(rest.data(), pathSize);
    h.oldSize = getLe(rest.data() + pathSize);
    h.newSize = getLe(rest.data() + pathSize + 8);
    h.headerSize = kFixed + pathSize + 16;
    if (h.oldSize > size || h.newSize > size ||
        h.headerSize + h.oldSize + h.newSize + 8 != size)
        return std::nullopt;
    std::uint64_t hash = kFnvStart;
    std::vector<char> buffer(kChunk);
    for (std::uint64_t at = 0; at < size - 8; at += kChunk) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, size - 8 - at));
        if (readAllAt(copy, buffer.data(), n, off_t(at)) != 0)
            return std::nullopt;
        hash = fnv1a(hash, buffer.data(), n);
    }
    char trailer[8];
    if (readAllAt(copy, trailer, 8, off_t(size - 8)) != 0 || getLe(trailer) != hash)
        return std::nullopt;
    return h;
}

// Looks for the copy an interrupted in-place write of the file left (beside
// it, then in the state folder) and settles it: a copy never completed, or
// one whose file already holds the old or the new content, is removed;
// over a mix the old content is put back and the user told. A file that
// holds neither was changed by something else since: it is left alone, the
// copy removed and the user told. Only a copy that is a regular file with
// this file's path and inode counts. `file`
// is the file open for reading; `reopen` gives it for writing when the old
// content must go back.
void settleCopy(int file, const std::string &realPath, const std::string &shown,
                const std::function<int()> &reopen) {
    struct stat fileStat {};
    if (::fstat(file, &fileStat) != 0)
        return;
    std::vector<std::string> folders{folderOf(realPath)};
    if (const std::string state = userStateFolder(); !state.empty())
        folders.push_back(state);
    const std::string name = copyName(realPath);
    for (const std::string &folderPath : folders) {
        Fd folder(openRetrying(folderPath.c_str(), O_RDONLY | O_DIRECTORY));
        if (folder.get() < 0)
            continue;
        Fd copy(openAtRetrying(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        struct stat copyStat {};
        const std::string copyPath = inFolder(folderPath, name);
        // A copy this user may not read: the file may be half-written, and
        // only someone who may read the copy can tell.
        if (copy.get() < 0 && errno == EACCES &&
            ::fstatat(folder.get(), name.c_str(), &copyStat, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(copyStat.st_mode))
            throwFileError(kCannotOpen, shown,
                           "последняя запись в файл могла быть прервана, а копию его прежнего "
                           "содержимого " +
                               quotedPath(copyPath) +
                               " прочитать нельзя; откройте файл один раз с правами его владельца");
        // Another user's copy could put any bytes into the file: only one
        // of the caller, of the file's owner or of root counts, and only if
        // no one else may have written it.
        if (copy.get() < 0 || ::fstat(copy.get(), &copyStat) != 0 || !S_ISREG(copyStat.st_mode) ||
            (copyStat.st_uid != ::geteuid() && copyStat.st_uid != fileStat.st_uid &&
             copyStat.st_uid != 0) ||
            (copyStat.st_mode & 022) != 0)
            continue;
        const std::optional<CopyHeader> header = readCopy(copy.get(), std::uint64_t(copyStat.st_size));
        const auto remove = [&] {
            if (::unlinkat(folder.get(), name.c_str(), 0) != 0)
                return false;
            (void)syncFolderFd(folder.get());
            return true;
        };
        if (!header) {
            remove();
            continue;
        }
        if (header->path != realPath || header->inode != std::uint64_t(fileStat.st_ino))
            continue;
        switch (judge(file, std::uint64_t(fileStat.st_size), copy.get(), *header)) {
        case FileState::Old:
        case FileState::New:
            remove();
            break;
        case FileState::Foreign: {
            const bool removed = remove();
            tell("Файл " + quotedPath(shown) +
                 " изменился после прерванной записи в него; копия его прежнего содержимого " +
                 quotedPath(copyPath) + " к нему больше не подходит" +
                 (removed ? " и удалена" : "") + ", файл оставлен как есть.");
            break;
        }
        case FileState::Mixed: {
            Fd writer(reopen());
            struct stat writerStat {};
            if (writer.get() < 0 || ::fstat(writer.get(), &writerStat) != 0 ||
                !sameFile(writerStat, fileStat))
                throwFileError(kCannotOpen, shown,
                               "последняя запись в файл была прервана, и он записан не до конца; "
                               "чтобы вернуть прежнее содержимое из " +
                                   quotedPath(copyPath) +
                                   ", откройте его один раз с правами на запись");
            if (const int err = putBack(writer.get(), copy.get(), *header))
                throwFileError(kCannotWrite, shown,
                               "последняя запись в файл была прервана, а вернуть прежнее "
                               "содержимое из " +
                                   quotedPath(copyPath) + " не удалось: " + systemReason(err));
            remove();
            tell("Последняя запись в файл " + quotedPath(shown) +
                 " была прервана; прежнее содержимое восстановлено из копии " +
                 quotedPath(copyPath) + ".");
            break;
        }
        }
    }
}

// Writes the file itself: for a folder that refuses a new file, for a file
// with other names (hard links), and for an owner that a new file could not
// get. The earlier content goes first into a copy (makeCopy), synced; room
// for a longer content is taken before the first byte changes, so a full
// disk leaves the file as it was; then the new bytes go over the old ones,
// the file is cut to the new length and synced, and the copy removed. A
// failure part-way puts the earlier content back from the copy; a process
// killed part-way leaves the copy for the next save or read (settleCopy).
void saveInPlace(const std::string &path, const std::optional<std::string> &realPath,
                 const struct stat &expected, const std::string &shown, std::string_view bytes) {
    Fd fd(openRetrying(path.c_str(), O_RDWR | O_NONBLOCK));
    if (fd.get() < 0)
        throwFileError(kCannotCreate, shown, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwFileError(kCannotWrite, shown, errno);
    if (!sameFile(st, expected))
        throwFileError(kCannotWrite, shown, "файл был заменён во время записи, ничего не записано");
    const std::string real = realPath ? *realPath : path;
    const off_t oldSize = st.st_size;
    const auto newSize = static_cast<off_t>(bytes.size());
    CopyHeader header;
    header.inode = std::uint64_t(st.st_ino);
    header.path = real;
    header.oldSize = std::uint64_t(oldSize);
    header.newSize = std::uint64_t(newSize);
    header.headerSize = encodeHeader(header).size();
    // Whoever may read the file may read the copy (to tell a whole file from
    // a half-written one); only its owner may write it.
    CopyPlace copy = makeCopy(real, shown, fd.get(), header, bytes, 0600 | (st.st_mode & 0044));

    int err = 0;
    if (newSize > oldSize) {
        int rc;
        do {
            rc = ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, newSize);
        } while (rc != 0 && errno == EINTR);
        // A file system without fallocate is written without the reservation.
        if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            err = errno;
    }
    if (err == 0)
        err = writeAllAt(fd.get(), bytes, 0);
    if (err == 0 && newSize < oldSize)
        err = truncateTo(fd.get(), newSize);
    if (err == 0)
        err = syncFile(fd.get());
    if (err == 0) {
        removeCopy(copy);
        return;
    }

    Fd copyFd(openAtRetrying(copy.folder.get(), copy.name.c_str(), O_RDONLY | O_NOFOLLOW));
    if (copyFd.get() >= 0 && putBack(fd.get(), copyFd.get(), header) == 0) {
        removeCopy(copy);
        throwFileError(kCannotWrite, shown, err);
    }
    throwFileError(kCannotWrite, shown,
                   systemReason(err) +
                       "; прежнее содержимое вернуть не удалось, оно сохранено в " +
                       quotedPath(copy.shown) +
                       " и будет восстановлено при следующей записи или чтении этого файла");
}

// Makes the rename durable. Some file systems have no sync for folders
// (EINVAL): the rename then stands as the file system keeps it.
void syncRenamed(int dirfd, const std::string &shownPath) {
    const int err = syncFolderFd(dirfd);
    if (err == 0)
        return;
    throw std::runtime_error(
        "Файл " + quotedPath(shownPath) + " записан, но его папку не удалось сохранить на диск: " +
        systemReason(err) + ". После сбоя питания в файле может оказаться прежнее содержимое.");
}

} // namespace

void setFileNoticeHandler(FileNoticeHandler handler) { noticeHandler() = std::move(handler); }

void saveFile(const std::string &givenPath, std::string_view bytes) {
    refuseForeignLinkInSharedFolder(givenPath, givenPath);

    // The kernel follows every link, so its own protections apply; a link
    // that names no file yet gets the file made where it points (empty, to
    // be replaced below like any other).
    Fd target(openRetrying(givenPath.c_str(), O_PATH));
    if (target.get() < 0 && errno == ENOENT) {
        struct stat link {};
        if (::lstat(givenPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            Fd made(openRetrying(givenPath.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0666));
            if (made.get() < 0)
                throwFileError(kCannotCreate, givenPath, errno);
            target.reset(openRetrying(givenPath.c_str(), O_PATH));
        } else {
            errno = ENOENT;
        }
    }
    const bool exists = target.get() >= 0;
    if (!exists && errno != ENOENT)
        throwFileError(kCannotCreate, givenPath, errno);
    struct stat st {};
    if (exists && ::fstat(target.get(), &st) != 0)
        throwFileError(kCannotCreate, givenPath, errno);
    if (exists && S_ISDIR(st.st_mode))
        throwFileError(kCannotCreate, givenPath, EISDIR);
    if (exists && !S_ISREG(st.st_mode))
        throwFileError(kCannotCreate, givenPath, "это не обычный файл");

    // Where the file is: the kernel's own answer, never a path worked out
    // here. Without it, a path with no link at its end is where it says.
    std::optional<std::string> real = exists ? kernelPath(target.get()) : std::nullopt;
    struct stat link {};
    const bool endsInLink = ::lstat(givenPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (!real && !endsInLink)
        real = givenPath;
    const std::string &openPath = givenPath; // every open goes through the kernel's walk
    Fd reader(-1); // holds the file's lock until the save is done

    if (exists) {
        // A file the user may not write is refused, though its folder would
        // let a new file be renamed over it.
        if (::access(givenPath.c_str(), W_OK) != 0)
            throwFileError(kCannotCreate, givenPath, errno);
        // A write in place left unfinished is put right first, and said. A
        // file this user may not read has no copy to settle, and goes
        // unlocked: it cannot be written in place.
        reader.reset(openRetrying(openPath.c_str(), O_RDONLY | O_NONBLOCK));
        if (reader.get() >= 0) {
            lockFile(reader.get(), true, kCannotWrite, givenPath);
            if (real)
                settleCopy(reader.get(), *real, givenPath, [&] {
                    return openRetrying(openPath.c_str(), O_RDWR | O_NONBLOCK);
                });
        }
        // A new file would leave the other names with the old content; and
        // without the kernel's path there is no folder to make it in.
        if (st.st_nlink > 1 || !real)
            return saveInPlace(openPath, real, st, givenPath, bytes);
    }

    const std::string folder = folderOf(*real);
    const std::string name = baseOf(*real);
    Fd dir(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.get() < 0) {
        const int err = errno;
        if (exists && (err == EACCES || err == EPERM))
            return saveInPlace(openPath, real, st, givenPath, bytes);
        throwFileError(kCannotCreate, givenPath, err);
    }
    removeLeftovers(dir.get());

    // Until its owner and mode are set, the new file is the process's own.
    Temporary temp = createTemporary(dir.get(), exists ? 0600 : 0666);
    if (temp.fd.get() < 0) {
        const int err = errno;
        if (exists && (err == EACCES || err == EPERM || err == EROFS))
            return saveInPlace(openPath, real, st, givenPath, bytes);
        throwFileError(kCannotCreate, givenPath, err);
    }
    const auto dropTemporary = [&] {
        temp.fd.reset();
        if (!temp.name.empty())
            ::unlinkat(dir.get(), temp.name.c_str(), 0);
    };

    // Fills a temporary: owner, group and mode of the file it replaces, the
    // content, synced. 0, or the errno; EPERM from fchown: write in place.
    const auto fill = [&](Temporary &t) -> int {
        if (exists) {
            struct stat own {};
            if (::fstat(t.fd.get(), &own) != 0)
                return errno;
            // Another owner or group can be given only with the rights to do
            // so (root, or the owner for a group it belongs to); without them
            // the file is written in place and keeps both.
            const bool otherUser = own.st_uid != st.st_uid;
            const bool otherGroup = own.st_gid != st.st_gid;
            if ((otherUser || otherGroup) &&
                ::fchown(t.fd.get(), otherUser ? st.st_uid : uid_t(-1),
                         otherGroup ? st.st_gid : gid_t(-1)) != 0)
                return errno == EINVAL ? EPERM : errno;
            // After the owner: a change of owner clears the set-ID bits.
            if (::fchmod(t.fd.get(), st.st_mode & 07777) != 0)
                return errno;
        }
        if (const int err = writeAllAt(t.fd.get(), bytes, 0))
            return err;
        return syncFile(t.fd.get());
    };

    int err = fill(temp);
    if (err == EPERM && exists) {
        dropTemporary();
        return saveInPlace(openPath, real, st, givenPath, bytes);
    }
    if (err == 0 && nameTemporary(dir.get(), temp) != 0) {
        // An unnamed file is named through /proc; without it (or where the
        // name is refused), a named temporary is written instead.
        dropTemporary();
        temp = createNamedTemporary(dir.get(), exists ? 0600 : 0666);
        err = temp.fd.get() < 0 ? errno : fill(temp);
    }
    // The file is replaced only here; until then it keeps its content. A
    // file that is no longer the one found is not replaced.
    if (err == 0 && exists) {
        struct stat named {};
        if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(named, st))
            err = ESTALE;
    }
    if (err == 0 && ::renameat(dir.get(), temp.name.c_str(), dir.get(), name.c_str()) != 0)
        err = errno;
    if (err == 0) {
        temp.name.clear(); // it is the file now
        temp.fd.reset();
    } else {
        dropTemporary();
        throwFileError(kCannotWrite, givenPath, err);
    }
    syncRenamed(dir.get(), givenPath);
}

void readFileChunks(const std::string &path,
                    const std::function<bool(std::string_view chunk)> &consume) {
    // O_NONBLOCK: opening a pipe would otherwise wait for a writer forever.
    Fd fd(openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0)
        throwFileError(kCannotOpen, path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwFileError(kCannotOpen, path, errno);
    if (S_ISDIR(st.st_mode))
        throwFileError(kCannotOpen, path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throwFileError(kCannotOpen, path, "это не обычный файл");
    // A write in place left unfinished is put right before the file is read.
    lockFile(fd.get(), false, kCannotRead, path);
    if (const std::optional<std::string> real = kernelPath(fd.get()))
        settleCopy(fd.get(), *real, path,
                   [&] { return openRetrying(path.c_str(), O_RDWR | O_NONBLOCK); });

    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd.get(), buffer.get(), kChunk, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwFileError(kCannotRead, path, errno);
        if (got == 0 || !consume(std::string_view(buffer.get(), static_cast<std::size_t>(got))))
            return;
        at += got;
    }
}

} // namespace cams
