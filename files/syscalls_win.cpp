#include "syscalls.h"
#include "winpath.h"

// The table and the calls that differ by system, for Windows: each entry
// does what its Linux namesake does, over Win32 (no C runtime file calls but
// the descriptor numbers themselves: _open_osfhandle and _get_osfhandle).
//   - a descriptor is the C runtime's number for a Win32 handle, so that 0,
//     1 and 2 are the standard streams;
//   - every file is opened sharing reading, writing and deletion, as files
//     are shared on Linux, but a camera file opened for writing
//     (O_DENYWRITE), which no other open may write meanwhile;
//   - flock is a byte-range lock far past any data (LockFileEx), so that it
//     keeps writers apart without stopping anyone's reads;
//   - a name is removed with POSIX semantics where the system has them (the
//     name goes at once, open handles keep the file), as unlink does;
//   - a folder cannot be synced on its own on Windows (NTFS logs its
//     entries): its sync reports EINVAL, which the wrappers take as done.

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <io.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace cams::sys {

namespace {

int setErrno(int err) {
    errno = err;
    return -1;
}

int failWin32() { return setErrno(errnoOf(GetLastError())); }

// The errno of a call on `path` that failed with `error`. Windows says
// ERROR_PATH_NOT_FOUND also when a name on the way is a file, which Linux
// tells apart as ENOTDIR ("part of the path is not a folder").
int pathErrno(const std::wstring &path, DWORD error) {
    if (error != ERROR_PATH_NOT_FOUND)
        return errnoOf(error);
    std::wstring above = path;
    for (std::size_t slash = above.find_last_of(L'\\'); slash != std::wstring::npos;
         slash = above.find_last_of(L'\\')) {
        above.resize(slash);
        const DWORD attributes = GetFileAttributesW(above.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ENOENT : ENOTDIR;
    }
    return ENOENT;
}

HANDLE handleOf(int fd) {
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Whether `sid` is one of those that may do anything anyway: the system
// and the administrators (root on Linux), or a file's creator as a
// placeholder.
bool systemSid(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinCreatorOwnerSid);
}

// The owner of an open file and the group's and others' bits of its mode,
// from its security descriptor: read (r--) and write (-w-) for anyone but
// the user, the system and the administrators whom its DACL lets in.
struct Owner {
    uid_t uid = kCurrentUser;
    unsigned othersBits = 0;
};

Owner ownerOf(HANDLE h) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    Owner out;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return out; // a file system without owners (FAT): everything is the user's
    PSID me = currentUserSid();
    if (owner != nullptr) {
        if (me != nullptr && EqualSid(owner, me))
            out.uid = kCurrentUser;
        else if (IsWellKnownSid(owner, WinLocalSystemSid) ||
                 IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
            out.uid = kSystemUser;
        else
            out.uid = kOtherUser;
    }
    constexpr DWORD kWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL |
                              WRITE_DAC | WRITE_OWNER;
    constexpr DWORD kReads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    if (dacl == nullptr) {
        out.othersBits = 0066; // no DACL: everyone may do everything
    } else {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void *entry = nullptr;
            if (!GetAce(dacl, i, &entry))
                continue;
            const auto *header = static_cast<const ACE_HEADER *>(entry);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
                continue;
            auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            PSID sid = &allowed->SidStart;
            if ((me != nullptr && EqualSid(sid, me)) || systemSid(sid))
                continue;
            if (allowed->Mask & kWrites)
                out.othersBits |= 0022;
            if (allowed->Mask & kReads)
                out.othersBits |= 0044;
        }
    }
    LocalFree(sd);
    return out;
}

struct timespec timespecOf(LARGE_INTEGER t) {
    // 100 ns ticks since 1601 to the Unix epoch.
    constexpr long long kEpoch = 116444736000000000LL;
    const long long ticks = t.QuadPart - kEpoch;
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ticks / 10000000);
    ts.tv_nsec = static_cast<long>((ticks % 10000000) * 100);
    return ts;
}

// The file's index on its volume (FileInternalInformation), which no
// FILE_INFO_BY_HANDLE_CLASS gives as cheaply: GetFileInformationByHandle
// also asks for the volume's serial number, which under Wine is a round
// trip to its mount manager (0.3 ms a call, against 3 us).
bool fileIndexOf(HANDLE h, std::uint64_t *index) {
    using Query = LONG(WINAPI *)(HANDLE, void *io, void *info, ULONG length, int infoClass);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    struct {
        void *status;
        ULONG_PTR information;
    } io{};
    LARGE_INTEGER internal{};
    constexpr int kFileInternalInformation = 6;
    if (query == nullptr || query(h, &io, &internal, sizeof internal, kFileInternalInformation) < 0) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info))
            return false;
        internal.HighPart = LONG(info.nFileIndexHigh);
        internal.LowPart = info.nFileIndexLow;
    }
    *index = std::uint64_t(internal.QuadPart);
    return true;
}

