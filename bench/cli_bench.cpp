// camedit-cli on 1 GiB camera files against read() + memchr over one of
// them, in CPU time, with the commands' peak memory: show of the vehicle
// whose record is nearest the end (a Load as the command line does it, with
// the look for further records), list of every vehicle, diff --all on two
// files, merge --all --dry-run on three, and patch --dry-run of one with what
// diff --csv printed. A small timing program:
//   camedit_cli_bench [PAIRS] [show] [list] [diff] [merge] [patch]
// (9 pairs and every command by default). The files are written to $TMPDIR
// (or /tmp) and deleted afterwards.
//
// Each pair runs, in alternating order, the reference (read() of file A
// through a buffer of the search's block size, memchr of each block for a
// byte that is not there) and each command; the ratio of their CPU times is
// taken pair by pair and the median reported, since a shared machine's
// memory bandwidth drifts over seconds. Each command is measured twice: as
// a user runs it (camedit-cli as a child process: its whole CPU time,
// start-up included, and its peak RSS, Qt's libraries included) and as the
// command's work alone (the command run in this process: CPU time, and the
// growth of the peak RSS while it runs). For the commands that read two or
// three files, the pair also reads each of them as the reference reads
// one: what reading them costs before any search, the floor below which no
// search can bring the command.

#include "catalogue.h"
#include "commands.h"
#include "record.h"
#include "search.h"
#include "support.h"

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

using bench::catalogueIds;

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

// Which file: A (merge's BASE), B (diff's second file, merge's OTHER), C
// (merge's CURRENT).
enum class Variant { A, B, C };

// 1 GiB of filler with every catalogue vehicle's record in the last 48 KiB.
// In B, every fourth vehicle has one value changed and every tenth has no
// record: the differences diff reports, and what merge takes from OTHER.
// In C, every seventh vehicle has another value changed: what merge keeps
// (never the slot B changed, so that nothing is in conflict).
int writeFile(const std::string &path, Variant variant) {
    const bool b = variant == Variant::B;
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
                    if (variant == Variant::C && k % 7 == 3 && s == (k + 4) % cams::kSlotCount)
                        v = std::uint16_t(v + 500);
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

double readMemchr(const std::vector<std::string> &paths) {
    double total = 0;
    for (const std::string &path : paths)
        total += readMemchr(path);
    return total;
}

struct Child {
    double cpu = 0;
    long maxRssKiB = 0;
    std::string out;
};

// camedit-cli with `arguments`, its stdout kept in a file.
Child runCli(const std::vector<std::string> &arguments, const std::string &outFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{CAMEDIT_CLI};
    args.insert(args.end(), arguments.begin(), arguments.end());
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
        throw std::runtime_error("camedit-cli " + arguments.front() + " failed");
    Child c;
    c.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    c.maxRssKiB = usage.ru_maxrss;
    std::ifstream in(outFile);
    c.out.assign(std::istreambuf_iterator<char>(in), {});
    return c;
}

using bench::statusKiB;

struct InProcess {
    double cpu = 0;
    long peakGrowthKiB = 0;
};

// The command's work alone, its stdout and stderr sent to /dev/null.
InProcess runInProcess(const cams::cli::Command &command, const QStringList &arguments) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved = ::dup(1);
    const int savedErr = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
    ::malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5"; // the peak RSS starts again from here
    }
    const long baseline = statusKiB("VmRSS:");
    const double start = cpuSeconds();
    const int status = cams::cli::run(command, arguments);
    std::fflush(stdout);
    InProcess r{cpuSeconds() - start, statusKiB("VmHWM:") - baseline};
    ::dup2(saved, 1);
    ::close(saved);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    if (status != 0)
        throw std::runtime_error(command.name.toStdString() + " failed in process");
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Medians of `pairs` runs of the reference, of reading every file the
// command reads (when it reads more than one), and of the command as a
// child and in process, in alternating order, and the largest peak memory
// of each.
struct Figures {
    double ref = 0, floor = 0, cli = 0, work = 0, floorRatio = 0, cliRatio = 0, workRatio = 0;
    long maxRssKiB = 0, peakGrowthKiB = 0;
};

