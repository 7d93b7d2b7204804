#include "camerafile.h"

#include "fileerror.h"
#include "history.h"
#include "journal.h"
#include "posixio.h"
#include "search.h"
#include "syscalls.h"
#include "trustedpath.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <time.h>

namespace cams {

namespace {

// All nine slots inside [0, length): base + 106 >= 0 and base + 280 <= length.
bool slotsInside(std::int64_t base, std::int64_t length) {
    return base >= -kSlotSpanBegin && base <= length - kSlotSpanEnd;
}

std::int64_t fileLength(int fd, const std::string &path) {
    sys::Stat st {};
    if (sys::calls().fstat(fd, &st) != 0)
        throwFileError("Не удалось прочитать файл", path, errno);
    return static_cast<std::int64_t>(st.st_size);
}

std::array<SlotValue, kSlotCount> readSlots(int fd, const std::string &path, std::int64_t base) {
    std::array<SlotValue, kSlotCount> values{};
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        std::uint8_t bytes[2];
        std::size_t got = 0;
        try {
            got = posix::readFull(fd, bytes, sizeof bytes, base + kSlots[i].offset);
        } catch (const std::system_error &e) {
            throwFileError("Не удалось прочитать файл", path, e.code().value());
        }
        if (got != sizeof bytes)
            throwFileError("Не удалось прочитать файл", path,
                           "файл оказался короче, чем был при поиске");
        values[i] = {bytes[0], bytes[1]};
    }
    return values;
}

void writeSlot(int fd, const LocatedRecord &record, std::size_t i, SlotValue v) {
    const std::int64_t pos = record.base + kSlots[i].offset;
    if (pos < 0 || pos + 2 > record.fileLength) // never grow the file, never before its start
        throw std::logic_error("slot outside the file");
    const std::uint8_t bytes[2] = {v.low, v.high};
    posix::writeFull(fd, bytes, sizeof bytes, pos);
}

std::array<SlotValue, kSlotCount> slotBytes(const SlotValues &values) {
    std::array<SlotValue, kSlotCount> bytes{};
    for (std::size_t i = 0; i < kSlotCount; ++i)
        bytes[i] = {static_cast<std::uint8_t>(values[i] & 0xFF),
                    static_cast<std::uint8_t>(values[i] >> 8)};
    return bytes;
}

// Puts back what was read into every slot a failed batch had touched: all
// slots of the records before `failed`, and the first `touched` slots of
// record `failed` (the last may be half written), so that the file is left
// as it was whenever the disk still lets us. True when every touched record
// reads back as it was.
bool rollBack(int fd, const std::string &path, const std::vector<RecordWrite> &batch,
              std::size_t failed, std::size_t touched) noexcept {
    bool restored = true;
    for (std::size_t r = 0; r <= failed; ++r) {
        const LocatedRecord &record = batch[r].record;
        const std::size_t slots = r < failed ? kSlotCount : touched;
        for (std::size_t j = 0; j < slots; ++j) {
            try {
                writeSlot(fd, record, j, record.values[j]);
            } catch (const std::exception &) {
                restored = false;
            }
        }
    }
    try {
        posix::syncData(fd);
        for (std::size_t r = 0; r <= failed; ++r)
            restored =
                restored && readSlots(fd, path, batch[r].record.base) == batch[r].record.values;
        return restored;
    } catch (const std::exception &) {
        return false;
    }
}

// The marker position of the first record of each ID (nullopt: none), in
// the order given: one pass over the file, however many IDs.
std::vector<std::optional<std::int64_t>> findMarkers(int fd, std::span<const std::int32_t> ids,
                                                     const SearchProgress &progress) {
    std::vector<std::optional<std::int64_t>> markers(ids.size());
    if (ids.size() == 1) {
        // One ID: the kernels that match the whole marker at once.
        markers[0] = findRecordInFile(fd, ids[0], kSearchBlockSize, progress);
        return markers;
    }
    IdSet wanted;
    for (const std::int32_t id : ids)
        wanted.insert(id);
    const RecordPositions found = findRecordsInFile(fd, wanted, kSearchBlockSize, progress);
    for (std::size_t k = 0; k < ids.size(); ++k)
        if (const auto it = found.find(ids[k]); it != found.end())
            markers[k] = it->second;
    return markers;
}

// Takes the lock the access asks for, waiting up to `wait` while another
// program holds one that conflicts. False when the file system cannot lock.
bool takeLock(int fd, const std::string &path, bool exclusive, std::chrono::milliseconds wait) {
    try {
        return sys::lock(fd, exclusive, wait == kWaitForever ? sys::kForever : wait);
    } catch (const sys::LockHeld &) {
        throw FileBusy(
            fileErrorText("Не удалось открыть файл", path, "файл используется другой программой"));
    } catch (const std::system_error &e) {
        throwFileError("Не удалось открыть файл", path, e.code().value());
    }
}

// Opens the camera file for a write: every link on the way the caller's or
// root's, never created, and never a file whose other names may be another
// user's (a write would land in a file the caller never named).
int openForWriting(const std::string &path) {
    const char *what = "Не удалось открыть файл";
    const WritePlace place = placeForWriting(path, what, path);
    if (!place.file)
        throwFileError(what, path, ENOENT);
    if (S_ISDIR(place.file->st_mode))
        throwFileError(what, path, EISDIR);
    if (!S_ISREG(place.file->st_mode))
        throwFileError(what, path, "это не обычный файл");
    if (place.file->st_nlink > 1 && othersMayWrite(place.folderStat))
        throwFileError(what, path,
                       "у файла есть другие имена (жёсткие ссылки), а его папку могут менять и "
                       "другие пользователи, поэтому в него ничего не записывается: запись могла "
                       "бы попасть в файл, который вы не называли. Скопируйте файл в свою папку "
                       "или уберите лишние имена");
    // On Windows no other open may write the file meanwhile (O_DENYWRITE):
    // another writer's open is refused there, and waited for as a lock is.
    const int fd = openPlace(place, O_RDWR | O_DENYWRITE);
    if (fd < 0 && errno == EBUSY)
        throw JournalInUse(fileErrorText(what, path, "файл используется другой программой"));
    if (fd < 0)
        throwFileError(what, path, errno == ESTALE ? EAGAIN : errno);
    return fd;
}

// How messages name the vehicle of `id`.
std::string recordName(std::int32_t id, const KeptRecords &kept) {
    const auto it = kept.find(id);
    return it != kept.end() ? it->second : "ID " + std::to_string(id);
}

// The file's change time (seconds, nanoseconds) and length; nullopt when
// they cannot be read.
std::optional<std::array<std::int64_t, 3>> changeStamp(int fd) {
    sys::Stat st {};
    if (sys::calls().fstat(fd, &st) != 0)
        return std::nullopt;
    return std::array<std::int64_t, 3>{std::int64_t(st.st_ctim.tv_sec),
                                       std::int64_t(st.st_ctim.tv_nsec), std::int64_t(st.st_size)};
}

// changeStamp, when the file last changed more than a second ago: the
// kernel stamps a change with a coarse clock, so a change made just after a
// recent one may keep its stamp, but never one made after a quiet second.
std::optional<std::array<std::int64_t, 3>> settledStamp(int fd) {
    const std::optional<std::array<std::int64_t, 3>> stamp = changeStamp(fd);
    struct timespec now {};
    if (!stamp || ::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        (*stamp)[0] + 1 >= std::int64_t(now.tv_sec))
        return std::nullopt;
    return stamp;
}

// The markers `known` gives for `ids`, each read back from the file and
// still a marker of its ID; empty when one is not, or `known` lacks an ID.
std::vector<std::optional<std::int64_t>>
stillMarkers(int fd, const std::vector<std::int32_t> &ids,
             const std::map<std::int32_t, std::optional<std::int64_t>> &known) {
    std::vector<std::optional<std::int64_t>> markers;
    for (const std::int32_t id : ids) {
        const auto it = known.find(id);
        if (it == known.end())
            return {};
        if (it->second) {
            std::uint8_t bytes[kMarkerLength] = {};
            if (posix::readFull(fd, bytes, sizeof bytes, *it->second) != sizeof bytes ||
                bytes[0] != std::uint8_t(id & 0xFF) || bytes[1] != std::uint8_t(id >> 8) ||
                bytes[2] != kSignature[0] || bytes[3] != kSignature[1] || bytes[4] != kSignature[2])
                return {};
        }
        markers.push_back(it->second);
    }
    return markers;
}

// The checks of a batch against the records of the file as it is now, made
// under the lock right before the first byte: the first record of each ID
// written must still start where it was located (another program that
// ignores the lock may have changed a marker in place, and the slots alone
// would not show it), and no slot byte may change a byte of the marker of
// a record written or kept, or that record could no longer be found. A
// byte rewritten with the value it holds breaks nothing and is allowed.
// `batch` has passed the other checks: its slots hold what was located.
// `known`, when set, are the markers the search of this open file found
// under the lock it still holds: when it names every ID and each marker
// still reads as one, the whole file is not searched again (a lock-less
// program could only have added an earlier record in between).
void checkMarkers(int fd, const std::string &path, const std::vector<RecordWrite> &batch,
                  const KeptRecords &kept,
                  const std::map<std::int32_t, std::optional<std::int64_t>> *known) {
    const std::string nothing = " Ничего не записано.";
    std::vector<std::int32_t> ids;
    for (const RecordWrite &w : batch) {
        if (w.record.id < 0 || w.record.id > 0xFFFF)
            throw std::logic_error("a record written that was not located");
        ids.push_back(w.record.id);
    }
    for (const auto &entry : kept)
        ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<std::optional<std::int64_t>> markers;
    try {
        if (known)
            markers = stillMarkers(fd, ids, *known);
        if (markers.empty())
            markers = findMarkers(fd, ids, {});
    } catch (const std::system_error &e) {
        throw std::runtime_error(
            fileErrorText("Не удалось прочитать файл", path, systemReason(e.code().value())) + "." +
            nothing);
    }
    const auto markerOf = [&](std::int32_t id) {
        return markers[std::size_t(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin())];
    };

    for (const RecordWrite &w : batch) {
        const std::optional<std::int64_t> now = markerOf(w.record.id);
        if (now != w.record.marker)
            throw std::runtime_error(
                "Файл " + quotedPath(path) + " изменился после загрузки: запись машины " +
                recordName(w.record.id, kept) + " уже не начинается на позиции " +
                std::to_string(w.record.marker) + " (" +
                (now ? "первая запись этой машины теперь на позиции " + std::to_string(*now)
                     : "её маркера больше нет в файле") +
                ")." + nothing);
    }

    // Every marker found, in file order, so that the first one hit is named.
    std::vector<std::pair<std::int64_t, std::int32_t>> found;
    for (std::size_t k = 0; k < ids.size(); ++k)
        if (markers[k])
            found.emplace_back(*markers[k], ids[k]);
    std::sort(found.begin(), found.end());
    for (const auto &[at, id] : found) {
        for (const RecordWrite &w : batch) {
            const std::array<SlotValue, kSlotCount> values = slotBytes(w.values);
            for (std::size_t i = 0; i < kSlotCount; ++i) {
                const std::int64_t pos = w.record.base + kSlots[i].offset;
                const bool changes = (pos >= at && pos < at + std::int64_t(kMarkerLength) &&
                                      values[i].low != w.record.values[i].low) ||
                                     (pos + 1 >= at && pos + 1 < at + std::int64_t(kMarkerLength) &&
                                      values[i].high != w.record.values[i].high);
                if (!changes)
                    continue;
                const std::string victim = recordName(id, kept);
                throw std::runtime_error(
                    "Запись значений испортила бы запись машины " + victim + ": слот " +
                    std::string(kSlots[i].name) + " машины " + recordName(w.record.id, kept) +
                    " (байты " + std::to_string(pos) + " и " + std::to_string(pos + 1) + " файла " +
                    quotedPath(path) + ") лежит на маркере записи " + victim + " (байты " +
                    std::to_string(at) + "–" +
                    std::to_string(at + std::int64_t(kMarkerLength) - 1) +
                    "), и после записи её нельзя было бы найти. Проверьте смещение." + nothing);
            }
        }
    }
}

} // namespace

