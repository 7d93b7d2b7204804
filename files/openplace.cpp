#include "trustedpath.h"

// The open at the end of a walk, the same on every system: the name is
// opened relative to its folder without following a link put there since
// (/proc's own links excepted), and must still be the file the walk found.

#include "syscalls.h"

#include <cerrno>

namespace cams {

int openPlace(const WritePlace &place, int flags, mode_t mode) {
    const int fd = sys::openAt(place.folder.get(), place.name,
                               flags | O_NONBLOCK | (place.throughKernel ? 0 : O_NOFOLLOW), mode);
    if (fd < 0 || !place.file)
        return fd;
    sys::Stat st {};
    if (sys::calls().fstat(fd, &st) != 0 || !sys::sameFile(st, *place.file)) {
        sys::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

} // namespace cams
