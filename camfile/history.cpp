/*
 * Keeps a log of slot writes on disk and later tells whether a logged write still stands. append
 * checks the folder and the file, decodes what is there to find the next number and the end of the
 * last whole entry, and then either adds one entry or rewrites the file with the newest. read
 * makes the same checks but reports a refusal in its result where append throws. encode and
 * decodeBody must agree on every field, its order and its width. judge leaves the history alone
 * and compares one entry with the camera file.
 */
#include "history.h"
#include "process.h"

#include "fields.h"

#include "fileerror.h"
#include "posixfd.h"
#include "record.h"
#include "rollback.h"
#include "syscalls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace cams::history {

namespace {

// Begins every entry, not just the file, so that decode can find the next entry behind damaged
// bytes.
constexpr std::string_view kMagic = "CAMHIST1";
// Must match the width of 4 that encode and entryAt pass for the length.
constexpr std::size_t kLengthSize = 4;
constexpr std::size_t kChecksumSize = 8;
// Far more than an entry of every slot of every record; a length past it
// is no entry of ours.
constexpr std::size_t kMaxBody = std::size_t(1) << 24;
// A history is bounded, and so is what a reader takes in.
constexpr std::size_t kMaxFile = std::size_t(1) << 28;
// Entries past kKept before the file is rewritten with the newest kKept:
// most writes then cost one append.
constexpr std::size_t kSlack = 100;

using fields::fnv1a;
using fields::put;
using fields::Reader;

// Texts of an entry carry a length of four bytes.
void putText(std::string &out, std::string_view text) { fields::putText(out, text, 4); }

std::optional<Entry> decodeBody(std::string_view body) {
    Reader r(body);
    Entry e;
    e.number = r.number();
    e.time = std::int64_t(r.number());
    e.program = r.lengthAndText(4);
    e.command = r.lengthAndText(4);
    e.path = r.lengthAndText(4);
    e.inode = r.number();
    e.length = std::int64_t(r.number());
    const std::uint64_t records = r.number(4);
    // The counts come from the file. The r.ok() test in both loops stops them at the first failed
    // read, so a count far above what the bytes hold ends early.
    for (std::uint64_t k = 0; r.ok() && k < records; ++k) {
        RecordChange rc;
        rc.id = std::int32_t(r.number(4));
        rc.marker = std::int64_t(r.number());
        rc.base = std::int64_t(r.number());
        const std::uint64_t slots = r.number(1);
        for (std::uint64_t i = 0; r.ok() && i < slots; ++i) {
            SlotChange s;
            s.slot = std::uint8_t(r.number(1));
            s.before = std::uint16_t(r.number(2));
            s.after = std::uint16_t(r.number(2));
            // judge indexes kSlots with this number unchecked, so one out of range voids the whole
            // entry here.
            if (s.slot >= kSlotCount)
                return std::nullopt;
            rc.changes.push_back(s);
        }
        e.records.push_back(std::move(rc));
    }
    if (!r.done())
        return std::nullopt;
    return e;
}

// The entry at the start of `bytes` and its size, when it is whole.
std::optional<std::pair<Entry, std::size_t>> entryAt(std::string_view bytes) {
    if (!bytes.starts_with(kMagic) || bytes.size() < kMagic.size() + kLengthSize)
        return std::nullopt;
    Reader length(bytes.substr(kMagic.size(), kLengthSize));
    const std::uint64_t body = length.number(4);
    const std::size_t head = kMagic.size() + kLengthSize;
    // The head is known to be there, so the unsigned subtraction cannot wrap. For a body of 79
    // bytes at least 87 must follow the head, and the entry takes 12 + 79 + 8 = 99.
    if (body > kMaxBody || bytes.size() - head < body + kChecksumSize)
        return std::nullopt;
    const std::size_t size = head + std::size_t(body) + kChecksumSize;
    Reader sum(bytes.substr(size - kChecksumSize, kChecksumSize));
    if (sum.number() != fnv1a(bytes.substr(0, size - kChecksumSize)))
        return std::nullopt;
    std::optional<Entry> e = decodeBody(bytes.substr(head, std::size_t(body)));
    if (!e)
        return std::nullopt;
    return std::pair(std::move(*e), size);
}

// Why a history at this place is not the user's own, or nothing when it is.
std::optional<std::string> distrust(const sys::Stat &st) {
    // A link is not a regular file either; testing for it first gives the more exact reason.
    if (S_ISLNK(st.st_mode))
        return "это символьная ссылка";
    if (!S_ISREG(st.st_mode))
        return "это не обычный файл";
    if (st.st_uid != sys::effectiveUser())
        return "это файл другого пользователя";
    // Any permission for group or others refuses the file: 0600 passes, 0640 does not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return "его могут читать или менять другие пользователи";
    return std::nullopt;
}

// Milder than the rule for the file: others may list the folder but not write to it, since a
// writer could swap the file under its name. 0755 passes, 0775 does not.
std::optional<std::string> distrustFolder(const sys::Stat &st) {
    if (st.st_uid != sys::effectiveUser())
        return "папка принадлежит другому пользователю";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "в папку могут писать другие пользователи";
    return std::nullopt;
}

// For messages only: the file itself is reached by its name relative to the open folder. The root
// is special so that the text reads "/name", not "//name".
std::string historyPath(const std::string &folder, const std::string &name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

// The bytes of an open history, at most kMaxFile.
std::string contentOf(int fd) {
    const sys::Stat st = sys::statOf(fd);
    std::string bytes(std::min<std::size_t>(std::size_t(st.st_size), kMaxFile), '\0');
    // The file may have shrunk since statOf; cutting to the count really read keeps the zero fill
    // away from decode.
    bytes.resize(sys::readFull(fd, bytes.data(), bytes.size(), 0));
    return bytes;
}

// Throws a plain std::runtime_error, so a refusal raised inside append's try block passes its
// std::system_error handler unchanged.
[[noreturn]] void refuse(const std::string &path, const std::string &reason) {
    throw std::runtime_error(fileErrorText("Не удалось записать историю записей", path, reason));
}

[[noreturn]] void refuse(const std::string &path, int err) { refuse(path, systemReason(err)); }

// Rewrites the history with `keep`: a new file beside it, synced, renamed
// over it, and the folder synced, so that a crash leaves the old or the new.
void rewrite(int folder, const std::string &name, const std::string &path,
             const std::vector<Entry> &keep) {
    // A crash during an earlier rewrite can leave this name behind, and O_EXCL below would then
    // fail; hence the unlink first.
    const std::string temporary = name + ".new";
    (void)sys::calls().unlinkat(folder, temporary.c_str(), 0);
    Fd fd(sys::openAt(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        refuse(path, errno);
    std::string bytes;
    for (const Entry &e : keep)
        bytes += encode(e);
    try {
        sys::writeFull(sys::Target::History, fd.get(), bytes.data(), bytes.size(), 0);
        // Must come before the rename, or a power cut could leave the history's name on a file
        // whose bytes never reached the disk.
        sys::sync(sys::Target::History, fd.get());
#ifdef _WIN32
        // Windows replaces an open file only from a closed one (ReplaceFileW):
        // the new history, complete and synced, is closed first.
        fd.reset();
#endif
        if (sys::calls().renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
            sys::throwErrno(errno);
        sys::syncFolder(folder);
    } catch (const std::system_error &e) {
        (void)sys::calls().unlinkat(folder, temporary.c_str(), 0);
        refuse(path, e.code().value());
    }
}

} // namespace

std::string encode(const Entry &e) {
    std::string body;
    put(body, e.number);
    put(body, std::uint64_t(e.time));
    putText(body, e.program);
    putText(body, e.command);
    putText(body, e.path);
    put(body, e.inode);
    put(body, std::uint64_t(e.length));
    put(body, e.records.size(), 4);
    for (const RecordChange &rc : e.records) {
        put(body, std::uint32_t(rc.id), 4);
        put(body, std::uint64_t(rc.marker));
        put(body, std::uint64_t(rc.base));
        // The count has one byte, so a record must carry at most 255 changes.
        put(body, rc.changes.size(), 1);
        for (const SlotChange &s : rc.changes) {
            put(body, s.slot, 1);
            put(body, s.before, 2);
            put(body, s.after, 2);
        }
    }
    std::string out(kMagic);
    put(out, body.size(), 4);
    out += body;
    // The sum is taken before put appends it, so it covers the magic, the length and the body but
    // not itself.
    put(out, fnv1a(out));
    return out;
}

// Entries at 0–99 and 119–218 with garbage between give two entries, skipped set and end = 218.
// Torn bytes after 218 leave end there; with no whole entry at all it stays 0.
Decoded decode(std::string_view bytes) {
    Decoded d;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (auto e = entryAt(bytes.substr(at))) {
            d.entries.push_back(std::move(e->first));
            at += e->second;
            d.end = at;
            continue;
        }
        // Not an entry here: look for the next one that is whole.
        d.skipped = true;
        // Searching from at + 1 makes the loop advance even when a damaged entry starts here. Its
        // length is not used to jump ahead, as that may be the damaged part.
        const std::size_t next = bytes.find(kMagic, at + 1);
        if (next == std::string_view::npos)
            break;
        at = next;
    }
    return d;
}

// Two paths can share a hash and so a file, which is why each entry carries its path and read
// filters on it.
std::string fileName(const std::string &resolvedPath) {
    return rollback::pathHash(resolvedPath) + ".history";
}

Log read(const std::string &folder, const std::string &resolvedPath) {
    Log log;
    const std::string name = fileName(resolvedPath);
    const std::string path = historyPath(folder, name);
    const Fd dir(sys::open(folder, O_RDONLY | O_DIRECTORY));
    if (dir.get() < 0) {
        if (errno == ENOENT)
            return log;
        log.refused =
            fileErrorText("Не удалось прочитать историю записей", folder, systemReason(errno));
        return log;
    }
    const sys::Stat folderStat = sys::statOf(dir.get());
    if (const std::optional<std::string> why = distrustFolder(folderStat)) {
        log.refused = fileErrorText("История записей не прочитана", folder, *why);
        return log;
    }
    const std::optional<sys::Stat> named = sys::statAt(dir.get(), name);
    if (!named) {
        if (errno == ENOENT)
            return log;
        log.refused =
            fileErrorText("Не удалось прочитать историю записей", path, systemReason(errno));
        return log;
    }
    if (const std::optional<std::string> why = distrust(*named)) {
        log.refused = fileErrorText("История записей не прочитана", path, *why);
        return log;
    }
    // The check by name came first, so a pipe already lying here is not opened; O_NONBLOCK keeps
    // the open from hanging on one put there in between.
    const Fd fd(sys::openAt(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        log.refused =
            fileErrorText("Не удалось прочитать историю записей", path, systemReason(errno));
        return log;
    }
    // Looked at again on the handle: the name may lead elsewhere since.
    if (const std::optional<std::string> why = distrust(sys::statOf(fd.get()))) {
        log.refused = fileErrorText("История записей не прочитана", path, *why);
        return log;
    }
    Decoded d = decode(contentOf(fd.get()));
    log.torn = d.skipped;
    for (Entry &e : d.entries)
        if (e.path == resolvedPath)
            log.entries.push_back(std::move(e));
    // Between rewrites the file may hold more than kKept: of 1040 matching entries the first 40
    // go.
    if (log.entries.size() > kKept)
        log.entries.erase(log.entries.begin(), log.entries.end() - std::ptrdiff_t(kKept));
    // Taken from the number, not from what was erased above, so entries lost in earlier rewrites
    // count too: a first number of 102 gives 101.
    if (!log.entries.empty())
        log.dropped = log.entries.front().number - 1;
    return log;
}

std::uint64_t append(const std::string &folder, Entry entry) {
    const std::string name = fileName(entry.path);
    const std::string path = historyPath(folder, name);
    try {
        makeFoldersDurably(folder, 0700);
    } catch (const FolderNotMade &e) {
        refuse(path, fileErrorText("не удалось создать папку", e.folder(),
                                   systemReason(e.code().value())));
    }
    const Fd dir(sys::open(folder, O_RDONLY | O_DIRECTORY));
    if (dir.get() < 0)
        refuse(path, errno);
    if (const std::optional<std::string> why = distrustFolder(sys::statOf(dir.get())))
        refuse(path, *why);
    if (const std::optional<sys::Stat> named = sys::statAt(dir.get(), name))
        if (const std::optional<std::string> why = distrust(*named))
            refuse(path, *why);
    bool made = false;
    // Opened without O_CREAT first, so that made tells a new file from an old one. If another
    // process creates it between the two opens, O_EXCL fails and the append is refused.
    Fd fd(sys::openAt(dir.get(), name, O_RDWR | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0 && errno == ENOENT) {
        fd = Fd(sys::openAt(dir.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        made = fd.get() >= 0;
    }
    if (fd.get() < 0)
        refuse(path, errno == ELOOP ? "это символьная ссылка" : systemReason(errno));
    try {
        if (const std::optional<std::string> why = distrust(sys::statOf(fd.get())))
            refuse(path, *why);
        // Two writers of one camera file hold its lock; this one keeps two
        // camera files whose paths share a hash apart.
        (void)sys::lock(fd.get(), true, std::chrono::seconds(5));
        const Decoded d = decode(contentOf(fd.get()));
        // Continues from the last number, not the count, so numbers keep rising after a rewrite
        // has dropped entries.
        entry.number = d.entries.empty() ? 1 : d.entries.back().number + 1;
        if (d.entries.size() + 1 > kKept + kSlack) {
            // Reached when the file holds 1100 entries: numbers 102 to 1100, 999 of them, stay and
            // 1101 joins them, making 1000. The next 100 calls then append again.
            std::vector<Entry> keep(d.entries.end() - std::ptrdiff_t(kKept - 1), d.entries.end());
            keep.push_back(entry);
            rewrite(dir.get(), name, path, keep);
            return entry.number;
        }
        // A torn tail goes first, so that the entry after it can be read.
        const std::int64_t end = std::int64_t(d.end);
        if (std::int64_t(sys::statOf(fd.get()).st_size) != end)
            sys::truncate(fd.get(), end);
        const std::string bytes = encode(entry);
        sys::writeFull(sys::Target::History, fd.get(), bytes.data(), bytes.size(), end);
        sys::sync(sys::Target::History, fd.get());
        // A new name lasts only once its folder is synced; for an old file its own sync is enough.
        if (made)
            sys::syncFolder(dir.get());
    } catch (const sys::LockHeld &) {
        refuse(path, "файл занят другой программой");
    } catch (const std::system_error &e) {
        refuse(path, e.code().value());
    }
    return entry.number;
}

// With slots going 10 to 20 and 30 to 40, a file holding 20 and 40 gives InFile, 10 and 30
// NotInFile, 20 and 30 ChangedLater.
State judge(int fd, const sys::Stat &st, const Entry &entry) {
    if (std::uint64_t(st.st_ino) != entry.inode || std::int64_t(st.st_size) != entry.length)
        return State::Replaced;
    bool allNew = true;
    bool allOld = true;
    for (const RecordChange &rc : entry.records)
        for (const SlotChange &s : rc.changes) {
            const std::int64_t pos = rc.base + kSlots[s.slot].offset;
            // entry.length equals the file's size by now, so this also keeps the read inside the
            // file.
            if (pos < 0 || pos + 2 > entry.length)
                return State::Replaced;
            unsigned char bytes[2];
            sys::readExactly(fd, bytes, sizeof bytes, pos);
            // The low byte comes first: 0x34 0x12 is 0x1234.
            const std::uint16_t now = std::uint16_t(bytes[0] | (bytes[1] << 8));
            allNew = allNew && now == s.after;
            allOld = allOld && now == s.before;
        }
    // Tested before allOld, so an entry without changes, where both flags stay true, counts as
    // InFile.
    if (allNew)
        return State::InFile;
    if (allOld)
        return State::NotInFile;
    return State::ChangedLater;
}

} // namespace cams::history
