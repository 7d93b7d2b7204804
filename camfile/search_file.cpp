// The searches of an open file: read from byte 0 in blocks through one
// buffer, each block searched in memory by the active kernel.
//
// Not through a mapping: a mapping saves the copy into the buffer, but the
// first touch of each mapped page costs more than that copy on some virtual
// machines (several times the CPU of read() on one), and the pages of a
// mapped file that shrinks meanwhile raise SIGBUS. read() costs the same
// everywhere and meets a shrunk file as its end.

#include "search.h"

#include "posixio.h"
#include "syscalls.h"
#include "record.h"
#include "search_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace cams {

namespace {

std::int64_t fileSize(int fd) {
    struct stat st {};
    if (sys::calls().fstat(fd, &st) != 0)
        throw std::system_error(errno, std::generic_category());
    return static_cast<std::int64_t>(st.st_size);
}

// Reads the file from byte 0 into one buffer, a block at a time, and hands
// `scan` each buffer with its file position until `scan` returns true or the
// file ends. The last four bytes of a block may begin a marker that ends in
// the next one, so they are carried to the front of the buffer; a marker is
// thus whole in exactly one buffer. A file that shrinks meanwhile ends where
// a read first comes back short.
template <class Scan>
void streamBlocks(int fd, std::size_t blockSize, const SearchProgress &progress, Scan &&scan) {
    if (blockSize == 0)
        throw std::invalid_argument("the search block size must be positive");
    std::int64_t total = progress ? fileSize(fd) : 0;

    constexpr std::size_t kCarry = kMarkerLength - 1;
    // Reads land 16 bytes past a cache-line boundary, as into a large
    // buffer from malloc, not on one: the kernel's copy from the page cache
    // (whose pages start on a line) into a buffer that starts on a line too
    // took 6 to 8 % more CPU on an Intel VM (bench/README.md). The kernels
    // align their own loads. The carried bytes sit just before the block. A
    // plain allocation, placed by hand: an aligned one asks malloc for more
    // than the block it freed last time, so a search after a search took a
    // new megabyte from the heap instead of the old one.
    constexpr std::size_t kLead = 64;
    constexpr std::size_t kPlacement = 16; // bytes past a line
    if (blockSize > std::numeric_limits<std::size_t>::max() - 2 * kLead)
        throw std::invalid_argument("the search block size is too large");
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(2 * kLead + blockSize);
    const auto past = reinterpret_cast<std::uintptr_t>(buffer.get() + kLead) % kLead;
    std::uint8_t *const block = buffer.get() + kLead + (kLead + kPlacement - past) % kLead;
    std::size_t kept = 0;    // carried bytes just before block
    std::int64_t offset = 0; // file position of the next read

    for (;;) {
        const std::size_t got = posix::readFull(fd, block, blockSize, offset);
        const std::int64_t bufferStart = offset - static_cast<std::int64_t>(kept);
        offset += static_cast<std::int64_t>(got);
        if (progress && got > 0) {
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

} // namespace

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

AllRecordPositions findAllRecordsInFile(int fd, const IdSet &ids, std::size_t blockSize,
                                        const SearchProgress &progress) {
    if (blockSize == 0)
        throw std::invalid_argument("findAllRecordsInFile: blockSize must be positive");
    AllRecordPositions found;
    if (ids.empty())
        return found;
    streamBlocks(fd, blockSize, progress,
                 [&](std::span<const std::uint8_t> buffer, std::int64_t start) {
                     detail::activeKernel().findEvery(buffer, ids, start, found);
                     return false;
                 });
    return found;
}

} // namespace cams