CameraFile CameraFile::open(const std::string &path, const OpenOptions &options) {
    // A running writer's journal is waited for as a lock is, with the same
    // deadline and pauses.
    using Clock = std::chrono::steady_clock;
    const bool forever = options.lockWait == kWaitForever;
    const Clock::time_point deadline =
        forever ? Clock::time_point::max() : Clock::now() + options.lockWait;
    std::chrono::milliseconds pause{10};
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Rounded up: the lock's wait must not end before the deadline.
        const auto left =
            forever ? kWaitForever
                    : std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        try {
            return openOnce(path, {options.access, left});
        } catch (const JournalInUse &e) {
            if (Clock::now() >= deadline)
                throw FileBusy(e.what());
        }
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        std::this_thread::sleep_for(
            forever ? pause : std::max(std::chrono::milliseconds(0), std::min(pause, rest)));
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
}

CameraFile CameraFile::openOnce(const std::string &path, const OpenOptions &options) {
    CameraFile file = openLocked(path, options);
    if (options.access == Access::ReadWrite) {
        file.recoveryNotice_ = recoverJournal(file.fd(), path, JournalRepair::Full);
        file.noteOtherUsersJournal();
        // Without a lock, the journal's place is the lock, held until the write.
        if (!file.locked_)
            if (std::optional<Journal> claim =
                    Journal::claim(journalFileIdOf(file.fd(), path), path))
                file.claim_.emplace(std::move(*claim));
        return file;
    }
    const JournalState state = journalStateOf(file.fd(), path);
    if (state == JournalState::Busy)
        throw JournalInUse(
            fileErrorText("Не удалось открыть файл", path, "файл используется другой программой"));
    if (state != JournalState::None) {
        file.close();
        std::optional<std::string> notice = repairForReader(path, options, state);
        file = openLocked(path, options);
        file.recoveryNotice_ = std::move(notice);
    }
    file.noteOtherUsersJournal();
    return file;
}