// The serial number of the volume a handle's file is on.
bool volumeSerialOf(HANDLE h, std::uint64_t *serial) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return false;
    *serial = info.dwVolumeSerialNumber;
    return true;
}

// The volume of each open descriptor, asked once: a handle's file never
// moves to another volume. Dropped when the descriptor is closed, and
// asked again should the number stand for another handle.
std::mutex volumesMutex;
std::map<int, std::pair<HANDLE, std::uint64_t>> &volumes() {
    static std::map<int, std::pair<HANDLE, std::uint64_t>> known;
    return known;
}

bool volumeSerialOf(int fd, HANDLE h, std::uint64_t *serial) {
    {
        std::lock_guard guard(volumesMutex);
        const auto known = volumes().find(fd);
        if (known != volumes().end() && known->second.first == h) {
            *serial = known->second.second;
            return true;
        }
    }
    if (!volumeSerialOf(h, serial))
        return false;
    std::lock_guard guard(volumesMutex);
    volumes()[fd] = {h, *serial};
    return true;
}

// What kind of file a handle is on, from its attributes and reparse tag.
unsigned kindOf(const FILE_ATTRIBUTE_TAG_INFO &tag) {
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        IsReparseTagNameSurrogate(tag.ReparseTag))
        return S_IFLNK;
    return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? S_IFDIR : S_IFREG;
}

// stat of an open handle; `fd` its descriptor, or -1 for a handle of the
// moment (whose volume is then asked).
int statHandle(HANDLE h, Stat *st, int fd = -1) {
    *st = Stat{};
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        st->st_mode = (type == FILE_TYPE_CHAR ? S_IFCHR : S_IFIFO) | 0600;
        st->st_nlink = 1;
        st->st_uid = kCurrentUser;
        return 0;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    std::uint64_t index = 0, serial = 0;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !fileIndexOf(h, &index) ||
        !(fd >= 0 ? volumeSerialOf(fd, h, &serial) : volumeSerialOf(h, &serial)))
        return failWin32();
    const unsigned kind = kindOf(tag);
    const unsigned writable =
        (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) && kind != S_IFDIR ? 0 : 0200;
    const Owner owner = ownerOf(h);
    st->st_mode = kind | 0400 | writable | (kind == S_IFDIR ? 0100 : 0) | owner.othersBits;
    st->st_dev = serial;
    st->st_ino = index;
    st->st_nlink = standard.NumberOfLinks;
    st->st_size = Off(standard.EndOfFile.QuadPart);
    st->st_mtim = timespecOf(basic.LastWriteTime);
    st->st_ctim = timespecOf(basic.ChangeTime);
    st->st_uid = owner.uid;
    return 0;
}

// What mode 0600 or 0700 is on Windows: a DACL of its own (not inherited)
// that lets in the user, the system and the administrators only.
class PrivateAccess {
public:
    ~PrivateAccess() {
        if (attributes_.lpSecurityDescriptor != nullptr)
            LocalFree(attributes_.lpSecurityDescriptor);
    }
    SECURITY_ATTRIBUTES *get() {
        if (attributes_.lpSecurityDescriptor != nullptr)
            return &attributes_;
        PSID me = currentUserSid();
        LPWSTR user = nullptr;
        if (me == nullptr || !ConvertSidToStringSidW(me, &user))
            return nullptr;
        const std::wstring sddl =
            std::wstring(L"D:P(A;OICI;FA;;;") + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
        LocalFree(user);
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &sd, nullptr))
            return nullptr;
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = sd;
        attributes_.bInheritHandle = FALSE;
        return &attributes_;
    }

