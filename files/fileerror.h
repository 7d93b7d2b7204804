#pragma once
// One wording for every file error the user can see: what failed, the path
// in «», and the reason in Russian. Standard library and POSIX only, so the
// camera file code and the Qt-based line files word their errors alike.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace cams {

// The Russian reason for an errno value; strerror would follow the process
// locale and is English on most systems.
[[nodiscard]] std::string systemReason(int err);

// "Не удалось открыть файл «/games/Cameras.bin»: файл не найден".
[[nodiscard]] std::string fileErrorText(std::string_view what, std::string_view path,
                                        std::string_view reason);

// The path as messages show it: «/games/Cameras.bin».
[[nodiscard]] std::string quotedPath(std::string_view path);

// Throw std::runtime_error worded by fileErrorText.
[[noreturn]] void throwFileError(std::string_view what, std::string_view path,
                                 std::string_view reason);
[[noreturn]] void throwFileError(std::string_view what, std::string_view path, int err);

// The text of a failure as the user reads it: the exception's own message,
// except for the standard library's English ones (a system error, lack of
// memory), which are worded in Russian.
[[nodiscard]] std::string failureText(const std::exception &e);

// True exactly when `path` names an existing regular file (links followed),
// not a folder, pipe or device.
[[nodiscard]] bool fileExists(const std::string &path);

// True exactly when `path` names an existing folder (links followed).
[[nodiscard]] bool isFolder(const std::string &path);

// True when anything is at `path`: a file, a folder, a link (not followed),
// a device.
[[nodiscard]] bool pathExists(const std::string &path);

// Whether two paths lead to the same file (links followed); false when
// either leads nowhere.
[[nodiscard]] bool sameFilePaths(const std::string &a, const std::string &b);

// The names in the folder at `path` (not . and ..), in no set order.
// Throws std::runtime_error worded by fileErrorText ("Не удалось прочитать
// папку").
[[nodiscard]] std::vector<std::string> folderNames(const std::string &path);

} // namespace cams
