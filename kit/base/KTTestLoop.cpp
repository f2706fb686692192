/*
 * Runs a test's posted calls and timers on the test's own thread. Posted calls sit in a deque
 * under mutex_, which other threads may fill; timers sit in a map that is used without a lock.
 * advance joins the two: it drains the posted calls, lets earliestDue pick a timer, sets now_ to
 * its due time, runs it and repeats up to the target. runUntil and waitForPosted sleep in real
 * time on posted_cv_, which post signals.
 */
#include "KTTestLoop.h"

#include <chrono>

#include "KTClock.h"

KTTestLoop::~KTTestLoop() {
    // The clock set by useAsWallClock captures this, so it must be gone before the loop is.
    if (wallClock_) kt_set_clock({});
    if (KTLoop::main() == this) KTLoop::setMain(nullptr);
}

void KTTestLoop::post(std::function<void()> fn) {
    // Notified under the lock: once the test has run this call it may destroy
    // the loop, which must not happen while the poster still touches it.
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
    posted_cv_.notify_all();
}

KTLoop::TimerId KTTestLoop::after(int64_t ms, std::function<void()> fn) {
    // A delay of 0 is due at once but still waits for an advance; advance(0) fires it.
    return arm(ms < 0 ? 0 : ms, 0, std::move(fn));
}

KTLoop::TimerId KTTestLoop::every(int64_t ms, std::function<void()> fn) {
    const int64_t interval = ms < 1 ? 1 : ms;
    return arm(interval, interval, std::move(fn));
}

KTLoop::TimerId KTTestLoop::arm(int64_t delay, int64_t interval, std::function<void()> fn) {
    const TimerId id = nextId_++;
    timers_[id] = Timer{now() + delay, interval, nextOrder_++,
                        std::make_shared<std::function<void()>>(std::move(fn))};
    return id;
}

void KTTestLoop::cancel(TimerId id) {
    // Ids are not reused, so an id whose timer has already fired matches nothing here.
    timers_.erase(id);
}

size_t KTTestLoop::runPosted(size_t limit) {
    size_t count = 0;
    while (count < limit) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (posted_.empty()) break;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs with mutex_ released, because the call may itself post. An empty function is
        // skipped but still counted.
        if (fn) fn();
        ++count;
    }
    return count;
}

std::map<KTLoop::TimerId, KTTestLoop::Timer>::iterator KTTestLoop::earliestDue(int64_t limit) {
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        const Timer& t = it->second;
        if (t.due > limit) continue;
        if (best == timers_.end() || t.due < best->second.due ||
            (t.due == best->second.due && t.order < best->second.order)) {
            best = it;
        }
    }
    return best;
}

void KTTestLoop::advance(int64_t ms) {
    const int64_t target = now() + (ms < 0 ? 0 : ms);
    for (;;) {
        runPosted();
        auto it = earliestDue(target);
        if (it == timers_.end()) break;
        Timer& t = it->second;
        now_.store(t.due, std::memory_order_release);
        // The call may cancel its own timer, so it runs from a copy it shares.
        const std::shared_ptr<std::function<void()>> fn = t.fn;
        if (t.interval > 0) {
            // Counted from the due time, so nothing drifts: every(10) under advance(35) fires at
            // 10, 20 and 30, and is next due at 40. The timer is rearmed or erased before its
            // call, which may change timers_.
            t.due += t.interval;
            // A fresh order puts a repeating timer behind others due at the same time: with
            // every(10) and then after(20), the one-shot goes first at 20.
            t.order = nextOrder_++;
        } else {
            timers_.erase(it);
        }
        if (*fn) (*fn)();
    }
    now_.store(target, std::memory_order_release);
    runPosted();
}

bool KTTestLoop::runUntil(const std::function<bool()>& pred, int64_t realTimeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;) {
        runPosted();
        if (pred()) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!posted_cv_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) {
            // pred runs without the lock, since it may call postedCount, which takes mutex_.
            lock.unlock();
            return pred();
        }
    }
}

bool KTTestLoop::waitForPosted(size_t count, int64_t realTimeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return posted_cv_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                               [&] { return posted_.size() >= count; });
}

size_t KTTestLoop::postedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_.size();
}

int64_t KTTestLoop::nextDue() const {
    int64_t due = -1;
    for (const auto& [id, t] : timers_) {
        if (due < 0 || t.due < due) due = t.due;
    }
    return due;
}

void KTTestLoop::useAsWallClock(int64_t epochMs) {
    wallClock_ = true;
    kt_set_clock([this, epochMs] { return epochMs + now(); });
}
