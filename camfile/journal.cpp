#include "journal.h"

#include "fileerror.h"
#include "posixfd.h"
#include "posixio.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cams {

namespace {

constexpr char kMagic[8] = {'C', 'A', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 8 + 8 + 8 + 4;
constexpr std::size_t kSlotSize = 8 + 2;
constexpr std::size_t kChecksumSize = 8;
// Far more than every slot of every possible camera ID.
constexpr std::size_t kMaxJournalSize = std::size_t(1) << 26;
constexpr const char *kSuffix = ".camedit-journal";

void putLe(std::vector<std::uint8_t> &out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint64_t getLe(const std::uint8_t *p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// FNV-1a, 64 bits: any torn, short or stale-block journal fails it.
std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The camera file's own path, links resolved, so that every name of the
// file finds the same journal.
std::string resolved(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string out(real);
    std::free(real);
    return out;
}

bool absolute(const char *path) { return path && path[0] == '/'; }

struct Place {
    std::string path;
    std::string folder;
    // The state folder named by the environment may be another user's (sudo
    // keeps HOME): a journal we cannot reach there is not ours.
    bool unreachableIsAbsent = false;
};

std::vector<Place> placesOf(const std::string &cameraPath, const struct stat &st) {
    std::vector<Place> places;
    const std::string beside = journalBeside(cameraPath);
    places.push_back({beside, folderOf(beside)});
    const std::string state = journalInStateFolder(st.st_dev, st.st_ino);
    if (!state.empty())
        places.push_back({state, folderOf(state), true});
    return places;
}

// Removes the journal and syncs its folder; when that cannot be done, empties
// the journal instead, so that a name that stays (or comes back after a power
// cut) never restores old bytes over a finished write. Throws the reason when
// neither works.
void retire(int fd, int folderFd, const std::string &path) {
    int err = 0;
    if (::unlink(path.c_str()) != 0) {
        err = errno;
    } else {
        try {
            posix::syncFolder(folderFd);
        } catch (const std::system_error &e) {
            err = e.code().value();
        }
    }
    if (err == 0)
        return;
    if (::ftruncate(fd, 0) != 0)
        throw std::system_error(err, std::generic_category());
    posix::syncJournal(fd);
}

// Writes the journal at one place. Empty on success, with `fd` and
// `folderFd` set; otherwise why the place refused, with nothing left there.
std::string writeAt(const Place &place, const std::vector<std::uint8_t> &bytes, Fd &fd,
                    Fd &folderFd) {
    Fd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return systemReason(errno);
    Fd file(::open(place.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                   0666));
    if (file.get() < 0)
        return errno == EEXIST ? std::string("там уже лежит журнал другого файла")
                               : systemReason(errno);
    try {
        posix::writeJournal(file.get(), bytes.data(), bytes.size(), 0);
        posix::syncJournal(file.get());
        posix::syncFolder(folder.get());
    } catch (const std::system_error &e) {
        ::unlink(place.path.c_str());
        return systemReason(e.code().value());
    }
    fd = std::move(file);
    folderFd = std::move(folder);
    return {};
}

// The journal's bytes (at most one more than a journal may have), nullopt
// when there is none. Throws when one is there but cannot be read.
std::optional<std::vector<std::uint8_t>> readJournal(const Place &place, Fd &fd) {
    const std::string &path = place.path;
    Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        file = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR ||
            (place.unreachableIsAbsent && (errno == EACCES || errno == EPERM)))
            return std::nullopt;
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    if (!S_ISREG(st.st_mode))
        return std::nullopt; // not a journal of ours
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(std::size_t(st.st_size), kMaxJournalSize) + 1);
    try {
        bytes.resize(posix::readFull(file.get(), bytes.data(), bytes.size(), 0));
    } catch (const std::system_error &e) {
        throwFileError("Не удалось прочитать журнал записи", path, e.code().value());
    }
    fd = std::move(file);
    return bytes;
}

// The device number is not compared: it may change with the next boot (a
// removable disk, another mount order), which is just when a journal is
// found. The state folder's name holds it anyway.
bool ofThisFile(const JournalContent &content, const struct stat &st) {
    if (content.file.inode != std::uint64_t(st.st_ino) ||
        content.file.length != std::int64_t(st.st_size))
        return false;
    for (const JournalSlot &s : content.entries)
        if (s.position < 0 || s.position > content.file.length - 2)
            return false;
    return true;
}

// Puts the journal's old bytes back, syncs and reads them back.
void restore(int fd, const JournalContent &content) {
    for (const JournalSlot &s : content.entries) {
        const std::uint8_t bytes[2] = {s.low, s.high};
        posix::writeFull(fd, bytes, sizeof bytes, s.position);
    }
    posix::syncData(fd);
    for (const JournalSlot &s : content.entries) {
        std::uint8_t bytes[2] = {};
        if (posix::readFull(fd, bytes, sizeof bytes, s.position) != sizeof bytes ||
            bytes[0] != s.low || bytes[1] != s.high)
            throw std::system_error(EIO, std::generic_category());
    }
}

} // namespace

std::vector<std::uint8_t> encodeJournal(const JournalContent &content) {
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.reserve(kHeaderSize + content.entries.size() * kSlotSize + kChecksumSize);
    putLe(out, content.file.device, 8);
    putLe(out, content.file.inode, 8);
    putLe(out, std::uint64_t(content.file.length), 8);
    putLe(out, content.entries.size(), 4);
    for (const JournalSlot &s : content.entries) {
        putLe(out, std::uint64_t(s.position), 8);
        out.push_back(s.low);
        out.push_back(s.high);
    }
    putLe(out, checksum(out), 8);
    return out;
}

std::optional<JournalContent> decodeJournal(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize + kChecksumSize ||
        std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint8_t *p = bytes.data() + sizeof kMagic;
    const std::uint64_t count = getLe(p + 24, 4);
    if (bytes.size() != kHeaderSize + count * kSlotSize + kChecksumSize)
        return std::nullopt;
    const std::size_t body = bytes.size() - kChecksumSize;
    if (checksum(bytes.first(body)) != getLe(bytes.data() + body, 8))
        return std::nullopt;
    JournalContent content;
    content.file.device = getLe(p, 8);
    content.file.inode = getLe(p + 8, 8);
    content.file.length = std::int64_t(getLe(p + 16, 8));
    p = bytes.data() + kHeaderSize;
    for (std::uint64_t i = 0; i < count; ++i, p += kSlotSize)
        content.entries.push_back({std::int64_t(getLe(p, 8)), p[8], p[9]});
    return content;
}

std::string journalBeside(const std::string &cameraPath) { return resolved(cameraPath) + kSuffix; }

std::string journalStateFolder() {
    if (const char *state = std::getenv("XDG_STATE_HOME"); absolute(state))
        return std::string(state) + "/camedit";
    const char *home = std::getenv("HOME");
    std::string homeFolder;
    if (absolute(home)) {
        homeFolder = home;
    } else {
        struct passwd pw {};
        struct passwd *found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
            absolute(found->pw_dir))
            homeFolder = found->pw_dir;
    }
    return homeFolder.empty() ? std::string() : homeFolder + "/.local/state/camedit";
}

