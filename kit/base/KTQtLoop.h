// The application's main loop on Qt's event loop: posted calls become queued
// calls on an object of the main thread, timers are precise QTimers. Made and
// used on the main thread (after the QCoreApplication); post from any thread.
#pragma once

#include <memory>
#include <unordered_map>

#include "KTLoop.h"

class QObject;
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

    std::unique_ptr<QObject> receiver_;  // lives in the main thread; owns the timers
    std::unordered_map<TimerId, QTimer*> timers_;
    TimerId nextId_ = 1;
};
