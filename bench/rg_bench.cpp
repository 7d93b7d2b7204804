// camedit-cli against the program a user would reach for to find bytes in
// a file, ripgrep (`rg`, from Debian's packages; scripts/setup.sh installs
// it), over the same files, in CPU time (user + system of each child, from
// wait4): show of one vehicle against rg counting its marker's five bytes,
// list of every vehicle against rg counting an alternation of all 151
// markers, and the start alone (--version of each). A small timing program:
//   camedit_rg_bench [PAIRS] [SIZE_MIB ...]
// (11 pairs, files of 1024 and 9 MiB by default). Each file holds uniformly
// random bytes with the 151 catalogue records in its last MiB; written to
// $TMPDIR (or /tmp), read once into the page cache, deleted afterwards.
//
// Each pair runs both programs, which one first alternating; the ratio is
// taken pair by pair and the median reported, since a shared machine's
// speed drifts over seconds. The program keeps itself and its children on
// the CPU it starts on. It also says which way this machine's calibration
// picks to get a large file's bytes (search_impl.h), measured in process,
// and shows the command line with each way forced (CAMEDIT_READ).

#include "catalogue.h"
#include "record.h"
#include "search.h"
#include "search_impl.h"
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace {

using bench::catalogueIds;

// Random bytes (xorshift, fixed seed) with every catalogue record in the
// last MiB, 320 bytes apart, in catalogue order.
void writeFile(const std::string &path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const std::vector<std::int32_t> ids = catalogueIds();
    std::vector<std::uint8_t> block(std::size_t(1) << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::int64_t at = 0; at < size; at += std::int64_t(block.size())) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        if (at + std::int64_t(block.size()) >= size)
            for (std::size_t k = 0; k < ids.size(); ++k) {
                std::uint8_t *m = block.data() + 4096 + k * 320;
                const std::uint8_t marker[5] = {std::uint8_t(ids[k] & 0xFF),
                                                std::uint8_t(ids[k] >> 8), 0, 0, 0x17};
                std::memcpy(m, marker, sizeof marker);
            }
        if (::write(fd, block.data(), block.size()) != ssize_t(block.size()))
            throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
}

// The five bytes of `id`'s marker as a pattern of bytes.
std::string markerPattern(std::int32_t id) {
    char text[64];
    std::snprintf(text, sizeof text, "\\x%02X\\x%02X\\x00\\x00\\x17", unsigned(id & 0xFF),
                  unsigned(id >> 8));
    return text;
}

struct Child {
    double cpu = 0;
    std::string out;
};

// `argv` as a child, its stdout kept in `outFile`; `env` added to ours.
Child run(const std::vector<std::string> &args, const std::string &outFile,
          const std::vector<std::string> &env = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> owned = args;
    std::vector<char *> argv;
    for (std::string &s : owned)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envOwned = env;
    std::vector<char *> envp;
    for (std::string &s : envOwned)
        envp.push_back(s.data());
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + args.front());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args.front() + " " + args[1] + " failed");
    Child c;
    c.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    FILE *in = std::fopen(outFile.c_str(), "rb");
    char buf[4096];
    for (std::size_t n; in && (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        c.out.append(buf, n);
    if (in)
        std::fclose(in);
    return c;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Pair {
    const char *what;
    std::vector<std::string> ours, theirs, env;
};

void measure(int pairs, const Pair &p, const std::string &out) {
    std::vector<double> ours, theirs, ratio;
    for (int k = 0; k < pairs; ++k) {
        Child a, b;
        if (k % 2 == 0) {
            a = run(p.ours, out, p.env);
            b = run(p.theirs, out);
        } else {
            b = run(p.theirs, out);
            a = run(p.ours, out, p.env);
        }
        ours.push_back(a.cpu);
        theirs.push_back(b.cpu);
        ratio.push_back(a.cpu / b.cpu);
    }
    std::sort(ratio.begin(), ratio.end());
    std::printf("  %-44s %7.2f ms against rg %7.2f ms: %.2fx (pairs %.2f to %.2f)\n", p.what,
                median(ours) * 1e3, median(theirs) * 1e3, median(ratio), ratio.front(),
                ratio.back());
}

} // namespace

int main(int argc, char **argv) {
    int pairs = 11;
    std::vector<int> sizes;
    bool pairsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        if (n <= 0) {
            std::fprintf(stderr, "usage: camedit_rg_bench [PAIRS] [SIZE_MIB ...]\n");
            return 2;
        }
        if (!pairsGiven) {
            pairs = n;
            pairsGiven = true;
        } else {
            sizes.push_back(n);
        }
    }
    if (sizes.empty())
        sizes = {1024, 9};
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string file = dir + "/camedit_rg_bench.bin";
    const std::string out = dir + "/camedit_rg_bench_out.txt";
    const std::string cli = CAMEDIT_CLI;
    try {
        if (const int cpu = bench::stayOnThisCpu(); cpu >= 0)
            std::printf("Running on CPU %d only, with the children\n", cpu);
        run({"rg", "--version"}, out);
        const std::vector<std::int32_t> ids = catalogueIds();
        const std::int32_t one = 280;
        std::string all;
        for (std::int32_t id : ids)
            all += (all.empty() ? "(?-u)" : "|") + markerPattern(id);
        for (int mib : sizes) {
            const std::int64_t size = std::int64_t(mib) << 20;
            writeFile(file, size);
            const std::vector<std::string> show{cli, "show", file, std::to_string(one)};
            const std::vector<std::string> list{cli, "list", file};
            const std::vector<std::string> rgOne{"rg", "-c", "-a", "(?-u)" + markerPattern(one),
                                                 file};
            const std::vector<std::string> rgAll{"rg", "-U", "-c", "-a", all, file};
            // Into the page cache, and each answer checked once.
            if (run(rgOne, out).out.empty() || run(rgAll, out).out.empty())
                throw std::runtime_error("rg found no marker");
            if (run(show, out).out.find("(ID 280)") == std::string::npos)
                throw std::runtime_error("show did not show ID 280");
            std::printf("%d MiB of random bytes, the 151 records in the last MiB, %d pairs, "
                        "medians of CPU time:\n",
                        mib, pairs);
            if (size >= cams::detail::calibrationThreshold()) {
                const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                cams::detail::resetCalibration();
                (void)cams::findRecordInFile(fd, one);
                ::close(fd);
                const auto figures = cams::detail::calibrationFigures();
                std::printf("  calibration here: %s (read %.0f us a MiB, mapped %.0f us a MiB)\n",
                            cams::detail::calibratedAccess() == cams::detail::FileAccess::Map
                                ? "map"
                                : "read",
                            figures.readNsPerMiB / 1e3, figures.mapNsPerMiB / 1e3);
            } else {
                std::printf("  under the calibration's threshold: read\n");
            }
            measure(pairs, {"camedit-cli show FILE 280 / rg marker", show, rgOne, {}}, out);
            measure(pairs, {"camedit-cli list FILE / rg 151 markers", list, rgAll, {}}, out);
            if (size >= cams::detail::calibrationThreshold()) {
                measure(pairs, {"  show, CAMEDIT_READ=read", show, rgOne, {"CAMEDIT_READ=read"}},
                        out);
                measure(pairs, {"  show, CAMEDIT_READ=map", show, rgOne, {"CAMEDIT_READ=map"}}, out);
                measure(pairs, {"  list, CAMEDIT_READ=read", list, rgAll, {"CAMEDIT_READ=read"}},
                        out);
                measure(pairs, {"  list, CAMEDIT_READ=map", list, rgAll, {"CAMEDIT_READ=map"}}, out);
            }
        }
        std::printf("The start alone, %d pairs:\n", pairs);
        measure(pairs, {"camedit-cli --version / rg --version", {cli, "--version"}, {"rg", "--version"}, {}},
                out);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "camedit_rg_bench: %s\n", e.what());
        ::unlink(file.c_str());
        ::unlink(out.c_str());
        return 1;
    }
    ::unlink(file.c_str());
    ::unlink(out.c_str());
    return 0;
}
