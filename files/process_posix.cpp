#include "process.h"

#include "syscalls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace cams::sys {

namespace {

// A small file of /proc, whole; empty when it cannot be read.
std::string procText(const std::string &path) {
    const int fd = sys::open(path, O_RDONLY);
    if (fd < 0)
        return {};
    char buf[1024];
    std::size_t got = 0;
    try {
        got = sys::readFull(fd, buf, sizeof buf, 0);
    } catch (const std::system_error &) {
    }
    sys::close(fd);
    return std::string(buf, got);
}

// The fields of /proc/PID/stat after the command's name (which may hold
// spaces and ')'): [0] is field 3 (the state), [19] field 22 (the start, in
// clock ticks since boot). Empty when there is no such process to see.
std::vector<std::string> procStat(const std::string &pid) {
    const std::string text = procText("/proc/" + pid + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::vector<std::string> fields;
    std::size_t at = close + 1;
    while (at < text.size()) {
        at = text.find_first_not_of(" \n", at);
        if (at == std::string::npos)
            break;
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        fields.push_back(text.substr(at, end - at));
        at = end;
    }
    return fields;
}

std::uint64_t startOf(const std::vector<std::string> &fields) {
    return fields.size() > 19 ? std::strtoull(fields[19].c_str(), nullptr, 10) : 0;
}

std::string bootId() {
    std::string id = procText("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

} // namespace

uid_t effectiveUser() noexcept { return ::geteuid(); }

Process thisProcess() { return {bootId(), std::int64_t(::getpid()), startOf(procStat("self"))}; }

bool stillRunning(const Process &p) {
    if (p.pid <= 0 || p.pid > INT_MAX || p.pid == ::getpid())
        return false;
    const std::string boot = bootId();
    if (boot.empty() || boot != p.boot)
        return false; // started before this boot: it is gone
    const std::vector<std::string> fields = procStat(std::to_string(p.pid));
    if (fields.empty())
        // Gone, or hidden from us (hidepid) yet there: then it may be the writer.
        return ::kill(pid_t(p.pid), 0) == 0 || errno == EPERM;
    if (fields[0] == "Z" || fields[0] == "X")
        return false;
    return startOf(fields) == p.start;
}

} // namespace cams::sys
