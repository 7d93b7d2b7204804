#pragma once
// Camera files built in memory for the tests, and whole-file helpers.

#include "record.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace testfiles {

// The five marker bytes of `id`: ID low, ID high, 00 00 17.
[[nodiscard]] QByteArray marker(quint16 id);

// `data` with the marker of `id` written at `at`.
[[nodiscard]] QByteArray withRecord(QByteArray data, qsizetype at, quint16 id);

// `data` with the marker of `id` at `at` and `values` in its slots (slots
// that would fall outside are left out).
[[nodiscard]] QByteArray withValues(QByteArray data, qsizetype at, int id,
                                    const std::array<std::uint16_t, cams::kSlotCount> &values,
                                    int baseOffset = cams::kDefaultBaseOffset);

// `size` bytes of `filler` holding the record of `id` at `marker` with
// `values` in its slots (slots that would fall outside are left out).
[[nodiscard]] QByteArray cameraFile(qsizetype size, qsizetype marker,
                                    const std::array<std::uint16_t, cams::kSlotCount> &values,
                                    int id = 101, int baseOffset = cams::kDefaultBaseOffset,
                                    char filler = 0);

// Bytes from hex digits: hex("6500001700").
[[nodiscard]] QByteArray hex(const char *text);
// `n` bytes of `byte`, a filler that holds no marker.
[[nodiscard]] QByteArray filler(qsizetype n, char byte = '\xAA');
// `n` random bytes from `seed`, without 0x17, so that the only records are
// those planted.
[[nodiscard]] QByteArray randomBytes(qsizetype n, quint32 seed);

// Writes `data` to data.bin in `folder` and opens it for reading: the
// descriptor, or -1 when that fails.
[[nodiscard]] int fileWith(const QString &folder, const QByteArray &data);

// The whole file, or "<unreadable>".
[[nodiscard]] QByteArray readAll(const QString &path);
// Replaces the file's content; false when that fails.
[[nodiscard]] bool writeAll(const QString &path, const QByteArray &bytes);

} // namespace testfiles
