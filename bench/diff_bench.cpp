// diff --all on two 1 GiB camera files against read() + memchr over one of
// them, in CPU time, and the peak memory of the diff. A small timing program:
//   camedit_diff_bench [PAIRS]      (9 pairs by default)
// The two files are written to $TMPDIR (or /tmp) and deleted afterwards.
//
// Each pair runs, in alternating order, the reference (read() of file A
// through a buffer of the search's block size, memchr of each block for a
// byte that is not there) and the diff; the ratio of their CPU times is
// taken pair by pair and the median reported, since a shared machine's
// memory bandwidth drifts over seconds. The diff is measured twice: as a
// user runs it (camedit-cli as a child process: its whole CPU time, start-up
// included, and its peak RSS, Qt's libraries included) and as the command's
// work alone (DiffCommand run in this process: CPU time, and the growth of
// the peak RSS while it runs).

#include "catalogue.h"
#include "commands.h"
#include "record.h"
#include "search.h"

#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr std::int64_t kFileSize = std::int64_t(1) << 30;
constexpr std::int64_t kRecordSpacing = 320; // a marker and its slots (304 bytes), rounded up
constexpr std::uint8_t kAbsent = 0xA5;       // taken out of the filler: memchr reads it all

// The same pseudo-random filler in both files (xorshift, fixed seed), so
// that only the planted records differ; chance markers, if any, are the
// same in both.
void fill(std::vector<std::uint8_t> &block, std::uint64_t &state) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(block.data() + i, &state, 8);
    }
    std::replace(block.begin(), block.end(), kAbsent, std::uint8_t(0xA6));
}

std::vector<std::int32_t> catalogueIds() {
    std::vector<std::int32_t> ids;
    for (const cams::Vehicle &v : cams::kVehicles) {
        std::int32_t id = 0;
        std::from_chars(v.cameraId.data(), v.cameraId.data() + v.cameraId.size(), id);
        ids.push_back(id);
    }
    return ids;
}

// 1 GiB of filler with every catalogue vehicle's record in the last 48 KiB.
// In B, every fourth vehicle has one value changed and every tenth has no
// record: the differences diff reports.
int writeFile(const std::string &path, bool b) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const std::vector<std::int32_t> ids = catalogueIds();
    const std::int64_t tail = std::int64_t(ids.size()) * kRecordSpacing + 4096;
    std::vector<std::uint8_t> block(cams::kSearchBlockSize);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    int differing = 0;
    for (std::int64_t at = 0; at < kFileSize; at += std::int64_t(block.size())) {
        fill(block, state);
        if (at + std::int64_t(block.size()) == kFileSize) {
            std::uint8_t *records = block.data() + block.size() - tail;
            for (std::size_t k = 0; k < ids.size(); ++k) {
                std::uint8_t *m = records + k * kRecordSpacing;
                const bool missing = b && k % 10 == 5;
                m[0] = std::uint8_t(ids[k] & 0xFF);
                m[1] = std::uint8_t(ids[k] >> 8);
                m[2] = 0;
                m[3] = 0;
                m[4] = missing ? 0x18 : 0x17;
                for (std::size_t s = 0; s < cams::kSlotCount; ++s) {
                    std::uint16_t v = std::uint16_t(k * 16 + s);
                    if (b && k % 4 == 0 && s == k % cams::kSlotCount)
                        v = std::uint16_t(v + 1000);
                    std::uint8_t *slot = m + cams::kDefaultBaseOffset + cams::kSlots[s].offset;
                    slot[0] = std::uint8_t(v & 0xFF);
                    slot[1] = std::uint8_t(v >> 8);
                }
                differing += b && (missing || k % 4 == 0);
            }
            std::replace(block.begin(), block.end(), kAbsent, std::uint8_t(0xA6));
        }
        if (::write(fd, block.data(), block.size()) != ssize_t(block.size()))
            throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
    return differing;
}

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double readMemchr(const std::string &path) {
    const double start = cpuSeconds();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buffer(cams::kSearchBlockSize);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        if (std::memchr(buffer.data(), kAbsent, std::size_t(got)))
            throw std::runtime_error("the absent byte is in the file");
        total += got;
    }
    ::close(fd);
    if (total != kFileSize)
        throw std::runtime_error("short read");
    return cpuSeconds() - start;
}