private:
    SECURITY_ATTRIBUTES attributes_{};
};

// Opens `path` relative to `dir` as openat would: the handle, or
// INVALID_HANDLE_VALUE with errno set.
HANDLE openHandle(int dir, const char *path, int flags, mode_t mode) {
    const std::optional<std::wstring> wide = fullWidePath(dir, path);
    if (!wide)
        return INVALID_HANDLE_VALUE;
    DWORD access = FILE_READ_ATTRIBUTES | READ_CONTROL;
    if (!(flags & O_PATH)) {
        switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
        case O_WRONLY: access |= GENERIC_WRITE; break;
        case O_RDWR: access |= GENERIC_READ | GENERIC_WRITE; break;
        default: access |= GENERIC_READ; break;
        }
    }
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    if (!(flags & O_DENYWRITE))
        share |= FILE_SHARE_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    DWORD attributes = FILE_FLAG_BACKUP_SEMANTICS; // folders open too
    if (flags & (O_NOFOLLOW | O_PATH))
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    if ((flags & O_CREAT) && !(mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    PrivateAccess privately;
    SECURITY_ATTRIBUTES *security = (flags & O_CREAT) && !(mode & 0077) ? privately.get() : nullptr;
    HANDLE h = CreateFileW(wide->c_str(), access, share, security, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // Reading an owner needs READ_CONTROL, which another user's file
        // may not grant; the file itself may still be opened.
        h = CreateFileW(wide->c_str(), access & ~DWORD(READ_CONTROL), share, security,
                        disposition, attributes, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        setErrno(pathErrno(*wide, GetLastError()));
        return h;
    }
    const auto refuse = [&](int err) {
        CloseHandle(h);
        errno = err;
        return INVALID_HANDLE_VALUE;
    };
    if (GetFileType(h) == FILE_TYPE_DISK) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
            return refuse(errnoOf(GetLastError()));
        const bool folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((flags & O_DIRECTORY) && !folder)
            return refuse(ENOTDIR);
        if (folder && (flags & (O_WRONLY | O_RDWR)))
            return refuse(EISDIR);
        if ((flags & O_NOFOLLOW) && !(flags & O_PATH) && kindOf(tag) == S_IFLNK)
            return refuse(ELOOP);
    }
    return h;
}

int openAtSystem(int dir, const char *path, int flags, mode_t mode) {
    if (flags & O_TMPFILE)
        return setErrno(EOPNOTSUPP);
    HANDLE h = openHandle(dir, path, flags, mode);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return setErrno(EMFILE);
    }
    return fd;
}

// flock's locks by descriptor: a new lock replaces the one held, as flock
// converts a lock (Windows would stack them and refuse the second).
std::mutex locksMutex;
std::map<int, bool> &heldLocks() {
    static std::map<int, bool> locks;
    return locks;
}

constexpr DWORD kLockOffsetHigh = 0x7fffffff; // far past any data: reads never meet it

void dropLock(int fd, HANDLE h) {
    std::lock_guard guard(locksMutex);
    if (heldLocks().erase(fd) != 0) {
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        UnlockFileEx(h, 0, 1, 0, &at);
    }
}

int flockSystem(int fd, int operation) {
    HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        return setErrno(EBADF);
    dropLock(fd, h);
    if (operation & LOCK_UN)
        return 0;
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    DWORD how = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB)
        how |= LOCKFILE_FAIL_IMMEDIATELY;
    if (!LockFileEx(h, how, 0, 1, 0, &at)) {
        const DWORD e = GetLastError();
        return setErrno(e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                           : errnoOf(e));
    }
    std::lock_guard guard(locksMutex);
    heldLocks()[fd] = (operation & LOCK_EX) != 0;
    return 0;
}

