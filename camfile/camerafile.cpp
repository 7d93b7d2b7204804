#include "camerafile.h"

#include "fileerror.h"
#include "posixio.h"
#include "search.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cams {

namespace {

// All nine slots inside [0, length): base + 106 >= 0 and base + 280 <= length.
bool slotsInside(std::int64_t base, std::int64_t length) {
    return base >= -kSlotSpanBegin && base <= length - kSlotSpanEnd;
}

std::int64_t fileLength(int fd, const std::string &path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwFileError("Не удалось прочитать файл", path, errno);
    return static_cast<std::int64_t>(st.st_size);
}

std::array<SlotValue, kSlotCount> readSlots(int fd, const std::string &path, std::int64_t base) {
    std::array<SlotValue, kSlotCount> values{};
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        std::uint8_t bytes[2];
        std::size_t got = 0;
        try {
            got = posix::readFull(fd, bytes, sizeof bytes, base + kSlots[i].offset);
        } catch (const std::system_error &e) {
            throwFileError("Не удалось прочитать файл", path, e.code().value());
        }
        if (got != sizeof bytes)
            throwFileError("Не удалось прочитать файл", path,
                           "файл оказался короче, чем был при поиске");
        values[i] = {bytes[0], bytes[1]};
    }
    return values;
}

void writeSlot(int fd, const LocatedRecord &record, std::size_t i, SlotValue v) {
    const std::int64_t pos = record.base + kSlots[i].offset;
    if (pos < 0 || pos + 2 > record.fileLength) // never grow the file, never before its start
        throw std::logic_error("slot outside the file");
    const std::uint8_t bytes[2] = {v.low, v.high};
    posix::writeFull(fd, bytes, sizeof bytes, pos);
}

// Puts back what Load read into the first `touched` slots (the last may be
// half written), so that a failed Write leaves the record as it was whenever
// the disk still lets us. True when the file reads back as it was.
bool rollBack(int fd, const std::string &path, const LocatedRecord &record,
              std::size_t touched) noexcept {
    bool restored = true;
    for (std::size_t j = 0; j < touched; ++j) {
        try {
            writeSlot(fd, record, j, record.values[j]);
        } catch (const std::exception &) {
            restored = false;
        }
    }
    try {
        posix::syncData(fd);
        return restored && readSlots(fd, path, record.base) == record.values;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

CameraFile CameraFile::open(const std::string &path) {
    // O_NONBLOCK keeps a FIFO or device from hanging the open; it is refused
    // below anyway and means nothing for a regular file.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwFileError("Не удалось открыть файл", path, errno);
    CameraFile file(fd, path);

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwFileError("Не удалось открыть файл", path, errno);
    if (!S_ISREG(st.st_mode))
        throwFileError("Не удалось открыть файл", path, "это не обычный файл");

    // Linux has no open without sharing; an exclusive advisory lock keeps
    // out every program that asks for one.
    try {
        posix::lockExclusive(fd);
    } catch (const std::system_error &e) {
        if (e.code().value() == EWOULDBLOCK)
            throwFileError("Не удалось открыть файл", path, "файл используется другой программой");
        throwFileError("Не удалось открыть файл", path, e.code().value());
    }
    return file;
}

CameraFile::CameraFile(CameraFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

CameraFile &CameraFile::operator=(CameraFile &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

CameraFile::~CameraFile() { close(); }

void CameraFile::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_); // also releases the lock; never retried on Linux
        fd_ = -1;
    }
}

std::optional<LocatedRecord> CameraFile::locate(std::int32_t id, std::int32_t baseOffset,
                                                const SearchProgress &progress) {
    if (fd_ < 0)
        throw std::runtime_error("Файл камер не открыт");
    const std::int64_t length = fileLength(fd_, path_);

    std::optional<std::int64_t> marker;
    try {
        marker = findRecordInFile(fd_, id, kSearchBlockSize, progress);
    } catch (const std::system_error &e) {
        throwFileError("Не удалось прочитать файл", path_, e.code().value());
    }
    if (!marker)
        return std::nullopt;

    std::int64_t base = 0;
    if (__builtin_add_overflow(*marker, static_cast<std::int64_t>(baseOffset), &base) ||
        !slotsInside(base, length)) {
        throw std::runtime_error(
            "Запись камеры " + std::to_string(id) + " найдена в файле " + quotedPath(path_) +
            " на позиции " + std::to_string(*marker) + ", но при смещении " +
            std::to_string(baseOffset) + " её значения выходят за пределы файла: нужны байты с " +
            std::to_string(*marker + baseOffset + kSlotSpanBegin) + " по " +
            std::to_string(*marker + baseOffset + kSlotSpanEnd - 1) + ", а длина файла " +
            std::to_string(length) + " байт. Значения не загружены.");
    }
    LocatedRecord record;
    record.base = base;
    record.fileLength = length;
    record.values = readSlots(fd_, path_, base);
    return record;
}

void CameraFile::write(const LocatedRecord &record,
                       const std::array<std::uint16_t, kSlotCount> &values) {
    const std::string nothing = " Ничего не записано.";
    if (fd_ < 0)
        throw std::runtime_error("Файл камер не открыт." + nothing);

    // Another program may ignore the lock: write only into the file as it
    // was when the record was located.
    const std::int64_t length = fileLength(fd_, path_);
    if (length != record.fileLength)
        throw std::runtime_error("Файл " + quotedPath(path_) +
                                 " изменился после загрузки: длина была " +
                                 std::to_string(record.fileLength) + " байт, теперь " +
                                 std::to_string(length) + " байт." + nothing);
    if (!slotsInside(record.base, length))
        throw std::runtime_error("Значения записи лежат за пределами файла " + quotedPath(path_) +
                                 "." + nothing);
    if (readSlots(fd_, path_, record.base) != record.values)
        throw std::runtime_error("Файл " + quotedPath(path_) +
                                 " изменился после загрузки: значения записи уже не те, что были "
                                 "прочитаны." +
                                 nothing);

    std::array<SlotValue, kSlotCount> expected{};
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        expected[i] = {static_cast<std::uint8_t>(values[i] & 0xFF),
                       static_cast<std::uint8_t>(values[i] >> 8)};
        try {
            writeSlot(fd_, record, i, expected[i]);
        } catch (const std::system_error &e) {
            const bool restored = rollBack(fd_, path_, record, i + 1);
            throw std::runtime_error("Не удалось записать в файл " + quotedPath(path_) + ": " +
                                     systemReason(e.code().value()) +
                                     (restored
                                          ? ". Прежние значения восстановлены, файл не изменён."
                                          : ". Часть значений могла быть уже записана."));
        }
    }

    try {
        posix::syncData(fd_);
    } catch (const std::system_error &e) {
        throw std::runtime_error("Не удалось сохранить изменения в файле " + quotedPath(path_) +
                                 " на диск: " + systemReason(e.code().value()));
    }

    if (readSlots(fd_, path_, record.base) != expected)
        throw std::runtime_error("Проверка записи не прошла: файл " + quotedPath(path_) +
                                 " содержит не те значения, что были записаны.");
}

} // namespace cams
