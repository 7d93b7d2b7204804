#include "changes.h"

#include "command.h"
#include "console.h"
#include "fileerror.h"

#include <QStringList>

namespace cams::cli {

std::uint16_t slotNumber(SlotValue v) { return std::uint16_t(v.low | (v.high << 8)); }

int applyChanges(CameraFile &file, const std::vector<Change> &changes, bool dryRun) {
    std::vector<RecordWrite> batch;
    for (const Change &c : changes) {
        const LocatedRecord &record = *c.target.record;
        QStringList changed;
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            const std::uint16_t old = slotNumber(record.values[i]);
            if (old != c.values[i])
                changed << QStringLiteral("%1 %2 → %3")
                               .arg(qtext(kSlots[i].name))
                               .arg(old)
                               .arg(c.values[i]);
        }
        out(QStringLiteral("%1: %2").arg(c.target.vehicle.label(),
                                         changed.isEmpty() ? QStringLiteral("без изменений")
                                                           : changed.join(QStringLiteral(", "))));
        // A record that keeps its values is left alone: a write where
        // nothing changes must not touch the file at all.
        if (!changed.isEmpty())
            batch.push_back({record, c.values});
    }

    const QString path = QString::fromStdString(quotedPath(file.path()));
    if (dryRun) {
        file.checkRecords(batch);
        err(QStringLiteral("Пробный запуск: файл %1 не изменён.").arg(path));
        return kSuccess;
    }
    if (batch.empty()) {
        err(QStringLiteral("Файл %1: без изменений, ничего не записано.").arg(path));
        return kSuccess;
    }
    file.writeRecords(batch);
    err(QStringLiteral("Значения записаны в файл %1 (записей: %2).").arg(path).arg(batch.size()));
    return kSuccess;
}

} // namespace cams::cli
