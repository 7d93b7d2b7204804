#pragma once
// Running the record searches through each kernel: the kernels this CPU
// runs, and scoped choices of the kernel the searches use and of the size
// from which data takes the kernels' large-data path.

#include "search_impl.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testfiles {

// The block sizes the streamed searches are tried at: each size up to a
// marker's length and past it, a vector step, a small block and the real
// one. Data over 64 KiB skips those under 1 KiB: a read per few bytes of
// megabytes proves nothing new.
inline std::vector<std::size_t> streamBlockSizes(std::size_t dataSize) {
    std::vector<std::size_t> sizes;
    for (std::size_t block : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4),
                              std::size_t(5), std::size_t(6), std::size_t(7), std::size_t(64),
                              std::size_t(1024), cams::kSearchBlockSize})
        if (dataSize <= 65536 || block >= 1024)
            sizes.push_back(block);
    return sizes;
}

// Every kernel this CPU can run, portable first.
inline std::vector<cams::detail::KernelInfo> runnableKernels() {
    std::vector<cams::detail::KernelInfo> out;
    for (const cams::detail::KernelInfo &k : cams::detail::kernels())
        if (k.available)
            out.push_back(k);
    return out;
}

// The searches (findRecord, findRecords, the file searches) use `kernel`
// until the end of the scope.
class UseKernel {
public:
    explicit UseKernel(cams::detail::Kernel kernel)
        : previous_(cams::detail::activeKernel().kernel),
          ok_(cams::detail::setActiveKernel(kernel)) {}
    ~UseKernel() { cams::detail::setActiveKernel(previous_); }
    UseKernel(const UseKernel &) = delete;
    UseKernel &operator=(const UseKernel &) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    cams::detail::Kernel previous_;
    bool ok_;
};

// Data of `bytes` or more takes the large-data path until the end of the
// scope, so that small data reaches it.
class LargeDataFrom {
public:
    explicit LargeDataFrom(std::size_t bytes) : previous_(cams::detail::largeDataThreshold()) {
        cams::detail::setLargeDataThreshold(bytes);
    }
    ~LargeDataFrom() { cams::detail::setLargeDataThreshold(previous_); }
    LargeDataFrom(const LargeDataFrom &) = delete;
    LargeDataFrom &operator=(const LargeDataFrom &) = delete;

private:
    std::size_t previous_;
};

// The file searches get files' bytes `access`'s way until the end of the
// scope (Calibrated: as the programs do, the calibration forgotten first
// and then again at the end).
class UseFileAccess {
public:
    explicit UseFileAccess(cams::detail::FileAccess access)
        : previous_(cams::detail::fileAccess()) {
        cams::detail::setFileAccess(access);
        cams::detail::resetCalibration();
    }
    ~UseFileAccess() {
        cams::detail::setFileAccess(previous_);
        cams::detail::resetCalibration();
    }
    UseFileAccess(const UseFileAccess &) = delete;
    UseFileAccess &operator=(const UseFileAccess &) = delete;

private:
    cams::detail::FileAccess previous_;
};

// Files of `bytes` or more are calibrated until the end of the scope.
class CalibrateFrom {
public:
    explicit CalibrateFrom(std::int64_t bytes) : previous_(cams::detail::calibrationThreshold()) {
        cams::detail::setCalibrationThreshold(bytes);
    }
    ~CalibrateFrom() { cams::detail::setCalibrationThreshold(previous_); }
    CalibrateFrom(const CalibrateFrom &) = delete;
    CalibrateFrom &operator=(const CalibrateFrom &) = delete;

private:
    std::int64_t previous_;
};

} // namespace testfiles
