#include "journal.h"

#include "fileerror.h"
#include "posixio.h"

#include <cerrno>
#include <climits>
#include <cstdio>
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

// magic, inode, length, path length, path, slot count, slots, checksum
constexpr char kMagic[8] = {'C', 'A', 'M', 'J', 'R', 'N', 'L', '2'};
constexpr std::size_t kSlotSize = 8 + 4;
// The earlier format: magic, device, inode, length, slot count, slots of
// position and old bytes, checksum.
constexpr char kEarlierMagic[8] = {'C', 'A', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kEarlierHeaderSize = 8 + 8 + 8 + 8 + 4;
constexpr std::size_t kEarlierSlotSize = 8 + 2;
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

bool checksumHolds(std::span<const std::uint8_t> bytes) {
    const std::size_t body = bytes.size() - kChecksumSize;
    return checksum(bytes.first(body)) == getLe(bytes.data() + body, 8);
}

// A complete journal of the earlier format, read as one whose new bytes are
// its old ones: it describes the file only where the file holds the old
// values throughout, since what its write was to give is unknown.
std::optional<JournalContent> decodeEarlierJournal(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kEarlierHeaderSize + kChecksumSize ||
        std::memcmp(bytes.data(), kEarlierMagic, sizeof kEarlierMagic) != 0)
        return std::nullopt;
    const std::uint64_t count = getLe(bytes.data() + 32, 4);
    if (bytes.size() != kEarlierHeaderSize + count * kEarlierSlotSize + kChecksumSize ||
        !checksumHolds(bytes))
        return std::nullopt;
    JournalContent content;
    content.file.inode = getLe(bytes.data() + 16, 8);
    content.file.length = std::int64_t(getLe(bytes.data() + 24, 8));
    const std::uint8_t *p = bytes.data() + kEarlierHeaderSize;
    for (std::uint64_t i = 0; i < count; ++i, p += kEarlierSlotSize)
        content.entries.push_back({std::int64_t(getLe(p, 8)), p[8], p[9], p[8], p[9]});
    return content;
}

