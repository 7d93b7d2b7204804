#include "journal.h"
#include "process.h"

#include "fields.h"
#include "fileerror.h"
#include "posixio.h"
#include "syscalls.h"
#include "trustedpath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace cams {

namespace {

// The earlier format: magic, device, inode, length, slot count, slots of
// position and old bytes, checksum.
constexpr char kEarlierMagic[8] = {'C', 'A', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kEarlierHeaderSize = 8 + 8 + 8 + 8 + 4;
constexpr std::size_t kChecksumSize = 8;
// Far more than every slot of every possible camera ID.
constexpr std::size_t kMaxJournalSize = std::size_t(1) << 26;

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::optional<JournalWriter> writerHeader(std::span<const std::uint8_t> bytes) {
    return rollback::writerOf(asText(bytes));
}

// The journal as a record of its write, and back: a journal's changes are
// slots of two bytes in a file whose length the write keeps.
rollback::Record recordOf(const JournalContent &content) {
    rollback::Record r;
    r.inode = content.file.inode;
    r.path = content.file.path;
    r.lengthBefore = r.lengthAfter = content.file.length;
    for (const JournalSlot &s : content.entries)
        r.changes.push_back({s.position, {char(s.oldLow), char(s.oldHigh)},
                             {char(s.newLow), char(s.newHigh)}});
    if (content.writer)
        r.writer = *content.writer;
    return r;
}

std::optional<JournalContent> contentOf(const rollback::Record &r) {
    if (r.lengthBefore != r.lengthAfter)
        return std::nullopt;
    JournalContent content;
    content.file = {r.inode, r.lengthBefore, r.path};
    for (const rollback::Change &c : r.changes) {
        if (c.before.size() != 2 || c.after.size() != 2)
            return std::nullopt;
        content.entries.push_back({c.position, std::uint8_t(c.before[0]), std::uint8_t(c.before[1]),
                                   std::uint8_t(c.after[0]), std::uint8_t(c.after[1])});
    }
    if (!r.writer.boot.empty() || r.writer.pid != 0)
        content.writer = r.writer;
    return content;
}

// A complete journal of the earlier format (magic, device, inode, length,
// slot count, slots of position and old bytes, checksum), read as one whose
// new bytes are its old ones: it describes the file only where the file
// holds the old values throughout, since what its write was to give is
// unknown.
std::optional<JournalContent> decodeEarlierJournal(std::span<const std::uint8_t> bytes) {
    const std::string_view text = asText(bytes);
    if (text.size() < kEarlierHeaderSize + kChecksumSize ||
        std::memcmp(text.data(), kEarlierMagic, sizeof kEarlierMagic) != 0)
        return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - kChecksumSize);
    if (fields::Reader(text.substr(body.size())).number() != fields::fnv1a(body))
        return std::nullopt;
    fields::Reader r(body.substr(sizeof kEarlierMagic + 8)); // the device is not compared
    JournalContent content;
    content.file.inode = r.number();
    content.file.length = std::int64_t(r.number());
    const std::uint64_t count = r.number(4);
    for (std::uint64_t i = 0; r.ok() && i < count; ++i) {
        const std::int64_t position = std::int64_t(r.number());
        const std::string old = r.text(2);
        if (old.size() == 2)
            content.entries.push_back({position, std::uint8_t(old[0]), std::uint8_t(old[1]),
                                       std::uint8_t(old[0]), std::uint8_t(old[1])});
    }
    if (!r.done())
        return std::nullopt;
    return content;
}

Fd openFolder(const std::string &folder) { return Fd(sys::open(folder, O_RDONLY | O_DIRECTORY)); }

// Removes the journal `fd`, named `name` in `folder`, and syncs the folder.
// A name that no longer leads to this journal is not ours to remove. The
// errno of the step that failed, 0 when none did.
int unlinkJournal(int fd, int folder, const std::string &name) {
    return sys::unlinkIfSame(fd, folder, name);
}

// Removes a journal whose write is over (done, rolled back or recovered);
// when that cannot be done, empties it instead, so that a name that stays
// (or comes back after a power cut) never restores old bytes over a later
// write. Throws the reason when neither works.
void retire(int fd, int folder, const std::string &name) {
    const int err = unlinkJournal(fd, folder, name);
    if (err == 0)
        return;
    try {
        sys::truncate(fd, 0);
    } catch (const std::system_error &) {
        throw std::system_error(err, std::generic_category());
    }
    posix::syncJournal(fd);
}

// --- what lies at a place ---------------------------------------------------

enum class Found {
    Nothing,     // no journal, or none that can be looked at
    Foreign,     // something that is not our journal
    Torn,        // ours, but never complete
    Earlier,     // ours, complete, of the earlier format
    Stale,       // ours, complete, describing no write in the file as it is
    Matching,    // ours, describing the file as it is: to apply
    Done,        // ours, every journaled byte holding its new value: the write completed
    Live,        // ours, its writer still running
    OtherWriter, // another user's that may not be read, who may write the camera file
};

struct Inspection {
    Found found = Found::Nothing;
    std::string what; // Foreign: what lies there, in Russian
    uid_t owner = 0;  // OtherWriter: whose
    Fd folder;
    Fd journal;
    JournalContent content;
};

// The camera file as a journal is judged against.
struct Camera {
    int fd = -1;
    sys::Stat st {};
    std::string resolved;
};

Camera cameraOf(int fd, const std::string &path) {
    Camera camera{fd, {}, resolvedCameraPath(path)};
    if (sys::calls().fstat(fd, &camera.st) != 0)
        throwFileError("Не удалось открыть файл", path, errno);
    return camera;
}

// What the file holds of the write `content` describes: judged byte by byte
// (rollback::judge), and for a journal in the state folder only when it
// also names the file's path (the one beside the file is found by the
// file's name). Throws when the file cannot be read.
rollback::Holds judged(const JournalContent &content, const JournalPlace &place,
                       const Camera &camera) {
    if (place.inStateFolder && content.file.path != camera.resolved)
        return rollback::Holds::Other;
    try {
        return rollback::judge(camera.fd, camera.st, recordOf(content));
    } catch (const std::system_error &e) {
        throwFileError("Не удалось прочитать файл", camera.resolved, e.code().value());
    }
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
        r.folder = Fd(sys::open(place.folder, O_PATH | O_DIRECTORY));
    if (r.folder.get() < 0) {
        if (absent(errno))
            return r;
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    }
    sys::Stat st {};
    if (sys::calls().fstatat(r.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK;
    r.journal = Fd(sys::openAt(r.folder.get(), place.name, O_RDWR | kFlags));
    if (r.journal.get() < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        r.journal = Fd(sys::openAt(r.folder.get(), place.name, O_RDONLY | kFlags));
    if (r.journal.get() < 0) {
        if (errno == ENOENT)
            return r;
        if (errno == ELOOP)
            return foreign("символьная ссылка");
        if (errno == EACCES || errno == EPERM) {
            // Made 0600 by another user's write, which may have been cut short.
            if (st.st_uid != sys::effectiveUser() && mayWrite(st.st_uid, camera.st)) {
                r.found = Found::OtherWriter;
                r.owner = st.st_uid;
                return r;
            }
            return foreign("файл, который нельзя прочитать");
        }
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    }
    if (sys::calls().fstat(r.journal.get(), &st) != 0)
        throwFileError("Не удалось прочитать журнал записи", path, errno);
    if (!S_ISREG(st.st_mode))
        return foreign("не обычный файл");
    if (!rollback::trustedOwner(st.st_uid, camera.st.st_uid)) {
        // Root reads anyone's journal, and may not trust it any more than
        // another user could: it is that user's to put right.
        if (sys::effectiveUser() == 0 && mayWrite(st.st_uid, camera.st)) {
            r.journal.reset();
            r.found = Found::OtherWriter;
            r.owner = st.st_uid;
            return r;
        }
        return foreign("файл другого пользователя");
    }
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
        if (r.content.writer && journalWriterRunning(*r.content.writer))
            r.found = Found::Live;
        else if (r.content.entries.empty())
            r.found = Found::Torn; // a claim left behind: it never protected a write
        else
            switch (judged(r.content, place, camera)) {
            case rollback::Holds::Other:
                r.found = Found::Stale;
                break;
            case rollback::Holds::After:
                r.found = Found::Done;
                break;
            case rollback::Holds::Before:
            case rollback::Holds::Mix:
                r.found = Found::Matching;
                break;
            }
    } else if (const std::optional<JournalWriter> writer = writerHeader(bytes);
               writer && journalWriterRunning(*writer)) {
        r.found = Found::Live; // still being written
    } else if (std::optional<JournalContent> earlier = decodeEarlierJournal(bytes)) {
        // Where the file holds every old value, the journal changes nothing
        // and says nothing: removed as a torn one is.
        // It recorded no path; the file's name or inode found it.
        const JournalPlace unnamed{place.folder, place.name, false};
        r.found = judged(*earlier, unnamed, camera) != rollback::Holds::Other ? Found::Torn
                                                                              : Found::Earlier;
    } else {
        r.found = Found::Torn;
    }
    return r;
}

// Puts the journal's old bytes back, syncs and reads them back.
void restore(int fd, const JournalContent &content) {
    rollback::putBack(fd, recordOf(content), sys::Target::CameraFile);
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

JournalWriter currentJournalWriter() { return rollback::thisProcess(); }

bool journalWriterRunning(const JournalWriter &writer) { return rollback::stillRunning(writer); }

std::vector<std::uint8_t> encodeJournal(const JournalContent &content) {
    const std::string bytes = rollback::encode(recordOf(content));
    return {bytes.begin(), bytes.end()};
}

std::optional<JournalContent> decodeJournal(std::span<const std::uint8_t> bytes) {
    const std::optional<rollback::Record> record = rollback::decode(asText(bytes));
    return record ? contentOf(*record) : std::nullopt;
}

std::string resolvedCameraPath(const std::string &path) {
    const Fd fd(sys::open(path, O_PATH));
    const std::optional<std::string> real = fd.get() >= 0 ? sys::kernelPath(fd.get()) : std::nullopt;
    return real ? *real : path;
}

JournalFileId journalFileIdOf(int fd, const std::string &path) {
    sys::Stat st {};
    if (sys::calls().fstat(fd, &st) != 0)
        throwFileError("Не удалось проверить файл", path, errno);
    return {std::uint64_t(st.st_ino), std::int64_t(st.st_size), resolvedCameraPath(path)};
}

std::vector<JournalPlace> journalPlaces(const std::string &resolvedPath) {
    return rollback::places(resolvedPath, rollback::Kind::CameraFile);
}

namespace {

// A journal written at one place, or why the place refused.
struct Written {
    Fd journal;
    Fd folder;
    std::string refusal;
    bool exists = false; // something already lay at the place
};

// Whether what lies at `place` is a journal of ours (as inspect trusts one)
// whose writer still runs. `cameraPath` names the camera file, whose owner's
// journals count as ours.
bool runningWriterAt(const JournalPlace &place, const std::string &cameraPath) {
    const Fd folder = openFolder(place.folder);
    if (folder.get() < 0)
        return false;
    const Fd fd(sys::openAt(folder.get(), place.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    sys::Stat st {};
    const std::optional<sys::Stat> camera = sys::statFollowing(cameraPath);
    if (fd.get() < 0 || sys::calls().fstat(fd.get(), &st) != 0 || !camera ||
        !rollback::trusted(st, camera->st_uid))
        return false;
    std::vector<std::uint8_t> bytes(
        std::min<std::size_t>(std::size_t(st.st_size), kMaxJournalSize) + 1);
    try {
        bytes.resize(posix::readFull(fd.get(), bytes.data(), bytes.size(), 0));
    } catch (const std::system_error &) {
        return false;
    }
    const std::optional<JournalWriter> writer = writerHeader(bytes);
    return writer && journalWriterRunning(*writer);
}

// Empties the journal `fd` that failed part-way, syncs it, and removes its
// name, so that it cannot come back after a power cut and describe a write
// made under another journal. The errno when it cannot be emptied, else 0.
int emptyAndRemove(int fd, int folder, const std::string &name) {
    int err = 0;
    try {
        sys::truncate(fd, 0);
        posix::syncJournal(fd);
    } catch (const std::system_error &e) {
        err = e.code().value();
    }
    sys::calls().unlinkat(folder, name.c_str(), 0);
    try {
        posix::syncFolder(folder);
    } catch (const std::system_error &) {
        // An empty name that comes back is removed as a torn journal.
    }
    return err;
}

std::string busyText(const std::string &what, const std::string &cameraPath) {
    return fileErrorText(what, cameraPath, "файл используется другой программой");
}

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
    Fd file(sys::openAt(w.folder.get(), place.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (file.get() < 0) {
        w.exists = errno == EEXIST;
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
        if (const int err = emptyAndRemove(file.get(), w.folder.get(), place.name); err != 0)
            throw std::system_error(err, std::generic_category());
        return w;
    }
    w.journal = std::move(file);
    return w;
}

} // namespace

Journal Journal::create(const JournalContent &given, const std::string &cameraPath) {
    JournalContent content = given;
    content.writer = currentJournalWriter();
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
            // Another write of the file is going on: not a place to pass by.
            if (w.exists && runningWriterAt(place, cameraPath))
                throw JournalInUse(busyText("Не удалось записать в файл", cameraPath) +
                                   ". Ничего не записано.");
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

namespace {

// Puts a file holding `bytes` at `name` in `folder` if nothing lies there,
// whole at once: written unnamed (O_TMPFILE) and then linked, so that no
// other program ever finds it empty and takes it for a torn journal. Where
// the file system has no unnamed files, made with O_EXCL and written. The
// errno, 0 when made.
int makeClaimAt(int folder, const std::string &name, const std::vector<std::uint8_t> &bytes) {
    Fd fd(sys::openAt(folder, ".", O_TMPFILE | O_RDWR, 0600));
    if (fd.get() >= 0) {
        try {
            posix::writeJournal(fd.get(), bytes.data(), bytes.size(), 0);
        } catch (const std::system_error &e) {
            return e.code().value();
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        if (sys::calls().linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT && errno != EOPNOTSUPP && errno != EPERM && errno != EXDEV)
            return errno;
    }
    fd = Fd(sys::openAt(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return errno;
    try {
        posix::writeJournal(fd.get(), bytes.data(), bytes.size(), 0);
    } catch (const std::system_error &e) {
        sys::calls().unlinkat(folder, name.c_str(), 0);
        return e.code().value();
    }
    return 0;
}

} // namespace

std::optional<Journal> Journal::claim(const JournalFileId &file, const std::string &cameraPath) {
    const std::vector<std::uint8_t> bytes =
        encodeJournal(JournalContent{file, {}, currentJournalWriter()});
    for (const JournalPlace &place : journalPlaces(file.path)) {
        if (place.inStateFolder) {
            try {
                makeFoldersDurably(place.folder, 0700);
            } catch (const std::system_error &) {
                continue;
            }
        }
        Fd folder = openFolder(place.folder);
        if (folder.get() < 0)
            continue;
        // Not synced: a claim lost in a power cut protected nothing yet.
        const int made = makeClaimAt(folder.get(), place.name, bytes);
        if (made == EEXIST && runningWriterAt(place, cameraPath))
            throw JournalInUse(busyText("Не удалось открыть файл", cameraPath));
        if (made != 0)
            continue; // as create passes it by
        Fd fd(sys::openAt(folder.get(), place.name, O_RDWR | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0)
            continue;
        return Journal(std::move(fd), std::move(folder), place);
    }
    return std::nullopt;
}

bool Journal::fill(const JournalContent &given, const std::string &cameraPath) {
    sys::Stat mine {};
    const std::optional<sys::Stat> named = sys::statAt(folder_.get(), name_);
    if (sys::calls().fstat(fd_.get(), &mine) != 0 || !named || !sys::sameFile(*named, mine))
        // Removed by someone, who may be writing now.
        throw JournalInUse(busyText("Не удалось записать в файл", cameraPath) +
                           ". Ничего не записано.");
    JournalContent content = given;
    content.writer = currentJournalWriter();
    const std::vector<std::uint8_t> bytes = encodeJournal(content);
    try {
        posix::writeJournal(fd_.get(), bytes.data(), bytes.size(), 0);
        sys::truncate(fd_.get(), std::int64_t(bytes.size()));
        posix::syncJournal(fd_.get());
        posix::syncFolder(folder_.get());
    } catch (const std::system_error &) {
        if (const int err = emptyAndRemove(fd_.get(), folder_.get(), name_); err != 0)
            throw std::runtime_error("Не удалось записать в файл " + quotedPath(cameraPath) +
                                     ": журнал записи " + quotedPath(path_) +
                                     " не удалось ни сохранить, ни надёжно убрать: " +
                                     systemReason(err) + ". Ничего не записано.");
        return false;
    }
    return true;
}

void Journal::release() noexcept {
    sys::Stat mine {};
    const std::optional<sys::Stat> named =
        fd_.get() >= 0 ? sys::statAt(folder_.get(), name_) : std::nullopt;
    if (named && sys::calls().fstat(fd_.get(), &mine) == 0 && sys::sameFile(*named, mine))
        sys::calls().unlinkat(folder_.get(), name_.c_str(), 0);
    fd_.reset();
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
    // A running writer's journal anywhere: nothing is touched at any place.
    const std::vector<JournalPlace> places = journalPlaces(camera.resolved);
    std::vector<Inspection> inspections;
    for (const JournalPlace &place : places) {
        inspections.push_back(inspect(place, camera));
        if (inspections.back().found == Found::Live)
            throw JournalInUse(busyText("Не удалось открыть файл", path));
    }
    for (std::size_t k = 0; k < places.size(); ++k) {
        const JournalPlace &place = places[k];
        Inspection &found = inspections[k];
        switch (found.found) {
        case Found::Nothing:
        case Found::Live:
        case Found::OtherWriter: // said by otherUsersJournalOf
            break;
        case Found::Done:
            // The write completed: once its bytes are on disk the journal
            // can only undo it. Where the sync fails, it stays, harmless.
            try {
                posix::syncData(fd);
            } catch (const std::system_error &) {
                break;
            }
            try {
                retire(found.journal.get(), found.folder.get(), place.name);
            } catch (const std::system_error &) {
                // Left, it is judged the same way again.
            }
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
            const bool removed = err == 0 || !sys::statAt(found.folder.get(), place.name);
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
        if (found == Found::Live)
            return JournalState::Busy;
        if (found == Found::Matching)
            state = JournalState::Waiting;
        if (state != JournalState::Waiting && (found == Found::Torn || found == Found::Stale ||
                                               found == Found::Earlier || found == Found::Done))
            state = JournalState::Removable;
    }
    return state;
}

std::optional<OtherUsersJournal> otherUsersJournalOf(int fd, const std::string &path) {
    const Camera camera = cameraOf(fd, path);
    for (const JournalPlace &place : journalPlaces(camera.resolved)) {
        Inspection found;
        try {
            found = inspect(place, camera);
        } catch (const std::runtime_error &) {
            continue; // one of ours that cannot be read: the recovery says why
        }
        if (found.found == Found::OtherWriter)
            return OtherUsersJournal{userName(found.owner), place.path()};
    }
    return std::nullopt;
}

std::string otherUsersJournalNotice(const std::string &path, const OtherUsersJournal &found) {
    return "Запись пользователя " + found.user + " в файл " + quotedPath(path) +
           " могла быть прервана: остался его журнал записи " + quotedPath(found.journal) +
           ", и вернуть по нему прежние значения может только этот пользователь. Часть значений "
           "в файле может быть новой, а часть прежней. Чтобы это исправить, пользователь " +
           found.user + " должен открыть этот файл.";
}

std::string otherUsersJournalRefusal(const std::string &path, const OtherUsersJournal &found) {
    return "Не удалось записать в файл " + quotedPath(path) + ": запись пользователя " +
           found.user + " в него могла быть прервана (остался его журнал записи " +
           quotedPath(found.journal) +
           "), и новые значения смешались бы с её значениями. Чтобы это исправить, "
           "пользователь " +
           found.user + " должен открыть этот файл. Ничего не записано.";
}

} // namespace cams
