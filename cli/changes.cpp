#include "changes.h"

#include "command.h"
#include "console.h"
#include "fileerror.h"

#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#ifdef _WIN32
#include <atomic>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace cams::cli {

namespace {

// Said at once, from the handler: only write(2) of bytes made beforehand
// is safe there. A person who pressed Ctrl-C learns that it was heard and
// why the program goes on.
constexpr std::string_view kFinishing =
    "\nСигнал получен: запись доводится до конца, чтобы файл остался целым. Подождите…\n";
constexpr std::string_view kStillFinishing =
    "Запись ещё идёт: она будет доведена до конца, файл останется целым. Подождите…\n";

#ifdef _WIN32

// Windows has no signals to hold: Ctrl-C, Ctrl-Break and the console
// window's closing reach a handler on a thread of their own, which keeps
// the first and lets the write go on; the process then ends as a Ctrl-C
// ends one (STATUS_CONTROL_C_EXIT). A process started with Ctrl-C ignored
// (a child of a new process group) keeps ignoring it.
std::atomic<int> g_heldSignal{0};
std::atomic<bool> g_signalsSeen{false};

BOOL WINAPI holdConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    int none = 0;
    g_heldSignal.compare_exchange_strong(none, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    const std::string_view text = g_signalsSeen.exchange(true) ? kStillFinishing : kFinishing;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
    return TRUE;
}

class HeldSignals {
public:
    HeldSignals() {
        g_heldSignal = 0;
        g_signalsSeen = false;
        installed_ = SetConsoleCtrlHandler(holdConsoleEvent, TRUE) != 0;
    }
    ~HeldSignals() {
        if (installed_)
            SetConsoleCtrlHandler(holdConsoleEvent, FALSE);
    }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

    [[nodiscard]] static int held() { return g_heldSignal; }

private:
    bool installed_ = false;
};

QString signalName(int sig) {
    return sig == SIGINT ? QStringLiteral("Ctrl+C") : QStringLiteral("Ctrl+Break");
}

[[noreturn]] void dieOf(int) {
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

#else

volatile std::sig_atomic_t g_heldSignal = 0;
volatile std::sig_atomic_t g_signalsSeen = 0;

extern "C" void holdSignal(int sig) {
    const int saved = errno;
    if (g_heldSignal == 0)
        g_heldSignal = sig;
    const std::string_view text = g_signalsSeen == 0 ? kFinishing : kStillFinishing;
    g_signalsSeen = 1;
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    errno = saved;
}

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While alive, SIGINT, SIGTERM and SIGHUP are held: the first one is kept
// and the write goes on to its end (written and verified, or, when it
// fails, rolled back). A handler, not only a blocked mask, so that no
// thread of the process can be chosen to die of it. A signal the process
// was started with ignored (nohup, a background job of a script, trap '')
// is left ignored: the user asked for it not to count.
class HeldSignals {
public:
    HeldSignals() {
        g_heldSignal = 0;
        g_signalsSeen = 0;
        struct sigaction hold {};
        hold.sa_handler = holdSignal;
        hold.sa_flags = SA_RESTART;
        sigfillset(&hold.sa_mask);
        for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
            ::sigaction(kHeldSignals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler != SIG_IGN)
                ::sigaction(kHeldSignals[i], &hold, nullptr);
        }
    }
    ~HeldSignals() {
        for (std::size_t i = 0; i < std::size(kHeldSignals); ++i)
            ::sigaction(kHeldSignals[i], &old_[i], nullptr);
    }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

    [[nodiscard]] static int held() { return g_heldSignal; }

private:
    struct sigaction old_[std::size(kHeldSignals)]{};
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

// Ends the process by `sig` itself, as if it had not been held: a shell
// stops a loop or a script after Ctrl-C only when its child died of SIGINT.
[[noreturn]] void dieOf(int sig) {
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(sig, &byDefault, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // Not reached while the default disposition ends the process.
    std::_Exit(128 + sig);
}

#endif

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

namespace {

// Each record's changes, a line a vehicle, where `list` says; returns the
// records that change. A record that keeps its values is left alone: a
// write where nothing changes must not touch the file at all.
std::vector<RecordWrite> listChanges(const std::vector<Change> &changes, ChangeList list,
                                     Unchanged unchanged) {
    std::vector<RecordWrite> batch;
    qsizetype kept = 0;
    auto say = [list](const QString &line) {
        if (list == ChangeList::Stderr)
            err(line);
        else
            out(line);
    };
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
        if (changed.isEmpty() && unchanged == Unchanged::Counted) {
            ++kept;
            continue;
        }
        say(QStringLiteral("%1: %2").arg(c.target.vehicle.label(),
                                         changed.isEmpty() ? QStringLiteral("без изменений")
                                                           : changed.join(QStringLiteral(", "))));
        if (!changed.isEmpty())
            batch.push_back({record, c.values});
    }
    if (kept > 0)
        say(QStringLiteral("Без изменений машин: %1.").arg(kept));
    return batch;
}

// What the write will do is out before its first byte; after it, only
// stderr. A reader that has gone (head, grep -q) does not want the rest:
// the write goes on. Any other failure (a full disk, an I/O error) means
// the list was not kept: nothing is written.
void flushChangeList(const QString &path) {
    switch (flushOutResult()) {
    case OutResult::Written:
        break;
    case OutResult::ReaderGone:
        dropOut();
        break;
    case OutResult::Failed: {
        const int error = outError();
        discardOut();
        throw std::runtime_error(
            QStringLiteral("Не удалось вывести список изменений: %1. Файл %2 не изменён, ничего "
                           "не записано.")
                .arg(QString::fromStdString(systemReason(error)), path)
                .toStdString());
    }
    }
}

// The batch written with the signals held; a signal that came meanwhile
// is said and then ends the process as it would have.
int writeHeld(CameraFile &file, const std::vector<RecordWrite> &batch, const KeptRecords &kept,
              const QString &path) {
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
    if (const std::optional<std::string> &notice = file.historyNotice(); notice && !failure)
        err(QString::fromStdString(*notice));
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
    dieOf(sig);
}

} // namespace

int applyChanges(CameraFile &file, const std::vector<Change> &changes, bool dryRun, ChangeList list,
                 Unchanged unchanged) {
    // Whether the file is written must not depend on when a reader of
    // stdout leaves: a closed pipe is an error to see (EPIPE), not a
    // signal that ends the process (Windows has no such signal).
#ifndef _WIN32
    if (!dryRun)
        std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::vector<RecordWrite> batch = listChanges(changes, list, unchanged);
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
    flushChangeList(path);
    return writeHeld(file, batch, kept, path);
}

void refuseBatch(const QStringList &refusals, const QStringList &hints) {
    QString text = refusals.join(QLatin1Char('\n')) + QStringLiteral("\nНичего не записано.");
    for (const QString &hint : hints)
        text += QLatin1Char('\n') + hint;
    throw std::runtime_error(text.toStdString());
}

} // namespace cams::cli
