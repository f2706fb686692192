// The application's main loop on Qt's event loop. Posted calls wait in a
// locked list and the main thread is woken through an eventfd watched by a
// socket notifier, so other threads never call into Qt. Timers are precise
// QTimers. Made and used on the main thread (after the QCoreApplication);
// post from any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "KTLoop.h"

class QObject;
class QSocketNotifier;
class QTimer;

class KTQtLoop : public KTLoop {
  public:
    KTQtLoop();
    // Cancels its timers and drops calls not yet run; stops being the main loop.
    ~KTQtLoop() override;
    KTQtLoop(const KTQtLoop&) = delete;
    KTQtLoop& operator=(const KTQtLoop&) = delete;

    void post(std::function<void()> fn) override;
    TimerId after(int64_t ms, std::function<void()> fn) override;
    TimerId every(int64_t ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;

  private:
    TimerId start(int64_t ms, bool repeat, std::function<void()> fn);
    // Main thread: runs the calls posted before the wake-up, in order.
    void runPosted();

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;  // guarded by mutex_
    bool woken_ = false;                        // guarded by mutex_: a wake-up is pending
    int wakeFd_ = -1;

    std::unique_ptr<QObject> receiver_;  // lives in the main thread; owns the timers
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unordered_map<TimerId, QTimer*> timers_;
    TimerId nextId_ = 1;
};
