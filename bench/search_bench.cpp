// Record search throughput beside memchr for an absent byte over the same
// data (the ceiling): one ID with each kernel, and every catalogue ID in one
// pass. Then a 1 GiB file: the streamed searches with their peak memory, and
// the CPU time of a Load against read() + memchr. Build in Release; see
// README.md in this folder.
//
// A search and its reference run in pairs, call by call, in alternating
// order: a shared machine's memory bandwidth drifts by a tenth or more over
// seconds, so two benchmarks run one after the other compare two different
// machines. Each pair gives a ratio; the median of them is reported.

#include "camerafile.h"
#include "catalogue.h"
#include "record.h"
#include "search.h"
#include "search_impl.h"
#include "support.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The searched data: 256 MiB, from memory. CAMEDIT_BENCH_DATA_KIB sets
// another size, e.g. 1024 for data in the L2 cache: the kernels' own speed,
// the headroom they keep over memory.
std::size_t dataSize() {
    static const std::size_t size = [] {
        const char *kib = std::getenv("CAMEDIT_BENCH_DATA_KIB");
        const unsigned long long v = kib ? std::strtoull(kib, nullptr, 10) : 0;
        return v >= 64 ? std::size_t(v) << 10 : std::size_t(256) << 20;
    }();
    return size;
}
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

// Every catalogue camera ID (kId among them).
const std::vector<std::int32_t> &catalogueIds() {
    static const std::vector<std::int32_t> ids = bench::catalogueIds();
    return ids;
}

const cams::IdSet &catalogueSet() {
    static const cams::IdSet set = [] {
        cams::IdSet s;
        for (std::int32_t id : catalogueIds())
            s.insert(id);
        return s;
    }();
    return set;
}

// Where the records are planted at the end of the data: kId's last of all, so
// that one ID and all of them make the search read the same bytes.
std::map<std::int32_t, std::int64_t> plantedPositions(std::size_t n) {
    std::map<std::int32_t, std::int64_t> at;
    std::int64_t next = std::int64_t(n) - 2048;
    for (std::int32_t id : catalogueIds()) {
        if (id == kId)
            at[id] = std::int64_t(n) - 512;
        else
            at[id] = std::exchange(next, next + 6);
    }
    return at;
}

// `n` bytes of one kind; with `plant`, the catalogue records in the last
// 2 KiB are its only records, otherwise it holds none.
void generate(Kind kind, std::uint8_t *p, std::size_t n, SplitMix &rng, bool plant) {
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
    // Break every accidental catalogue record (signatures of other IDs stay).
    const cams::IdSet &wanted = catalogueSet();
    for (std::size_t m = 0; m + 5 <= n; ++m)
        if (p[m + 4] == 0x17 && p[m + 3] == 0 && p[m + 2] == 0 &&
            wanted.contains(p[m] | (p[m + 1] << 8)))
            p[m + 4] = 0x18;
    if (!plant)
        return;
    for (const auto &[id, at] : plantedPositions(n)) {
        const std::uint8_t record[5] = {std::uint8_t(id & 0xFF), std::uint8_t(id >> 8), 0, 0, 0x17};
        std::memcpy(p + at, record, 5);
    }
}

const std::vector<std::uint8_t> &data(Kind kind) {
    static std::map<Kind, std::vector<std::uint8_t>> cache;
    auto it = cache.find(kind);
    if (it == cache.end()) {
        std::vector<std::uint8_t> d(dataSize());
        SplitMix rng{0x5EED0000u + static_cast<unsigned>(kind)};
        generate(kind, d.data(), d.size(), rng, true);
        if (cams::findRecord(d, kId) != std::int64_t(d.size() - 512) ||
            cams::findRecords(d, catalogueSet()) != plantedPositions(d.size()))
            throw std::logic_error("generated data holds another record");
        it = cache.emplace(kind, std::move(d)).first;
    }
    return it->second;
}

using SearchFn = std::optional<std::int64_t> (*)(std::span<const std::uint8_t>, std::int32_t);

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

