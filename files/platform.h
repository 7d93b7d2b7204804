#pragma once
// The names the file layer's interface is written in: a descriptor is an
// int, what is known of a file is a sys::Stat, positions are sys::Off (64
// bits everywhere), and the flags are open()'s. On Linux these are the
// system's own; on Windows they are this layer's, and syscalls_win.cpp
// carries them out over Win32 (CreateFileW, LockFileEx, FlushFileBuffers,
// MoveFileExW ...), so that the code above the layer is one code.

#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32

#include <cerrno>
#include <ctime>

namespace cams::sys {

using Off = std::int64_t;

struct Stat {
    std::uint64_t st_dev = 0; // the volume's serial number
    std::uint64_t st_ino = 0; // the file's index on its volume
    unsigned st_mode = 0;     // S_IF* and the owner's, group's and others' bits
    std::uint64_t st_nlink = 0;
    unsigned st_uid = 0; // kCurrentUser for a file the running user owns
    unsigned st_gid = 0;
    Off st_size = 0;
    struct timespec st_mtim {};
    struct timespec st_ctim {};
};

struct StatFs {
    long f_type = 0;
};

} // namespace cams::sys

using uid_t = unsigned;
using gid_t = unsigned;

// The owners Windows has, as the numbers the rules compare: the running
// user, the system (SYSTEM, Administrators: what root is on Linux), and
// anyone else.
inline constexpr uid_t kCurrentUser = 1000;
inline constexpr uid_t kSystemUser = 0;
inline constexpr uid_t kOtherUser = 65534;

#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#endif
#ifndef S_IRWXG
#define S_IRWXG 0070
#endif
#ifndef S_IRWXO
#define S_IRWXO 0007
#endif

// Flags the C runtime's open() does not have; the backend reads them.
#define O_NONBLOCK 0x0010000
#define O_NOFOLLOW 0x0020000
#define O_DIRECTORY 0x0040000
#define O_PATH 0x0080000
#define O_CLOEXEC 0x0100000
#define O_NOCTTY 0
#define O_TMPFILE 0x0400000
// The camera file opened for writing: no other open may write it (others
// may still read it, as readers do on Linux).
#define O_DENYWRITE 0x0800000

#define AT_FDCWD (-100)
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_SYMLINK_FOLLOW 0x400
#define AT_EACCESS 0x200

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

#define F_GETFL 3
#define F_SETFL 4

#define PROT_READ 1
#define MAP_SHARED 1
#define MAP_FAILED (reinterpret_cast<void *>(-1))
#define MADV_SEQUENTIAL 2
#define MADV_WILLNEED 3
#define MADV_DONTNEED 4

#define FALLOC_FL_KEEP_SIZE 1

#ifndef W_OK
#define W_OK 2
#endif
#ifndef R_OK
#define R_OK 4
#endif

// Errors of Linux's that Windows' C runtime has no number for.
#ifndef ESTALE
#define ESTALE 180
#endif
#ifndef EDQUOT
#define EDQUOT 181
#endif

#else

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

// No meaning on Linux: the lock says who writes.
#define O_DENYWRITE 0

namespace cams::sys {

using Off = off_t;
using Stat = struct stat;
using StatFs = struct statfs;

} // namespace cams::sys

#endif
