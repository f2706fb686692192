/*
 * Blocks the stop signals with a mask that later threads inherit, then takes them in a detached
 * thread that posts a callback to the loop.
 */
#include "KCSignals.h"

#include <pthread.h>

#include <csignal>
#include <thread>

#include "KTLoop.h"

namespace {

// Shared by both functions, because sigwait needs the signals it waits for to be blocked.
sigset_t stops() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void KCSignals::block() {
    std::signal(SIGPIPE, SIG_IGN);
    // A shell starts background programs with SIGINT ignored; sigwait must still see it.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const sigset_t set = stops();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void KCSignals::listen(KTLoop& loop, std::function<void()> onSignal) {
    std::thread([&loop, onSignal = std::move(onSignal)] {
        const sigset_t set = stops();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) loop.post(onSignal);
        }
    }).detach();
}
