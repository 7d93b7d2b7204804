#pragma once
// A field of this process's /proc/self/status, in KiB (VmRSS:, VmHWM:), for
// the benchmarks' peak-memory figures; -1 when it is missing.

#include <cstring>
#include <fstream>
#include <string>

namespace bench {

inline long statusKiB(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0)
            return std::stol(line.substr(len + 1));
    return -1;
}

} // namespace bench
