// Record search throughput beside memchr for an absent byte over the same
// data (the ceiling), and the peak memory of the streamed search of a large
// file. Build in Release; see README.md in this folder.

#include "search.h"
#include "search_impl.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kDataSize = std::size_t(256) << 20;
constexpr std::uint64_t kFileSize = std::uint64_t(1) << 30;
constexpr std::int32_t kId = 101;
constexpr std::uint8_t kRecord[5] = {0x65, 0x00, 0x00, 0x00, 0x17};
constexpr std::uint8_t kAbsent = 0xA5; // never in the data: memchr reads it all

enum class Kind { Random, NearMiss, ZeroHeavy };
constexpr std::array<Kind, 3> kKinds{Kind::Random, Kind::NearMiss, Kind::ZeroHeavy};

const char *kindName(Kind k) {
    switch (k) {
    case Kind::Random:
        return "random";
    case Kind::NearMiss:
        return "nearmiss";
    case Kind::ZeroHeavy:
        return "zeroheavy";
    }
    return "?";
}

struct SplitMix {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

void fillRandom(std::uint8_t *p, std::size_t n, SplitMix &rng) {
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = rng.next();
        std::memcpy(p + i, &v, std::min<std::size_t>(8, n - i));
    }
}

// `n` bytes of one kind with the only record for kId in the last KiB.
void generate(Kind kind, std::uint8_t *p, std::size_t n, SplitMix &rng) {
    fillRandom(p, n, rng);
    if (kind == Kind::ZeroHeavy) {
        // Three bytes in four are 00; the rest stay random.
        for (std::size_t i = 0; i < n; i += 8) {
            const std::uint64_t r = rng.next();
            for (std::size_t k = 0; k < 8 && i + k < n; ++k)
                if (((r >> (8 * k)) & 3) != 0)
                    p[i + k] = 0;
        }
    } else if (kind == Kind::NearMiss) {
        // A 17 every few bytes, and every 64 bytes the record with one byte wrong.
        for (std::size_t i = 0; i < n; i += 2 + rng.next() % 5)
            p[i] = 0x17;
        for (std::size_t i = 0, k = 0; i + 64 <= n; i += 64, ++k) {
            std::memcpy(p + i + 20, kRecord, 5);
            const std::size_t wrong = k % 5;
            p[i + 20 + wrong] = static_cast<std::uint8_t>(p[i + 20 + wrong] + 1);
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == kAbsent)
            p[i] = kAbsent - 1;
    // Break any accidental record, then plant the one record.
    const std::size_t at = n - 512;
    for (std::size_t from = 0;;) {
        const auto found = cams::detail::findRecordPortable({p + from, n - from}, kId);
        if (!found)
            break;
        p[from + std::size_t(*found) + 4] = 0x18;
        from += std::size_t(*found) + 1;
    }
    std::memcpy(p + at, kRecord, 5);
}

const std::vector<std::uint8_t> &data(Kind kind) {
    static std::map<Kind, std::vector<std::uint8_t>> cache;
    auto it = cache.find(kind);
    if (it == cache.end()) {
        std::vector<std::uint8_t> d(kDataSize);
        SplitMix rng{0x5EED0000u + static_cast<unsigned>(kind)};
        generate(kind, d.data(), d.size(), rng);
        if (cams::findRecord(d, kId) != std::int64_t(d.size() - 512))
            throw std::logic_error("generated data holds another record");
        it = cache.emplace(kind, std::move(d)).first;
    }
    return it->second;
}

using SearchFn = std::optional<std::int64_t> (*)(std::span<const std::uint8_t>, std::int32_t);

void searchBench(benchmark::State &state, Kind kind, SearchFn search) {
    const std::vector<std::uint8_t> &d = data(kind);
    for (auto _ : state) {
        auto found = search(d, kId);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.size()));
}