void CameraFile::noteOtherUsersJournal() {
    const std::optional<OtherUsersJournal> other = otherUsersJournalOf(fd(), path_);
    if (!other)
        return;
    const std::string notice = otherUsersJournalNotice(path_, *other);
    recoveryNotice_ = recoveryNotice_ ? *recoveryNotice_ + "\n" + notice : notice;
    if (access_ == Access::ReadWrite)
        writeRefusal_ = otherUsersJournalRefusal(path_, *other);
}

std::optional<std::string> CameraFile::repairForReader(const std::string &path,
                                                       const OpenOptions &options,
                                                       JournalState state) {
    if (state == JournalState::Waiting) {
        // A reader must not show half-written values as real: the
        // interrupted write is put right first by a writer's open.
        const int probe = sys::open(path, O_RDWR | O_NONBLOCK);
        const int err = errno;
        if (probe < 0 && (err == EACCES || err == EPERM || err == EROFS))
            throw std::runtime_error(
                "Файл " + quotedPath(path) +
                " хранит незавершённую запись: последняя запись в него была прервана, и часть "
                "значений в нём может быть новой, а часть прежней. Значения не показаны. Чтобы "
                "вернуть прежние значения, выполните один раз любую команду с этим файлом с "
                "правами на запись в него и в его папку (" +
                systemReason(err) + ").");
        if (probe >= 0)
            sys::close(probe);
        CameraFile writer = openLocked(path, {Access::ReadWrite, options.lockWait});
        return recoverJournal(writer.fd(), path, JournalRepair::Full);
    }
    // Only journals that describe nothing in the file: the file is not
    // written, so read access and the exclusive lock suffice, taken at once
    // or not at all; where the lock or the folder refuses, they stay, silently.
    try {
        CameraFile cleaner = openLocked(path, {Access::ReadOnly, kNoWait}, true);
        if (!cleaner.locked_)
            return std::nullopt;
        return recoverJournal(cleaner.fd(), path, JournalRepair::RemoveOnly);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

CameraFile CameraFile::openLocked(const std::string &path, const OpenOptions &options,
                                  std::optional<bool> exclusive) {
    const bool writing = options.access == Access::ReadWrite;
    // O_NONBLOCK keeps a FIFO or device from hanging the open; it is refused
    // below anyway and means nothing for a regular file.
    const int fd = writing ? openForWriting(path) : sys::open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        throwFileError("Не удалось открыть файл", path, errno);
    CameraFile file(fd, path, options.access);

    sys::Stat st {};
    if (sys::calls().fstat(fd, &st) != 0)
        throwFileError("Не удалось открыть файл", path, errno);
    // A folder is said to be one, opened for reading or for writing alike.
    if (S_ISDIR(st.st_mode))
        throwFileError("Не удалось открыть файл", path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throwFileError("Не удалось открыть файл", path, "это не обычный файл");

    // Linux has no open without sharing; an advisory lock keeps out every
    // program that asks for one: writers exclusive, readers shared.
    file.locked_ = takeLock(fd, path, exclusive.value_or(writing), options.lockWait);
    return file;
}

CameraFile::CameraFile(CameraFile &&other) noexcept
    : fd_(std::move(other.fd_)), locked_(std::exchange(other.locked_, false)),
      access_(other.access_), path_(std::move(other.path_)),
      recoveryNotice_(std::move(other.recoveryNotice_)), claim_(std::move(other.claim_)),
      writeRefusal_(std::move(other.writeRefusal_)), lastMarkers_(std::move(other.lastMarkers_)),
      lastMarkersStat_(std::exchange(other.lastMarkersStat_, std::nullopt)) {
    other.claim_.reset();
}

CameraFile &CameraFile::operator=(CameraFile &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::move(other.fd_);
        locked_ = std::exchange(other.locked_, false);
        access_ = other.access_;
        path_ = std::move(other.path_);
        recoveryNotice_ = std::move(other.recoveryNotice_);
        if (other.claim_)
            claim_.emplace(std::move(*other.claim_));
        other.claim_.reset();
        writeRefusal_ = std::move(other.writeRefusal_);
        lastMarkers_ = std::move(other.lastMarkers_);
        lastMarkersStat_ = std::exchange(other.lastMarkersStat_, std::nullopt);
    }
    return *this;
}

CameraFile::~CameraFile() { close(); }

void CameraFile::close() noexcept {
    if (claim_) {
        claim_->release();
        claim_.reset();
    }
    if (fd_.get() >= 0) {
        fd_.reset(); // also releases the lock
        locked_ = false;
        lastMarkers_.clear();
        lastMarkersStat_.reset();
    }
}

std::optional<LocatedRecord> CameraFile::locate(std::int32_t id, std::int32_t baseOffset,
                                                const SearchProgress &progress) {
    return locateAll(std::span(&id, 1), baseOffset, progress).front();
}

std::vector<std::optional<LocatedRecord>> CameraFile::locateAll(std::span<const std::int32_t> ids,
                                                                std::int32_t baseOffset,
                                                                const SearchProgress &progress) {
    std::vector<LocateResult> results = locateEach(ids, baseOffset, progress);
    std::vector<std::optional<LocatedRecord>> records;
    records.reserve(results.size());
    for (LocateResult &r : results) {
        if (!r.error.empty())
            throw std::runtime_error(r.error);
        records.push_back(std::move(r.record));
    }
    return records;
}

std::vector<LocateResult> CameraFile::locateEach(std::span<const std::int32_t> ids,
                                                 std::int32_t baseOffset,
                                                 const SearchProgress &progress,
                                                 FurtherRecords further) {
    if (fd() < 0)
        throw std::runtime_error("Файл камер не открыт");
    const std::int64_t length = fileLength(fd(), path_);

    std::vector<LocateResult> results(ids.size());
    std::vector<std::optional<std::int64_t>> markers(ids.size());
    const std::optional<std::array<std::int64_t, 3>> settled = settledStamp(fd());
    try {
        if (further == FurtherRecords::Listed) {
            IdSet wanted;
            for (const std::int32_t id : ids)
                wanted.insert(id);
            const AllRecordPositions all =
                findAllRecordsInFile(fd(), wanted, kSearchBlockSize, progress);
            for (std::size_t k = 0; k < ids.size(); ++k) {
                if (const auto it = all.find(ids[k]); it != all.end()) {
                    markers[k] = it->second.front();
                    results[k].further.assign(it->second.begin() + 1, it->second.end());
                }
            }
        } else {
            markers = findMarkers(fd(), ids, progress);
        }
    } catch (const std::system_error &e) {
        throwFileError("Не удалось прочитать файл", path_, e.code().value());
    }
    lastMarkers_.clear();
    for (std::size_t k = 0; k < ids.size(); ++k)
        lastMarkers_[ids[k]] = markers[k];
    lastMarkersStat_ = settled;

    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (!markers[k])
            continue;
        const std::int64_t marker = *markers[k];
        results[k].marker = marker;
        std::int64_t base = 0;
        if (__builtin_add_overflow(marker, static_cast<std::int64_t>(baseOffset), &base) ||
            !slotsInside(base, length)) {
            results[k].reason =
                "Запись камеры " + std::to_string(ids[k]) + " найдена в файле " +
                quotedPath(path_) + " на позиции " + std::to_string(marker) + ", но при смещении " +
                std::to_string(baseOffset) +
                " её значения выходят за пределы файла: нужны байты с " +
                std::to_string(marker + baseOffset + kSlotSpanBegin) + " по " +
                std::to_string(marker + baseOffset + kSlotSpanEnd - 1) + ", а длина файла " +
                std::to_string(length) + " байт.";
            results[k].error = results[k].reason + " Значения не загружены.";
            continue;
        }
        LocatedRecord record;
        record.base = base;
        record.fileLength = length;
        record.values = readSlots(fd(), path_, base);
        record.id = ids[k];
        record.marker = marker;
        results[k].record = record;
    }
    return results;
}

// Whether the path still names the open file: another program may have
// saved a new file over it (rename) or deleted it, and the advisory lock
// does not stop either. Empty when it does; otherwise what happened.
std::optional<std::string> CameraFile::replacedOrDeleted() const {
    sys::Stat opened {};
    if (sys::calls().fstat(fd(), &opened) != 0)
        throwFileError("Не удалось проверить файл", path_, errno);
    sys::Stat named {};
    if (sys::calls().fstatat(AT_FDCWD, path_.c_str(), &named, 0) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "удалён";
        throwFileError("Не удалось проверить файл", path_, errno);
    }
    // A file saved over ours by rename takes the name and leaves ours with
    // no link: that is a replacement, not a deletion.
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return "заменён другим файлом";
    if (opened.st_nlink == 0)
        return "удалён";
    return std::nullopt;
}

std::vector<RecordWrite> CameraFile::checkedBatch(const std::vector<RecordWrite> &batch,
                                                  const KeptRecords &kept) const {
    const std::string nothing = " Ничего не записано.";
    if (fd() < 0)
        throw std::runtime_error("Файл камер не открыт." + nothing);
    if (writeRefusal_)
        throw std::runtime_error(*writeRefusal_);

    std::optional<std::string> what;
    try {
        what = replacedOrDeleted();
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(e.what() + ("." + nothing));
    }
    if (what)
        throw std::runtime_error("Файл " + quotedPath(path_) + " был " + *what +
                                 " после загрузки. Загрузите его заново." + nothing);

    // Another program may ignore the lock: write only into the file as it
    // was when the records were located.
    const std::int64_t length = fileLength(fd(), path_);
    for (const RecordWrite &w : batch) {
        if (length != w.record.fileLength)
            throw std::runtime_error("Файл " + quotedPath(path_) +
                                     " изменился после загрузки: длина была " +
                                     std::to_string(w.record.fileLength) + " байт, теперь " +
                                     std::to_string(length) + " байт." + nothing);
        if (!slotsInside(w.record.base, length))
            throw std::runtime_error("Значения записи лежат за пределами файла " +
                                     quotedPath(path_) + "." + nothing);
    }

    // The same record asked for twice is written once; records whose slots
    // share a byte must agree on it, or the read-back could never pass.
    std::vector<RecordWrite> unique;
    std::map<std::int64_t, std::uint8_t> bytes;
    for (const RecordWrite &w : batch) {
        const bool seen = std::any_of(unique.begin(), unique.end(), [&](const RecordWrite &u) {
            return u.record == w.record && u.values == w.values;
        });
        if (seen)
            continue;
        const std::array<SlotValue, kSlotCount> values = slotBytes(w.values);
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            const std::int64_t pos = w.record.base + kSlots[i].offset;
            for (const auto &[at, byte] :
                 {std::pair{pos, values[i].low}, {pos + 1, values[i].high}}) {
                const auto [it, inserted] = bytes.emplace(at, byte);
                if (!inserted && it->second != byte)
                    throw std::runtime_error("Байт " + std::to_string(at) + " файла " +
                                             quotedPath(path_) +
                                             " принадлежит нескольким записям, и им нужны "
                                             "разные значения." +
                                             nothing);
            }
        }
        unique.push_back(w);
    }

    for (const RecordWrite &w : unique)
        if (readSlots(fd(), path_, w.record.base) != w.record.values)
            throw std::runtime_error("Файл " + quotedPath(path_) +
                                     " изменился после загрузки: значения записи уже не те, что "
                                     "были прочитаны." +
                                     nothing);
    if (!unique.empty())
        checkMarkers(fd(), path_, unique, kept,
                     lastMarkersStat_ && changeStamp(fd()) == lastMarkersStat_ ? &lastMarkers_
                                                                              : nullptr);
    return unique;
}