int closeSystem(int fd) {
    HANDLE h = handleOf(fd);
    if (h != INVALID_HANDLE_VALUE) {
        std::lock_guard guard(locksMutex);
        heldLocks().erase(fd); // closing the handle ends its locks
    }
    {
        std::lock_guard guard(volumesMutex);
        volumes().erase(fd);
    }
    return _close(fd);
}

// One ReadFile or WriteFile of at most 1 GiB (a DWORD counts the bytes).
constexpr size_t kMaxIo = size_t(1) << 30;

// A pipe or a console has no positions: ReadFile and WriteFile would take
// the next bytes whatever the offset, where pread and pwrite fail.
bool positioned(HANDLE h) {
    const DWORD type = GetFileType(h);
    return type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR;
}

bool isFolder(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ssize_t preadSystem(int fd, void *buf, size_t count, Off offset) {
    HANDLE h = handleOf(fd);
    if (!positioned(h))
        return setErrno(ESPIPE);
    OVERLAPPED at{};
    at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(h, buf, DWORD(std::min(count, kMaxIo)), &got, &at)) {
        const DWORD e = GetLastError();
        if (e == ERROR_HANDLE_EOF)
            return 0;
        return setErrno(isFolder(h) ? EISDIR : errnoOf(e));
    }
    return ssize_t(got);
}

ssize_t pwriteSystem(Target, int fd, const void *buf, size_t count, Off offset) {
    HANDLE h = handleOf(fd);
    if (!positioned(h))
        return setErrno(ESPIPE);
    OVERLAPPED at{};
    at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    DWORD put = 0;
    if (!WriteFile(h, buf, DWORD(std::min(count, kMaxIo)), &put, &at))
        return failWin32();
    return ssize_t(put);
}

ssize_t readSystem(int fd, void *buf, size_t count) {
    DWORD got = 0;
    if (!ReadFile(handleOf(fd), buf, DWORD(std::min(count, kMaxIo)), &got, nullptr)) {
        const DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF)
            return 0; // the writer is gone: the end of the stream
        return setErrno(errnoOf(e));
    }
    return ssize_t(got);
}

ssize_t writeSystem(int fd, const void *buf, size_t count) {
    DWORD put = 0;
    if (!WriteFile(handleOf(fd), buf, DWORD(std::min(count, kMaxIo)), &put, nullptr))
        return failWin32();
    return ssize_t(put);
}

int syncSystem(Target target, int fd) {
    if (target == Target::Folder)
        return setErrno(EINVAL);
    if (!FlushFileBuffers(handleOf(fd)))
        return failWin32();
    return 0;
}

int ftruncateSystem(int fd, Off length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &end, sizeof end))
        return failWin32();
    return 0;
}

int fallocateSystem(int fd, int, Off offset, Off length) {
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = offset + length;
    if (!SetFileInformationByHandle(handleOf(fd), FileAllocationInfo, &room, sizeof room))
        return setErrno(EOPNOTSUPP); // a reservation is only ever a help
    return 0;
}

int fstatSystem(int fd, Stat *st) {
    HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        return setErrno(EBADF);
    return statHandle(h, st, fd);
}

int fstatatSystem(int dir, const char *path, Stat *st, int flags) {
    HANDLE h = openHandle(dir, path, O_PATH | ((flags & AT_SYMLINK_NOFOLLOW) ? O_NOFOLLOW : 0), 0);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const int r = statHandle(h, st);
    const int err = errno;
    CloseHandle(h);
    errno = err;
    return r;
}

