// The loop of tests: posted calls run only when the test asks (runPosted,
// runUntil), and timers fire only when the test moves the virtual clock
// (advance), so a 5-second retry is tested without waiting. Owned by the test;
// post from any thread, everything else on the test's own (main) thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "KTLoop.h"

class KTTestLoop : public KTLoop {
  public:
    KTTestLoop() = default;
    // Drops what is still posted or armed; restores the system clock if this
    // loop drove it, and stops being the main loop if it was.
    ~KTTestLoop() override;
    KTTestLoop(const KTTestLoop&) = delete;
    KTTestLoop& operator=(const KTTestLoop&) = delete;

    void post(std::function<void()> fn) override;
    TimerId after(int64_t ms, std::function<void()> fn) override;
    // Intervals below 1 ms count as 1 ms, so advance always ends.
    TimerId every(int64_t ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Runs the calls posted so far, and those they post, in order, at most
    // `limit` of them; returns how many ran.
    size_t runPosted(size_t limit = SIZE_MAX);
    // Virtual milliseconds since the loop was made; starts at 0.
    int64_t now() const { return now_.load(std::memory_order_acquire); }
    // Moves virtual time forward by ms, firing due timers in time order (ties
    // in the order they were armed) and running posted calls before each one
    // and at the end. A timer sees now() equal to its due time.
    void advance(int64_t ms);
    // Runs calls as other threads post them until pred() holds or realTimeoutMs
    // of real time have passed; returns whether pred() held. Timers do not fire.
    bool runUntil(const std::function<bool()>& pred, int64_t realTimeoutMs = 10000);
    // Waits, without running anything, until at least count calls are posted
    // and not yet run, or the real deadline passes; returns whether they are.
    bool waitForPosted(size_t count, int64_t realTimeoutMs = 10000);

    // Calls posted and not yet run (any thread).
    size_t postedCount() const;
    // Timers armed and not cancelled; the due time of the earliest (or -1).
    size_t timerCount() const { return timers_.size(); }
    int64_t nextDue() const;

    // Makes kt_now_ms() read epochMs plus the virtual time.
    void useAsWallClock(int64_t epochMs);

  private:
    struct Timer {
        int64_t due = 0;
        int64_t interval = 0;  // 0: one-shot
        uint64_t order = 0;    // arm order, breaks ties of due time
        std::shared_ptr<std::function<void()>> fn;
    };

    TimerId arm(int64_t delay, int64_t interval, std::function<void()> fn);
    // The earliest timer due at or before `limit`, or timers_.end().
    std::map<TimerId, Timer>::iterator earliestDue(int64_t limit);

    mutable std::mutex mutex_;
    std::condition_variable posted_cv_;
    std::deque<std::function<void()>> posted_;  // guarded by mutex_

    std::atomic<int64_t> now_{0};
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    uint64_t nextOrder_ = 0;
    bool wallClock_ = false;
};