void CameraFile::checkRecords(const std::vector<RecordWrite> &batch,
                              const KeptRecords &kept) const {
    (void)checkedBatch(batch, kept);
}

void CameraFile::write(const LocatedRecord &record, const SlotValues &values,
                       const KeptRecords &kept) {
    writeRecords({RecordWrite{record, values}}, kept);
}

namespace {

// What a failed write leaves: the old values put back from memory (synced
// and read back, the journal then removed), or the journal kept for the next
// open to put them back.
std::string afterRollBack(bool restored, const std::string &journalPath) {
    if (restored)
        return ". Прежние значения восстановлены, файл не изменён.";
    return ". Часть значений могла быть уже записана; прежние значения будут восстановлены из "
           "журнала записи " +
           quotedPath(journalPath) + " при следующем открытии файла.";
}

} // namespace

std::optional<Journal> CameraFile::journalFor(const JournalContent &content,
                                              const std::vector<RecordWrite> &requested,
                                              const KeptRecords &kept) {
    try {
        if (!locked_ && !claim_) {
            // A write after the first of this open: the place is taken again,
            // and what the checks found is checked again under it, since
            // another writer may have written in between.
            try {
                if (std::optional<Journal> claim = Journal::claim(content.file, path_))
                    claim_.emplace(std::move(*claim));
            } catch (const JournalInUse &) {
                throw JournalInUse(fileErrorText("Не удалось записать в файл", path_,
                                                 "файл используется другой программой") +
                                   ". Ничего не записано.");
            }
            if (claim_)
                (void)checkedBatch(requested, kept);
        }
        if (claim_) {
            std::optional<Journal> claimed;
            claimed.emplace(std::move(*claim_));
            claim_.reset();
            if (claimed->fill(content, path_))
                return claimed;
            claimed->release();
        }
        return Journal::create(content, path_);
    } catch (const JournalInUse &e) {
        throw FileBusy(e.what());
    }
}

