#include "search_guard.h"

// Linux only: the guard of a mapped scan against SIGBUS.
#ifndef _WIN32

#include <mutex>

#include <pthread.h>
#include <signal.h>

namespace cams::detail {

namespace {

std::mutex g_mutex;
int g_users = 0;              // live BusErrorHandling that installed the handler
struct sigaction g_previous{}; // what handled SIGBUS before

// A bus error not of a guarded scan goes where it went before the search.
void forward(int sig, siginfo_t *info, void *context) {
    const struct sigaction &previous = g_previous;
    if (previous.sa_handler == SIG_IGN)
        return; // only one sent by kill(): a fault never reaches here with SIGBUS ignored
    if (previous.sa_handler == SIG_DFL) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(sig, &fallback, nullptr);
        // A fault repeats on return and now takes the default action; a
        // signal that was sent is sent again.
        if (info == nullptr || info->si_code <= 0)
            raise(sig);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) != 0)
        previous.sa_sigaction(sig, info, context);
    else
        previous.sa_handler(sig);
}

void onBusError(int sig, siginfo_t *info, void *context) {
    FaultGuard *const guard = currentFaultGuard();
    if (guard != nullptr && info != nullptr && info->si_code > 0) { // raised by the kernel
        const auto *at = static_cast<const std::uint8_t *>(info->si_addr);
        if (at >= guard->from && at < guard->to)
            siglongjmp(guard->env, 1);
    }
    forward(sig, info, context);
}

} // namespace

FaultGuard *&currentFaultGuard() noexcept {
    static thread_local FaultGuard *guard = nullptr;
    return guard;
}

BusErrorHandling::BusErrorHandling() {
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGBUS) == 1)
        return;
    const std::lock_guard lock(g_mutex);
    if (g_users == 0) {
        struct sigaction previous {};
        if (sigaction(SIGBUS, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            return; // an inherited SIG_IGN stays
        struct sigaction mine {};
        mine.sa_sigaction = onBusError;
        mine.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&mine.sa_mask);
        g_previous = previous;
        if (sigaction(SIGBUS, &mine, nullptr) != 0)
            return;
    }
    ++g_users;
    installed_ = true;
}

BusErrorHandling::~BusErrorHandling() {
    if (!installed_)
        return;
    const std::lock_guard lock(g_mutex);
    if (--g_users > 0)
        return;
    // Put back what was there, unless someone replaced the handler meanwhile.
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == onBusError)
        sigaction(SIGBUS, &g_previous, nullptr);
}

} // namespace cams::detail

#endif
