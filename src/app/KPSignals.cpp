/*
 * Both halves share one process-wide pipe, so install() must run before a watcher is built: a
 * constructor that finds no pipe makes no notifier and never calls back.
 */
#include "KPSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    // The handler can interrupt code that is about to look at errno, so a failed write must not
    // change it.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; the byte may go.
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool KPSignals::install() {
    std::signal(SIGPIPE, SIG_IGN);
    // O_NONBLOCK keeps the handler from waiting on a full pipe and ends drain()'s read loop once
    // the pipe is empty.
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return true;
}

KPSignals::KPSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (pipeEnds[0] < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
}

KPSignals::~KPSignals() = default;

void KPSignals::drain() {
    char bytes[64];
    ssize_t n;
    int count = 0;
    while ((n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) count += int(n);
    for (int i = 0; i < count; ++i) onSignal_();
}