template <class Fn> double cpuMsOf(Fn &&fn) {
    const double start = threadCpuMs();
    fn();
    return threadCpuMs() - start;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Runs `measured` and `reference` alternately, which one first alternating
// too. The iteration's time is the CPU time of `measured`; the counters give
// the median over the pairs of measured / reference and the median times.
template <class Measured, class Reference>
void runPaired(benchmark::State &state, Measured &&measured, Reference &&reference) {
    std::vector<double> ratios, measuredMs, referenceMs;
    bool measuredFirst = false;
    for (auto _ : state) {
        double m = 0, r = 0;
        if ((measuredFirst = !measuredFirst)) {
            m = cpuMsOf(measured);
            r = cpuMsOf(reference);
        } else {
            r = cpuMsOf(reference);
            m = cpuMsOf(measured);
        }
        state.SetIterationTime(m * 1e-3);
        measuredMs.push_back(m);
        referenceMs.push_back(r);
        ratios.push_back(m / r);
    }
    state.counters["vs_reference"] = median(ratios);
    state.counters["ms"] = median(measuredMs);
    state.counters["reference_ms"] = median(referenceMs);
}

// A single-ID search paired with memchr over the same bytes.
void searchBench(benchmark::State &state, Kind kind, SearchFn search) {
    const std::vector<std::uint8_t> &d = data(kind);
    runPaired(
        state,
        [&] {
            auto found = search(d, kId);
            benchmark::DoNotOptimize(found);
        },
        [&] {
            const void *found = std::memchr(d.data(), kAbsent, d.size());
            benchmark::DoNotOptimize(found);
        });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.size()));
}

using AllFn = void (*)(std::span<const std::uint8_t>, cams::IdSet &, std::int64_t,
                       cams::RecordPositions &);

// The one-pass search for every catalogue ID, through one kernel as
// findRecords calls it (or findRecords itself), paired with the single-ID
// search by the same kernel over the same bytes.
void allBench(benchmark::State &state, Kind kind, AllFn kernel, SearchFn one) {
    const std::vector<std::uint8_t> &d = data(kind);
    runPaired(
        state,
        [&] {
            if (kernel) {
                cams::IdSet remaining = catalogueSet();
                cams::RecordPositions found;
                kernel(d, remaining, 0, found);
                benchmark::DoNotOptimize(found);
            } else {
                auto found = cams::findRecords(d, catalogueSet());
                benchmark::DoNotOptimize(found);
            }
        },
        [&] {
            auto found = one(d, kId);
            benchmark::DoNotOptimize(found);
        });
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
    std::string pattern =
        (std::filesystem::temp_directory_path() / "camedit-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    g_tempDir = pattern;
    path = (g_tempDir / "big.bin").string();
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint8_t> chunk(std::size_t(64) << 20);
    SplitMix rng{42};
    for (std::uint64_t written = 0; written < kFileSize; written += chunk.size()) {
        const bool last = written + chunk.size() >= kFileSize;
        generate(Kind::Random, chunk.data(), chunk.size(), rng, last);
        out.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(chunk.size()));
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    return path;
}

using bench::statusKiB;

// Resets VmHWM to the current RSS; false where the kernel does not allow it.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

// Peak memory growth of what runs between start() and stop(): freed heap
// memory is given back first, so that a buffer reused from an earlier run
// still counts.
class PeakGrowth {
public:
    bool start() {
        ::malloc_trim(0);
        if (!resetPeak())
            return false;
        baseline_ = statusKiB("VmRSS:");
        return baseline_ >= 0;
    }
    long stopKiB() const { return statusKiB("VmHWM:") - baseline_; }

private:
    long baseline_ = -1;
};

int openBigFile(benchmark::State &state) {
    const int fd = ::open(bigFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        state.SkipWithError("cannot open the large file");
    return fd;
}

// The streamed search for kId (what Load does) or for every catalogue ID.
void streamBench(benchmark::State &state, bool all) {
    const int fd = openBigFile(state);
    if (fd < 0)
        return;
    PeakGrowth peak;
    if (!peak.start()) {
        state.SkipWithError("cannot reset the peak RSS (/proc/self/clear_refs)");
        ::close(fd);
        return;
    }
    const auto planted = plantedPositions(kFileSize);
    for (auto _ : state) {
        if (all) {
            auto found = cams::findRecordsInFile(fd, catalogueSet());
            if (found != planted)
                state.SkipWithError("records not found where planted");
            benchmark::DoNotOptimize(found);
        } else {
            auto found = cams::findRecordInFile(fd, kId);
            if (found != std::int64_t(kFileSize - 512))
                state.SkipWithError("record not found where planted");
            benchmark::DoNotOptimize(found);
        }
    }
    state.counters["peak_growth_KiB"] = double(peak.stopKiB());
    ::close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
}

// The floor for a Load: read() the whole file through a buffer of the
// search's block size and memchr each block for an absent byte.
bool readMemchr(int fd, std::uint8_t *buffer, std::size_t size) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got <= 0)
            break;
        total += std::uint64_t(got);
        const void *found = std::memchr(buffer, kAbsent, std::size_t(got));
        benchmark::DoNotOptimize(found);
    }
    return total == kFileSize;
}