Figures measure(int pairs, const std::string &reference, const std::vector<std::string> &files,
                const std::vector<std::string> &args, const cams::cli::Command &command,
                const std::string &out) {
    QStringList arguments;
    for (std::size_t i = 1; i < args.size(); ++i)
        arguments << QString::fromStdString(args[i]);
    const bool withFloor = files.size() > 1;
    std::vector<double> floorRatio, cliRatio, workRatio, refTimes, floorTimes, cliTimes, workTimes;
    Figures f;
    for (int k = 0; k < pairs; ++k) {
        double ref = 0;
        double floor = 0;
        Child c;
        InProcess w;
        if (k % 2 == 0) {
            ref = readMemchr(reference);
            floor = withFloor ? readMemchr(files) : 0;
            c = runCli(args, out);
            w = runInProcess(command, arguments);
        } else {
            w = runInProcess(command, arguments);
            c = runCli(args, out);
            floor = withFloor ? readMemchr(files) : 0;
            ref = readMemchr(reference);
        }
        floorRatio.push_back(floor / ref);
        cliRatio.push_back(c.cpu / ref);
        workRatio.push_back(w.cpu / ref);
        refTimes.push_back(ref);
        floorTimes.push_back(floor);
        cliTimes.push_back(c.cpu);
        workTimes.push_back(w.cpu);
        f.maxRssKiB = std::max(f.maxRssKiB, c.maxRssKiB);
        f.peakGrowthKiB = std::max(f.peakGrowthKiB, w.peakGrowthKiB);
    }
    f.ref = median(refTimes);
    f.floor = median(floorTimes);
    f.cli = median(cliTimes);
    f.work = median(workTimes);
    f.floorRatio = median(floorRatio);
    f.cliRatio = median(cliRatio);
    f.workRatio = median(workRatio);
    return f;
}

void print(const char *what, const char *command, std::size_t files, const Figures &f) {
    std::printf("  read() + memchr over one file          %8.1f ms CPU\n", f.ref * 1e3);
    if (files > 1)
        std::printf("  read() + memchr over each of the %zu     %8.1f ms CPU  %.2fx the reference "
                    "(the floor: reading alone)\n",
                    files, f.floor * 1e3, f.floorRatio);
    std::printf("  camedit-cli %-6s (whole process)     %8.1f ms CPU  %.2fx the reference\n", what,
                f.cli * 1e3, f.cliRatio);
    std::printf("  %-15s in this process        %8.1f ms CPU  %.2fx the reference\n", command,
                f.work * 1e3, f.workRatio);
    std::printf("  peak RSS of camedit-cli %-6s         %8.1f MiB (largest of the runs)\n", what,
                double(f.maxRssKiB) / 1024);
    std::printf("  peak RSS growth of %-15s     %8.1f MiB (largest of the runs)\n", command,
                double(f.peakGrowthKiB) / 1024);
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

} // namespace

