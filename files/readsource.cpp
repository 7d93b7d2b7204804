#include "readsource.h"

#include "fileerror.h"
#include "posixfd.h"
#include "savefile.h"
#include "syscalls.h"
#include "trustedpath.h"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string_view>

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
    sys::Stat st {};
    if (sys::calls().fstat(fd, &st) != 0)
        fail("Не удалось прочитать", name, isPath, systemReason(errno));
    if (S_ISDIR(st.st_mode))
        fail(isPath ? "Не удалось открыть файл" : "Не удалось прочитать", name, isPath,
             systemReason(EISDIR));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        std::size_t got = 0;
        try {
            got = sys::readStream(fd, buffer, sizeof buffer);
        } catch (const std::system_error &e) {
            fail(isPath ? "Не удалось прочитать файл" : "Не удалось прочитать", name, isPath,
                 systemReason(e.code().value()));
        }
        if (bytes.size() + got > limit)
            fail(isPath ? "Не удалось прочитать файл" : "Не удалось прочитать", name, isPath,
                 "в нём больше " + limitText(limit) + ", а это слишком много для пресета");
        bytes.append(buffer, got);
        if (got < sizeof buffer)
            return bytes;
    }
}

} // namespace

std::string readSource(const std::string &path, std::size_t limit) {
    // A regular file is read as every reader of our saved files reads it:
    // under the shared lock, after an interrupted save of it is put right.
    if (const std::optional<sys::Stat> st = sys::statFollowing(path);
        st && S_ISREG(st->st_mode)) {
        std::string bytes;
        readFileChunks(path, [&](std::string_view chunk) {
            if (bytes.size() + chunk.size() > limit)
                throwFileError("Не удалось прочитать файл", path,
                               "в нём больше " + limitText(limit) +
                                   ", а это слишком много для пресета");
            bytes.append(chunk);
            return true;
        });
        return bytes;
    }
    const Fd owned(sys::open(path, O_RDONLY));
    if (owned.get() < 0)
        throwFileError("Не удалось открыть файл", path, errno);
    return readAll(owned.get(), path, true, limit);
}

std::string readSource(int fd, const std::string &name, std::size_t limit) {
    // Reading starts at the descriptor's current position, and the caller still has to close it.
    return readAll(fd, name, false, limit);
}

bool isStream(const std::string &path) {
    const std::optional<sys::Stat> st = sys::statFollowing(path);
    return st && (S_ISCHR(st->st_mode) || S_ISFIFO(st->st_mode));
}

void writeStream(const std::string &path, const std::string &bytes) {
    const char *what = "Не удалось записать файл";
    // Never through another user's link; a FIFO that no one reads is
    // refused at once rather than waited for.
    const WritePlace place = placeForWriting(path, what, path);
    if (!place.file)
        throwFileError(what, path, ENOENT);
    Fd owned(openPlace(place, O_WRONLY));
    if (owned.get() < 0 && errno == ENXIO)
        throwFileError(what, path, "это канал (FIFO), который сейчас никто не читает");
    if (owned.get() < 0)
        throwFileError(what, path, errno);
    try {
        // The writes themselves wait for a slow reader, as any writer's do.
        const int flags = sys::calls().fcntl(owned.get(), F_GETFL, 0);
        if (flags < 0 || sys::calls().fcntl(owned.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            sys::throwErrno(errno);
        sys::writeStream(owned.get(), bytes.data(), bytes.size());
    } catch (const std::system_error &e) {
        throwFileError(what, path, e.code().value());
    }
    if (owned.closeChecked() != 0 && errno != EINTR)
        throwFileError(what, path, errno);
}

} // namespace cams