bool readMemchr(int fd, std::vector<std::uint8_t> &buffer) {
    return readMemchr(fd, buffer.data(), buffer.size());
}

// Where reads land: read() + memchr into a buffer that starts on a cache
// line, as the page-cache pages do, paired with the reference, whose buffer
// from malloc starts 16 bytes past a page. The file searches read 16 bytes
// past a line because of what this shows on some machines.
void placementBench(benchmark::State &state) {
    const int fd = openBigFile(state);
    if (fd < 0)
        return;
    std::vector<std::uint8_t> buffer(cams::kSearchBlockSize);
    std::vector<std::uint8_t> spare(cams::kSearchBlockSize + 64);
    std::uint8_t *const atLine =
        spare.data() + (64 - reinterpret_cast<std::uintptr_t>(spare.data()) % 64) % 64;
    bool ok = true;
    runPaired(
        state, [&] { ok = readMemchr(fd, atLine, cams::kSearchBlockSize) && ok; },
        [&] { ok = readMemchr(fd, buffer) && ok; });
    ::close(fd);
    if (!ok)
        state.SkipWithError("a short read");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
}

// A Load as the window does it (open and lock the file, find the record of
// kId, here at the end, read its slots) paired with read() + memchr.
void loadBench(benchmark::State &state) {
    const std::string path = bigFile();
    const int fd = openBigFile(state);
    if (fd < 0)
        return;
    std::vector<std::uint8_t> buffer(cams::kSearchBlockSize);
    bool ok = true;
    runPaired(
        state,
        [&] {
            cams::CameraFile file = cams::CameraFile::open(path);
            auto record = file.locate(kId, cams::kDefaultBaseOffset);
            ok = ok && record &&
                 record->base == std::int64_t(kFileSize - 512 + cams::kDefaultBaseOffset);
            benchmark::DoNotOptimize(record);
        },
        [&] { ok = readMemchr(fd, buffer) && ok; });
    ::close(fd);
    if (!ok)
        state.SkipWithError("record not found where planted, or a short read");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
}

// --- reporting -----------------------------------------------------------------

