#pragma once
// Windows only: paths between the UTF-8 the program speaks and the UTF-16
// Win32 takes, and the pieces of the system the Windows backend shares.
// Every path handed to Win32 is absolute with the \\?\ prefix (\\?\UNC\ for
// a share), so that no path is cut at 260 characters.

#ifdef _WIN32

#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

namespace cams::sys {

// The errno that matches a Win32 error.
[[nodiscard]] int errnoOf(DWORD error) noexcept;

// UTF-8 to UTF-16 and back; nullopt (errno EILSEQ) for bytes that are no
// text.
[[nodiscard]] std::optional<std::wstring> wideOf(std::string_view utf8);
[[nodiscard]] std::optional<std::string> utf8Of(std::wstring_view wide);

// `path` relative to the folder open as `dir` (AT_FDCWD: the working
// folder), made absolute with the long-path prefix; nullopt with errno set.
[[nodiscard]] std::optional<std::wstring> fullWidePath(int dir, std::string_view path);

// Where an open file or folder is, every link followed, in the form a user
// reads ("C:/Games/Cameras.bin", "//server/share/..."): '/' between names,
// as the rest of the program joins names.
[[nodiscard]] std::optional<std::string> finalPathOf(HANDLE h);

// The running user's SID (of the process token), for comparing owners.
[[nodiscard]] PSID currentUserSid();

} // namespace cams::sys

#endif
