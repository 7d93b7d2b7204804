#pragma once
// The descriptor calls the tests make on files of their own. On Linux they
// are the system's. On Windows a descriptor is the C runtime's number for a
// Win32 handle, and the runtime's open() would open it in text mode and
// without sharing deletion: there the tests open, write and sync through
// the file layer's system calls, so that a test's file is opened and shared
// as the programs' files are, and pwrite and flock exist under their POSIX
// names.

#include "syscalls.h"

#include <QFile>
#include <QString>

#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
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

// write(fd, buf, count).
inline ssize_t writeFd(int fd, const void *buf, size_t count) {
#ifdef _WIN32
    return cams::sys::systemCalls().write(fd, buf, count);
#else
    return ::write(fd, buf, count);
#endif
}

// The system's sync of `target`'s kind: fdatasync for a camera file, fsync
// for the others (on Windows a folder's reports EINVAL, taken as done).
inline int syncFd(cams::sys::Target target, int fd) {
#ifdef _WIN32
    return cams::sys::systemCalls().sync(target, fd);
#else
    return target == cams::sys::Target::CameraFile ? ::fdatasync(fd) : ::fsync(fd);
#endif
}

// rename(from, to), replacing `to`; on Windows as the programs rename
// (the C runtime's rename refuses an existing target).
inline int renamePath(const std::string &from, const std::string &to) {
#ifdef _WIN32
    return cams::sys::systemCalls().renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
#else
    return ::rename(from.c_str(), to.c_str());
#endif
}

// link(from, to): a hard link.
inline int linkPath(const std::string &from, const std::string &to) {
#ifdef _WIN32
    return cams::sys::systemCalls().linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
#else
    return ::link(from.c_str(), to.c_str());
#endif
}

// fstat, stat and lstat into the layer's Stat (struct stat on Linux); on
// Windows the mode's group and other bits are those the file's DACL gives.
inline int fstatFd(int fd, cams::sys::Stat *st) {
#ifdef _WIN32
    return cams::sys::systemCalls().fstat(fd, st);
#else
    return ::fstat(fd, st);
#endif
}

inline int statPath(const std::string &path, cams::sys::Stat *st) {
#ifdef _WIN32
    return cams::sys::systemCalls().fstatat(AT_FDCWD, path.c_str(), st, 0);
#else
    return ::stat(path.c_str(), st);
#endif
}

inline int lstatPath(const std::string &path, cams::sys::Stat *st) {
#ifdef _WIN32
    return cams::sys::systemCalls().fstatat(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW);
#else
    return ::lstat(path.c_str(), st);
#endif
}

// fchmod(fd, mode); on Windows 0600 and the like are the read-only
// attribute only.
inline int fchmodFd(int fd, mode_t mode) {
#ifdef _WIN32
    return cams::sys::systemCalls().fchmod(fd, mode);
#else
    return ::fchmod(fd, mode);
#endif
}

// mkdir(path, mode); on Windows a mode without group and other bits is a
// private DACL, as the programs make their folders.
inline int mkdirPath(const std::string &path, mode_t mode) {
#ifdef _WIN32
    return cams::sys::systemCalls().mkdirat(AT_FDCWD, path.c_str(), mode);
#else
    return ::mkdir(path.c_str(), mode);
#endif
}

} // namespace testfiles

#ifdef _WIN32

#include <windows.h>

#include <aclapi.h>

namespace testfiles {

// Whether the tests run under Wine, which lacks a few of Windows' ways
// with files (ntdll names its version there).
inline bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What chmod gives group and others on Linux, on Windows: `rights` for
// everyone in the DACL of `path`, besides what it has.
inline bool grantEveryone(const std::string &path, DWORD rights) {
    const std::wstring name = QString::fromStdString(path).toStdWString();
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size))
        return false;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    PACL granted = nullptr;
    const bool ok = SetEntriesInAclW(1, &access, dacl, &granted) == ERROR_SUCCESS &&
                    SetNamedSecurityInfoW(const_cast<LPWSTR>(name.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION, nullptr, nullptr, granted,
                                          nullptr) == ERROR_SUCCESS;
    LocalFree(granted);
    LocalFree(sd);
    return ok;
}

} // namespace testfiles

inline ssize_t pwrite(int fd, const void *buf, size_t count, cams::sys::Off offset) {
    return cams::sys::systemCalls().pwrite(cams::sys::Target::Other, fd, buf, count, offset);
}

inline int flock(int fd, int operation) { return cams::sys::systemCalls().flock(fd, operation); }

#endif
