#pragma once
// Who holds the lock on a camera file, so that a refused open can name the
// program to close or wait for: the window and camedit-cli say the same.
// Linux only (/proc); standard library and POSIX only.

#include <cstdint>
#include <optional>
#include <string>

namespace cams {

struct LockHolder {
    std::int64_t pid = 0;
    std::string name; // the process's command name (/proc/PID/comm); empty when unreadable
};

// The first process other than this one that holds (not waits for) a lock
// on the file `path` names, every link followed, as /proc/locks lists it;
// nullopt when there is none or it cannot be told (no /proc, a lock without
// an owning process such as an OFD lock).
[[nodiscard]] std::optional<LockHolder> lockHolder(const std::string &path);

} // namespace cams
