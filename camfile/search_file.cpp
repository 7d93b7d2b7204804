// The searches of an open file: from byte 0, a block at a time, each block
// searched in memory by the active kernel. A regular file is read through a
// mapping of one block at a time, anything else (or a file that cannot be
// mapped) by read() into one buffer.

#include "search.h"

#include "posixio.h"
#include "record.h"
#include "search_impl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cams {

namespace {

std::atomic<bool> g_mapped{true};

constexpr std::size_t kCarry = kMarkerLength - 1;

struct stat fileStatus(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::system_error(errno, std::generic_category());
    return st;
}

// Reads the file from `offset` into one buffer, a block at a time, and hands
// `scan` each buffer with its file position until `scan` returns true or the
// file ends. The last four bytes of a block may begin a marker that ends in
// the next one, so they are carried to the front of the buffer; a marker is
// thus whole in exactly one buffer. Progress is told only past `reported`.
template <class Scan>
void readBlocks(int fd, std::size_t blockSize, std::int64_t offset, std::int64_t total,
                std::int64_t reported, const SearchProgress &progress, Scan &scan) {
    // Reads land at a cache-line boundary (the kernel copies faster there
    // and the vector search starts aligned); the carried bytes sit just
    // before it.
    constexpr std::size_t kLead = 64;
    struct FreeAligned {
        void operator()(std::uint8_t *p) const { ::operator delete[](p, std::align_val_t(kLead)); }
    };
    const std::unique_ptr<std::uint8_t[], FreeAligned> buffer(
        static_cast<std::uint8_t *>(::operator new[](kLead + blockSize, std::align_val_t(kLead))));
    std::uint8_t *const block = buffer.get() + kLead;
    std::size_t kept = 0; // carried bytes just before block

    for (;;) {
        const std::size_t got = posix::readFull(fd, block, blockSize, offset);
        const std::int64_t bufferStart = offset - static_cast<std::int64_t>(kept);
        offset += static_cast<std::int64_t>(got);
        if (progress && got > 0 && offset > reported) {
            total = std::max(total, offset);
            if (!progress(offset, total))
                throw SearchCancelled();
        }
        const std::size_t filled = kept + got;
        if (scan(std::span<const std::uint8_t>(block - kept, filled), bufferStart))
            return;
        if (got < blockSize)
            return; // end of file
        kept = std::min(kCarry, filled);
        std::memmove(block - kept, block + got - kept, kept);
    }
}

// --- reading through a mapping -----------------------------------------------
//
// A mapped block needs no copy into a buffer: the search reads the page
// cache itself, which saves about a quarter of the CPU of read(). But the
// pages of a mapped file that shrinks (flock binds only the programs that
// ask for it) raise SIGBUS when touched, as does a disk error. While a block
// is searched, SIGBUS at an address inside it jumps back to the block's
// start, and read() takes over from there, meeting the new end of the file
// or the error as any read does.

struct MappedBlock {
    const std::uint8_t *begin = nullptr;
    const std::uint8_t *end = nullptr;
    sigjmp_buf *jump = nullptr;
};

thread_local MappedBlock t_block;
struct sigaction g_previousBus {};

void onBus(int signal, siginfo_t *info, void *context) {
    const MappedBlock &block = t_block;
    const auto *at = static_cast<const std::uint8_t *>(info->si_addr);
    if (block.jump && at >= block.begin && at < block.end)
        siglongjmp(*block.jump, 1);
    // Not a page of ours: what would have happened without us.
    if (g_previousBus.sa_flags & SA_SIGINFO) {
        g_previousBus.sa_sigaction(signal, info, context);
    } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        g_previousBus.sa_handler(signal);
    } else {
        ::signal(signal, SIG_DFL);
        if (info->si_code <= 0)
            ::raise(signal); // sent, not a fault: a fault comes back by itself
    }
}

bool busGuardInstalled() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onBus;
        action.sa_flags = SA_SIGINFO | SA_NODEFER; // NODEFER: the jump leaves no signal blocked
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previousBus) == 0;
    }();
    return installed;
}

