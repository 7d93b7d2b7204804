#pragma once
// One wording for every file error the user can see: what failed, the path
// in «», and the reason in Russian. Standard library and POSIX only, so the
// camera file code and the Qt-based line files word their errors alike.

#include <string>
#include <string_view>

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

// True exactly when `path` names an existing regular file (links followed),
// not a folder, pipe or device.
[[nodiscard]] bool fileExists(const std::string &path);

} // namespace cams
