#include "KTQtLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "KTLog.h"

KTQtLoop::KTQtLoop() : receiver_(std::make_unique<QObject>()) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        KTLogf("KTQtLoop: no eventfd (%d); posted calls will not run", errno);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, receiver_.get(),
                     [this] { runPosted(); });
}

KTQtLoop::~KTQtLoop() {
    if (KTLoop::main() == this) KTLoop::setMain(nullptr);
    notifier_.reset();
    timers_.clear();
    receiver_.reset();  // deletes the timers with it
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void KTQtLoop::post(std::function<void()> fn) {
    // Woken under the lock: once the call has run, the loop may be destroyed,
    // which must not happen while the poster still touches it.
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
    if (woken_ || wakeFd_ < 0) return;
    woken_ = true;
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void KTQtLoop::runPosted() {
    uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    // As many calls as were waiting at the wake-up: one that posts itself again
    // runs on the next turn of the event loop, after the events waiting
    // meanwhile. Each is taken from the front when its turn comes, so a nested
    // event loop inside a call still runs the rest in posting order.
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting = posted_.size();
        woken_ = false;
    }
    for (; waiting > 0; --waiting) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (posted_.empty()) return;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        if (fn) fn();
    }
}

KTLoop::TimerId KTQtLoop::after(int64_t ms, std::function<void()> fn) {
    return start(ms, false, std::move(fn));
}

KTLoop::TimerId KTQtLoop::every(int64_t ms, std::function<void()> fn) {
    return start(ms, true, std::move(fn));
}

KTLoop::TimerId KTQtLoop::start(int64_t ms, bool repeat, std::function<void()> fn) {
    const int interval = int(std::clamp<int64_t>(ms, 0, std::numeric_limits<int>::max()));
    const TimerId id = nextId_++;
    auto* timer = new QTimer(receiver_.get());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, receiver_.get(),
                     [this, id, repeat, fn = std::move(fn)] {
                         // A one-shot timer is done before its call, so the call
                         // may arm new timers or cancel this id harmlessly.
                         if (!repeat) cancel(id);
                         if (fn) fn();
                     });
    timers_[id] = timer;
    timer->start();
    return id;
}

void KTQtLoop::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    QTimer* timer = it->second;
    timers_.erase(it);
    timer->stop();
    // The timer may be the one whose call is running now, so it goes later.
    timer->deleteLater();
}
