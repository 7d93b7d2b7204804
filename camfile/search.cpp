// The search in memory: which kernel runs (the best this CPU has, or the one
// CAMEDIT_SEARCH names), and the large-data threshold the kernels share.
// The kernels themselves are in search/, the file streaming in
// search_file.cpp.

#include "search.h"

#include "search_impl.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace cams {

// A search in memory goes through activeKernel() to one entry of a fixed table and calls that
// entry's function pointers. The entry is chosen on first use and stays until setActiveKernel()
// replaces it for the whole process. The vector kernels ask largeData() whether to prefetch; the
// answer combines a process-wide threshold with a per-thread flag that MappedBytes raises while it
// lives.
const char *SearchCancelled::what() const noexcept { return "Поиск записи камеры прерван"; }

namespace detail {

namespace {

constexpr std::size_t kDefaultLargeData = std::size_t(8) << 20;
std::atomic<std::size_t> g_largeData{kDefaultLargeData};

// Order matters: chooseKernel() takes the last available entry as the best and falls back on entry
// 0, which must therefore run everywhere.
const std::array<KernelInfo, 4> &kernelTable() {
    static const std::array<KernelInfo, 4> table{{
        {Kernel::Portable, "portable", true, findRecordPortable, findRecordsPortable,
         findEveryRecordPortable},
        {Kernel::Sse2, "sse2", sse2SearchAvailable(), findRecordSse2, findRecordsSse2,
         findEveryRecordSse2},
        {Kernel::Avx2, "avx2", avx2SearchAvailable(), findRecordAvx2, findRecordsAvx2,
         findEveryRecordAvx2},
        {Kernel::Avx512, "avx512", avx512SearchAvailable(), findRecordAvx512, findRecordsAvx512,
         findEveryRecordAvx512},
    }};
    return table;
}

// Initialised on the first call, so CAMEDIT_SEARCH is read once and later changes to it have no
// effect.
std::atomic<const KernelInfo *> &active() {
    static std::atomic<const KernelInfo *> kernel{&chooseKernel(std::getenv("CAMEDIT_SEARCH"))};
    return kernel;
}

} // namespace

std::span<const KernelInfo> kernels() { return kernelTable(); }

const KernelInfo &chooseKernel(const char *wanted) {
    const auto &table = kernelTable();
    const KernelInfo *best = &table[0];
    for (const KernelInfo &k : table)
        if (k.available)
            best = &k;
    // A name that is unknown, or whose kernel this CPU lacks, falls through to the best one.
    if (wanted)
        for (const KernelInfo &k : table)
            if (k.available && std::strcmp(k.name, wanted) == 0)
                return k;
    return *best;
}

const KernelInfo &activeKernel() { return *active().load(std::memory_order_relaxed); }

bool setActiveKernel(Kernel kernel) {
    for (const KernelInfo &k : kernelTable())
        if (k.kernel == kernel && k.available) {
            active().store(&k, std::memory_order_relaxed);
            return true;
        }
    // The active kernel stays as it was.
    return false;
}

std::size_t largeDataThreshold() { return g_largeData.load(std::memory_order_relaxed); }

void setLargeDataThreshold(std::size_t bytes) {
    // Zero restores the default of 8 MiB.
    g_largeData.store(bytes == 0 ? kDefaultLargeData : bytes, std::memory_order_relaxed);
}

namespace {
thread_local bool t_mapped = false;
}

bool largeData(std::size_t n) { return t_mapped || n >= largeDataThreshold(); }

// Keeping the earlier value lets scopes nest: when an inner one ends, the flag stays raised for
// the outer.
MappedBytes::MappedBytes() : previous_(t_mapped) { t_mapped = true; }
MappedBytes::~MappedBytes() { t_mapped = previous_; }

} // namespace detail

std::optional<std::int64_t> findRecord(std::span<const std::uint8_t> data, std::int32_t id) {
    return detail::activeKernel().findOne(data, id);
}

RecordPositions findRecords(std::span<const std::uint8_t> data, const IdSet &ids) {
    RecordPositions found;
    // The kernel takes this set by mutable reference, so it gets a copy and the caller's stays
    // whole.
    IdSet remaining = ids;
    detail::activeKernel().findMany(data, remaining, 0, found);
    return found;
}

} // namespace cams