namespace {

// The journal of a batch: the old and new bytes of every slot.
JournalContent journalContentOf(int fd, const std::string &path,
                                const std::vector<RecordWrite> &batch) {
    JournalContent content;
    content.file = journalFileIdOf(fd, path);
    for (const RecordWrite &w : batch) {
        const std::array<SlotValue, kSlotCount> values = slotBytes(w.values);
        for (std::size_t i = 0; i < kSlotCount; ++i)
            content.entries.push_back({w.record.base + kSlots[i].offset, w.record.values[i].low,
                                       w.record.values[i].high, values[i].low, values[i].high});
    }
    return content;
}

// The history entry of a checked batch: the slots that change, each with
// its old and new value.
history::Entry historyEntryOf(int fd, const std::string &path,
                              const std::vector<RecordWrite> &batch, const std::string &program,
                              const std::string &command) {
    const JournalFileId file = journalFileIdOf(fd, path);
    history::Entry entry;
    entry.time = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    entry.program = program;
    entry.command = command;
    entry.path = file.path;
    entry.inode = file.inode;
    entry.length = file.length;
    for (const RecordWrite &w : batch) {
        history::RecordChange rc{w.record.id, w.record.marker, w.record.base, {}};
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            const auto before =
                std::uint16_t(w.record.values[i].low | (w.record.values[i].high << 8));
            if (before != w.values[i])
                rc.changes.push_back({std::uint8_t(i), before, w.values[i]});
        }
        if (!rc.changes.empty())
            entry.records.push_back(std::move(rc));
    }
    return entry;
}

