#pragma once
// The 1 GiB camera file the benchmarks of a whole-file pass share.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

inline constexpr std::uint64_t kFileSize = std::uint64_t(1) << 30;
inline constexpr std::uint64_t kSpacing = 4096; // records this far apart, at the end of the file

// 1 GiB of bytes without 0x17 (no marker by chance), the records of `ids`
// in its last ids.size() * 4 KiB, so that a search reads it all.
inline void makeFile(const std::string &path, const std::vector<std::int32_t> &ids) {
    std::vector<char> chunk(std::size_t(64) << 20);
    std::uint64_t x = 42;
    for (char &c : chunk) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        c = char(x >> 56);
        if (c == 0x17)
            c = 0x18;
    }
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < kFileSize; written += chunk.size())
        out.write(chunk.data(), std::streamsize(chunk.size()));
    for (std::size_t k = 0; k < ids.size(); ++k) {
        out.seekp(std::streamoff(kFileSize - (ids.size() - k) * kSpacing));
        const char marker[5] = {char(ids[k] & 0xFF), char(ids[k] >> 8), 0, 0, 0x17};
        out.write(marker, sizeof marker);
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace bench
