// The record search, in memory and streamed from a file in small blocks,
// through every kernel, against a plain loop over every position.
//
// Input: byte 0 picks the block size (1..300), byte 1 the buffer alignment
// (low six bits) and the size from which data takes the kernels' large-data
// path (top two bits: 8 MiB, 1, 64 or 256 bytes), bytes 2..5 the camera ID
// (little-endian, any 32-bit value); the rest is the file.

#include "check.h"
#include "record.h"
#include "search.h"
#include "search_impl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using fuzzcheck::show;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kHeader = 6;
constexpr std::size_t kMaxBlock = 300;

std::optional<std::int64_t> reference(Bytes data, std::int32_t id) {
    if (id < 0 || id > 0xFFFF)
        return std::nullopt;
    for (std::size_t m = 0; m + 5 <= data.size(); ++m)
        if (data[m] == (id & 0xFF) && data[m + 1] == (id >> 8) && data[m + 2] == 0x00 &&
            data[m + 3] == 0x00 && data[m + 4] == 0x17)
            return static_cast<std::int64_t>(m);
    return std::nullopt;
}

std::string describe(const char *variant, Bytes data, std::int32_t id,
                     const std::optional<std::int64_t> &got,
                     const std::optional<std::int64_t> &expected, std::string extra = {}) {
    return std::string(variant) + extra + " id " + std::to_string(id) + " on " +
           show(std::string_view(reinterpret_cast<const char *>(data.data()), data.size())) + ": " +
           show(got) + ", expected " + show(expected);
}

// One in-memory file for the whole run.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("fuzz_search", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
    }
    int fill(Bytes bytes) {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0, "ftruncate failed");
        FUZZ_CHECK(lseek(fd_, 0, SEEK_SET) == 0, "lseek failed");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            FUZZ_CHECK(n > 0, "write failed");
            done += static_cast<std::size_t>(n);
        }
        // The file position is left at the end: the search must start at
        // byte 0 on its own.
        return fd_;
    }

private:
    int fd_;
};

void checkId(Bytes data, Bytes aligned, std::size_t blockSize, std::int32_t id) {
    const std::optional<std::int64_t> expected = reference(data, id);

    const auto got = cams::findRecord(data, id);
    FUZZ_CHECK(got == expected, describe("findRecord", data, id, got, expected));
    for (const cams::detail::KernelInfo &k : cams::detail::kernels()) {
        if (!k.available)
            continue;
        for (Bytes buffer : {data, aligned}) {
            const auto found = k.findOne(buffer, id);
            FUZZ_CHECK(found == expected,
                       describe(k.name, data, id, found, expected,
                                buffer.data() == data.data() ? "" : " (shifted)"));
        }
    }
    if (expected)
        FUZZ_CHECK(cams::recordMatches(data.subspan(static_cast<std::size_t>(*expected)), id),
                   describe("recordMatches", data, id, expected, expected));

    // Streamed, the blocks carry their last bytes over into the next.
    static MemoryFile file;
    const int fd = file.fill(data);
    const cams::detail::Kernel before = cams::detail::activeKernel().kernel;
    for (const cams::detail::KernelInfo &k : cams::detail::kernels()) {
        if (!cams::detail::setActiveKernel(k.kernel))
            continue;
        for (std::size_t block : {blockSize, std::size_t{4096}}) {
            const auto streamed = cams::findRecordInFile(fd, id, block);
            FUZZ_CHECK(streamed == expected,
                       describe("findRecordInFile", data, id, streamed, expected,
                                std::string(" ") + k.name + " block " + std::to_string(block)));
        }
    }
    cams::detail::setActiveKernel(before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
    if (size < kHeader)
        return 0;
    const std::size_t blockSize = 1 + input[0] % kMaxBlock;
    const std::size_t shift = input[1] % 64;
    static constexpr std::size_t kLargeFrom[] = {0, 1, 64, 256}; // 0: as built
    cams::detail::setLargeDataThreshold(kLargeFrom[input[1] >> 6]);
    std::int32_t id;
    std::memcpy(&id, input + 2, sizeof id);
    const Bytes data(input + kHeader, size - kHeader);

    // The same bytes at another address, with nothing readable after them.
    std::vector<std::uint8_t> copy(shift + data.size());
    if (!data.empty())
        std::memcpy(copy.data() + shift, data.data(), data.size());
    const Bytes aligned(copy.data() + shift, data.size());

    checkId(data, aligned, blockSize, id);
    // Only the low 16 bits of an ID outside 0..65535 may match a marker.
    if (id < 0 || id > 0xFFFF)
        checkId(data, aligned, blockSize, id & 0xFFFF);
    return 0;
}
