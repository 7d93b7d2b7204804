// What a Load costs: the camera file opened for writing as the window opens
// it (the lock, the journal looked for), the record of one vehicle found at
// the end of a 1 GiB file, closed; the file in the page cache. The same
// program builds for Linux and for Windows, so that one file can be loaded
// by both on one machine (under Wine, through its Z: drive):
//
//   camedit_load_bench [--runs N] [--id ID] FILE
//
// FILE is made first when it does not exist: 1 GiB of bytes without 0x17
// (no marker by chance), the record of ID at its end, so that the search
// reads it all. Prints the median, the minimum and the maximum of the wall
// time and of the process's CPU time (user + system) over the runs, in ms.

#include "bigfile.h"
#include "camerafile.h"
#include "record.h"
#include "search_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

// The process's CPU time so far, in ms.
double cpuMs() {
#ifdef _WIN32
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) {
        return double((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e4;
#else
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto ms = [](timeval t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(use.ru_utime) + ms(use.ru_stime);
#endif
}

struct Figures {
    double median, min, max;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

} // namespace

int main(int argc, char **argv) {
    int runs = 11;
    std::int32_t id = 280;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--id" && i + 1 < argc)
            id = std::atoi(argv[++i]);
        else if (a.starts_with('-') || !path.empty()) {
            path.clear(); // --help or a mistake: no file is made under that name
            break;
        } else {
            path = a;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: camedit_load_bench [--runs N] [--id ID] FILE\n");
        return 2;
    }
    try {
        if (!std::filesystem::exists(path))
            bench::makeFile(path, {id});
        std::vector<double> wall, cpu;
        for (int r = 0; r <= runs; ++r) { // the first run only fills the page cache
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuMs();
            cams::CameraFile file = cams::CameraFile::open(path);
            const std::optional<cams::LocatedRecord> found =
                file.locate(id, cams::kDefaultBaseOffset);
            file.close();
            if (!found)
                throw std::runtime_error("no record of the ID in " + path);
            if (r == 0)
                continue;
            cpu.push_back(cpuMs() - cpuStart);
            wall.push_back(std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - start)
                               .count());
        }
        const Figures w = figures(wall), c = figures(cpu);
        std::printf("Load of ID %d at the end of %s, %d runs\n", int(id), path.c_str(), runs);
        std::printf("  wall %.1f ms (min %.1f, max %.1f)\n", w.median, w.min, w.max);
        std::printf("  cpu  %.1f ms (min %.1f, max %.1f)\n", c.median, c.min, c.max);
        const cams::detail::FileAccess way = cams::detail::calibratedAccess();
        const cams::detail::CalibrationFigures cost = cams::detail::calibrationFigures();
        std::printf("  read path: %s (read %.0f us/MiB, mapped %.0f us/MiB)\n",
                    way == cams::detail::FileAccess::Map    ? "mapped"
                    : way == cams::detail::FileAccess::Read ? "read"
                                                            : "not calibrated",
                    cost.readNsPerMiB / 1e3, cost.mapNsPerMiB / 1e3);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
