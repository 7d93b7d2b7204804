// The one-pass search of many IDs, and the search for every record of them,
// against plain loops: in memory on every kernel (also at a shifted
// address), and streamed through every kernel from a file in small blocks
// and in 4 KiB blocks.
//
// Input: byte 0 picks the block size (1..300), byte 1 the buffer alignment
// (low six bits) and the size from which data takes the kernels' large-data
// path (top two bits: 8 MiB, 1, 64 or 256 bytes), byte 2 the number of IDs (0..15), then two bytes
// per ID (little-endian; byte 2's top bit turns the last one into -1 and the one before into 65536,
// IDs no record can carry); the rest is the file.

#include "check.h"
#include "search.h"
#include "search_impl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using fuzzcheck::show;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMaxBlock = 300;

std::string describe(const cams::RecordPositions &found) {
    std::string out;
    for (const auto &[id, at] : found)
        out += " " + std::to_string(id) + "@" + std::to_string(at);
    return out.empty() ? " none" : out;
}

std::string failure(const char *variant, Bytes data, const std::vector<std::int32_t> &ids,
                    const cams::RecordPositions &got, const cams::RecordPositions &expected) {
    std::string list;
    for (std::int32_t id : ids)
        list += " " + std::to_string(id);
    return std::string(variant) + ", ids" + list + ", on " +
           show(std::string_view(reinterpret_cast<const char *>(data.data()), data.size())) + ":" +
           describe(got) + ", expected" + describe(expected);
}

// One in-memory file for the whole run.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("fuzz_findrecords", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
    }
    int fill(Bytes bytes) {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0, "ftruncate failed");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
            FUZZ_CHECK(n > 0, "write failed");
            done += static_cast<std::size_t>(n);
        }
        return fd_;
    }

private:
    int fd_;
};

cams::RecordPositions run(cams::detail::FindMany kernel, Bytes data, const cams::IdSet &ids) {
    cams::IdSet remaining = ids;
    cams::RecordPositions found;
    kernel(data, remaining, 0, found);
    return found;
}

// Every marker of the IDs in `ids`, by a loop over every position.
cams::AllRecordPositions everyReference(Bytes data, const cams::IdSet &ids) {
    cams::AllRecordPositions found;
    for (std::size_t m = 0; m + 5 <= data.size(); ++m) {
        const std::int32_t id = data[m] | (data[m + 1] << 8);
        if (data[m + 2] == 0x00 && data[m + 3] == 0x00 && data[m + 4] == 0x17 && ids.contains(id))
            found[id].push_back(static_cast<std::int64_t>(m));
    }
    return found;
}

std::string describeEvery(const cams::AllRecordPositions &found) {
    std::string out;
    for (const auto &[id, positions] : found) {
        out += " " + std::to_string(id) + "@";
        for (std::int64_t at : positions)
            out += std::to_string(at) + ",";
    }
    return out.empty() ? " none" : out;
}

// The first marker of `id`, by a loop over every position.
std::optional<std::int64_t> reference(Bytes data, std::int32_t id) {
    if (id < 0 || id > 0xFFFF)
        return std::nullopt;
    for (std::size_t m = 0; m + 5 <= data.size(); ++m)
        if (data[m] == (id & 0xFF) && data[m + 1] == (id >> 8) && data[m + 2] == 0x00 &&
            data[m + 3] == 0x00 && data[m + 4] == 0x17)
            return static_cast<std::int64_t>(m);
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
    if (size < 3)
        return 0;
    const std::size_t blockSize = 1 + input[0] % kMaxBlock;
    const std::size_t shift = input[1] % 64;
    static constexpr std::size_t kLargeFrom[] = {0, 1, 64, 256}; // 0: as built
    cams::detail::setLargeDataThreshold(kLargeFrom[input[1] >> 6]);
    const std::size_t count = input[2] & 0x0F;
    const bool invalid = (input[2] & 0x80) != 0;
    if (size < 3 + 2 * count)
        return 0;
    std::vector<std::int32_t> ids;
    for (std::size_t k = 0; k < count; ++k)
        ids.push_back(input[3 + 2 * k] | (input[4 + 2 * k] << 8));
    if (invalid && count >= 1)
        ids[count - 1] = -1;
    if (invalid && count >= 2)
        ids[count - 2] = 65536;
    const Bytes data(input + 3 + 2 * count, size - 3 - 2 * count);

    // The same bytes at another address, with nothing readable after them.
    std::vector<std::uint8_t> copy(shift + data.size());
    if (!data.empty())
        std::memcpy(copy.data() + shift, data.data(), data.size());
    const Bytes shifted(copy.data() + shift, data.size());

    cams::IdSet set;
    cams::RecordPositions expected;
    for (std::int32_t id : ids) {
        set.insert(id);
        if (const auto at = reference(data, id))
            expected.emplace(id, *at);
    }

    const cams::AllRecordPositions expectedEvery = everyReference(data, set);
    for (Bytes buffer : {data, shifted}) {
        const auto check = [&](const char *variant, const cams::RecordPositions &got) {
            FUZZ_CHECK(got == expected, failure(variant, data, ids, got, expected));
        };
        check("findRecords", cams::findRecords(buffer, set));
        for (const cams::detail::KernelInfo &k : cams::detail::kernels()) {
            if (!k.available)
                continue;
            check(k.name, run(k.findMany, buffer, set));
            // Every record of each ID (one ID alone takes a scan of its own).
            cams::AllRecordPositions every;
            k.findEvery(buffer, set, 0, every);
            FUZZ_CHECK(every == expectedEvery,
                       std::string(k.name) + " every, on " +
                           show(std::string_view(reinterpret_cast<const char *>(data.data()),
                                                 data.size())) +
                           ":" + describeEvery(every) + ", expected" +
                           describeEvery(expectedEvery));
        }
    }

    // Streamed, the blocks carry their last bytes over into the next.
    static MemoryFile file;
    const int fd = file.fill(data);
    const cams::detail::Kernel before = cams::detail::activeKernel().kernel;
    for (const cams::detail::KernelInfo &k : cams::detail::kernels()) {
        if (!cams::detail::setActiveKernel(k.kernel))
            continue;
        for (std::size_t block : {blockSize, std::size_t{4096}}) {
            const auto streamed = cams::findRecordsInFile(fd, set, block);
            FUZZ_CHECK(streamed == expected, failure((std::string("findRecordsInFile ") + k.name +
                                                      " block " + std::to_string(block))
                                                         .c_str(),
                                                     data, ids, streamed, expected));
        }
    }
    cams::detail::setActiveKernel(before);
    return 0;
}