struct Child {
    double cpu = 0;
    long maxRssKiB = 0;
    std::string out;
};

// camedit-cli diff --all A B --json, its stdout kept in a file.
Child runCli(const std::string &a, const std::string &b, const std::string &outFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> args{CAMEDIT_CLI, "diff", "--all", "--json", a, b};
    std::vector<char *> argv;
    for (std::string &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, CAMEDIT_CLI, &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start camedit-cli");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("camedit-cli diff failed");
    Child c;
    c.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    c.maxRssKiB = usage.ru_maxrss;
    std::ifstream in(outFile);
    c.out.assign(std::istreambuf_iterator<char>(in), {});
    return c;
}

long statusKiB(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0)
            return std::stol(line.substr(len + 1));
    return -1;
}

struct InProcess {
    double cpu = 0;
    long peakGrowthKiB = 0;
};

// The command's work alone, its stdout sent to /dev/null.
InProcess runInProcess(const std::string &a, const std::string &b) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
    ::malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5"; // the peak RSS starts again from here
    }
    const long baseline = statusKiB("VmRSS:");
    const double start = cpuSeconds();
    cams::cli::DiffCommand diff;
    const int status =
        diff.run({QString::fromStdString(a), QString::fromStdString(b), "--all",
                  "--json"});
    std::fflush(stdout);
    InProcess r{cpuSeconds() - start, statusKiB("VmHWM:") - baseline};
    ::dup2(saved, 1);
    ::close(saved);
    if (status != 0)
        throw std::runtime_error("DiffCommand failed");
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 9;
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string a = dir + "/camedit_diff_bench_A.bin";
    const std::string b = dir + "/camedit_diff_bench_B.bin";
    const std::string out = dir + "/camedit_diff_bench_out.json";
    try {
        std::printf("Writing two 1 GiB files in %s ...\n", dir.c_str());
        writeFile(a, false);
        const int differing = writeFile(b, true);
        readMemchr(a); // both files into the page cache
        readMemchr(b);

        const Child first = runCli(a, b, out);
        int objects = 0;
        for (std::size_t at = 0; (at = first.out.find("\"changed\"", at)) != std::string::npos;
             ++at)
            ++objects;
        if (objects != differing)
            throw std::runtime_error("diff reported " + std::to_string(objects) +
                                     " vehicles, expected " + std::to_string(differing));

        std::vector<double> cliRatio, workRatio, refTimes, cliTimes, workTimes;
        long maxRss = 0, peakGrowth = 0;
        for (int k = 0; k < pairs; ++k) {
            double ref = 0;
            Child c;
            InProcess w;
            if (k % 2 == 0) {
                ref = readMemchr(a);
                c = runCli(a, b, out);
                w = runInProcess(a, b);
            } else {
                w = runInProcess(a, b);
                c = runCli(a, b, out);
                ref = readMemchr(a);
            }
            cliRatio.push_back(c.cpu / ref);
            workRatio.push_back(w.cpu / ref);
            refTimes.push_back(ref);
            cliTimes.push_back(c.cpu);
            workTimes.push_back(w.cpu);
            maxRss = std::max(maxRss, c.maxRssKiB);
            peakGrowth = std::max(peakGrowth, w.peakGrowthKiB);
        }
        std::printf("diff --all on two 1 GiB files (%d vehicles differ), %d pairs, medians:\n",
                    differing, pairs);
        std::printf("  read() + memchr over one file      %8.1f ms CPU\n",
                    median(refTimes) * 1e3);
        std::printf("  camedit-cli diff (whole process)   %8.1f ms CPU  %.2fx the reference\n",
                    median(cliTimes) * 1e3, median(cliRatio));
        std::printf("  DiffCommand in this process        %8.1f ms CPU  %.2fx the reference\n",
                    median(workTimes) * 1e3, median(workRatio));
        std::printf("  peak RSS of camedit-cli diff       %8.1f MiB (largest of the runs)\n",
                    double(maxRss) / 1024);
        std::printf("  peak RSS growth of DiffCommand     %8.1f MiB (largest of the runs)\n",
                    double(peakGrowth) / 1024);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "camedit_diff_bench: %s\n", e.what());
        ::unlink(a.c_str());
        ::unlink(b.c_str());
        ::unlink(out.c_str());
        return 1;
    }
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    ::unlink(out.c_str());
    return 0;
}
