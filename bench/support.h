#pragma once
// What the benchmark programs share.

#include "catalogue.h"

#include <sched.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Every catalogue vehicle's camera ID, in catalogue order.
inline std::vector<std::int32_t> catalogueIds() {
    std::vector<std::int32_t> ids;
    for (const cams::Vehicle &v : cams::kVehicles) {
        std::int32_t id = 0;
        std::from_chars(v.cameraId.data(), v.cameraId.data() + v.cameraId.size(), id);
        ids.push_back(id);
    }
    return ids;
}

// Keeps this process, and the children it starts, on the CPU it runs on
// now, so that the two sides of a pair run on the same CPU: on a VM two
// vCPUs can run at different speeds for seconds at a time. Returns that
// CPU, or -1 when it could not.
inline int stayOnThisCpu() {
    const int cpu = ::sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// A field of this process's /proc/self/status, in KiB (VmRSS:, VmHWM:), for
// the benchmarks' peak-memory figures; -1 when it is missing.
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
