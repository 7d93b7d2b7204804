#include "folders.h"

#include "fileerror.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cams {

namespace {

std::string homeFolder() {
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// The folder that holds `path`'s last part ("/" for "/a", "." for "a").
std::string parentOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncFolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwFileError("Не удалось сохранить на диск папку", folder, errno);
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL; // a file system without fsync
    const int err = errno;
    ::close(fd);
    if (!synced)
        throwFileError("Не удалось сохранить на диск папку", folder, err);
}

} // namespace

std::string userConfigFolder(std::string_view program) {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string base = config && config[0] == '/' ? std::string(config) : homeFolder() + "/.config";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return (base == "/" ? base : base + '/') + std::string(program);
}

void makeFolders(const std::string &path) {
    // Each prefix that ends at a slash (or the whole path) names a folder
    // to have; repeated slashes give the same folder twice, which is kept.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string folder = path.substr(0, at);
        if (::mkdir(folder.c_str(), 0700) == 0) {
            syncFolder(parentOf(folder));
            continue;
        }
        const int err = errno;
        struct stat st {};
        if (err != EEXIST)
            throwFileError("Не удалось создать папку", folder, err);
        if (::stat(folder.c_str(), &st) != 0)
            throwFileError("Не удалось создать папку", folder, errno);
        if (!S_ISDIR(st.st_mode))
            throwFileError("Не удалось создать папку", folder, "по этому пути уже есть файл");
    }
}

} // namespace cams
