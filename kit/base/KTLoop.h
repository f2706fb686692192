// The main loop: calls posted from any thread run in order on the main
// thread, and one-shot or repeating timers fire there. The application runs on
// a Qt-backed loop (KTQtLoop); tests use KTTestLoop with a virtual clock.
#pragma once

#include <cstdint>
#include <functional>

class KTLoop {
public:
    using TimerId = uint64_t;  // 0 is never a valid timer

    virtual ~KTLoop() = default;

    // Any thread: runs fn on the main thread after the calls posted before it.
    virtual void post(std::function<void()> fn) = 0;
    // Main thread: runs fn once after ms milliseconds.
    virtual TimerId after(int64_t ms, std::function<void()> fn) = 0;
    // Main thread: runs fn every ms milliseconds until cancelled.
    virtual TimerId every(int64_t ms, std::function<void()> fn) = 0;
    // Main thread: a cancelled or finished timer does nothing; 0 is ignored.
    virtual void cancel(TimerId id) = 0;

    // The loop that job results and other main-thread calls go to.
    static KTLoop* main();
    static void setMain(KTLoop* loop);
};
