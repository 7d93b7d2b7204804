#include "lockholder.h"

#include "posixfd.h"
#include "syscalls.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

#ifdef _WIN32

namespace cams {

// Windows does not say which process holds a byte-range lock: the message
// about a busy file names no program there.
std::optional<LockHolder> lockHolder(const std::string &) { return std::nullopt; }

} // namespace cams

#else

#include <sys/sysmacros.h>

namespace cams {

namespace {

// A /proc file read whole: it has no size to read up to. Empty when it
// cannot be read.
std::string readProcFile(const std::string &path, std::size_t limit) {
    const Fd fd(sys::open(path, O_RDONLY));
    if (fd.get() < 0)
        return {};
    constexpr std::size_t kChunk = 64 * 1024;
    std::string text;
    try {
        while (text.size() < limit) {
            const std::size_t had = text.size();
            text.resize(had + kChunk);
            const std::size_t got = sys::readStream(fd.get(), text.data() + had, kChunk);
            text.resize(had + got);
            if (got < kChunk)
                break;
        }
    } catch (const std::system_error &) {
        return {};
    }
    return text;
}

// "08:01:5678": the device as /proc/locks writes it (two hex digits at
// least for each number) and the inode in decimal.
std::string deviceAndInode(const sys::Stat &st) {
    char text[64];
    std::snprintf(text, sizeof text, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return text;
}

} // namespace

std::optional<LockHolder> lockHolder(const std::string &path) {
    const std::optional<sys::Stat> st = sys::statFollowing(path);
    if (!st)
        return std::nullopt;
    const std::string file = deviceAndInode(*st);
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has
    // "->" after the number. A busy machine may list thousands of locks.
    std::istringstream locks(readProcFile("/proc/locks", std::size_t(16) << 20));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w && fields.size() < 6;)
            fields.push_back(w);
        if (fields.size() < 6 || fields[1] == "->" || fields[5] != file)
            continue;
        std::int64_t pid = 0;
        const std::string &number = fields[4];
        if (std::from_chars(number.data(), number.data() + number.size(), pid).ec != std::errc() ||
            pid <= 0 || pid == ::getpid())
            continue;
        std::string name = readProcFile("/proc/" + std::to_string(pid) + "/comm", 64);
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        return LockHolder{pid, name};
    }
    return std::nullopt;
}

} // namespace cams

#endif
