#include "savefile.h"

#include "fileerror.h"
#include "posixfd.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cams {

namespace {

constexpr const char *kCannotCreate = "Не удалось создать файл";
constexpr const char *kCannotWrite = "Не удалось записать файл";
constexpr const char *kCannotOpen = "Не удалось открыть файл";
constexpr const char *kCannotRead = "Не удалось прочитать файл";

// As the kernel's own limit on links followed in one path.
constexpr int kMaxLinks = 40;

// A file written in place keeps a copy of its earlier content up to this
// size, to put it back when the write fails part-way.
constexpr off_t kKeepLimit = 64 * 1024 * 1024;

int openRetrying(const char *path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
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

// The first `size` bytes of the file, or nullopt when they cannot be read.
std::optional<std::string> readAllAt(int fd, off_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r =
            ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(r);
    }
    return bytes;
}

int syncFile(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int truncateTo(int fd, off_t size) {
    int rc;
    do {
        rc = ::ftruncate(fd, size);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// The path after every symbolic link at its end has been followed. A link
// that points to nothing yet gives its target's path, so that the file is
// made there and the link keeps working.
std::string followLinks(const std::string &givenPath) {
    std::string path = givenPath;
    for (int followed = 0;; ++followed) {
        struct stat st {};
        // Whatever lstat cannot see is reported by the open or create later.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (followed == kMaxLinks)
            throwFileError(kCannotCreate, givenPath, ELOOP);
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0)
                throwFileError(kCannotCreate, givenPath, errno);
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            // The link grew since lstat (or reports no size): read it again.
            target.resize(target.size() * 2 + 64);
        }
        const std::string next(target.begin(), target.end());
        path = !next.empty() && next.front() == '/' ? next : folderOf(path) + "/" + next;
    }
}

// Creates a new file beside `path` with a name no other file has; -1 and
// errno when the folder refuses it. Made with `mode` and O_EXCL, so the
// umask and the folder's default permissions apply as to any new file.
Fd createTemporary(const std::string &folder, mode_t mode, std::string &name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t bits = random();
        name = folder + "/.camedit-";
        for (int i = 0; i < 8; ++i, bits >>= 6)
            name += kLetters[bits % (sizeof kLetters - 1)];
        const int fd = openRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
            return Fd(fd);
    }
    errno = EEXIST;
    return Fd(-1);
}

// Writes the file itself: for a folder that refuses a new file, for a file
// with other names (hard links), and for an owner that a new file could not
// get. Not atomic, so the order keeps what can be kept: room for a longer
// content is taken before the first byte changes, so a full disk leaves the
// file as it was; then the new bytes go over the old ones, the file is cut
// to the new length and synced. When a write fails part-way, the earlier
// content (kept in memory) is written back.
void saveInPlace(const std::string &path, const std::string &shownPath, std::string_view bytes) {
    Fd fd(openRetrying(path.c_str(), O_RDWR));
    bool readable = fd.get() >= 0;
    if (!readable && errno == EACCES)
        fd.reset(openRetrying(path.c_str(), O_WRONLY));
    if (fd.get() < 0)
        throwFileError(kCannotCreate, shownPath, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwFileError(kCannotWrite, shownPath, errno);
    const off_t oldSize = st.st_size;
    const auto newSize = static_cast<off_t>(bytes.size());
    std::optional<std::string> earlier;
    if (readable && oldSize <= kKeepLimit)
        earlier = readAllAt(fd.get(), oldSize);

    if (newSize > oldSize) {
        int rc;
        do {
            rc = ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, newSize);
        } while (rc != 0 && errno == EINTR);
        // A file system without fallocate is written without the reservation.
        if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            throwFileError(kCannotWrite, shownPath, errno);
    }
    int err = writeAllAt(fd.get(), bytes, 0);
    if (err == 0 && newSize < oldSize)
        err = truncateTo(fd.get(), newSize);
    if (err == 0)
        err = syncFile(fd.get());
    if (err == 0)
        return;

    const bool restored = earlier && writeAllAt(fd.get(), *earlier, 0) == 0 &&
                          truncateTo(fd.get(), oldSize) == 0 && syncFile(fd.get()) == 0;
    if (restored)
        throwFileError(kCannotWrite, shownPath, err);
    throwFileError(kCannotWrite, shownPath,
                   systemReason(err) +
                       "; прежнее содержимое вернуть не удалось, файл может быть записан не "
                       "полностью");
}

// Makes the rename durable. A folder that may not be read cannot be opened
// to sync it, and some file systems have no sync for folders (EINVAL): the
// rename then stands as the file system keeps it.
void syncFolder(const std::string &path, const std::string &shownPath) {
    Fd folder(openRetrying(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY));
    const int err = folder.get() < 0 ? errno : syncFile(folder.get());
    if (err == 0 || err == EACCES || err == EINVAL)
        return;
    throw std::runtime_error(
        "Файл " + quotedPath(shownPath) + " записан, но его папку не удалось сохранить на диск: " +
        systemReason(err) + ". После сбоя питания в файле может оказаться прежнее содержимое.");
}

} // namespace

