#include "process.h"

#include <cstdlib>
#include <string>

#include <windows.h>

namespace cams::sys {

namespace {

std::uint64_t ticksOf(FILETIME t) {
    return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Windows has no boot ID: the boot is its time, in seconds since 1601 (the
// time now less the time since the boot), which two readings in one boot
// give within a second or two.
std::uint64_t bootSeconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return ticksOf(now) / 10000000 - GetTickCount64() / 1000;
}

constexpr std::uint64_t kBootSlack = 5; // seconds

} // namespace

uid_t effectiveUser() noexcept { return kCurrentUser; }

Process thisProcess() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return {"windows-boot-" + std::to_string(bootSeconds()), std::int64_t(GetCurrentProcessId()),
            ticksOf(created)};
}

bool stillRunning(const Process &p) {
    if (p.pid <= 0 || p.pid > 0xffffffffLL || DWORD(p.pid) == GetCurrentProcessId())
        return false;
    constexpr std::string_view kPrefix = "windows-boot-";
    if (!p.boot.starts_with(kPrefix))
        return false; // written on another system, or before this boot
    const std::uint64_t boot = std::strtoull(p.boot.c_str() + kPrefix.size(), nullptr, 10);
    const std::uint64_t thisBoot = bootSeconds();
    if ((boot > thisBoot ? boot - thisBoot : thisBoot - boot) > kBootSlack)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(p.pid));
    if (process == nullptr)
        // There but not ours to look at: it may be the writer.
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
                         GetProcessTimes(process, &created, &exited, &kernel, &user) &&
                         ticksOf(created) == p.start;
    CloseHandle(process);
    return running;
}

} // namespace cams::sys