// The console output plus, at the end, the ratios the targets are stated in,
// all from this one run (medians of the repetitions when they are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            Result r;
            r.cpu = run.GetAdjustedCPUTime();
            for (const auto &[name, counter] : run.counters)
                r.counters[name] = counter.value;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name] = r;
            else if (run.run_type == Run::RT_Iteration)
                results_[run.run_name.function_name] = r;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto &[name, r] : medians_)
            results_[name] = r;
        std::printf("\nOne ID: search speed as a share of memchr's over the same %zu KiB\n"
                    "(CPU time, median of the pairs):\n",
                    dataSize() >> 10);
        for (Kind kind : kKinds)
            for (const char *variant : {"dispatched", "avx512", "avx2", "sse2", "portable"})
                if (const Result *r = find(std::string("search/") + kindName(kind) + "/" + variant))
                    std::printf("  %-10s %-11s %6.1f%% of memchr (%.2f ms against %.2f ms)\n",
                                kindName(kind), variant, 100.0 / r->counter("vs_reference"),
                                r->counter("ms"), r->counter("reference_ms"));
        std::printf("\nAll %zu catalogue IDs in one pass against one ID by the same kernel\n"
                    "(CPU time, median of the pairs; lower is better):\n",
                    catalogueIds().size());
        for (Kind kind : kKinds)
            for (const char *kernel : {"dispatched", "avx512", "avx2", "sse2", "portable"})
                paired(std::string(kindName(kind)) + " " + kernel,
                       std::string("search/") + kindName(kind) + "/all_" + kernel);
        const Result *one = find("stream/1GiB/one");
        const Result *all = find("stream/1GiB/all");
        if (one && all)
            std::printf("  %-30s %5.2fx (%.2f ms against %.2f ms)\n", "1 GiB file, streamed",
                        all->cpu / one->cpu, all->cpu, one->cpu);
        for (const char *name : {"stream/1GiB/one", "stream/1GiB/all"})
            if (const Result *r = find(name); r && r->counters.count("peak_growth_KiB"))
                std::printf("  peak memory growth of %s: %.0f KiB\n", name,
                            r->counter("peak_growth_KiB"));
        std::printf(
            "\nCPU time of a Load of the record at the end of 1 GiB (median of the pairs):\n");
        paired("Load against read() + memchr", "load/1GiB/load");
        std::printf("\nread() + memchr into a buffer on a cache line against the reference's,\n"
                    "16 bytes past one (median of the pairs):\n");
        paired("on a line against past one", "load/1GiB/read_at_line");
    }

private:
    struct Result {
        double cpu = 0;
        std::map<std::string, double> counters;
        double counter(const std::string &name) const {
            const auto it = counters.find(name);
            return it == counters.end() ? 0 : it->second;
        }
    };
    const Result *find(const std::string &name) const {
        const auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }
    void paired(const std::string &label, const std::string &name) {
        if (const Result *r = find(name))
            std::printf("  %-30s %5.2fx (%.2f ms against %.2f ms)\n", label.c_str(),
                        r->counter("vs_reference"), r->counter("ms"), r->counter("reference_ms"));
    }

    std::map<std::string, Result> results_;
    std::map<std::string, Result> medians_;
};

} // namespace

int main(int argc, char **argv) {
    // The file benchmarks first, while the process is small.
    benchmark::RegisterBenchmark("stream/1GiB/one", streamBench, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stream/1GiB/all", streamBench, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/1GiB/load", loadBench)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("load/1GiB/read_at_line", placementBench)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();

    for (Kind kind : kKinds) {
        const std::string prefix = std::string("search/") + kindName(kind) + "/";
        benchmark::RegisterBenchmark((prefix + "memchr").c_str(), memchrBench, kind)
            ->Unit(benchmark::kMillisecond);
        const auto add = [&](const std::string &name, auto fn, auto... args) {
            benchmark::RegisterBenchmark((prefix + name).c_str(), fn, kind, args...)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        };
        add("dispatched", searchBench, SearchFn(cams::findRecord));
        add("all_dispatched", allBench, AllFn(nullptr), SearchFn(cams::findRecord));
        // Best first, as the summary lists them.
        const auto kernels = cams::detail::kernels();
        for (auto k = kernels.rbegin(); k != kernels.rend(); ++k) {
            if (!k->available)
                continue;
            add(k->name, searchBench, k->findOne);
            add(std::string("all_") + k->name, allBench, k->findMany, k->findOne);
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // "dispatched" is the kernel the searches and the Load use: the best
    // this CPU runs, or the one CAMEDIT_SEARCH names.
    std::printf("Kernels:");
    for (const cams::detail::KernelInfo &k : cams::detail::kernels())
        std::printf(" %s %s;", k.name, k.available ? "yes" : "no");
    std::printf(" dispatched: %s\n", cams::detail::activeKernel().name);
    if (const int cpu = bench::stayOnThisCpu(); cpu >= 0)
        std::printf("Running on CPU %d only\n", cpu);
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
