#pragma once
// Reading a mapped file that may shrink meanwhile: a page past its new end
// raises SIGBUS on access. The mapped search runs each scan of mapped bytes
// under a guard of this thread; the handler turns a bus error inside the
// guarded bytes into a jump back to the guard, which reports it, and hands
// any other SIGBUS on to what handled it before.
//
// The handler is installed for the searches that map and taken away after
// the last of them, and only where SIGBUS is neither ignored nor blocked in
// the calling thread: a bus error that the kernel raises while SIGBUS is
// ignored or blocked ends the process whatever the handler, so there the
// search reads instead, and the process's choice stays as it was.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace cams::detail {

#ifdef _WIN32

// Windows keeps a mapped file from shrinking (a mapped view refuses the
// truncation), so a scan of mapped bytes cannot meet a page past the end:
// there is nothing to guard.
class BusErrorHandling {
public:
    [[nodiscard]] bool installed() const noexcept { return true; }
};

template <class Scan>
std::optional<bool> guardedScan(const std::uint8_t *, std::size_t, Scan &&scan) {
    return scan();
}

#else

struct FaultGuard {
    sigjmp_buf env;
    const std::uint8_t *from;
    const std::uint8_t *to;
};

// The guard of this thread's scan in progress, or nullptr.
FaultGuard *&currentFaultGuard() noexcept;

// While one exists, the bus-error handler is installed (when it could be:
// installed()); the last one to go puts back the handler found before.
class BusErrorHandling {
public:
    BusErrorHandling();
    ~BusErrorHandling();
    BusErrorHandling(const BusErrorHandling &) = delete;
    BusErrorHandling &operator=(const BusErrorHandling &) = delete;
    // False when SIGBUS was ignored or blocked here: do not map.
    [[nodiscard]] bool installed() const noexcept { return installed_; }

private:
    bool installed_ = false;
};

// Runs `scan()` (bool) over the mapped bytes [from, from + size); nullopt
// when a bus error there cut it short. Nothing the scan left in memory
// before the fault is undone: the caller drops what it found from there.
template <class Scan>
std::optional<bool> guardedScan(const std::uint8_t *from, std::size_t size, Scan &&scan) {
    FaultGuard guard;
    guard.from = from;
    guard.to = from + size;
    FaultGuard *&current = currentFaultGuard();
    // No signal mask to save: the handler runs with SIGBUS unblocked
    // (SA_NODEFER), so the jump out of it leaves the mask as it was.
    if (sigsetjmp(guard.env, 0) != 0) {
        current = nullptr;
        return std::nullopt;
    }
    struct Clear {
        FaultGuard *&current;
        ~Clear() { current = nullptr; }
    } clear{current};
    current = &guard;
    return scan();
}

#endif

} // namespace cams::detail
