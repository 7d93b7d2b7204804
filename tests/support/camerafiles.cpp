#include "camerafiles.h"
#include "fdcalls.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>

#include <utility>

namespace testfiles {

// The ID goes in low byte first: 101 gives 65 00, 266 gives 0A 01.
QByteArray marker(quint16 id) {
    const char bytes[cams::kMarkerLength] = {char(id & 0xFF), char(id >> 8),
                                             char(cams::kSignature[0]), char(cams::kSignature[1]),
                                             char(cams::kSignature[2])};
    return QByteArray(bytes, sizeof bytes);
}

// Replaces as many bytes as it inserts, so the size stays the same as long as the marker fits
// inside the data.
QByteArray withRecord(QByteArray data, qsizetype at, quint16 id) {
    data.replace(at, qsizetype(cams::kMarkerLength), marker(id));
    return data;
}

QByteArray withValues(QByteArray data, qsizetype at, int id,
                      const std::array<std::uint16_t, cams::kSlotCount> &values, int baseOffset) {
    // Only the low 16 bits of the ID are kept: 65637 would be written as 101.
    data = withRecord(std::move(data), at, quint16(id));
    for (std::size_t i = 0; i < cams::kSlotCount; ++i) {
        const qint64 slot = qint64(at) + baseOffset + cams::kSlots[i].offset;
        // Both bytes must fit, or neither is written: in 600 bytes a slot at 598 is filled and one
        // at 599 is skipped.
        if (slot >= 0 && slot + 1 < data.size()) {
            data[slot] = char(values[i] & 0xFF);
            data[slot + 1] = char(values[i] >> 8);
        }
    }
    return data;
}

QByteArray cameraFile(qsizetype size, qsizetype at,
                      const std::array<std::uint16_t, cams::kSlotCount> &values, int id,
                      int baseOffset, char filler) {
    return withValues(QByteArray(size, filler), at, id, values, baseOffset);
}

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

QByteArray filler(qsizetype n, char byte) { return QByteArray(n, byte); }

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray d(n, 0);
    for (char &c : d) {
        c = char(rng.bounded(256));
        // A marker ends in 0x17, so without that byte none can arise by chance.
        if (c == 0x17)
            c = 0x18;
    }
    return d;
}

int fileWith(const QString &folder, const QByteArray &data) {
    const QString path = QDir(folder).filePath(QStringLiteral("data.bin"));
    if (!writeAll(path, data))
        return -1;
    return openFd(path, O_RDONLY | O_CLOEXEC);
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace testfiles