// Records the write in the history; the reason it could not be, in Russian.
std::optional<std::string> recordHistory(const history::Entry &entry, const std::string &path) {
    const std::string tail = " Значения записаны, но отменить эту запись (undo) будет нельзя.";
    const std::string folder = userStateFolder();
    if (folder.empty())
        return "Запись в файл " + quotedPath(path) +
               " не внесена в историю записей: папка состояния пользователя не известна "
               "(не заданы XDG_STATE_HOME и HOME)." +
               tail;
    try {
        (void)history::append(folder, entry);
    } catch (const std::exception &e) {
        return "Запись в файл " + quotedPath(path) + " не внесена в историю записей. " +
               failureText(e) + "." + tail;
    }
    return std::nullopt;
}

} // namespace

void CameraFile::setHistoryLabel(std::string program, std::string command) {
    historyProgram_ = std::move(program);
    historyCommand_ = std::move(command);
}

void CameraFile::writeRecords(const std::vector<RecordWrite> &requested, const KeptRecords &kept,
                              Journaling journaling) {
    if (access_ != Access::ReadWrite)
        throw std::logic_error("write into a camera file opened read-only");
    const std::vector<RecordWrite> batch = checkedBatch(requested, kept);
    if (batch.empty())
        return;
    // New slot bytes may spell a marker of their own: search again next time.
    lastMarkersStat_.reset();

    // The old and new bytes of every slot, synced with their folder before
    // the first byte of the file changes.
    std::optional<Journal> journal;
    if (journaling == Journaling::OnDisk)
        if (std::optional<Journal> made =
                journalFor(journalContentOf(fd(), path_, batch), requested, kept))
            journal.emplace(std::move(*made));
    // The history entry lasts before the first slot byte changes: a write
    // cut short after it is judged from the bytes (rolled back: not in
    // the file), never taken from the entry.
    historyNotice_.reset();
    if (journaling == Journaling::OnDisk) {
        const history::Entry entry =
            historyEntryOf(fd(), path_, batch, historyProgram_, historyCommand_);
        if (!entry.records.empty())
            historyNotice_ = recordHistory(entry, path_);
    }
    writeVerified(batch, journal);
    if (journal)
        journal->commit();

    if (const std::optional<std::string> what = replacedOrDeleted())
        throw std::runtime_error("Файл " + quotedPath(path_) + " был " + *what +
                                 " во время записи: новые значения попали в прежний файл, а "
                                 "не в тот, что теперь лежит по этому пути. Загрузите файл "
                                 "заново и проверьте значения.");
}