// One block searched under the guard: true when `scan` ended the search;
// false with `faulted` set when SIGBUS cut it short.
template <class Scan>
bool scanGuarded(const std::uint8_t *mapped, std::size_t mappedLength,
                 std::span<const std::uint8_t> bytes, std::int64_t start, Scan &scan,
                 bool &faulted) {
    sigjmp_buf jump;
    struct Clear {
        ~Clear() { t_block = {}; }
    } clear;
    if (sigsetjmp(jump, 0) != 0) {
        faulted = true;
        return false;
    }
    t_block = {mapped, mapped + mappedLength, &jump};
    return scan(bytes, start);
}

// Maps the file a block at a time, each block with the four bytes after it
// (a marker that begins in it ends there), and hands `scan` each one. The
// file position where read() must go on, or -1 once the search is over;
// `reported`: how far progress has been told.
template <class Scan>
std::int64_t mapBlocks(int fd, std::size_t blockSize, std::int64_t length,
                       const SearchProgress &progress, Scan &scan, std::int64_t &reported) {
    static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || !busGuardInstalled())
        return 0;
    const auto step = static_cast<std::int64_t>(blockSize);
    for (std::int64_t start = 0; start < length; start += step) {
        const std::int64_t blockEnd = std::min(length, start + step);
        const std::int64_t end = std::min(length, blockEnd + std::int64_t(kCarry));
        const std::int64_t from = start - start % page;
        const auto mappedLength = static_cast<std::size_t>(end - from);
        void *const map = ::mmap(nullptr, mappedLength, PROT_READ, MAP_SHARED | MAP_POPULATE, fd,
                                 static_cast<off_t>(from));
        if (map == MAP_FAILED)
            return start;
        struct Unmap {
            void *map;
            std::size_t length;
            ~Unmap() { ::munmap(map, length); }
        } unmap{map, mappedLength};
        if (progress && !progress(blockEnd, length))
            throw SearchCancelled();
        reported = blockEnd;
        const auto *mapped = static_cast<const std::uint8_t *>(map);
        bool faulted = false;
        const std::span<const std::uint8_t> bytes(mapped + (start - from),
                                                  static_cast<std::size_t>(end - start));
        if (scanGuarded(mapped, mappedLength, bytes, start, scan, faulted))
            return -1;
        if (faulted)
            return start;
    }
    return -1;
}

template <class Scan>
void streamBlocks(int fd, std::size_t blockSize, const SearchProgress &progress, Scan &&scan) {
    if (blockSize == 0)
        throw std::invalid_argument("the search block size must be positive");
    const struct stat st = fileStatus(fd);
    const auto length = static_cast<std::int64_t>(st.st_size);
    std::int64_t from = 0, reported = 0;
    if (S_ISREG(st.st_mode) && g_mapped.load(std::memory_order_relaxed)) {
        from = mapBlocks(fd, blockSize, length, progress, scan, reported);
        if (from < 0)
            return;
    }
    readBlocks(fd, blockSize, from, length, reported, progress, scan);
}

} // namespace

namespace detail {
void setMappedReads(bool on) { g_mapped.store(on, std::memory_order_relaxed); }
} // namespace detail

std::optional<std::int64_t> findRecordInFile(int fd, std::int32_t id, std::size_t blockSize,
                                             const SearchProgress &progress) {
    if (blockSize == 0)
        throw std::invalid_argument("findRecordInFile: blockSize must be positive");
    if (id < 0 || id > 0xFFFF)
        return std::nullopt; // nothing can match; no need to read the file

    std::optional<std::int64_t> result;
    streamBlocks(fd, blockSize, progress,
                 [&](std::span<const std::uint8_t> buffer, std::int64_t start) {
                     if (const auto found = findRecord(buffer, id))
                         result = start + *found;
                     return result.has_value();
                 });
    return result;
}

RecordPositions findRecordsInFile(int fd, const IdSet &ids, std::size_t blockSize,
                                  const SearchProgress &progress) {
    if (blockSize == 0)
        throw std::invalid_argument("findRecordsInFile: blockSize must be positive");
    RecordPositions found;
    if (ids.empty())
        return found; // nothing wanted; no need to read the file

    IdSet remaining = ids;
    streamBlocks(fd, blockSize, progress,
                 [&](std::span<const std::uint8_t> buffer, std::int64_t start) {
                     detail::activeKernel().findMany(buffer, remaining, start, found);
                     return remaining.empty();
                 });
    return found;
}

} // namespace cams