void saveFile(const std::string &givenPath, std::string_view bytes) {
    const std::string path = followLinks(givenPath);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throwFileError(kCannotCreate, givenPath, EISDIR);
    if (exists && !S_ISREG(st.st_mode))
        throwFileError(kCannotCreate, givenPath, "это не обычный файл");
    if (exists && ::access(path.c_str(), W_OK) != 0)
        throwFileError(kCannotCreate, givenPath, errno);
    // A new file would leave the other names with the old content.
    if (exists && st.st_nlink > 1)
        return saveInPlace(path, givenPath, bytes);

    // Until its owner and mode are set, the new file is the process's own.
    std::string temp;
    Fd fd = createTemporary(folderOf(path), exists ? 0600 : 0666, temp);
    if (fd.get() < 0) {
        const int err = errno;
        if (exists && (err == EACCES || err == EPERM))
            return saveInPlace(path, givenPath, bytes);
        throwFileError(kCannotCreate, givenPath, err);
    }

    int err = 0;
    if (exists) {
        struct stat own {};
        if (::fstat(fd.get(), &own) != 0)
            err = errno;
        // Another owner or group can be given only with the rights to do so
        // (root, or the owner for a group it belongs to); without them the
        // file is written in place and keeps both.
        const bool otherUser = own.st_uid != st.st_uid;
        const bool otherGroup = own.st_gid != st.st_gid;
        if (err == 0 && (otherUser || otherGroup) &&
            ::fchown(fd.get(), otherUser ? st.st_uid : uid_t(-1),
                     otherGroup ? st.st_gid : gid_t(-1)) != 0) {
            err = errno;
            if (err == EPERM || err == EINVAL) {
                fd.reset();
                ::unlink(temp.c_str());
                return saveInPlace(path, givenPath, bytes);
            }
        }
        // After the owner: a change of owner clears the set-ID bits.
        if (err == 0 && ::fchmod(fd.get(), st.st_mode & 07777) != 0)
            err = errno;
    }
    if (err == 0)
        err = writeAllAt(fd.get(), bytes, 0);
    if (err == 0)
        err = syncFile(fd.get());
    if (err == 0 && fd.closeChecked() != 0)
        err = errno;
    // The file is replaced only here; until then it keeps its content.
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        fd.reset();
        ::unlink(temp.c_str());
        throwFileError(kCannotWrite, givenPath, err);
    }
    syncFolder(path, givenPath);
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

    constexpr std::size_t kChunk = 64 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), kChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwFileError(kCannotRead, path, errno);
        if (got == 0 || !consume(std::string_view(buffer.get(), static_cast<std::size_t>(got))))
            return;
    }
}

} // namespace cams
