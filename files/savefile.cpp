#include "savefile.h"

#include "fileerror.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cams {

namespace {

constexpr const char *kCannotCreate = "Не удалось создать файл";
constexpr const char *kCannotWrite = "Не удалось записать файл";
constexpr const char *kCannotOpen = "Не удалось открыть файл";
constexpr const char *kCannotRead = "Не удалось прочитать файл";

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    // close() reports the last delayed write error on some file systems.
    int closeChecked() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int openRetrying(const char *path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 0 or the errno of the first failed write.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t r = ::write(fd, bytes.data(), bytes.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(r));
    }
    return 0;
}

int syncFile(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writing the file itself, for folders that refuse a temporary file. Not
// atomic: the content is replaced in place.
void saveInPlace(const std::string &path, std::string_view bytes) {
    Fd fd(openRetrying(path.c_str(), O_WRONLY));
    if (fd.get() < 0)
        throwFileError(kCannotCreate, path, errno);
    int err = 0;
    if (::ftruncate(fd.get(), 0) != 0)
        err = errno;
    if (err == 0)
        err = writeAll(fd.get(), bytes);
    if (err == 0)
        err = syncFile(fd.get());
    if (err == 0 && fd.closeChecked() != 0)
        err = errno;
    if (err != 0)
        throwFileError(kCannotWrite, path, err);
}

} // namespace

void saveFile(const std::string &givenPath, std::string_view bytes) {
    std::string path = givenPath;
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throwFileError(kCannotCreate, path, EISDIR);
    if (exists && !S_ISREG(st.st_mode))
        throwFileError(kCannotCreate, path, "это не обычный файл");
    struct stat lst {};
    if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // Replace what the link points to, not the link.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real)
            throwFileError(kCannotCreate, givenPath, errno);
        path = real.get();
    }
    if (exists && ::access(path.c_str(), W_OK) != 0)
        throwFileError(kCannotCreate, givenPath, errno);

    std::string temp = folderOf(path) + "/.camedit-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        if (exists && (err == EACCES || err == EPERM))
            return saveInPlace(path, bytes);
        throwFileError(kCannotCreate, givenPath, err);
    }
    temp.assign(name.data());

    int err = writeAll(fd.get(), bytes);
    if (err == 0 && ::fchmod(fd.get(), exists ? (st.st_mode & 07777) : newFileMode()) != 0)
        err = errno;
    if (err == 0)
        err = syncFile(fd.get());
    if (err == 0 && fd.closeChecked() != 0)
        err = errno;
    // The file is replaced only here; until then it keeps its content.
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        fd.reset();
        ::unlink(temp.c_str());
        throwFileError(kCannotWrite, givenPath, err);
    }
    // Make the rename itself durable.
    Fd folder(openRetrying(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY));
    if (folder.get() >= 0)
        (void)syncFile(folder.get());
}

void readFileChunks(const std::string &path,
                    const std::function<bool(std::string_view chunk)> &consume) {
    // O_NONBLOCK: opening a pipe would otherwise wait for a writer forever.
    Fd fd(openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0)
        throwFileError(kCannotOpen, path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwFileError(kCannotOpen, path, errno);
    if (S_ISDIR(st.st_mode))
        throwFileError(kCannotOpen, path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throwFileError(kCannotOpen, path, "это не обычный файл");

    constexpr std::size_t kChunk = 64 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), kChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwFileError(kCannotRead, path, errno);
        if (got == 0 || !consume(std::string_view(buffer.get(), static_cast<std::size_t>(got))))
            return;
    }
}

} // namespace cams