std::string journalInStateFolder(std::uint64_t device, std::uint64_t inode) {
    const std::string folder = journalStateFolder();
    if (folder.empty())
        return {};
    return folder + "/" + std::to_string(device) + "-" + std::to_string(inode) + ".journal";
}

Journal Journal::create(const std::string &cameraPath, const JournalContent &content) {
    const std::vector<std::uint8_t> bytes = encodeJournal(content);
    Fd fd, folderFd;

    const Place beside{journalBeside(cameraPath), folderOf(journalBeside(cameraPath))};
    const std::string besideRefusal = writeAt(beside, bytes, fd, folderFd);
    if (besideRefusal.empty())
        return Journal(fd.release(), folderFd.release(), beside.path);

    std::string stateRefusal = "папка состояния пользователя не известна (не заданы "
                               "XDG_STATE_HOME и HOME)";
    const std::string state = journalInStateFolder(content.file.device, content.file.inode);
    if (!state.empty()) {
        const Place place{state, folderOf(state)};
        try {
            makeFoldersDurably(place.folder, 0700);
            stateRefusal = writeAt(place, bytes, fd, folderFd);
        } catch (const std::system_error &e) {
            stateRefusal = systemReason(e.code().value());
        }
        if (stateRefusal.empty())
            return Journal(fd.release(), folderFd.release(), place.path);
    }
    throw std::runtime_error(
        "Не удалось записать в файл " + quotedPath(cameraPath) +
        ": негде сохранить журнал записи, без которого прерванная запись оставила бы файл "
        "наполовину изменённым. Рядом с файлом (" + quotedPath(beside.path) + "): " + besideRefusal +
        "; в папке состояния" + (state.empty() ? "" : " (" + quotedPath(state) + ")") + ": " +
        stateRefusal + ". Ничего не записано.");
}

