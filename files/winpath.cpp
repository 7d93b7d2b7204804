/*
 * Turns program paths into the form Win32 calls take, turns handles back into readable paths, and
 * maps Win32 failures to errno. An incoming path is converted to UTF-16, joined to a folder's path
 * when it is relative to an open descriptor, normalized by the system and only then prefixed. The
 * way back asks the system for a handle's path, strips the prefix and converts to UTF-8. The path
 * and text functions report failure as an empty optional with errno set, so callers must read
 * errno before another call changes it.
 */
#include "winpath.h"

#ifdef _WIN32

#include "platform.h"

#include <cerrno>
#include <vector>

#include <io.h>

namespace cams::sys {

// Callers branch on the result: walk() creates a missing folder, or accepts a new last name, only
// on ENOENT. Moving a code into or out of that group therefore changes what gets created. Codes
// not listed become EIO.
int errnoOf(DWORD error) noexcept {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_LOCKED: return ENOLCK;
    default: return EIO;
    }
}

std::optional<std::wstring> wideOf(std::string_view utf8) {
    if (utf8.empty())
        return std::wstring();
    // The first call only measures. The flag makes malformed bytes fail instead of turning into
    // replacement characters, which could name a different file. With an explicit length, n counts
    // no terminator.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) {
        errno = EILSEQ;
        return std::nullopt;
    }
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(),
                        n);
    return wide;
}

std::optional<std::string> utf8Of(std::wstring_view wide) {
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        errno = EILSEQ;
        return std::nullopt;
    }
    std::string utf8(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()), utf8.data(),
                        n, nullptr, nullptr);
    return utf8;
}

namespace {

// Expects backslashes only. OR with 0x20 folds ASCII case, so 'C' (0x43) is compared as 'c'
// (0x63). Rooted "\a" and drive-relative "C:a" count too, so they are not joined to a folder.
bool absolute(std::wstring_view p) {
    return (p.size() >= 1 && p[0] == L'\\') ||
           (p.size() >= 2 && p[1] == L':' && ((p[0] | 0x20) >= L'a' && (p[0] | 0x20) <= L'z'));
}

// The path of an open handle as Win32 writes it, without the \\?\ prefix.
std::optional<std::wstring> finalWidePath(HANDLE h) {
    std::vector<wchar_t> buffer(512);
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            errno = errnoOf(GetLastError());
            return std::nullopt;
        }
        // On success n excludes the terminator; when the buffer is too small it is the size
        // needed, terminator included. A path of 600 characters first gives 601, the buffer grows
        // to 602, and the second pass gives 600.
        if (n < buffer.size()) {
            std::wstring p(buffer.data(), n);
            if (p.starts_with(L"\\\\?\\UNC\\"))
                return L"\\\\" + p.substr(8);
            if (p.starts_with(L"\\\\?\\"))
                return p.substr(4);
            return p;
        }
        buffer.resize(n + 1);
    }
}

} // namespace

std::optional<std::wstring> fullWidePath(int dir, std::string_view path) {
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::optional<std::wstring> wide = wideOf(path);
    if (!wide)
        return std::nullopt;
    // This return skips normalization, so "." and ".." in such a path stay as they are.
    if (wide->starts_with(L"\\\\?\\") || wide->starts_with(L"//?/"))
        return wide; // already as Win32 takes it
    // Must come before absolute(), which would otherwise take "//server/share" for a relative
    // path.
    for (wchar_t &c : *wide)
        if (c == L'/')
            c = L'\\';
    std::wstring joined = *wide;
    // With `dir` open on C:\Games, "a/../b.bin" becomes C:\Games\a\..\b.bin here and
    // \\?\C:\Games\b.bin at the end.
    if (dir != AT_FDCWD && !absolute(*wide)) {
        const std::optional<std::wstring> base =
            finalWidePath(reinterpret_cast<HANDLE>(_get_osfhandle(dir)));
        if (!base)
            return std::nullopt;
        joined = *base + L"\\" + *wide;
    }
    std::vector<wchar_t> full(std::max<std::size_t>(joined.size() + 512, 1024));
    for (;;) {
        const DWORD n = GetFullPathNameW(joined.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (n == 0) {
            errno = errnoOf(GetLastError());
            return std::nullopt;
        }
        if (n < full.size()) {
            const std::wstring p(full.data(), n);
            // Tested before the share case, since a device path also begins with two backslashes
            // and would be given the UNC prefix.
            if (p.starts_with(L"\\\\.\\"))
                return p; // a device (\\.\NUL)
            if (p.starts_with(L"\\\\"))
                return L"\\\\?\\UNC\\" + p.substr(2);
            return L"\\\\?\\" + p;
        }
        full.resize(n + 1);
    }
}

std::optional<std::string> finalPathOf(HANDLE h) {
    const std::optional<std::wstring> wide = finalWidePath(h);
    if (!wide)
        return std::nullopt;
    std::optional<std::string> path = utf8Of(*wide);
    // Replacing single bytes cannot damage a character: in UTF-8 every byte of a multi-byte
    // sequence is 0x80 or higher.
    if (path)
        for (char &c : *path)
            if (c == '\\')
                c = '/';
    return path;
}

// Looked up once, on the first call, and kept for the life of the process. The caller must not
// free the result; a failed lookup is kept as well and gives nullptr each time.
PSID currentUserSid() {
    static const std::vector<unsigned char> sid = [] {
        std::vector<unsigned char> out;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return out;
        DWORD size = 0;
        // This call is expected to fail; it only fills in the size.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
            const DWORD length = GetLengthSid(user->User.Sid);
            // The SID lies inside `buffer`, which dies with the lambda, so its bytes are copied
            // out.
            out.assign(static_cast<const unsigned char *>(user->User.Sid),
                       static_cast<const unsigned char *>(user->User.Sid) + length);
        }
        CloseHandle(token);
        return out;
    }();
    return sid.empty() ? nullptr : const_cast<unsigned char *>(sid.data());
}

} // namespace cams::sys

#endif
