/*
 * Words file failures for the user and answers simple questions about paths. An errno value
 * becomes a reason in systemReason, is joined with the action and the quoted path in
 * fileErrorText, and leaves as a std::runtime_error from throwFileError. failureText works at the
 * other end, turning a caught exception into text. The path checks report a failed status lookup
 * as false, while folderNames throws when the folder cannot be opened.
 */
#include "fileerror.h"

#include "syscalls.h"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>


namespace cams {

std::string systemReason(int err) {
    switch (err) {
    case ENOENT:
        return "файл не найден";
    case ENOTDIR:
        return "часть пути не является папкой";
    case EISDIR:
        return "это папка, а не файл";
    case EACCES:
    case EPERM:
        return "нет прав доступа";
    case EROFS:
        return "файловая система доступна только для чтения";
    case ETXTBSY:
    case EBUSY: // Windows: a file another program opened sharing nothing
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    // Compiled only where the two numbers differ, because a repeated case value does not compile.
    case EAGAIN: // one number on Linux, two in Windows' C runtime
#endif
        return "файл используется другой программой";
    case ELOOP:
        return "слишком много символических ссылок в пути";
    case ENAMETOOLONG:
        return "слишком длинный путь";
    case EIO:
        return "ошибка ввода-вывода";
    case ENOSPC:
        return "на диске нет места";
    case EDQUOT:
        return "превышена дисковая квота";
    case EFBIG:
        return "файл слишком велик";
    case EMFILE:
    case ENFILE:
        return "открыто слишком много файлов";
    case ENOMEM:
        return "недостаточно памяти";
    case ENOLCK:
        return "не удалось заблокировать файл";
    case EBADF:
        return "файл не открыт";
    case EEXIST:
        return "файл уже существует";
    case ENXIO:
        return "устройство или адрес не существует";
    case ESTALE:
        return "файл на сетевом диске больше не доступен";
    case EPIPE:
        return "читающая сторона канала закрыта";
    default:
        // Keeps the number so that an unlisted error can still be identified: 9999 gives
        // "системная ошибка 9999".
        return "системная ошибка " + std::to_string(err);
    }
}

std::string quotedPath(std::string_view path) {
    std::string shown = "«";
    shown += path;
    shown += "»";
#ifdef _WIN32
    // Paths are joined with a slash inside the program; Windows users read backslashes.
    for (char &c : shown)
        if (c == '/')
            c = '\\';
#endif
    return shown;
}

std::string fileErrorText(std::string_view what, std::string_view path, std::string_view reason) {
    return std::string(what) + " " + quotedPath(path) + ": " + std::string(reason);
}

void throwFileError(std::string_view what, std::string_view path, std::string_view reason) {
    throw std::runtime_error(fileErrorText(what, path, reason));
}

// The errno overload only translates the number; the text overload above builds the message and
// throws.
void throwFileError(std::string_view what, std::string_view path, int err) {
    throwFileError(what, path, systemReason(err));
}

std::string failureText(const std::exception &e) {
    if (dynamic_cast<const std::bad_alloc *>(&e))
        return "Недостаточно памяти.";
    // Only these two categories have their values read as errno numbers. A stream failure carries
    // its own category, where code 1 would otherwise be worded as EPERM on Linux; it falls through
    // to its own message.
    if (const auto *system = dynamic_cast<const std::system_error *>(&e);
        system && (system->code().category() == std::generic_category() ||
                   system->code().category() == std::system_category()))
        return "Системная ошибка: " + systemReason(system->code().value()) + ".";
    return e.what();
}

bool fileExists(const std::string &path) {
    // An empty path gives no status without asking the system.
    const std::optional<sys::Stat> st = path.empty() ? std::nullopt : sys::statFollowing(path);
    return st && S_ISREG(st->st_mode);
}

bool pathExists(const std::string &path) {
    // AT_FDCWD makes a relative path start at the current folder. A link whose target is gone
    // counts here, but not in fileExists.
    return !path.empty() && sys::statAt(AT_FDCWD, path).has_value();
}

bool sameFilePaths(const std::string &a, const std::string &b) {
    const std::optional<sys::Stat> sa = sys::statFollowing(a);
    const std::optional<sys::Stat> sb = sys::statFollowing(b);
    // Both lookups must succeed before the comparison, so even two identical strings give false
    // when nothing is there.
    return sa && sb && sys::sameFile(*sa, *sb);
}

std::vector<std::string> folderNames(const std::string &path) {
    // O_DIRECTORY makes the open itself fail on a regular file, so that case is reported below
    // with the path and errno.
    const int fd = sys::open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        throwFileError("Не удалось прочитать папку", path, errno);
    std::vector<std::string> names = sys::listFolder(fd);
    sys::close(fd);
    return names;
}

bool isFolder(const std::string &path) {
    const std::optional<sys::Stat> st = path.empty() ? std::nullopt : sys::statFollowing(path);
    return st && S_ISDIR(st->st_mode);
}

} // namespace cams