Journal::Journal(Journal &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folderFd_(std::exchange(other.folderFd_, -1)),
      path_(std::move(other.path_)) {}

Journal::~Journal() {
    if (fd_ >= 0)
        ::close(fd_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

void Journal::commit() {
    try {
        retire(fd_, folderFd_, path_);
    } catch (const std::system_error &e) {
        throw std::runtime_error(
            "Новые значения записаны, но журнал записи " + quotedPath(path_) +
            " не удалось удалить: " + systemReason(e.code().value()) +
            ". Удалите его, пока файл не открыт: иначе следующее открытие вернёт прежние "
            "значения.");
    }
}

std::optional<std::string> recoverJournal(int fd, const std::string &path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwFileError("Не удалось открыть файл", path, errno);
    bool restored = false;
    for (const Place &place : placesOf(path, st)) {
        Fd journal;
        const std::optional<std::vector<std::uint8_t>> bytes = readJournal(place, journal);
        if (!bytes)
            continue;
        const std::optional<JournalContent> content = decodeJournal(*bytes);
        if (!content) {
            // Never complete, so the camera file was never touched under it.
            ::unlink(place.path.c_str());
            continue;
        }
        if (!ofThisFile(*content, st))
            continue;
        try {
            restore(fd, *content);
        } catch (const std::system_error &e) {
            throw std::runtime_error("Последняя запись в файл " + quotedPath(path) +
                                     " была прервана, и вернуть прежние значения не удалось: " +
                                     systemReason(e.code().value()) + ". Журнал записи " +
                                     quotedPath(place.path) +
                                     " сохранён: откройте файл снова, когда причина будет "
                                     "устранена.");
        }
        Fd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        try {
            if (folder.get() < 0)
                throw std::system_error(errno, std::generic_category());
            retire(journal.get(), folder.get(), place.path);
        } catch (const std::system_error &e) {
            throw std::runtime_error("Последняя запись в файл " + quotedPath(path) +
                                     " была прервана; прежние значения восстановлены, но журнал "
                                     "записи " + quotedPath(place.path) +
                                     " не удалось удалить: " + systemReason(e.code().value()) +
                                     ". Удалите его, прежде чем снова записывать в файл.");
        }
        restored = true;
    }
    if (!restored)
        return std::nullopt;
    return "Последняя запись в файл " + quotedPath(path) +
           " была прервана. Прежние значения восстановлены.";
}

bool hotJournalExists(int fd, const std::string &path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwFileError("Не удалось открыть файл", path, errno);
    for (const Place &place : placesOf(path, st)) {
        Fd journal;
        std::optional<std::vector<std::uint8_t>> bytes;
        try {
            bytes = readJournal(place, journal);
        } catch (const std::runtime_error &) {
            return true; // cannot tell: let the recovery say why
        }
        if (!bytes)
            continue;
        const std::optional<JournalContent> content = decodeJournal(*bytes);
        if (content && ofThisFile(*content, st))
            return true;
    }
    return false;
}

} // namespace cams
