// What the history of writes costs: one entry appended and synced (what
// every write adds), and `camedit-cli log` of a file whose history holds
// 1,000 entries, as a child, in CPU time (user + system, from wait4) and
// wall-clock time, beside `camedit-cli --version` (the program's start).
// Medians. A small timing program, not a test:
//   camedit_history_bench [RUNS] [FOLDER]

#include "history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Fills a scratch history with entries while timing each append, then starts the command-line
// program repeatedly against it and prints the medians. The appends must come first, since the log
// runs read what they left behind. Both sides meet in one temporary state folder: this process
// passes it to the append directly, and the children get it through the environment. Each child
// run yields one cost, whose two figures go into separate vectors, so CPU and wall medians may
// come from different runs.
extern char **environ;

namespace {

// Sorts its own copy, so the caller's order stays. The vector must not be empty: with size 0 the
// even branch would index before the start. For 1, 2, 4, 9 it gives (2 + 4) / 2 = 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A camera file of 1 MiB with AC 289's record (ID 101) near its end.
void writeCameraFile(const std::string &path) {
    std::string bytes(std::size_t(1) << 20, '\x55');
    // 1,048,576 - 4,096 = 1,044,480; the entries built in main repeat this distance from the end
    // and must change with it.
    const std::size_t marker = bytes.size() - 4096;
    bytes[marker] = char(101);
    bytes[marker + 1] = 0;
    bytes[marker + 2] = 0;
    bytes[marker + 3] = 0;
    bytes[marker + 4] = 0x17;
    std::ofstream out(path, std::ios::binary);
    // The flush brings a late write error to light here, where it can still throw; the stream's
    // destructor would swallow it.
    if (!out.write(bytes.data(), std::streamsize(bytes.size())).flush())
        throw std::runtime_error("cannot write " + path);
}

struct Cost {
    double cpuMs = 0;
    double wallMs = 0;
};

// `args` as a child with stdout and stderr to /dev/null.
Cost run(std::vector<std::string> args) {
    // args needs at least two elements, the program's path and one argument, because the failure
    // message reads args[1]. The path is used as given, without a PATH search.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // These pointers lead into the strings of args, which must stay unchanged until the spawn has
    // returned.
    std::vector<char *> argv;
    for (std::string &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args.front());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    // A child killed by a signal counts as failed too, so a broken run never enters the medians.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[1] + " failed");
    // Seconds and microseconds both become milliseconds: 0 s and 12,500 us give 12.5.
    return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3,
            std::chrono::duration<double, std::milli>(end - start).count()};
}

} // namespace

int main(int argc, char **argv) {
    // Text that is no number becomes 0 and is raised to 1, which keeps the vectors of run costs
    // from being empty.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::string base =
        argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    // mkdtemp replaces the X's in place, so folder holds the real name only after that call.
    std::string folder = base + "/camedit-history-bench-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("cannot make a folder in " + base);
    const std::string state = folder + "/state";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string camera = folder + "/Cameras.bin";
    writeCameraFile(camera);
    // The entries carry the path with symbolic links resolved, which matters when the temporary
    // folder is itself a link.
    char *real = ::realpath(camera.c_str(), nullptr);
    const std::string resolved = real ? real : camera;
    std::free(real);
    struct stat st {};
    ::stat(camera.c_str(), &st);

    // 1,000 entries of a set of two slots, each appended and synced.
    std::vector<double> appends;
    for (int k = 0; k < int(cams::history::kKept); ++k) {
        cams::history::Entry e;
        e.time = 1767000000 + k;
        e.program = "camedit-cli";
        e.command = "set";
        e.path = resolved;
        e.inode = std::uint64_t(st.st_ino);
        e.length = std::int64_t(st.st_size);
        // For k = 3, slot 0 goes from 3 to 4 and slot 5 from 6 to 7, so each entry differs from
        // the one before.
        e.records = {{101,
                      std::int64_t(st.st_size) - 4096,
                      std::int64_t(st.st_size) - 4096 + 24,
                      {{0, std::uint16_t(k), std::uint16_t(k + 1)},
                       {5, std::uint16_t(2 * k), std::uint16_t(2 * k + 1)}}}};
        // The clock starts once the entry is built, leaving only the append in the figure.
        const auto start = std::chrono::steady_clock::now();
        (void)cams::history::append(state + "/camedit", e);
        appends.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }

    std::vector<double> logCpu, logWall, startCpu, startWall;
    // The two commands take turns, so a slow spell of the machine falls on both.
    for (int r = 0; r < runs; ++r) {
        const Cost log = run({CAMEDIT_CLI, "log", camera});
        const Cost version = run({CAMEDIT_CLI, "--version"});
        logCpu.push_back(log.cpuMs);
        logWall.push_back(log.wallMs);
        startCpu.push_back(version.cpuMs);
        startWall.push_back(version.wallMs);
    }
    std::printf("history of %zu entries, medians (ms):\n", cams::history::kKept);
    std::printf("  one entry appended and synced      %8.3f wall\n", median(appends));
    std::printf("                                      %8s  %8s\n", "CPU", "wall");
    std::printf("  camedit-cli log FILE (%d runs)    %8.3f  %8.3f\n", runs, median(logCpu),
                median(logWall));
    std::printf("  camedit-cli --version              %8.3f  %8.3f\n", median(startCpu),
                median(startWall));
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
