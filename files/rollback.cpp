/*
 * Turns the record of a file write into bytes and back, and uses it to undo a write that was cut
 * off. encode writes the current layout; decode verifies the closing checksum, then picks one of
 * three parsers by the magic, all yielding the same Record. judge compares an open file with a
 * record, and putBack restores the old bytes without checking that the file is the right one, so
 * judge has to come first. places says where records are kept, and trusted checks the owner and
 * mode of one.
 */
#include "rollback.h"

#include "fields.h"
#include "posixfd.h"
#include "process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>


namespace cams::rollback {

namespace {

constexpr std::string_view kMagic = "CAMEDIT-WRITE-1\n";
// The camera journal before writers were recorded, and the saver's copy.
constexpr std::string_view kJournalMagic = "CAMJRNL2";
constexpr std::string_view kCopyMagic = "CAMEDIT-COPY-v1\n";
// A boot ID is 36 characters; more is no record of ours.
constexpr std::uint64_t kMaxBootId = 64;

using fields::fnv1a;
using fields::put;
using fields::putText;
using fields::Reader;

// The body before its checksum, when the checksum holds.
std::optional<std::string_view> checkedBody(std::string_view bytes) {
    // The last 8 bytes are the checksum; without this test the subtraction below would wrap around
    // for shorter input.
    if (bytes.size() < 8)
        return std::nullopt;
    const std::string_view body = bytes.substr(0, bytes.size() - 8);
    Reader trailer(bytes.substr(bytes.size() - 8));
    if (trailer.number() != fnv1a(body))
        return std::nullopt;
    return body;
}

// The writer's fields after the magic, under a checksum of their own, so
// that a record its writer is still filling in names it. The writer, and
// where the rest begins.
std::optional<std::pair<Writer, std::size_t>> writerHeader(std::string_view bytes) {
    if (!bytes.starts_with(kMagic))
        return std::nullopt;
    Reader r(bytes.substr(kMagic.size()));
    Writer w;
    const std::uint64_t bootSize = r.number();
    if (bootSize > kMaxBootId)
        return std::nullopt;
    w.boot = r.text(bootSize);
    w.pid = std::int64_t(r.number());
    w.start = r.number();
    // r.at() counts from the end of the magic, so the magic's size is added back. With a
    // 36-character boot ID the checksum starts at 16 + 8 + 36 + 8 + 8 = 76, and the rest of the
    // record at 84.
    const std::size_t header = kMagic.size() + r.at();
    const std::uint64_t sum = r.number();
    if (!r.ok() || sum != fnv1a(bytes.substr(0, header)))
        return std::nullopt;
    return std::pair(std::move(w), header + 8);
}

std::optional<Record> decodeCurrent(std::string_view body) {
    const auto header = writerHeader(body);
    if (!header)
        return std::nullopt;
    Reader r(body.substr(header->second));
    Record rec;
    rec.writer = header->first;
    rec.inode = r.number();
    rec.lengthBefore = std::int64_t(r.number());
    rec.lengthAfter = std::int64_t(r.number());
    rec.path = r.lengthAndText();
    const std::uint64_t count = r.number();
    // The count comes from the file, so r.ok() is tested on each round: a count too large for the
    // bytes present ends the loop at the first failed read.
    for (std::uint64_t i = 0; r.ok() && i < count; ++i) {
        Change c;
        c.position = std::int64_t(r.number());
        c.before = r.lengthAndText();
        c.after = r.lengthAndText();
        rec.changes.push_back(std::move(c));
    }
    // Bytes left over are refused as well as missing ones: the fields must fill the body exactly.
    if (!r.ok() || r.at() != body.size() - header->second)
        return std::nullopt;
    return rec;
}

// magic, inode, length, path length (4), path, slot count (4), slots of
// position, two bytes before and two after.
std::optional<Record> decodeJournal(std::string_view body) {
    Reader r(body.substr(kJournalMagic.size()));
    Record rec;
    rec.inode = r.number();
    // This layout stores a single length, so judge accepts the file at exactly that size. No
    // writer is stored either, and rec.writer keeps its initial value.
    rec.lengthBefore = rec.lengthAfter = std::int64_t(r.number());
    rec.path = r.text(r.number(4));
    const std::uint64_t count = r.number(4);
    for (std::uint64_t i = 0; r.ok() && i < count; ++i) {
        Change c;
        c.position = std::int64_t(r.number());
        c.before = r.text(2);
        c.after = r.text(2);
        rec.changes.push_back(std::move(c));
    }
    if (!r.ok() || r.at() != body.size() - kJournalMagic.size())
        return std::nullopt;
    return rec;
}

// magic, inode, path, old size, new size, old content, new content.
std::optional<Record> decodeCopy(std::string_view body) {
    Reader r(body.substr(kCopyMagic.size()));
    Record rec;
    rec.inode = r.number();
    rec.path = r.lengthAndText();
    rec.lengthBefore = std::int64_t(r.number());
    rec.lengthAfter = std::int64_t(r.number());
    // The whole old and new contents become one change, so judge and putBack need no special case
    // for a copy.
    Change c;
    c.before = r.text(std::uint64_t(rec.lengthBefore));
    c.after = r.text(std::uint64_t(rec.lengthAfter));
    rec.changes.push_back(std::move(c));
    if (!r.ok() || r.at() != body.size() - kCopyMagic.size())
        return std::nullopt;
    return rec;
}

} // namespace

Writer thisProcess() {
    sys::Process p = sys::thisProcess();
    return {std::move(p.boot), p.pid, p.start};
}

bool stillRunning(const Writer &writer) {
    return sys::stillRunning({writer.boot, writer.pid, writer.start});
}

// Needs only the header and its own checksum, so it can name the writer of a record whose changes
// are still incomplete, where decode gives nothing. The two older layouts have no such header and
// also give nothing.
std::optional<Writer> writerOf(std::string_view bytes) {
    if (const auto header = writerHeader(bytes))
        return header->first;
    return std::nullopt;
}

std::string encode(const Record &record) {
    std::string out(kMagic);
    // Cut to the limit writerHeader enforces; a longer ID would make the record unreadable.
    putText(out, record.writer.boot.substr(0, kMaxBootId));
    put(out, std::uint64_t(record.writer.pid));
    put(out, record.writer.start);
    // Covers everything written so far, magic included, which is the same range writerHeader sums.
    // Adding a field before this line means changing both.
    put(out, fnv1a(out));
    put(out, record.inode);
    put(out, std::uint64_t(record.lengthBefore));
    put(out, std::uint64_t(record.lengthAfter));
    putText(out, record.path);
    put(out, record.changes.size());
    for (const Change &c : record.changes) {
        put(out, std::uint64_t(c.position));
        putText(out, c.before);
        putText(out, c.after);
    }
    put(out, fnv1a(out));
    return out;
}

std::optional<Record> decode(std::string_view bytes) {
    // The checksum comes before any parsing, so a record cut off midway is dropped whole rather
    // than half decoded.
    const std::optional<std::string_view> body = checkedBody(bytes);
    if (!body)
        return std::nullopt;
    if (body->starts_with(kMagic))
        return decodeCurrent(*body);
    if (body->starts_with(kJournalMagic))
        return decodeJournal(*body);
    if (body->starts_with(kCopyMagic))
        return decodeCopy(*body);
    return std::nullopt;
}

Holds judge(int fd, const sys::Stat &st, const Record &record) {
    const std::int64_t length = std::int64_t(st.st_size);
    // A write cut off while the file changes size can leave any length between the two. For 100
    // bytes before and 160 after, 130 is still considered, but 99 and 161 are not.
    if (std::uint64_t(st.st_ino) != record.inode ||
        length < std::min(record.lengthBefore, record.lengthAfter) ||
        length > std::max(record.lengthBefore, record.lengthAfter))
        return Holds::Other;
    bool before = length == record.lengthBefore;
    bool after = length == record.lengthAfter;
    bool mix = true;
    std::string now;
    for (const Change &c : record.changes) {
        const std::size_t span = std::max(c.before.size(), c.after.size());
        // Also keeps length - c.position below from going negative, which would turn into a huge
        // size.
        if (c.position < 0 || c.position > length)
            return Holds::Other;
        // Reads no further than the end of the file. With a length of 130, a change at 90 from 10
        // bytes to 70 reads 40, too few to count as after.
        now.resize(std::size_t(std::min<std::int64_t>(std::int64_t(span), length - c.position)));
        sys::readExactly(fd, now.data(), now.size(), c.position);
        before = before && now.size() >= c.before.size() &&
                 std::equal(c.before.begin(), c.before.end(), now.begin());
        after = after && now.size() >= c.after.size() &&
                std::equal(c.after.begin(), c.after.end(), now.begin());
        // Looks at single bytes, since a write may stop anywhere: each must match the old or the
        // new byte at its place, or lie past the old end.
        for (std::size_t i = 0; mix && i < now.size(); ++i) {
            const bool wasBefore = i < c.before.size() && now[i] == c.before[i];
            const bool isAfter = i < c.after.size() && now[i] == c.after[i];
            // Past the old end a cut-off write may have left anything.
            const bool pastOldEnd = c.position + std::int64_t(i) >= record.lengthBefore;
            mix = wasBefore || isAfter || pastOldEnd;
        }
    }
    // Tested first, so a record whose old and new bytes and lengths are equal counts as After, and
    // nothing needs putting back.
    if (after)
        return Holds::After;
    if (before)
        return Holds::Before;
    return mix ? Holds::Mix : Holds::Other;
}

void putBack(int fd, const Record &record, sys::Target target) {
    for (const Change &c : record.changes)
        sys::writeFull(target, fd, c.before.data(), c.before.size(), c.position);
    // Comes after the writes: they can regrow a file that had shrunk, and this cuts off what a
    // growing write had added. Repeating the whole of putBack gives the same result, so it can be
    // run again if interrupted.
    if (std::int64_t(sys::statOf(fd).st_size) != record.lengthBefore)
        sys::truncate(fd, record.lengthBefore);
    sys::sync(target, fd);
    // Reads everything back, so a normal return means the old bytes were seen in place; a
    // difference is reported as EIO.
    std::string now;
    for (const Change &c : record.changes) {
        now.resize(c.before.size());
        sys::readExactly(fd, now.data(), now.size(), c.position);
        if (now != c.before)
            sys::throwErrno(EIO);
    }
}

// The root is left out before the slash is added, giving "/name" rather than "//name".
std::string Place::path() const { return (folder == "/" ? "" : folder) + "/" + name; }

std::string pathHash(const std::string &resolvedPath) {
    // 16 hex digits and the closing zero. Padding keeps the length fixed: 0x1f becomes fourteen
    // zeros and then 1f.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(fnv1a(resolvedPath)));
    return hash;
}

// For "/data/cam.bin" as a camera file, the first place is "cam.bin.camedit-journal" in "/data".
// The hash covers the whole path, so files of the same name in different folders get different
// names in the shared state folder; another spelling of the path would give another hash.
std::vector<Place> places(const std::string &resolvedPath, Kind kind) {
    const std::string hash = pathHash(resolvedPath);
    const std::size_t slash = resolvedPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : resolvedPath.substr(0, slash);
    const std::string name =
        slash == std::string::npos ? resolvedPath : resolvedPath.substr(slash + 1);
    std::vector<Place> out;
    if (kind == Kind::CameraFile)
        out.push_back({folder, name + ".camedit-journal", false});
    else
        out.push_back({folder, ".camedit-copy-" + hash, false});
    // Without a known state folder, only the place beside the file is returned.
    if (const std::string state = userStateFolder(); !state.empty())
        out.push_back(
            {state, kind == Kind::CameraFile ? hash + ".journal" : ".camedit-copy-" + hash, true});
    return out;
}

bool trustedOwner(uid_t owner, uid_t fileOwner) {
    // The owner must be the user we run as, the owner of the file the record is about, or root.
    return owner == sys::effectiveUser() || owner == fileOwner || owner == 0;
}

bool trusted(const sys::Stat &record, uid_t fileOwner) {
    // Write permission for group or others rules a record out, whoever owns it: mode 0644 passes,
    // 0664 does not.
    return S_ISREG(record.st_mode) && trustedOwner(record.st_uid, fileOwner) &&
           (record.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace cams::rollback