void memchrBench(benchmark::State &state, Kind kind) {
    const std::vector<std::uint8_t> &d = data(kind);
    for (auto _ : state) {
        const void *found = std::memchr(d.data(), kAbsent, d.size());
        benchmark::DoNotOptimize(found);
        if (found)
            state.SkipWithError("the absent byte is present");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.size()));
}

// --- streamed search of a large file ----------------------------------------

std::filesystem::path g_tempDir;

std::string bigFile() {
    static std::string path;
    if (!path.empty())
        return path;
    std::string pattern = (std::filesystem::temp_directory_path() / "camedit-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    g_tempDir = pattern;
    path = (g_tempDir / "big.bin").string();
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint8_t> chunk(std::size_t(64) << 20);
    SplitMix rng{42};
    for (std::uint64_t written = 0; written < kFileSize; written += chunk.size()) {
        const bool last = written + chunk.size() >= kFileSize;
        generate(Kind::Random, chunk.data(), chunk.size(), rng);
        if (!last) // the record only in the file's last KiB
            chunk[chunk.size() - 512 + 4] = 0x18;
        out.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(chunk.size()));
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    return path;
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

// Resets VmHWM to the current RSS; false where the kernel does not allow it.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

void streamBench(benchmark::State &state) {
    const std::string path = bigFile();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the large file");
        return;
    }
    // The baseline is taken once, before the first streamed search: later
    // runs reuse the buffer memory that malloc kept, and must not hide it.
    static long baseline = -1;
    if (baseline < 0) {
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak RSS (/proc/self/clear_refs)");
            ::close(fd);
            return;
        }
        baseline = statusKiB("VmRSS:");
    }
    for (auto _ : state) {
        auto found = cams::findRecordInFile(fd, kId);
        if (found != std::int64_t(kFileSize - 512))
            state.SkipWithError("record not found where planted");
        benchmark::DoNotOptimize(found);
    }
    const long peak = statusKiB("VmHWM:");
    ::close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
    state.counters["peak_growth_KiB"] = double(peak - baseline);
}

// --- reporting -----------------------------------------------------------------

// The console output plus, at the end, each search's throughput as a share
// of memchr's on the same data.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end() || run.error_occurred)
                continue;
            // With --benchmark_repetitions the median stands for the runs.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.str()] = it->second.value;
            else if (run.run_type == Run::RT_Iteration)
                rates_[run.run_name.str()] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto &[name, rate] : medians_)
            rates_[name] = rate;
        std::printf("\nThroughput as a share of memchr over the same data:\n");
        for (Kind kind : kKinds) {
            const std::string prefix = std::string("search/") + kindName(kind) + "/";
            const auto ceiling = rates_.find(prefix + "memchr");
            if (ceiling == rates_.end())
                continue;
            for (const char *variant : {"dispatched", "portable"}) {
                const auto r = rates_.find(prefix + variant);
                if (r != rates_.end())
                    std::printf("  %-10s %-10s %7.2f GiB/s  %5.1f%% of memchr (%.2f GiB/s)\n",
                                kindName(kind), variant, r->second / (1 << 30),
                                100.0 * r->second / ceiling->second,
                                ceiling->second / (1 << 30));
            }
        }
    }

private:
    std::map<std::string, double> rates_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char **argv) {
    // The streamed search first, while the process is small.
    benchmark::RegisterBenchmark("stream/1GiB_file", streamBench)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (Kind kind : kKinds) {
        const std::string prefix = std::string("search/") + kindName(kind) + "/";
        benchmark::RegisterBenchmark((prefix + "memchr").c_str(), memchrBench, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "dispatched").c_str(), searchBench, kind,
                                     SearchFn(cams::findRecord))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "portable").c_str(), searchBench, kind,
                                     SearchFn(cams::detail::findRecordPortable))
            ->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("AVX2 search: %s\n", cams::detail::avx2SearchAvailable() ? "yes" : "no");
    RatioReporter reporter;
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    if (!g_tempDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_tempDir, ec);
    }
    return status;
}
