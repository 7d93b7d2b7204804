/*
 * Reads a whole small source into memory and writes bytes out to a stream. Both readSource forms
 * share readAll and differ in who owns the descriptor and how messages name the source. isStream
 * is the test a caller makes before choosing writeStream, which does not repeat it. Calls
 * interrupted by a signal are retried, and other failures leave as exceptions.
 */
#include "readsource.h"

#include "fileerror.h"
#include "posixfd.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cams {

namespace {

// A message for the reader: the size as people say it.
std::string limitText(std::size_t limit) {
    // 1048576 is shown as "1 МиБ", 1000 as "1000 байт".
    if (limit % (1024 * 1024) == 0)
        return std::to_string(limit / (1024 * 1024)) + " МиБ";
    return std::to_string(limit) + " байт";
}

// `name` is the path in «», or a plain name such as "стандартный ввод".
[[noreturn]] void fail(const std::string &what, const std::string &name, bool isPath,
                       const std::string &reason) {
    if (isPath)
        throwFileError(what, name, reason);
    throw std::runtime_error(what + " " + name + ": " + reason);
}

std::string readAll(int fd, const std::string &name, bool isPath, std::size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail("Не удалось прочитать", name, isPath, systemReason(errno));
    // Opening a folder for reading succeeds, so it is caught here, worded for a path as a failed
    // open would be.
    if (S_ISDIR(st.st_mode))
        fail(isPath ? "Не удалось открыть файл" : "Не удалось прочитать", name, isPath,
             systemReason(EISDIR));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(isPath ? "Не удалось прочитать файл" : "Не удалось прочитать", name, isPath,
                 systemReason(errno));
        // A pipe may return fewer bytes than asked for at any time; only zero marks the end.
        if (got == 0)
            return bytes;
        // Checked before appending, so the result never grows past the limit; a source of exactly
        // that size is accepted.
        if (bytes.size() + std::size_t(got) > limit)
            fail(isPath ? "Не удалось прочитать файл" : "Не удалось прочитать", name, isPath,
                 "в нём больше " + limitText(limit) + ", а это слишком много для пресета");
        bytes.append(buffer, std::size_t(got));
    }
}

} // namespace

std::string readSource(const std::string &path, std::size_t limit) {
    int fd;
    do {
        // O_NOCTTY keeps a terminal named by the user from becoming the process's controlling
        // terminal. The wait for a FIFO's writer can be cut short by a signal, hence the loop.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwFileError("Не удалось открыть файл", path, errno);
    // Closes the descriptor also when readAll throws.
    const Fd owned(fd);
    return readAll(owned.get(), path, true, limit);
}

std::string readSource(int fd, const std::string &name, std::size_t limit) {
    // Reading starts at the descriptor's current position, and the caller still has to close it.
    return readAll(fd, name, false, limit);
}

bool isStream(const std::string &path) {
    struct stat st {};
    // A path that does not exist gives false.
    return ::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

void writeStream(const std::string &path, const std::string &bytes) {
    int fd;
    do {
        // Without O_CREAT a missing path is an error, not a new regular file.
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwFileError("Не удалось открыть файл", path, errno);
    Fd owned(fd);
    std::size_t done = 0;
    // A write may take only part: after 5000 of 8000 bytes the next one offers the last 3000.
    while (done < bytes.size()) {
        const ssize_t n = ::write(owned.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwFileError("Не удалось записать файл", path, errno);
        done += std::size_t(n);
    }
    // On Linux an interrupted close has already released the descriptor, so it is neither retried
    // nor reported.
    if (owned.closeChecked() != 0 && errno != EINTR)
        throwFileError("Не удалось записать файл", path, errno);
}

} // namespace cams
