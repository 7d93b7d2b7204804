#include "changes.h"

#include "command.h"
#include "console.h"
#include "fileerror.h"

#include <QStringList>

#include <csignal>
#include <optional>

namespace cams::cli {

namespace {

volatile std::sig_atomic_t g_heldSignal = 0;

extern "C" void holdSignal(int sig) {
    if (g_heldSignal == 0)
        g_heldSignal = sig;
}

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While alive, SIGINT, SIGTERM and SIGHUP are held: the first one is kept
// and the write goes on to its end (written or rolled back). A handler, not
// only a blocked mask, so that no thread of the process can be chosen to
// die of it.
class HeldSignals {
public:
    HeldSignals() {
        g_heldSignal = 0;
        struct sigaction hold {};
        hold.sa_handler = holdSignal;
        hold.sa_flags = SA_RESTART;
        sigfillset(&hold.sa_mask);
        for (std::size_t i = 0; i < std::size(kHeldSignals); ++i)
            ::sigaction(kHeldSignals[i], &hold, &old_[i]);
    }
    ~HeldSignals() {
        for (std::size_t i = 0; i < std::size(kHeldSignals); ++i)
            ::sigaction(kHeldSignals[i], &old_[i], nullptr);
    }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

    [[nodiscard]] static int held() { return g_heldSignal; }

private:
    struct sigaction old_[std::size(kHeldSignals)] {};
};

QString signalName(int sig) {
    switch (sig) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QStringLiteral("SIGHUP");
    }
}

// Every catalogue vehicle's record and every record written must stay
// findable after the write, named as messages name them.
KeptRecords keptRecords(const std::vector<Change> &changes) {
    KeptRecords kept;
    for (const Vehicle &v : catalogueVehicles())
        kept.emplace(v.id, v.label().toStdString());
    for (const Change &c : changes)
        kept.emplace(c.target.vehicle.id, c.target.vehicle.label().toStdString());
    return kept;
}

} // namespace

std::uint16_t slotNumber(SlotValue v) { return std::uint16_t(v.low | (v.high << 8)); }

int applyChanges(CameraFile &file, const std::vector<Change> &changes, bool dryRun,
                 ChangeList list) {
    // A closed pipe on stdout must stop the write with a message, not end
    // the process unseen.
    if (!dryRun)
        std::signal(SIGPIPE, SIG_IGN);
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
        const QString line = QStringLiteral("%1: %2").arg(
            c.target.vehicle.label(), changed.isEmpty() ? QStringLiteral("без изменений")
                                                        : changed.join(QStringLiteral(", ")));
        if (list == ChangeList::Stderr)
            err(line);
        else
            out(line);
        // A record that keeps its values is left alone: a write where
        // nothing changes must not touch the file at all.
        if (!changed.isEmpty())
            batch.push_back({record, c.values});
    }

    const QString path = QString::fromStdString(quotedPath(file.path()));
    const KeptRecords kept = keptRecords(changes);
    if (dryRun) {
        file.checkRecords(batch, kept);
        err(QStringLiteral("Пробный запуск: файл %1 не изменён.").arg(path));
        return kSuccess;
    }
    if (batch.empty()) {
        err(QStringLiteral("Файл %1: без изменений, ничего не записано.").arg(path));
        return kSuccess;
    }
    // What the write will do is out before its first byte; after it, only
    // stderr.
    if (!flushOut()) {
        discardOut();
        throw std::runtime_error(QStringLiteral("Не удалось вывести список изменений: стандартный "
                                                "вывод закрыт или диск заполнен. Файл %1 не "
                                                "изменён, ничего не записано.")
                                     .arg(path)
                                     .toStdString());
    }

    std::optional<std::string> failure;
    {
        const HeldSignals held;
        try {
            file.writeRecords(batch, kept);
        } catch (const std::exception &e) {
            failure = failureText(e);
        }
    }
    const int sig = HeldSignals::held();
    if (!failure)
        err(QStringLiteral("Значения записаны в файл %1 (записей: %2).")
                .arg(path)
                .arg(batch.size()));
    if (sig == 0) {
        if (failure)
            throw std::runtime_error(*failure);
        return kSuccess;
    }
    if (failure)
        err(QString::fromStdString(*failure));
    err(QStringLiteral("Команда прервана сигналом %1 во время записи; %2")
            .arg(signalName(sig),
                 failure ? QStringLiteral("запись не удалась, что стало с файлом %1, сказано "
                                          "выше.")
                               .arg(path)
                         : QStringLiteral("запись доведена до конца, файл %1 записан.").arg(path)));
    return 128 + sig;
}

} // namespace cams::cli
