#pragma once
// The descriptor calls the tests make on files of their own. On Linux they
// are the system's. On Windows a descriptor is the C runtime's number for a
// Win32 handle, and the runtime's open() would open it in text mode and
// without sharing deletion: there the tests open, write and sync through
// the file layer's system calls, so that a test's file is opened and shared
// as the programs' files are, and pwrite, fsync and fdatasync exist under
// their POSIX names.

#include "syscalls.h"

#include <QFile>
#include <QString>

#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace testfiles {

// open(path, flags, mode) as the system does it (O_CLOEXEC and the others
// of platform.h on Windows); -1 with errno set.
inline int openFd(const char *path, int flags, mode_t mode = 0) {
#ifdef _WIN32
    return cams::sys::systemCalls().openat(AT_FDCWD, path, flags, mode);
#else
    return ::open(path, flags, mode);
#endif
}

inline int openFd(const std::string &path, int flags, mode_t mode = 0) {
    return openFd(path.c_str(), flags, mode);
}

// The name the system calls take for `path`: the layer's UTF-8 on Windows.
inline QByteArray fsName(const QString &path) {
#ifdef _WIN32
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

inline int openFd(const QString &path, int flags, mode_t mode = 0) {
    return openFd(fsName(path).constData(), flags, mode);
}

// close(fd); on Windows also ends the locks the layer holds for it.
inline int closeFd(int fd) {
#ifdef _WIN32
    return cams::sys::systemCalls().close(fd);
#else
    return ::close(fd);
#endif
}

} // namespace testfiles

#ifdef _WIN32

inline ssize_t pwrite(int fd, const void *buf, size_t count, cams::sys::Off offset) {
    return cams::sys::systemCalls().pwrite(cams::sys::Target::Other, fd, buf, count, offset);
}

inline int fsync(int fd) { return cams::sys::systemCalls().sync(cams::sys::Target::Other, fd); }

inline int fdatasync(int fd) {
    return cams::sys::systemCalls().sync(cams::sys::Target::CameraFile, fd);
}

#endif
