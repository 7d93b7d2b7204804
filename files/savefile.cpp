#include "savefile.h"
#include "process.h"

#include "fileerror.h"
#include "posixfd.h"
#include "rollback.h"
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

int writeAllAt(int fd, std::string_view bytes, sys::Off offset) {
    return errnoOf(
        [&] { sys::writeFull(sys::Target::Other, fd, bytes.data(), bytes.size(), offset); });
}

int syncFile(int fd) {
    return errnoOf([&] { sys::sync(sys::Target::Other, fd); });
}

int syncFolderFd(int fd) {
    return errnoOf([&] { sys::syncFolder(fd); });
}

constexpr std::chrono::seconds kLockWait{5};

// Why the work is refused while another program holds the file.
const char *heldReason(bool exclusive) {
    return exclusive ? "файл сейчас записывает или читает другая программа, файл не изменён; "
                       "попробуйте ещё раз"
                     : "файл сейчас записывает другая программа; попробуйте ещё раз";
}

// A save of a file holds it locked exclusively, a read shared, from before
// either looks for a copy to settle until it is done, so that neither takes
// a save of ours still under way for an interrupted one. Our saves take
// milliseconds; a lock held longer is waited for a few seconds, then the
// work is refused. A file system without locks goes unlocked.
void lockFile(int fd, bool exclusive, const char *what, const std::string &shown) {
    try {
        (void)sys::lock(fd, exclusive, kLockWait);
    } catch (const sys::LockHeld &) {
        throwFileError(what, shown, heldReason(exclusive));
    } catch (const std::system_error &) {
        // Any other refusal of a lock: the work goes on unlocked, as on a
        // file system without locks.
    }
}

