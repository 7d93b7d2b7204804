#include "savefile.h"

#include "fileerror.h"
#include "posixfd.h"
#include "syscalls.h"
#include "trustedpath.h"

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

// The wrappers of syscalls.h, as the steps below use them: 0, or the errno
// of the call that failed.
template <typename F> int errnoOf(F step) {
    try {
        step();
        return 0;
    } catch (const std::system_error &e) {
        return e.code().value();
    }
}

int writeAllAt(int fd, std::string_view bytes, off_t offset) {
    return errnoOf(
        [&] { sys::writeFull(sys::Target::Other, fd, bytes.data(), bytes.size(), offset); });
}

// Exactly `size` bytes at `offset` (EIO for a file that ended first).
int readAllAt(int fd, char *out, std::size_t size, off_t offset) {
    return errnoOf([&] { sys::readExactly(fd, out, size, offset); });
}

int syncFile(int fd) {
    return errnoOf([&] { sys::sync(sys::Target::Other, fd); });
}

int syncFolderFd(int fd) {
    return errnoOf([&] { sys::syncFolder(fd); });
}

int truncateTo(int fd, off_t size) {
    return errnoOf([&] { sys::truncate(fd, size); });
}

// A save of a file holds it locked exclusively, a read shared, from before
// either looks for a copy to settle until it is done, so that neither takes
// a save of ours still under way for an interrupted one. Our saves take
// milliseconds; a lock held longer is waited for a few seconds, then the
// work is refused. A file system without locks goes unlocked.
void lockFile(int fd, bool exclusive, const char *what, const std::string &shown) {
    try {
        (void)sys::lock(fd, exclusive, std::chrono::seconds(5));
    } catch (const sys::LockHeld &) {
        throwFileError(what, shown,
                       exclusive ? "файл сейчас записывает или читает другая программа, "
                                   "файл не изменён; попробуйте ещё раз"
                                 : "файл сейчас записывает другая программа; попробуйте "
                                   "ещё раз");
    } catch (const std::system_error &) {
        // Any other refusal of a lock: the work goes on unlocked, as on a
        // file system without locks.
    }
}