void CameraFile::writeVerified(const std::vector<RecordWrite> &batch,
                               std::optional<Journal> &journal) {
    const std::string journalPath = journal ? journal->path() : std::string();
    // Puts every touched slot back; the journal goes only once that is on disk.
    const auto rollBackTo = [&](std::size_t failed, std::size_t touched) {
        const bool restored = rollBack(fd(), path_, batch, failed, touched);
        if (restored && journal) {
            try {
                journal->commit();
            } catch (const std::runtime_error &) {
                // Left behind, it restores the very values now in the file.
            }
        }
        return afterRollBack(restored, journalPath);
    };

    for (std::size_t r = 0; r < batch.size(); ++r) {
        const std::array<SlotValue, kSlotCount> values = slotBytes(batch[r].values);
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            try {
                writeSlot(fd(), batch[r].record, i, values[i]);
            } catch (const std::system_error &e) {
                const std::string outcome = rollBackTo(r, i + 1);
                throw std::runtime_error("Не удалось записать в файл " + quotedPath(path_) + ": " +
                                         systemReason(e.code().value()) + outcome);
            }
        }
    }

    try {
        posix::syncData(fd());
    } catch (const std::system_error &e) {
        // The kernel may have dropped the pages it failed to write: put the
        // old values back from memory and sync again before the journal goes.
        const std::string outcome = rollBackTo(batch.size() - 1, kSlotCount);
        throw std::runtime_error("Не удалось сохранить изменения в файле " + quotedPath(path_) +
                                 " на диск: " + systemReason(e.code().value()) + outcome);
    }

    bool verified = true;
    try {
        for (const RecordWrite &w : batch)
            verified = verified && readSlots(fd(), path_, w.record.base) == slotBytes(w.values);
    } catch (const std::runtime_error &) {
        verified = false;
    }
    if (!verified) {
        const std::string outcome = rollBackTo(batch.size() - 1, kSlotCount);
        throw std::runtime_error("Проверка записи не прошла: файл " + quotedPath(path_) +
                                 " содержит не те значения, что были записаны" + outcome);
    }
}

} // namespace cams