// The descriptor `open` gives, or -1 with errno. On Windows a program that
// holds the file open sharing nothing refuses every other open of it
// (EBUSY): that is waited for as a lock is, then the work is refused alike.
int openUnlessHeld(const std::function<int()> &open, bool exclusive, const char *what,
                   const std::string &shown) {
#ifdef _WIN32
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        const int fd = open();
        if (fd >= 0 || errno != EBUSY)
            return fd;
        if (std::chrono::steady_clock::now() >= until)
            throwFileError(what, shown, heldReason(exclusive));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#else
    (void)exclusive;
    (void)what;
    (void)shown;
    return open();
#endif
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
        const std::optional<sys::Stat> named = sys::statAt(dirfd, name);
        if (!named || !S_ISREG(named->st_mode) || named->st_uid != sys::effectiveUser())
            continue;
        Fd fd(sys::openAt(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        sys::Stat opened {};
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
        sys::Stat opened {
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
// The copy of the earlier content kept while a file is written in place: a
// record of the write (rollback.h) with the old and the new content, made
// and synced before the first byte of the file changes, removed once the
// new content is synced. The next save or read of that file finds it and
// puts the old content back when the file holds a mix of the two. It lies
// beside the file, or in the user's state folder where the file's folder
// refuses new files (rollback::places).

// Past this, a file at a copy's place is no copy of ours.
constexpr std::int64_t kMaxCopySize = std::int64_t(1) << 30;

struct CopyPlace {
    Fd folder;
    std::string name;
    std::string shown; // the copy's path, for messages
};

// Writes `bytes` (an encoded record) as a new file of `place`, made with
// `mode`; 0 or the errno. Synced with its folder on success; nothing is left
// on failure.
int writeCopy(CopyPlace &place, const std::string &bytes, mode_t mode) {
    Fd copy(sys::openAt(place.folder.get(), place.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                        mode));
    if (copy.get() < 0)
        return errno;
    int err = errnoOf([&] {
        sys::writeFull(sys::Target::Journal, copy.get(), bytes.data(), bytes.size(), 0);
        sys::sync(sys::Target::Journal, copy.get());
    });
    if (err == 0 && copy.closeChecked() != 0)
        err = errno;
    if (err == 0)
        err = syncFolderFd(place.folder.get());
    if (err != 0) {
        copy.reset();
        sys::calls().unlinkat(place.folder.get(), place.name.c_str(), 0);
    }
    return err;
}

// Why no copy could be kept, when its places are taken (`taken`) or refuse
// it (`err`): the refusal of the save.
[[noreturn]] void refuseWithoutCopy(const std::string &shown, const std::vector<std::string> &taken,
                                    bool besideTaken, int err) {
    if (taken.empty())
        throwFileError(kCannotWrite, shown,
                       "папка файла не принимает новые файлы, а копию прежнего содержимого негде "
                       "сохранить (" +
                           systemReason(err) + "), поэтому файл не изменён");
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

// Keeps the record of the write in place at the first of its places that
// takes it. Throws when none can hold it.
CopyPlace makeCopy(const rollback::Record &record, const std::string &shown, mode_t mode) {
    const std::string bytes = rollback::encode(record);
    std::vector<std::string> taken;
    bool besideTaken = false;
    int err = ENOENT;
    for (const rollback::Place &at : rollback::places(record.path, rollback::Kind::SavedFile)) {
        CopyPlace place{Fd(-1), at.name, at.path()};
        if (at.inStateFolder) {
            err = errnoOf([&] { makeFoldersDurably(at.folder, 0700); });
            if (err != 0)
                break;
        }
        place.folder.reset(sys::open(at.folder, O_RDONLY | O_DIRECTORY));
        err = place.folder.get() < 0 ? errno : writeCopy(place, bytes, mode);
        if (err == 0)
            return place;
        if (err == EEXIST) {
            // A copy already there is not ours to take: one that the search
            // for copies passed over belongs to another file once at this
            // path (or to another user, or to a save still running).
            taken.push_back(place.shown);
            besideTaken = besideTaken || !at.inStateFolder;
        } else if (!at.inStateFolder && err != EACCES && err != EPERM && err != EROFS) {
            throwFileError(kCannotWrite, shown,
                           "не удалось сохранить копию прежнего содержимого (" + systemReason(err) +
                               "), файл не изменён");
        }
    }
    refuseWithoutCopy(shown, taken, besideTaken, err);
}

void removeCopy(CopyPlace &place) {
    if (sys::calls().unlinkat(place.folder.get(), place.name.c_str(), 0) == 0)
        (void)syncFolderFd(place.folder.get());
}

// What lies at a copy's place: nothing of ours (nullopt), or the record
// read from a copy that the trust rule lets count (`record` empty for one
// never completed).
struct FoundCopy {
    Fd folder;
    Fd copy;
    std::string shown;
    std::optional<rollback::Record> record;
};

std::optional<FoundCopy> findCopy(const rollback::Place &at, const sys::Stat &file,
                                  const std::string &shown) {
    FoundCopy found{Fd(sys::open(at.folder, O_RDONLY | O_DIRECTORY)), Fd(-1), at.path(), {}};
    if (found.folder.get() < 0)
        return std::nullopt;
    found.copy.reset(sys::openAt(found.folder.get(), at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    const std::optional<sys::Stat> named = sys::statAt(found.folder.get(), at.name);
    // A copy this user may not read: the file may be half-written, and only
    // someone who may read the copy can tell.
    if (found.copy.get() < 0 && errno == EACCES && named && S_ISREG(named->st_mode))
        throwFileError(kCannotOpen, shown,
                       "последняя запись в файл могла быть прервана, а копию его прежнего "
                       "содержимого " +
                           quotedPath(found.shown) +
                           " прочитать нельзя; откройте файл один раз с правами его владельца");
    sys::Stat st {};
    if (found.copy.get() < 0 || sys::calls().fstat(found.copy.get(), &st) != 0 ||
        !rollback::trusted(st, file.st_uid) || st.st_size > kMaxCopySize)
        return std::nullopt;
    std::string bytes(std::size_t(st.st_size), '\0');
    if (errnoOf([&] { sys::readExactly(found.copy.get(), bytes.data(), bytes.size(), 0); }) != 0)
        return std::nullopt;
    found.record = rollback::decode(bytes);
    return found;
}

// Puts the earlier content back over a file an interrupted save left
// half-written, and says so.
void putBackFromCopy(const FoundCopy &found, const sys::Stat &file, const std::string &shown,
                     const std::function<int()> &reopen) {
    Fd writer(reopen());
    sys::Stat writerStat {};
    if (writer.get() < 0 || sys::calls().fstat(writer.get(), &writerStat) != 0 ||
        !sys::sameFile(writerStat, file))
        throwFileError(kCannotOpen, shown,
                       "последняя запись в файл была прервана, и он записан не до конца; "
                       "чтобы вернуть прежнее содержимое из " +
                           quotedPath(found.shown) + ", откройте его один раз с правами на запись");
    if (const int err =
            errnoOf([&] { rollback::putBack(writer.get(), *found.record, sys::Target::Other); }))
        throwFileError(kCannotWrite, shown,
                       "последняя запись в файл была прервана, а вернуть прежнее "
                       "содержимое из " +
                           quotedPath(found.shown) + " не удалось: " + systemReason(err));
}

// Looks for the copy an interrupted in-place write of the file left (beside
// it, then in the state folder) and settles it: a copy never completed, or
// one whose file already holds the old or the new content, is removed (a
// copy replayed after its write changes nothing); over a mix the old
// content is put back and the user told. A file that holds neither was
// changed by something else since: it is left alone, the copy removed and
// the user told. Only a copy the trust rule lets count, with this file's
// path and inode, is looked at; one whose writer still runs is a save under
// way where the file system has no locks, and refuses the work. `file` is
// the file open for reading; `reopen` gives it for writing when the old
// content must go back.
void settleCopy(int file, const std::string &realPath, const std::string &shown,
                const std::function<int()> &reopen) {
    sys::Stat fileStat {};
    if (sys::calls().fstat(file, &fileStat) != 0)
        return;
    for (const rollback::Place &at : rollback::places(realPath, rollback::Kind::SavedFile)) {
        std::optional<FoundCopy> found = findCopy(at, fileStat, shown);
        if (!found)
            continue;
        const auto remove = [&] {
            return sys::unlinkIfSame(found->copy.get(), found->folder.get(), at.name) == 0;
        };
        if (!found->record) {
            remove();
            continue;
        }
        const rollback::Record &record = *found->record;
        if (record.path != realPath || record.inode != std::uint64_t(fileStat.st_ino))
            continue;
        if (rollback::stillRunning(record.writer))
            throwFileError(kCannotOpen, shown,
                           "файл сейчас записывает другая программа; попробуйте ещё раз");
        rollback::Holds holds = rollback::Holds::Other;
        if (const int err = errnoOf([&] { holds = rollback::judge(file, fileStat, record); }))
            throwFileError(kCannotRead, shown, err);
        switch (holds) {
        case rollback::Holds::Before:
        case rollback::Holds::After:
            remove();
            break;
        case rollback::Holds::Other: {
            const bool removed = remove();
            tell("Файл " + quotedPath(shown) +
                 " изменился после прерванной записи в него; копия его прежнего содержимого " +
                 quotedPath(found->shown) + " к нему больше не подходит" +
                 (removed ? " и удалена" : "") + ", файл оставлен как есть.");
            break;
        }
        case rollback::Holds::Mix:
            putBackFromCopy(*found, fileStat, shown, reopen);
            remove();
            tell("Последняя запись в файл " + quotedPath(shown) +
                 " была прервана; прежнее содержимое восстановлено из копии " +
                 quotedPath(found->shown) + ".");
            break;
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
    sys::Stat st {};
    if (sys::calls().fstat(fd.get(), &st) != 0)
        throwFileError(kCannotWrite, shown, errno);
    rollback::Record record;
    record.inode = std::uint64_t(st.st_ino);
    record.path = place.path;
    record.lengthBefore = std::int64_t(st.st_size);
    record.lengthAfter = std::int64_t(bytes.size());
    record.writer = rollback::thisProcess();
    rollback::Change whole;
    whole.before.resize(std::size_t(st.st_size));
    if (const int err = errnoOf(
            [&] { sys::readExactly(fd.get(), whole.before.data(), whole.before.size(), 0); }))
        throwFileError(kCannotWrite, shown,
                       "не удалось сохранить копию прежнего содержимого (" + systemReason(err) +
                           "), файл не изменён");
    whole.after = bytes;
    record.changes.push_back(std::move(whole));
    // Whoever may read the file may read the copy (to tell a whole file from
    // a half-written one); only its owner may write it.
    CopyPlace copy = makeCopy(record, shown, 0600 | (st.st_mode & 0044));

    int err = errnoOf([&] {
        if (record.lengthAfter > record.lengthBefore)
            sys::reserve(fd.get(), record.lengthAfter);
        sys::writeFull(sys::Target::Other, fd.get(), bytes.data(), bytes.size(), 0);
        if (record.lengthAfter < record.lengthBefore)
            sys::truncate(fd.get(), record.lengthAfter);
        sys::sync(sys::Target::Other, fd.get());
    });
    if (err == 0) {
        removeCopy(copy);
        return;
    }
    if (errnoOf([&] { rollback::putBack(fd.get(), record, sys::Target::Other); }) == 0) {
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
int fillTemporary(Temporary &t, const std::optional<sys::Stat> &replaced,
                  std::string_view bytes) {
    if (replaced) {
        sys::Stat own {};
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
    // Windows has no owner or group to give it afterwards, and fchmod there
    // sets only the read-only attribute: the new file is made with the
    // others' rights it keeps (a private DACL for a private file, else the
    // folder's), as the file it replaces has them.
#ifdef _WIN32
    const mode_t firstMode = exists ? mode_t(0600 | (place.file->st_mode & 0077)) : 0666;
#else
    const mode_t firstMode = exists ? 0600 : 0666;
#endif
    Temporary temp = createTemporary(dir, firstMode);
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
        temp = createNamedTemporary(dir, firstMode);
        err = temp.fd.get() < 0 ? errno : fillTemporary(temp, place.file, bytes);
    }
    // The file is replaced only here; until then it keeps its content. A
    // file that is no longer the one found is not replaced, and a name
    // taken meanwhile is not taken over.
    if (err == 0) {
        const std::optional<sys::Stat> named = sys::statAt(dir, place.name);
        if (exists ? !named || !sys::sameFile(*named, *place.file) : named.has_value())
            err = exists ? ESTALE : EEXIST;
    }
#ifdef _WIN32
    // Windows replaces an open file only from a closed one (ReplaceFileW):
    // the temporary, complete and synced, is closed first.
    if (err == 0)
        temp.fd.reset();
#endif
    if (err == 0 && sys::calls().renameat(dir, temp.name.c_str(), dir, place.name.c_str()) != 0)
        err = errno;
#ifdef _WIN32
    // Another program holds the file open without letting it be replaced
    // (no FILE_SHARE_DELETE), as many Windows programs open theirs: it may
    // still be written where it is.
    if ((err == EACCES || err == EBUSY) && fallBack) {
        dropTemporary();
        return saveInPlaceOrRefuse(place, shown, bytes, err);
    }
#endif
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
    Fd reader(openUnlessHeld([&] { return openPlace(place, O_RDONLY); }, true, kCannotWrite,
                             givenPath));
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
    Fd fd(openUnlessHeld([&] { return sys::open(path, O_RDONLY | O_NONBLOCK); }, false, kCannotRead,
                         path));
    if (fd.get() < 0)
        throwFileError(kCannotOpen, path, errno);
    sys::Stat st {};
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
