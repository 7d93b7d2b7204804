#pragma once
// Who runs: the user the rules compare owners with, and enough of a process
// to tell later whether it still runs (a journal names its writer).
// Standard library, and POSIX or Win32.

#include <cstdint>
#include <string>

#include "platform.h"

namespace cams::sys {

// The user whose rights the program has (the effective user on Linux; on
// Windows kCurrentUser, as the owners of files are told apart there).
[[nodiscard]] uid_t effectiveUser() noexcept;

// A process: the boot it runs in, its number, and its start (clock ticks
// since boot on Linux, the creation time on Windows), so that a number
// used again by another process is not taken for it.
struct Process {
    std::string boot;
    std::int64_t pid = 0;
    std::uint64_t start = 0;
};

[[nodiscard]] Process thisProcess();

// Whether `p` still runs on this boot, other than this process: the same
// number with the same start, not a zombie. Where a process exists but is
// hidden from us, it is taken as running.
[[nodiscard]] bool stillRunning(const Process &p);

} // namespace cams::sys