// Renames through the source's handle, replacing the target even while it
// is open (POSIX semantics, Windows 10 1709 and later); where the system
// has no such rename, ReplaceFileW or MoveFileExW.
bool renameByHandle(const std::wstring &from, const std::wstring &to) {
    HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The system takes the target as an NT path: \??\ for \\?\.
    const std::wstring target = L"\\??\\" + to.substr(4);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), target.size() * sizeof(wchar_t));
    // FileRenameInfoEx with REPLACE_IF_EXISTS | POSIX_SEMANTICS, then the
    // plain FileRenameInfo.
    reinterpret_cast<DWORD *>(buffer.data())[0] = 0x1 | 0x2;
    bool done = SetFileInformationByHandle(h, FILE_INFO_BY_HANDLE_CLASS(22), info, DWORD(buffer.size()));
    if (!done) {
        reinterpret_cast<DWORD *>(buffer.data())[0] = 0;
        info->ReplaceIfExists = TRUE;
        done = SetFileInformationByHandle(h, FileRenameInfo, info, DWORD(buffer.size()));
    }
    const DWORD e = GetLastError();
    CloseHandle(h);
    SetLastError(e);
    return done;
}

int renameatSystem(int fromDir, const char *from, int toDir, const char *to) {
    const std::optional<std::wstring> a = fullWidePath(fromDir, from);
    const std::optional<std::wstring> b = fullWidePath(toDir, to);
    if (!a || !b)
        return -1;
    if (b->starts_with(L"\\\\?\\") && renameByHandle(*a, *b))
        return 0;
    // An open target (the saver holds its lock on it) refuses MoveFileExW;
    // ReplaceFileW takes it, keeping its attributes and rights.
    if (GetFileAttributesW(b->c_str()) != INVALID_FILE_ATTRIBUTES &&
        ReplaceFileW(b->c_str(), a->c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
        return 0;
    if (!MoveFileExW(a->c_str(), b->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failWin32();
    return 0;
}

int linkatSystem(int fromDir, const char *from, int toDir, const char *to, int) {
    const std::optional<std::wstring> a = fullWidePath(fromDir, from);
    const std::optional<std::wstring> b = fullWidePath(toDir, to);
    if (!a || !b)
        return -1;
    if (!CreateHardLinkW(b->c_str(), a->c_str(), nullptr))
        return failWin32();
    return 0;
}

int unlinkatSystem(int dir, const char *path, int) {
    const std::optional<std::wstring> wide = fullWidePath(dir, path);
    if (!wide)
        return -1;
    HANDLE h = CreateFileW(wide->c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32();
    // The name goes at once where the system can (Windows 10 1607 and
    // later): a file of the same name can be made again while a handle of
    // this one is still open somewhere.
    struct {
        DWORD Flags;
    } posixDelete{0x1 /* DELETE */ | 0x2 /* POSIX_SEMANTICS */ | 0x10 /* IGNORE_READONLY */};
    bool done = SetFileInformationByHandle(h, FILE_INFO_BY_HANDLE_CLASS(21) /* FileDispositionInfoEx */,
                                           &posixDelete, sizeof posixDelete);
    if (!done) {
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        done = SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
    }
    const DWORD e = GetLastError();
    CloseHandle(h);
    return done ? 0 : setErrno(errnoOf(e));
}

int mkdiratSystem(int dir, const char *path, mode_t mode) {
    const std::optional<std::wstring> wide = fullWidePath(dir, path);
    if (!wide)
        return -1;
    PrivateAccess privately;
    if (!CreateDirectoryW(wide->c_str(), !(mode & 0077) ? privately.get() : nullptr))
        return setErrno(pathErrno(*wide, GetLastError()));
    return 0;
}

ssize_t readlinkatSystem(int, const char *, char *, size_t) {
    // Links are never followed by hand here: the walk refuses them.
    return setErrno(EINVAL);
}

int fchownSystem(int, uid_t owner, gid_t) {
    // An owner is kept by writing in place; a new file is the user's.
    return owner == uid_t(-1) || owner == kCurrentUser ? 0 : setErrno(EPERM);
}

int fchmodSystem(int fd, mode_t mode) {
    HANDLE h = handleOf(fd);
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return failWin32();
    if (mode & S_IWUSR)
        basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    else
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
        return failWin32();
    return 0;
}

int fcntlSystem(int fd, int, int) {
    // No descriptor flags to read or set: files never block here.
    return handleOf(fd) == INVALID_HANDLE_VALUE ? setErrno(EBADF) : 0;
}

int fstatfsSystem(int fd, StatFs *st) {
    *st = StatFs{};
    return handleOf(fd) == INVALID_HANDLE_VALUE ? setErrno(EBADF) : 0;
}

int faccessatSystem(int dir, const char *path, int mode, int) {
    int flags = O_PATH;
    if (mode & W_OK)
        flags = (mode & R_OK) ? O_RDWR : O_WRONLY;
    else if (mode & R_OK)
        flags = O_RDONLY;
    HANDLE h = openHandle(dir, path, flags, 0);
    if (h == INVALID_HANDLE_VALUE)
        return errno == EBUSY ? 0 : -1; // in use by another: the rights are there
    CloseHandle(h);
    return 0;
}

void *mmapSystem(void *, size_t length, int, int, int fd, Off offset) {
    HANDLE mapping = CreateFileMappingW(handleOf(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        failWin32();
        return MAP_FAILED;
    }
    const DWORD high = DWORD(std::uint64_t(offset) >> 32);
    const DWORD low = DWORD(std::uint64_t(offset) & 0xffffffffu);
    void *view = nullptr;
    // A view placed where its file offset and its address agree modulo
    // 2 MiB: under Wine the kernel then maps the page cache's large folios
    // whole, and a mapped search of a large file costs about two thirds of
    // what a view where the system puts it costs (bench/README.md).
    // Another thread may take the place between the look and the map:
    // then the view goes where the system puts it.
    constexpr std::uint64_t kAlign = std::uint64_t(2) << 20;
    if (length >= kAlign) {
        if (void *room = VirtualAlloc(nullptr, length + kAlign, MEM_RESERVE, PAGE_NOACCESS)) {
            const std::uint64_t from = reinterpret_cast<std::uintptr_t>(room);
            const std::uint64_t at =
                (from + kAlign - 1) / kAlign * kAlign + std::uint64_t(offset) % kAlign;
            VirtualFree(room, 0, MEM_RELEASE);
            view = MapViewOfFileEx(mapping, FILE_MAP_READ, high, low, length,
                                   reinterpret_cast<void *>(std::uintptr_t(at)));
        }
    }
    if (view == nullptr)
        view = MapViewOfFile(mapping, FILE_MAP_READ, high, low, length);
    const DWORD e = GetLastError();
    CloseHandle(mapping); // the view keeps the mapping
    if (view == nullptr) {
        errno = errnoOf(e);
        return MAP_FAILED;
    }
    return view;
}

int munmapSystem(void *addr, size_t) { return UnmapViewOfFile(addr) ? 0 : failWin32(); }

int madviseSystem(void *, size_t, int) { return 0; }

const Calls kSystem{
    openAtSystem,   closeSystem,     preadSystem,     pwriteSystem,   readSystem,
    writeSystem,    syncSystem,      ftruncateSystem, fallocateSystem, flockSystem,
    fstatSystem,    fstatatSystem,   renameatSystem,  linkatSystem,   unlinkatSystem,
    mkdiratSystem,  readlinkatSystem, fchownSystem,   fchmodSystem,   fcntlSystem,
    fstatfsSystem,  faccessatSystem, mmapSystem,      munmapSystem,   madviseSystem,
};

} // namespace

const Calls &systemCalls() { return kSystem; }

std::vector<std::string> listFolder(int dir) {
    std::vector<std::string> names;
    std::optional<std::wstring> pattern = fullWidePath(dir, "*");
    if (!pattern)
        return names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            if (const std::optional<std::string> utf8 = utf8Of(name))
                names.push_back(*utf8);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::optional<std::string> kernelPath(int fd) {
    HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    return finalPathOf(h);
}

bool isTerminal(int fd) noexcept {
    HANDLE h = handleOf(fd);
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

std::size_t pageSize() noexcept {
    // A view starts at a multiple of the allocation granularity (64 KiB),
    // not of the page.
    static const std::size_t size = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return info.dwAllocationGranularity > 0 ? std::size_t(info.dwAllocationGranularity)
                                                : std::size_t(65536);
    }();
    return size;
}

} // namespace cams::sys