std::string nameOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Fd openFolder(const std::string &folder) {
    return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Removes the journal `fd`, named `name` in `folder`, and syncs the folder.
// A name that no longer leads to this journal is not ours to remove. The
// errno of the step that failed, 0 when none did.
int unlinkJournal(int fd, int folder, const std::string &name) {
    struct stat mine {}, named {};
    if (::fstat(fd, &mine) != 0 ||
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (named.st_dev != mine.st_dev || named.st_ino != mine.st_ino)
        return EEXIST;
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        return errno;
    try {
        posix::syncFolder(folder);
    } catch (const std::system_error &e) {
        return e.code().value();
    }
    return 0;
}

// Removes a journal whose write is over (done, rolled back or recovered);
// when that cannot be done, empties it instead, so that a name that stays
// (or comes back after a power cut) never restores old bytes over a later
// write. Throws the reason when neither works.
void retire(int fd, int folder, const std::string &name) {
    const int err = unlinkJournal(fd, folder, name);
    if (err == 0)
        return;
    if (::ftruncate(fd, 0) != 0)
        throw std::system_error(err, std::generic_category());
    posix::syncJournal(fd);
}

// --- what lies at a place ---------------------------------------------------

enum class Found {
    Nothing,  // no journal, or none that can be looked at
    Foreign,  // something that is not our journal
    Torn,     // ours, but never complete
    Earlier,  // ours, complete, of the earlier format
    Stale,    // ours, complete, describing no write in the file as it is
    Matching, // ours, describing the file as it is: to apply
};

struct Inspection {
    Found found = Found::Nothing;
    std::string what; // Foreign: what lies there, in Russian
    Fd folder;
    Fd journal;
    JournalContent content;
};

// The camera file as a journal is judged against.
struct Camera {
    int fd = -1;
    struct stat st {};
    std::string resolved;
};

Camera cameraOf(int fd, const std::string &path) {
    Camera camera{fd, {}, resolvedCameraPath(path)};
    if (::fstat(fd, &camera.st) != 0)
        throwFileError("Не удалось открыть файл", path, errno);
    return camera;
}

// Whether `content` describes the write the file holds now: its inode and
// length, its path for a journal in the state folder (the one beside the
// file is found by the file's name), and every journaled byte holding its
// old or its new value.
bool describesFile(const JournalContent &content, const JournalPlace &place,
                   const Camera &camera) {
    if (content.file.inode != std::uint64_t(camera.st.st_ino) ||
        content.file.length != std::int64_t(camera.st.st_size) ||
        (place.inStateFolder && content.file.path != camera.resolved))
        return false;
    for (const JournalSlot &s : content.entries) {
        if (s.position < 0 || s.position > content.file.length - 2)
            return false;
        std::uint8_t now[2] = {};
        std::size_t got = 0;
        try {
            got = posix::readFull(camera.fd, now, sizeof now, s.position);
        } catch (const std::system_error &e) {
            throwFileError("Не удалось прочитать файл", camera.resolved, e.code().value());
        }
        if (got != sizeof now || (now[0] != s.oldLow && now[0] != s.newLow) ||
            (now[1] != s.oldHigh && now[1] != s.newHigh))
            return false;
    }
    return true;
}

bool absent(int err) {
    return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == EACCES ||
           err == ELOOP;
}

// What lies at `place`: only a regular file owned by this user or by the
// camera file's owner, that no one else may write, can be our journal.
// Throws when one of ours cannot be read.
Inspection inspect(const JournalPlace &place, const Camera &camera) {
    Inspection r;
    const auto foreign = [&r](const char *what) {
        r.found = Found::Foreign;
        r.what = what;
        r.journal.reset();
        return std::move(r);
    };
    const std::string path = place.path();
    r.folder = openFolder(place.folder);
    if (r.folder.get() < 0 && errno == EACCES) // a folder we may pass through, not list
        r.folder = Fd(::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (r.folder.get() < 0) {
        if (absent(errno))
            return r;
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    }
    struct stat st {};
    if (::fstatat(r.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (absent(errno))
            return r;
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    }
    // Looked at before opening: a pipe or a device is never opened.
    if (S_ISLNK(st.st_mode))
        return foreign("символьная ссылка");
    if (S_ISDIR(st.st_mode))
        return foreign("папка");
    if (!S_ISREG(st.st_mode))
        return foreign("не обычный файл");
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    r.journal = Fd(::openat(r.folder.get(), place.name.c_str(), O_RDWR | kFlags));
    if (r.journal.get() < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        r.journal = Fd(::openat(r.folder.get(), place.name.c_str(), O_RDONLY | kFlags));
    if (r.journal.get() < 0) {
        if (errno == ENOENT)
            return r;
        if (errno == ELOOP)
            return foreign("символьная ссылка");
        if (errno == EACCES || errno == EPERM)
            return foreign("файл, который нельзя прочитать");
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    }
    if (::fstat(r.journal.get(), &st) != 0)
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    if (!S_ISREG(st.st_mode))
        return foreign("не обычный файл");
    if (st.st_uid != ::geteuid() && st.st_uid != camera.st.st_uid)
        return foreign("файл другого пользователя");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return foreign("файл, который могут менять и другие пользователи");

    std::vector<std::uint8_t> bytes(std::min<std::size_t>(std::size_t(st.st_size), kMaxJournalSize) +
                                    1);
    try {
        bytes.resize(posix::readFull(r.journal.get(), bytes.data(), bytes.size(), 0));
    } catch (const std::system_error &e) {
        throwFileError("Не удалось прочитать журнал записи", path, e.code().value());
    }
    if (std::optional<JournalContent> content = decodeJournal(bytes)) {
        r.content = std::move(*content);
        r.found = describesFile(r.content, place, camera) ? Found::Matching : Found::Stale;
    } else if (std::optional<JournalContent> earlier = decodeEarlierJournal(bytes)) {
        // Where the file holds every old value, the journal changes nothing
        // and says nothing: removed as a torn one is.
        // It recorded no path; the file's name or inode found it.
        const JournalPlace unnamed{place.folder, place.name, false};
        r.found = describesFile(*earlier, unnamed, camera) ? Found::Torn : Found::Earlier;
    } else {
        r.found = Found::Torn;
    }
    return r;
}

// Puts the journal's old bytes back, syncs and reads them back.
void restore(int fd, const JournalContent &content) {
    for (const JournalSlot &s : content.entries) {
        const std::uint8_t bytes[2] = {s.oldLow, s.oldHigh};
        posix::writeFull(fd, bytes, sizeof bytes, s.position);
    }
    posix::syncData(fd);
    for (const JournalSlot &s : content.entries) {
        std::uint8_t bytes[2] = {};
        if (posix::readFull(fd, bytes, sizeof bytes, s.position) != sizeof bytes ||
            bytes[0] != s.oldLow || bytes[1] != s.oldHigh)
            throw std::system_error(EIO, std::generic_category());
    }
}

// The notices of recoverJournal.
std::string foreignNotice(const std::string &path, const JournalPlace &place,
                          const std::string &what) {
    return "На месте журнала записи файла " + quotedPath(path) + " лежит " +
           quotedPath(place.path()) + ": " + what +
           ". Это не журнал этой программы: он не применён и оставлен как есть" +
           (place.inStateFolder ? "." : "; журнал записи в этот файл будет храниться в папке "
                                        "состояния пользователя.");
}

std::string unappliedNotice(const std::string &path, const JournalPlace &place, bool earlier,
                            const std::string &removalFailure) {
    std::string text =
        earlier ? "Журнал записи " + quotedPath(place.path()) + " оставлен прежней версией "
                      "программы: по нему нельзя проверить, хранит ли файл " + quotedPath(path) +
                      " ту запись, поэтому он не применён"
                : "Журнал записи " + quotedPath(place.path()) + " не относится к файлу " +
                      quotedPath(path) +
                      " в нынешнем виде: после записи, которую он описывает, файл был заменён "
                      "или изменён. Журнал не применён";
    text += removalFailure.empty() ? " и удалён." : "; удалить его не удалось: " + removalFailure + ".";
    if (earlier)
        text += " Если та запись была прервана, часть её значений в файле может быть новой, а "
                "часть прежней: проверьте значения.";
    return text;
}

} // namespace

std::vector<std::uint8_t> encodeJournal(const JournalContent &content) {
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.reserve(8 + 8 + 8 + 4 + content.file.path.size() + 4 +
                content.entries.size() * kSlotSize + kChecksumSize);
    putLe(out, content.file.inode, 8);
    putLe(out, std::uint64_t(content.file.length), 8);
    putLe(out, content.file.path.size(), 4);
    out.insert(out.end(), content.file.path.begin(), content.file.path.end());
    putLe(out, content.entries.size(), 4);
    for (const JournalSlot &s : content.entries) {
        putLe(out, std::uint64_t(s.position), 8);
        out.insert(out.end(), {s.oldLow, s.oldHigh, s.newLow, s.newHigh});
    }
    putLe(out, checksum(out), 8);
    return out;
}

std::optional<JournalContent> decodeJournal(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kFixed = 8 + 8 + 8 + 4 + 4 + kChecksumSize;
    if (bytes.size() < kFixed || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint64_t pathSize = getLe(bytes.data() + 24, 4);
    if (pathSize > bytes.size() - kFixed)
        return std::nullopt;
    const std::uint8_t *p = bytes.data() + 28 + pathSize;
    const std::uint64_t count = getLe(p, 4);
    if (bytes.size() != kFixed + pathSize + count * kSlotSize || !checksumHolds(bytes))
        return std::nullopt;
    JournalContent content;
    content.file.inode = getLe(bytes.data() + 8, 8);
    content.file.length = std::int64_t(getLe(bytes.data() + 16, 8));
    content.file.path.assign(reinterpret_cast<const char *>(bytes.data() + 28), pathSize);
    p += 4;
    for (std::uint64_t i = 0; i < count; ++i, p += kSlotSize)
        content.entries.push_back({std::int64_t(getLe(p, 8)), p[8], p[9], p[10], p[11]});
    return content;
}

std::string resolvedCameraPath(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string out(real);
    std::free(real);
    return out;
}

JournalFileId journalFileIdOf(int fd, const std::string &path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwFileError("Не удалось проверить файл", path, errno);
    return {std::uint64_t(st.st_ino), std::int64_t(st.st_size), resolvedCameraPath(path)};
}

std::vector<JournalPlace> journalPlaces(const std::string &resolvedPath) {
    const std::string beside = resolvedPath + kSuffix;
    std::vector<JournalPlace> places{{folderOf(beside), nameOf(beside), false}};
    if (const std::string state = userStateFolder(); !state.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "%016llx.journal",
                      static_cast<unsigned long long>(checksum(std::span(
                          reinterpret_cast<const std::uint8_t *>(resolvedPath.data()),
                          resolvedPath.size()))));
        places.push_back({state, name, true});
    }
    return places;
}

namespace {

// A journal written at one place, or why the place refused.
struct Written {
    Fd journal;
    Fd folder;
    std::string refusal;
};

// Writes the journal at `place` and syncs it and its folder. On a refusal
// nothing is left there that could come back: a journal that failed
// part-way is emptied and synced before its name is removed, since the
// name may reach the disk without our sync and would otherwise describe the
// write made under the next place's journal. Throws std::system_error when
// that cannot be done: then no write may go on.
Written writeAt(const JournalPlace &place, const std::vector<std::uint8_t> &bytes) {
    Written w;
    w.folder = openFolder(place.folder);
    if (w.folder.get() < 0) {
        w.refusal = systemReason(errno);
        return w;
    }
    Fd file(::openat(w.folder.get(), place.name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (file.get() < 0) {
        w.refusal = errno == EEXIST         ? std::string("там уже лежит другой файл")
                    : errno == ENAMETOOLONG ? std::string("имя журнала длиннее, чем позволяет "
                                                          "файловая система")
                                            : systemReason(errno);
        return w;
    }
    try {
        posix::writeJournal(file.get(), bytes.data(), bytes.size(), 0);
        posix::syncJournal(file.get());
        posix::syncFolder(w.folder.get());
    } catch (const std::system_error &e) {
        w.refusal = systemReason(e.code().value());
        int err = 0;
        if (::ftruncate(file.get(), 0) != 0) {
            err = errno;
        } else {
            try {
                posix::syncJournal(file.get());
            } catch (const std::system_error &again) {
                err = again.code().value();
            }
        }
        ::unlinkat(w.folder.get(), place.name.c_str(), 0);
        try {
            posix::syncFolder(w.folder.get());
        } catch (const std::system_error &) {
            // An empty name that comes back is removed as a torn journal.
        }
        if (err != 0)
            throw std::system_error(err, std::generic_category());
        return w;
    }
    w.journal = std::move(file);
    return w;
}

} // namespace

Journal Journal::create(const JournalContent &content, const std::string &cameraPath) {
    const std::vector<std::uint8_t> bytes = encodeJournal(content);
    const std::vector<JournalPlace> places = journalPlaces(content.file.path);
    std::string refusals;
    for (const JournalPlace &place : places) {
        std::string refusal;
        if (place.inStateFolder) {
            try {
                makeFoldersDurably(place.folder, 0700);
            } catch (const std::system_error &e) {
                refusal = systemReason(e.code().value());
            }
        }
        if (refusal.empty()) {
            Written w;
            try {
                w = writeAt(place, bytes);
            } catch (const std::system_error &e) {
                throw std::runtime_error("Не удалось записать в файл " + quotedPath(cameraPath) +
                                         ": журнал записи " + quotedPath(place.path()) +
                                         " не удалось ни сохранить, ни надёжно убрать: " +
                                         systemReason(e.code().value()) + ". Ничего не записано.");
            }
            if (w.refusal.empty())
                return Journal(std::move(w.journal), std::move(w.folder), place);
            refusal = w.refusal;
        }
        refusals += (place.inStateFolder ? "; в папке состояния (" : "Рядом с файлом (") +
                    quotedPath(place.path()) + "): " + refusal;
    }
    if (places.size() == 1)
        refusals += "; в папке состояния: папка состояния пользователя не известна (не заданы "
                    "XDG_STATE_HOME и HOME)";
    throw std::runtime_error("Не удалось записать в файл " + quotedPath(cameraPath) +
                             ": негде сохранить журнал записи, без которого прерванная запись "
                             "оставила бы файл наполовину изменённым. " +
                             refusals + ". Ничего не записано.");
}

void Journal::commit() {
    try {
        retire(fd_.get(), folder_.get(), name_);
    } catch (const std::system_error &e) {
        throw std::runtime_error(
            "Новые значения записаны, но журнал записи " + quotedPath(path_) +
            " не удалось удалить: " + systemReason(e.code().value()) +
            ". Удалите его, пока файл не открыт: иначе следующее открытие вернёт прежние "
            "значения.");
    }
}

std::optional<std::string> recoverJournal(int fd, const std::string &path, JournalRepair repair) {
    const Camera camera = cameraOf(fd, path);
    std::vector<std::string> notices;
    bool restored = false;
    for (const JournalPlace &place : journalPlaces(camera.resolved)) {
        Inspection found = inspect(place, camera);
        switch (found.found) {
        case Found::Nothing:
            break;
        case Found::Foreign:
            if (repair == JournalRepair::Full)
                notices.push_back(foreignNotice(path, place, found.what));
            break;
        case Found::Torn:
            // Never complete, so the camera file was never touched under it.
            (void)unlinkJournal(found.journal.get(), found.folder.get(), place.name);
            break;
        case Found::Earlier:
        case Found::Stale: {
            // Never applied, so a name that a power cut brings back is
            // judged again and removed again.
            const int err = unlinkJournal(found.journal.get(), found.folder.get(), place.name);
            struct stat st {};
            const bool removed = err == 0 || ::fstatat(found.folder.get(), place.name.c_str(),
                                                       &st, AT_SYMLINK_NOFOLLOW) != 0;
            // A reader that may not remove it leaves it, silently.
            if (removed || repair == JournalRepair::Full)
                notices.push_back(unappliedNotice(path, place, found.found == Found::Earlier,
                                                  removed ? std::string() : systemReason(err)));
            break;
        }
        case Found::Matching:
            if (repair != JournalRepair::Full)
                break;
            try {
                restore(fd, found.content);
            } catch (const std::system_error &e) {
                throw std::runtime_error(
                    "Последняя запись в файл " + quotedPath(path) +
                    " была прервана, и вернуть прежние значения не удалось: " +
                    systemReason(e.code().value()) + ". Журнал записи " +
                    quotedPath(place.path()) +
                    " сохранён: откройте файл снова, когда причина будет устранена.");
            }
            try {
                retire(found.journal.get(), found.folder.get(), place.name);
            } catch (const std::system_error &e) {
                throw std::runtime_error("Последняя запись в файл " + quotedPath(path) +
                                         " была прервана; прежние значения восстановлены, но "
                                         "журнал записи " +
                                         quotedPath(place.path()) + " не удалось удалить: " +
                                         systemReason(e.code().value()) +
                                         ". Удалите его, прежде чем снова записывать в файл.");
            }
            restored = true;
            break;
        }
    }
    if (restored)
        notices.insert(notices.begin(), "Последняя запись в файл " + quotedPath(path) +
                                            " была прервана. Прежние значения восстановлены.");
    if (notices.empty())
        return std::nullopt;
    std::string text;
    for (const std::string &n : notices)
        text += (text.empty() ? "" : "\n") + n;
    return text;
}

JournalState journalStateOf(int fd, const std::string &path) {
    const Camera camera = cameraOf(fd, path);
    JournalState state = JournalState::None;
    for (const JournalPlace &place : journalPlaces(camera.resolved)) {
        Found found = Found::Nothing;
        try {
            found = inspect(place, camera).found;
        } catch (const std::runtime_error &) {
            return JournalState::Waiting; // cannot tell: let the recovery say why
        }
        if (found == Found::Matching)
            return JournalState::Waiting;
        if (found == Found::Torn || found == Found::Stale || found == Found::Earlier)
            state = JournalState::Removable;
    }
    return state;
}

} // namespace cams