int main(int argc, char **argv) {
    int pairs = 9;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "show" || arg == "list" || arg == "diff" || arg == "merge" || arg == "patch")
            wanted.push_back(arg);
        else if (std::atoi(arg.c_str()) > 0)
            pairs = std::atoi(arg.c_str());
        else {
            std::fprintf(stderr,
                         "usage: camedit_cli_bench [PAIRS] [show] [list] [diff] [merge] [patch]\n");
            return 2;
        }
    }
    const auto runs = [&](const char *command) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), command) != wanted.end();
    };
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string a = dir + "/camedit_cli_bench_A.bin";
    const std::string b = dir + "/camedit_cli_bench_B.bin";
    const std::string c = dir + "/camedit_cli_bench_C.bin";
    const std::string out = dir + "/camedit_cli_bench_out.txt";
    const std::string changes = dir + "/camedit_cli_bench_changes.csv";
    auto removeAll = [&] {
        for (const std::string &f : {a, b, c, out, changes})
            ::unlink(f.c_str());
    };
    try {
        const bool two = runs("diff") || runs("merge") || runs("patch");
        const bool three = runs("merge");
        if (const int cpu = bench::stayOnThisCpu(); cpu >= 0)
            std::printf("Running on CPU %d only, with the children\n", cpu);
        std::printf("Writing %d 1 GiB file%s in %s ...\n",
                    three ? 3
                    : two ? 2
                          : 1,
                    two ? "s" : "", dir.c_str());
        writeFile(a, Variant::A);
        const int differing = two ? writeFile(b, Variant::B) : 0;
        if (three)
            writeFile(c, Variant::C);
        readMemchr(a); // the files into the page cache
        if (two)
            readMemchr(b);
        if (three)
            readMemchr(c);

        if (runs("show")) {
            // The vehicle whose record is the last in the file, 320 bytes
            // and 4 KiB of filler before its end.
            const std::string id = std::to_string(catalogueIds().back());
            const std::vector<std::string> args{"show", a, id};
            const Child first = runCli(args, out);
            if (first.out.find("(ID " + id + ")") == std::string::npos)
                throw std::runtime_error("show did not show the vehicle of ID " + id);
            const cams::cli::Command &show = *cams::cli::findCommand(QStringLiteral("show"));
            const Figures f = measure(pairs, a, {a}, args, show, out);
            std::printf("show of the record nearest the end of 1 GiB (a Load, and the look for "
                        "further records), %d pairs, medians:\n",
                        pairs);
            print("show", "show (command)", 1, f);
        }
        if (runs("list")) {
            const std::vector<std::string> args{"list", a};
            const Child first = runCli(args, out);
            // A header line and a line a vehicle.
            if (count(first.out, "\n") != cams::kVehicleCount + 1)
                throw std::runtime_error("list printed " + std::to_string(count(first.out, "\n")) +
                                         " lines, expected " +
                                         std::to_string(cams::kVehicleCount + 1));
            const cams::cli::Command &list = *cams::cli::findCommand(QStringLiteral("list"));
            const Figures f = measure(pairs, a, {a}, args, list, out);
            std::printf("list of %zu vehicles in 1 GiB, %d pairs, medians:\n", cams::kVehicleCount,
                        pairs);
            print("list", "list (command)", 1, f);
        }
        if (runs("diff")) {
            const std::vector<std::string> args{"diff", "--all", "--json", a, b};
            const Child first = runCli(args, out);
            if (count(first.out, "\"changed\"") != std::size_t(differing))
                throw std::runtime_error("diff reported " +
                                         std::to_string(count(first.out, "\"changed\"")) +
                                         " vehicles, expected " + std::to_string(differing));
            const cams::cli::Command &diff = *cams::cli::findCommand(QStringLiteral("diff"));
            const Figures f = measure(pairs, a, {a, b}, args, diff, out);
            std::printf("diff --all on two 1 GiB files (%d vehicles differ), %d pairs, medians:\n",
                        differing, pairs);
            print("diff", "diff (command)", 2, f);
        }
        if (runs("merge")) {
            const std::vector<std::string> args{"merge", "--all", "--dry-run", c, a, b};
            // merge takes the value B changed in every fourth vehicle (those
            // are never missing in B), each a line of its dry run.
            const std::size_t taken = (cams::kVehicleCount + 3) / 4;
            const Child first = runCli(args, out);
            if (count(first.out, "\n") != taken)
                throw std::runtime_error("merge took " + std::to_string(count(first.out, "\n")) +
                                         " vehicles, expected " + std::to_string(taken));
            const cams::cli::Command &merge = *cams::cli::findCommand(QStringLiteral("merge"));
            const Figures f = measure(pairs, a, {c, a, b}, args, merge, out);
            std::printf("merge --all --dry-run on three 1 GiB files (%zu vehicles taken), %d "
                        "pairs, medians:\n",
                        taken, pairs);
            print("merge", "merge (command)", 3, f);
        }
        if (runs("patch")) {
            // What diff finds from A to B, as a change set patched into A:
            // every changed slot of A still holds its value in A.
            (void)runCli({"diff", "--all", "--csv", a, b}, changes);
            const std::vector<std::string> args{"patch", "--dry-run", a, changes};
            (void)runCli(args, out);
            const cams::cli::Command &patch = *cams::cli::findCommand(QStringLiteral("patch"));
            const Figures f = measure(pairs, a, {a}, args, patch, out);
            std::printf("patch --dry-run of a 1 GiB file with diff --csv of it and another (%d "
                        "vehicles differ), %d pairs, medians:\n",
                        differing, pairs);
            print("patch", "patch (command)", 1, f);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "camedit_cli_bench: %s\n", e.what());
        removeAll();
        return 1;
    }
    removeAll();
    return 0;
}