std::string inFolder(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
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
    return std::all_of(
        name.begin() + std::ptrdiff_t(kTemporaryPrefix.size()), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
}

// Removes what interrupted saves of this user left in the folder: regular
// files named as our temporaries, owned by the caller, that no running save
// holds (each save keeps its temporary locked). Links, other users' files
// and anything else are left alone. Best effort: a failure changes nothing.
void removeLeftovers(int dirfd) {
    for (const std::string &name : sys::listFolder(dirfd)) {
        if (!isTemporaryName(name))
            continue;
        const std::optional<struct stat> named = sys::statAt(dirfd, name);
        if (!named || !S_ISREG(named->st_mode) || named->st_uid != ::geteuid())
            continue;
        Fd fd(sys::openAt(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        struct stat opened {};
        if (fd.get() < 0 || sys::calls().fstat(fd.get(), &opened) != 0 ||
            !sys::sameFile(opened, *named) || sys::calls().flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        sys::calls().unlinkat(dirfd, name.c_str(), 0);
    }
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
        t.fd.reset(
            sys::openAt(dirfd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
        if (t.fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            return Temporary{};
        }
        // Another save clearing leftovers may have taken it in the moment
        // before the lock: then it is gone, or going; take another name.
        struct stat opened {
        }, named{};
        if (sys::calls().flock(t.fd.get(), LOCK_EX | LOCK_NB) != 0 ||
            sys::calls().fstat(t.fd.get(), &opened) != 0 ||
            sys::calls().fstatat(dirfd, t.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sys::sameFile(opened, named))
            continue;
        return t;
    }
    errno = EEXIST;
    return Temporary{};
}

Temporary createTemporary(int dirfd, mode_t mode) {
    Temporary t;
    t.fd.reset(sys::openAt(dirfd, ".", O_TMPFILE | O_WRONLY, mode));
    if (t.fd.get() >= 0) {
        sys::calls().flock(t.fd.get(), LOCK_EX | LOCK_NB);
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
        if (sys::calls().linkat(AT_FDCWD, self.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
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
    std::snprintf(
        hex, sizeof hex, "%016llx",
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
    Fd copy(sys::openAt(place.folder.get(), place.name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (copy.get() < 0)
        return errno;
    const auto fail = [&](int err) {
        copy.reset();
        sys::calls().unlinkat(place.folder.get(), place.name.c_str(), 0);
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
    place.folder.reset(sys::open(beside.c_str(), O_RDONLY | O_DIRECTORY));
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
            place.folder.reset(sys::open(state.c_str(), O_RDONLY | O_DIRECTORY));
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
                   "сохранить (" +
                       systemReason(err) + "), поэтому файл не изменён");
}

void removeCopy(CopyPlace &place) {
    if (sys::calls().unlinkat(place.folder.get(), place.name.c_str(), 0) == 0)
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
    if (h.oldSize > size || h.newSize > size || h.headerSize + h.oldSize + h.newSize + 8 != size)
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
    if (sys::calls().fstat(file, &fileStat) != 0)
        return;
    std::vector<std::string> folders{folderOf(realPath)};
    if (const std::string state = userStateFolder(); !state.empty())
        folders.push_back(state);
    const std::string name = copyName(realPath);
    for (const std::string &folderPath : folders) {
        Fd folder(sys::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY));
        if (folder.get() < 0)
            continue;
        Fd copy(sys::openAt(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        struct stat copyStat {};
        const std::string copyPath = inFolder(folderPath, name);
        // A copy this user may not read: the file may be half-written, and
        // only someone who may read the copy can tell.
        if (copy.get() < 0 && errno == EACCES &&
            sys::calls().fstatat(folder.get(), name.c_str(), &copyStat, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(copyStat.st_mode))
            throwFileError(kCannotOpen, shown,
                           "последняя запись в файл могла быть прервана, а копию его прежнего "
                           "содержимого " +
                               quotedPath(copyPath) +
                               " прочитать нельзя; откройте файл один раз с правами его владельца");
        // Another user's copy could put any bytes into the file: only one
        // of the caller, of the file's owner or of root counts, and only if
        // no one else may have written it.
        if (copy.get() < 0 || sys::calls().fstat(copy.get(), &copyStat) != 0 ||
            !S_ISREG(copyStat.st_mode) ||
            (copyStat.st_uid != ::geteuid() && copyStat.st_uid != fileStat.st_uid &&
             copyStat.st_uid != 0) ||
            (copyStat.st_mode & 022) != 0)
            continue;
        const std::optional<CopyHeader> header =
            readCopy(copy.get(), std::uint64_t(copyStat.st_size));
        const auto remove = [&] {
            if (sys::calls().unlinkat(folder.get(), name.c_str(), 0) != 0)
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
            if (writer.get() < 0 || sys::calls().fstat(writer.get(), &writerStat) != 0 ||
                !sys::sameFile(writerStat, fileStat))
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
void saveInPlace(const WritePlace &place, const std::string &shown, std::string_view bytes) {
    Fd fd(openPlace(place, O_RDWR));
    if (fd.get() < 0 && errno == ESTALE)
        throwFileError(kCannotWrite, shown, "файл был заменён во время записи, ничего не записано");
    if (fd.get() < 0)
        throwFileError(kCannotCreate, shown, errno);
    // The file as it is now, under the lock: another save may have changed
    // it since the walk.
    struct stat st {};
    if (sys::calls().fstat(fd.get(), &st) != 0)
        throwFileError(kCannotWrite, shown, errno);
    const off_t oldSize = st.st_size;
    const auto newSize = static_cast<off_t>(bytes.size());
    CopyHeader header;
    header.inode = std::uint64_t(st.st_ino);
    header.path = place.path;
    header.oldSize = std::uint64_t(oldSize);
    header.newSize = std::uint64_t(newSize);
    header.headerSize = encodeHeader(header).size();
    // Whoever may read the file may read the copy (to tell a whole file from
    // a half-written one); only its owner may write it.
    CopyPlace copy =
        makeCopy(place.path, shown, fd.get(), header, bytes, 0600 | (st.st_mode & 0044));

    int err = newSize > oldSize ? errnoOf([&] { sys::reserve(fd.get(), newSize); }) : 0;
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

    Fd copyFd(sys::openAt(copy.folder.get(), copy.name, O_RDONLY | O_NOFOLLOW));
    if (copyFd.get() >= 0 && putBack(fd.get(), copyFd.get(), header) == 0) {
        removeCopy(copy);
        throwFileError(kCannotWrite, shown, err);
    }
    throwFileError(kCannotWrite, shown,
                   systemReason(err) + "; прежнее содержимое вернуть не удалось, оно сохранено в " +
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

// Gives a temporary the owner, group and mode of the file it replaces, the
// content, synced. 0, or the errno; EPERM: the owner or group cannot be
// given, and the file must be written in place to keep them.
int fillTemporary(Temporary &t, const std::optional<struct stat> &replaced,
                  std::string_view bytes) {
    if (replaced) {
        struct stat own {};
        if (sys::calls().fstat(t.fd.get(), &own) != 0)
            return errno;
        // Another owner or group can be given only with the rights to do
        // so (root, or the owner for a group it belongs to).
        const bool otherUser = own.st_uid != replaced->st_uid;
        const bool otherGroup = own.st_gid != replaced->st_gid;
        if ((otherUser || otherGroup) &&
            sys::calls().fchown(t.fd.get(), otherUser ? replaced->st_uid : uid_t(-1),
                                otherGroup ? replaced->st_gid : gid_t(-1)) != 0)
            return errno == EINVAL ? EPERM : errno;
        // After the owner: a change of owner clears the set-ID bits.
        if (sys::calls().fchmod(t.fd.get(), replaced->st_mode & 07777) != 0)
            return errno;
    }
    if (const int err = writeAllAt(t.fd.get(), bytes, 0))
        return err;
    return syncFile(t.fd.get());
}

// Whether a file must not be written in place: it has other names in a
// folder where someone else may have made them, so that a write in place
// could land in a file the caller never named (a private file of the caller
// that another user linked there).
bool mustReplace(const WritePlace &place) {
    return place.file && place.file->st_nlink > 1 && othersMayWrite(place.folderStat);
}

// The refusal when a file that mustReplace says cannot be replaced either.
[[noreturn]] void refuseSharedLinks(const std::string &shown, int err) {
    throwFileError(kCannotWrite, shown,
                   "у файла есть другие имена (жёсткие ссылки), а его папку могут менять другие "
                   "пользователи, поэтому на месте он не записывается, а заменить его новым файлом "
                   "не удалось (" +
                       systemReason(err) + "); файл не изменён");
}

// Either writes the file in place, or, when its other names may be another
// user's, refuses with `err` as the reason a replacement failed.
void saveInPlaceOrRefuse(const WritePlace &place, const std::string &shown, std::string_view bytes,
                         int err) {
    if (mustReplace(place))
        refuseSharedLinks(shown, err);
    saveInPlace(place, shown, bytes);
}

// A new file renamed over the name of `place`: written as a temporary in the
// same folder, given the old file's owner and mode, synced, renamed, and the
// folder synced. Falls back to a write in place where the folder or the
// owner refuse (saveInPlaceOrRefuse).
void replaceFile(const WritePlace &place, const std::string &shown, std::string_view bytes) {
    const bool exists = place.file.has_value();
    const bool fallBack = exists;
    if (!place.folderReadable) {
        if (fallBack)
            return saveInPlaceOrRefuse(place, shown, bytes, EACCES);
        throwFileError(kCannotCreate, shown, EACCES);
    }
    const int dir = place.folder.get();
    removeLeftovers(dir);

    // Until its owner and mode are set, the new file is the process's own.
    Temporary temp = createTemporary(dir, exists ? 0600 : 0666);
    if (temp.fd.get() < 0) {
        const int err = errno;
        if (fallBack && (err == EACCES || err == EPERM || err == EROFS))
            return saveInPlaceOrRefuse(place, shown, bytes, err);
        throwFileError(kCannotCreate, shown, err);
    }
    const auto dropTemporary = [&] {
        temp.fd.reset();
        if (!temp.name.empty())
            sys::calls().unlinkat(dir, temp.name.c_str(), 0);
    };

    int err = fillTemporary(temp, place.file, bytes);
    if (err == EPERM && fallBack) {
        dropTemporary();
        return saveInPlaceOrRefuse(place, shown, bytes, err);
    }
    if (err == 0 && nameTemporary(dir, temp) != 0) {
        // An unnamed file is named through /proc; without it (or where the
        // name is refused), a named temporary is written instead.
        dropTemporary();
        temp = createNamedTemporary(dir, exists ? 0600 : 0666);
        err = temp.fd.get() < 0 ? errno : fillTemporary(temp, place.file, bytes);
    }
    // The file is replaced only here; until then it keeps its content. A
    // file that is no longer the one found is not replaced, and a name
    // taken meanwhile is not taken over.
    if (err == 0) {
        const std::optional<struct stat> named = sys::statAt(dir, place.name);
        if (exists ? !named || !sys::sameFile(*named, *place.file) : named.has_value())
            err = exists ? ESTALE : EEXIST;
    }
    if (err == 0 && sys::calls().renameat(dir, temp.name.c_str(), dir, place.name.c_str()) != 0)
        err = errno;
    if (err != 0) {
        dropTemporary();
        throwFileError(kCannotWrite, shown, err);
    }
    temp.name.clear(); // it is the file now
    temp.fd.reset();
    syncRenamed(dir, shown);
    if (mustReplace(place))
        tell("У файла " + quotedPath(shown) +
             " были и другие имена (жёсткие ссылки) в папке, которую могут менять другие "
             "пользователи, поэтому он не записан на месте, а заменён новым файлом: по другим "
             "именам осталось прежнее содержимое.");
}

} // namespace

void setFileNoticeHandler(FileNoticeHandler handler) { noticeHandler() = std::move(handler); }

void saveFile(const std::string &givenPath, std::string_view bytes) {
    // Every link on the way followed only when it is the caller's or
    // root's; the file itself is never a link.
    WritePlace place = placeForWriting(givenPath, kCannotCreate, givenPath);
    if (place.throughKernel && place.file && S_ISREG(place.file->st_mode)) {
        // A descriptor of this process (/dev/stdout) that is a file: saved
        // where the kernel says that file is.
        Fd opened(openPlace(place, O_PATH));
        const std::optional<std::string> real =
            opened.get() >= 0 ? sys::kernelPath(opened.get()) : std::nullopt;
        if (!real)
            throwFileError(kCannotCreate, givenPath, "файл удалён");
        place = placeForWriting(*real, kCannotCreate, givenPath);
    }
    if (place.file && S_ISDIR(place.file->st_mode))
        throwFileError(kCannotCreate, givenPath, EISDIR);
    if (place.file && !S_ISREG(place.file->st_mode))
        throwFileError(kCannotCreate, givenPath, "это не обычный файл");
    if (!place.file)
        return replaceFile(place, givenPath, bytes);

    // A file the user may not write is refused, though its folder would
    // let a new file be renamed over it.
    if (sys::calls().faccessat(place.folder.get(), place.name.c_str(), W_OK, AT_EACCESS) != 0)
        throwFileError(kCannotCreate, givenPath, errno);
    // A write in place left unfinished is put right first, and said. A file
    // this user may not read has no copy to settle, and goes unlocked: it
    // cannot be written in place. The lock is held until the save is done.
    Fd reader(openPlace(place, O_RDONLY));
    if (reader.get() < 0 && errno == ESTALE)
        throwFileError(kCannotWrite, givenPath,
                       "файл был заменён во время записи, ничего не записано");
    if (reader.get() >= 0) {
        lockFile(reader.get(), true, kCannotWrite, givenPath);
        settleCopy(reader.get(), place.path, givenPath, [&] { return openPlace(place, O_RDWR); });
        if (sys::calls().fstat(reader.get(), &*place.file) != 0)
            throwFileError(kCannotWrite, givenPath, errno);
    }
    // A new file would leave the other names with the old content, unless
    // those names may be another user's.
    if (place.file->st_nlink > 1 && !mustReplace(place))
        return saveInPlace(place, givenPath, bytes);
    replaceFile(place, givenPath, bytes);
}

void readFileChunks(const std::string &path,
                    const std::function<bool(std::string_view chunk)> &consume) {
    // O_NONBLOCK: opening a pipe would otherwise wait for a writer forever.
    Fd fd(sys::open(path, O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0)
        throwFileError(kCannotOpen, path, errno);
    struct stat st {};
    if (sys::calls().fstat(fd.get(), &st) != 0)
        throwFileError(kCannotOpen, path, errno);
    if (S_ISDIR(st.st_mode))
        throwFileError(kCannotOpen, path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throwFileError(kCannotOpen, path, "это не обычный файл");
    // A write in place left unfinished is put right before the file is read.
    lockFile(fd.get(), false, kCannotRead, path);
    if (const std::optional<std::string> real = sys::kernelPath(fd.get()))
        settleCopy(fd.get(), *real, path, [&] { return sys::open(path, O_RDWR | O_NONBLOCK); });

    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (std::int64_t at = 0;;) {
        std::size_t got = 0;
        try {
            got = sys::readFull(fd.get(), buffer.get(), kChunk, at);
        } catch (const std::system_error &e) {
            throwFileError(kCannotRead, path, e.code().value());
        }
        if (got == 0 || !consume(std::string_view(buffer.get(), got)))
            return;
        at += std::int64_t(got);
    }
}

} // namespace cams
