#include "KTQtLoop.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <limits>

KTQtLoop::KTQtLoop() : receiver_(std::make_unique<QObject>()) {}

KTQtLoop::~KTQtLoop() {
    if (KTLoop::main() == this) KTLoop::setMain(nullptr);
    // Deleting the receiver deletes its timers and the queued calls meant for it.
    timers_.clear();
    receiver_.reset();
}

void KTQtLoop::post(std::function<void()> fn) {
    // Queued calls to one object of one thread are delivered in posting order.
    QMetaObject::invokeMethod(
        receiver_.get(),
        [fn = std::move(fn)] {
            if (fn) fn();
        },
        Qt::QueuedConnection);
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
