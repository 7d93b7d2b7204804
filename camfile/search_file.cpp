// The searches of an open file: its bytes from byte 0, either read in
// blocks into one buffer or mapped a part at a time, each piece searched in
// memory by the active kernel; which way is the process's calibration
// (search_impl.h).
//
// Neither way is the cheaper everywhere: on one virtual machine the copy of
// read() costs six times what a mapping's page touches cost, on another the
// page touches cost eight times the copy (bench/README.md). So a large file
// measures both on its first blocks, in the thread's CPU time, and the
// process keeps the cheaper.
//
// A mapped file that shrinks meanwhile raises SIGBUS on the pages past its
// new end, and reads as zeros in the rest of the page where it now ends:
// each scan of mapped bytes runs under a guard (search_guard.h), and a
// fault, or a size found smaller after the scan, drops what that scan found
// and goes on reading with pread from where it began, which meets the new
// end as a short read. The mapping
// covers the size the file had when the search began; what it has grown by
// since is read after it.

#include "search.h"

#include "posixio.h"
#include "record.h"
#include "search_guard.h"
#include "search_impl.h"
#include "syscalls.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <time.h>

namespace cams {

namespace detail {

namespace {

constexpr std::int64_t kDefaultCalibration = std::int64_t(64) << 20;
std::atomic<std::int64_t> g_calibrationFrom{kDefaultCalibration};
std::atomic<int> g_calibrated{int(FileAccess::Calibrated)};
std::atomic<double> g_readCost{0};
std::atomic<double> g_mapCost{0};

FileAccess accessFromEnvironment() {
    const char *wanted = std::getenv("CAMEDIT_READ");
    if (wanted && std::strcmp(wanted, "read") == 0)
        return FileAccess::Read;
    if (wanted && std::strcmp(wanted, "map") == 0)
        return FileAccess::Map;
    return FileAccess::Calibrated;
}

std::atomic<int> &accessChoice() {
    static std::atomic<int> access{int(accessFromEnvironment())};
    return access;
}

} // namespace

FileAccess fileAccess() { return FileAccess(accessChoice().load(std::memory_order_relaxed)); }
void setFileAccess(FileAccess access) {
    accessChoice().store(int(access), std::memory_order_relaxed);
}
FileAccess calibratedAccess() { return FileAccess(g_calibrated.load(std::memory_order_relaxed)); }
void resetCalibration() {
    g_calibrated.store(int(FileAccess::Calibrated), std::memory_order_relaxed);
    g_readCost.store(0);
    g_mapCost.store(0);
}
CalibrationFigures calibrationFigures() { return {g_readCost.load(), g_mapCost.load()}; }
std::int64_t calibrationThreshold() { return g_calibrationFrom.load(std::memory_order_relaxed); }
void setCalibrationThreshold(std::int64_t bytes) {
    g_calibrationFrom.store(bytes <= 0 ? kDefaultCalibration : bytes, std::memory_order_relaxed);
}

} // namespace detail

namespace {

using detail::FileAccess;

constexpr std::size_t kCarry = kMarkerLength - 1;
// A mapped part: large enough that mapping it and taking it down cost
// little against its page touches, small enough that the memory the search
// holds mapped stays bounded. Searched whole when nobody follows the
// progress, so that the kernels take their path for data from memory.
constexpr std::size_t kMapWindow = std::size_t(16) << 20;

double threadCpuNs() {
#ifdef _WIN32
    // Windows counts a thread's CPU time in ticks of 15.6 ms, far longer
    // than a block takes: the wall clock stands in, and the least of the
    // rounds keeps what else ran out of the figures.
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
#endif
}

// A search's scan of one piece, `scan(bytes, position)`: true once the
// search has its answer. `undo(from)` drops every hit at `from` or later,
// which a scan cut short by a fault may have left.
template <class Scan>
concept PieceScan = requires(Scan s, std::span<const std::uint8_t> bytes, std::int64_t at) {
    { s(bytes, at) } -> std::same_as<bool>;
    s.undo(at);
};

// One search's walk through the file.
template <class Scan> class Walk {
public:
    Walk(int fd, std::size_t blockSize, const SearchProgress &progress, Scan &scan)
        : fd_(fd), block_(blockSize), progress_(progress), scan_(scan) {
        if (blockSize == 0)
            throw std::invalid_argument("the search block size must be positive");
        // Reads land 16 bytes past a cache-line boundary, as into a large
        // buffer from malloc, not on one: the kernel's copy from the page
        // cache (whose pages start on a line) into a buffer that starts on a
        // line too took 6 to 8 % more CPU on an Intel VM (bench/README.md).
        // The kernels align their own loads. The carried bytes sit just
        // before the block.
        if (blockSize > std::numeric_limits<std::size_t>::max() - 2 * kLead)
            throw std::invalid_argument("the search block size is too large");
        const sys::Stat st = sys::statOf(fd);
        size_ = static_cast<std::int64_t>(st.st_size);
        regular_ = S_ISREG(st.st_mode);
        total_ = size_;
    }

    void run() {
        FileAccess access = detail::fileAccess();
        const bool large = size_ >= detail::calibrationThreshold();
        if (access == FileAccess::Calibrated && large)
            access = detail::calibratedAccess();
        else if (access == FileAccess::Calibrated)
            access = FileAccess::Read;
        std::optional<detail::BusErrorHandling> handling;
        if (access != FileAccess::Read && regular_ && size_ > 0) {
            handling.emplace();
            if (!handling->installed())
                access = FileAccess::Read;
        } else {
            access = FileAccess::Read;
        }
        if (access == FileAccess::Calibrated) {
            if (calibrate())
                return;
            access = detail::calibratedAccess();
        }
        if (access == FileAccess::Map && next_ < size_) {
            if (mapTo(size_, false))
                return;
        }
        readOn(-1);
    }

private:
    static constexpr std::size_t kLead = 64;
    static constexpr std::size_t kPlacement = 16; // bytes past a line

    // Tells the progress of the bytes up to `done`, once for each new end.
    void tell(std::int64_t done) {
        if (!progress_ || done <= told_)
            return;
        told_ = done;
        total_ = std::max(total_, done);
        if (!progress_(done, total_))
            throw SearchCancelled();
    }

    std::uint8_t *buffer() {
        if (!buffer_) {
            // A plain allocation, placed by hand: an aligned one asks malloc
            // for more than the block it freed last time, so a search after
            // a search took a new megabyte from the heap instead of the old
            // one.
            buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(2 * kLead + block_);
            const auto past = reinterpret_cast<std::uintptr_t>(buffer_.get() + kLead) % kLead;
            block_at_ = buffer_.get() + kLead + (kLead + kPlacement - past) % kLead;
        }
        return block_at_;
    }

    // Reads blocks from next_ (the bytes from from_ to it read again, to
    // be searched with them) until the search is over (true), the file ends
    // (false, done_ set), or, with `blocks` >= 0, that many blocks were read
    // (false).
    bool readOn(int blocks) {
        std::uint8_t *const block = buffer();
        std::size_t kept = std::size_t(next_ - from_);
        if (kept > 0 && posix::readFull(fd_, block - kept, kept, from_) < kept) {
            done_ = true; // the file ends before where the search stands now
            return false;
        }
        for (int n = 0; blocks < 0 || n < blocks; ++n) {
            const std::size_t got = posix::readFull(fd_, block, block_, next_);
            next_ += static_cast<std::int64_t>(got);
            if (got > 0)
                tell(next_);
            const std::size_t filled = kept + got;
            if (scan_(std::span<const std::uint8_t>(block - kept, filled), from_))
                return true;
            if (got < block_) {
                done_ = true;
                return false;
            }
            kept = std::min(kCarry, filled);
            from_ = next_ - std::int64_t(kept);
            std::memmove(block - kept, block + got - kept, kept);
        }
        return false;
    }

    // Searches the mapped file from from_ to `end` (at most the size it had
    // at the start), a part at a time; with `blocks` > 0, that many blocks
    // as one part only. True
    // when the search is over. After a fault, false with from_ and next_
    // where the faulting piece began: reading on from there meets the new
    // end.
    bool mapTo(std::int64_t end, std::int64_t blocks = 0) {
        const std::int64_t page = static_cast<std::int64_t>(sys::pageSize());
        const std::int64_t block = std::int64_t(std::min<std::size_t>(block_, kMapWindow));
        while (next_ < end) {
            const std::int64_t mapFrom = from_ / page * page;
            // Whole blocks of new bytes, as many as fit in a part (one at
            // least); the last may be short at the end.
            const std::int64_t room = std::int64_t(kMapWindow) - (next_ - mapFrom);
            const std::int64_t span = blocks > 0 ? blocks * block : std::max(block, room / block * block);
            const std::int64_t to = std::min(end, next_ + span);
            const std::size_t length = std::size_t(to - mapFrom);
            const void *mapped = sys::mapForReading(fd_, length, mapFrom);
            if (mapped == nullptr)
                return false; // read instead, from here
            struct Unmap {
                const void *at;
                std::size_t length;
                ~Unmap() { sys::unmap(at, length); }
            } unmap{mapped, length};
            sys::advise(mapped, length, MADV_SEQUENTIAL);
            const auto *base = static_cast<const std::uint8_t *>(mapped) - mapFrom;
            const detail::MappedBytes fromMemory;
            // A block a piece when someone follows the progress, else the
            // part at once.
            const std::int64_t piece = progress_ ? block : to - next_;
            while (next_ < to) {
                const std::int64_t start = from_;
                const std::int64_t stop = std::min(to, next_ + piece);
                const std::span<const std::uint8_t> bytes(base + start, std::size_t(stop - start));
                const std::optional<bool> over = detail::guardedScan(
                    bytes.data(), bytes.size(), [&] { return scan_(bytes, start); });
                // A file cut short inside the piece may show zeros there
                // rather than fault: the file's size now tells.
                if (!over || sys::statOf(fd_).st_size < stop) {
                    scan_.undo(start);
                    from_ = next_ = start;
                    return false;
                }
                next_ = stop;
                from_ = stop - std::min<std::int64_t>(kCarry, stop - start);
                tell(next_);
                if (*over)
                    return true;
            }
        }
        return false;
    }

    // Measures both ways on the first blocks, in turns, and records the
    // cheaper; true when the search ended meanwhile. Each way's figure is
    // its cheapest turn: what else runs on the machine only ever adds to
    // one. A mapped part costs something whatever its size (the mapping,
    // its page tables, taking it down) on top of its pages: parts of one
    // and of three blocks give both, and the figure is what a whole part
    // of the mapped search costs a byte.
    bool calibrate() {
        if (readOn(1) || done_) // the buffer's own first touch, not measured
            return true;
        constexpr int kRounds = 3;
        double read = std::numeric_limits<double>::max();
        double mapped = std::numeric_limits<double>::max();
        const auto mapTurn = [&](std::int64_t blocks, double &ns, double &bytes) {
            const double t = threadCpuNs();
            const std::int64_t at = next_;
            if (mapTo(std::min(size_, next_ + blocks * std::int64_t(block_)), blocks))
                return true;
            ns = threadCpuNs() - t;
            bytes = double(next_ - at);
            return false;
        };
        for (int round = 0; round < kRounds; ++round) {
            const double t = threadCpuNs();
            const std::int64_t before = next_;
            if (readOn(2) || done_)
                return true;
            read = std::min(read, (threadCpuNs() - t) / double(next_ - before));
            double ns1 = 0, bytes1 = 0, ns3 = 0, bytes3 = 0;
            if (mapTurn(1, ns1, bytes1) || mapTurn(3, ns3, bytes3))
                return true;
            if (bytes1 <= 0 || bytes3 <= bytes1)
                return false; // a fault, the end or no mapping: read on
            const double perByte = std::max(0.0, (ns3 - ns1) / (bytes3 - bytes1));
            const double fixed = std::max(0.0, ns1 - perByte * bytes1);
            mapped = std::min(mapped, perByte + fixed / double(kMapWindow));
        }
        constexpr double kMiB = 1 << 20;
        detail::g_readCost.store(read * kMiB);
        detail::g_mapCost.store(mapped * kMiB);
        // A mapping has to be clearly cheaper: reading needs no signal
        // handler and meets every change of the file as it comes.
        const FileAccess cheaper = mapped < read * 0.9 ? FileAccess::Map : FileAccess::Read;
        int unknown = int(FileAccess::Calibrated);
        detail::g_calibrated.compare_exchange_strong(unknown, int(cheaper));
        return false;
    }

    int fd_;
    std::size_t block_;
    const SearchProgress &progress_;
    Scan &scan_;
    std::int64_t size_ = 0;
    bool regular_ = false;
    std::int64_t total_ = 0;
    std::int64_t told_ = 0;
    std::int64_t from_ = 0; // where the next piece searched begins
    std::int64_t next_ = 0; // the file position of the next new byte
    bool done_ = false;     // a read met the end
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t *block_at_ = nullptr;
};

template <class Scan> void walk(int fd, std::size_t blockSize, const SearchProgress &progress, Scan &scan) {
    Walk<Scan>(fd, blockSize, progress, scan).run();
}

struct FirstOfOne {
    std::int32_t id;
    std::optional<std::int64_t> result;
    bool operator()(std::span<const std::uint8_t> bytes, std::int64_t start) {
        if (const auto found = findRecord(bytes, id))
            result = start + *found;
        return result.has_value();
    }
    void undo(std::int64_t from) {
        if (result && *result >= from)
            result.reset();
    }
};

struct FirstOfMany {
    IdSet remaining;
    RecordPositions found;
    bool operator()(std::span<const std::uint8_t> bytes, std::int64_t start) {
        detail::activeKernel().findMany(bytes, remaining, start, found);
        return remaining.empty();
    }
    void undo(std::int64_t from) {
        for (auto it = found.begin(); it != found.end();) {
            if (it->second >= from) {
                remaining.insert(it->first);
                it = found.erase(it);
            } else {
                ++it;
            }
        }
    }
};

struct EveryOfMany {
    const IdSet &ids;
    AllRecordPositions found;
    bool operator()(std::span<const std::uint8_t> bytes, std::int64_t start) {
        detail::activeKernel().findEvery(bytes, ids, start, found);
        return false;
    }
    void undo(std::int64_t from) {
        for (auto it = found.begin(); it != found.end();) {
            auto &at = it->second;
            while (!at.empty() && at.back() >= from)
                at.pop_back();
            it = at.empty() ? found.erase(it) : std::next(it);
        }
    }
};

} // namespace

std::optional<std::int64_t> findRecordInFile(int fd, std::int32_t id, std::size_t blockSize,
                                             const SearchProgress &progress) {
    if (blockSize == 0)
        throw std::invalid_argument("findRecordInFile: blockSize must be positive");
    if (id < 0 || id > 0xFFFF)
        return std::nullopt; // nothing can match; no need to read the file
    FirstOfOne scan{id, std::nullopt};
    walk(fd, blockSize, progress, scan);
    return scan.result;
}

RecordPositions findRecordsInFile(int fd, const IdSet &ids, std::size_t blockSize,
                                  const SearchProgress &progress) {
    if (blockSize == 0)
        throw std::invalid_argument("findRecordsInFile: blockSize must be positive");
    if (ids.empty())
        return {}; // nothing wanted; no need to read the file
    FirstOfMany scan{ids, {}};
    walk(fd, blockSize, progress, scan);
    return std::move(scan.found);
}

AllRecordPositions findAllRecordsInFile(int fd, const IdSet &ids, std::size_t blockSize,
                                        const SearchProgress &progress) {
    if (blockSize == 0)
        throw std::invalid_argument("findAllRecordsInFile: blockSize must be positive");
    if (ids.empty())
        return {};
    EveryOfMany scan{ids, {}};
    walk(fd, blockSize, progress, scan);
    return std::move(scan.found);
}

} // namespace cams
