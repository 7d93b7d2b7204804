#pragma once
// Running the record searches through each kernel: the kernels this CPU
// runs, and scoped choices of the kernel the searches use and of the size
// from which data takes the kernels' large-data path.

#include "search_impl.h"

#include <cstddef>
#include <vector>

namespace testfiles {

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

} // namespace testfiles
