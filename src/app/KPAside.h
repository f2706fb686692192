// One piece of start-up work run once on a thread of its own, and waited for
// where its result is first needed. A process-wide value; start and wait may
// be called from any thread.
#pragma once

#include <functional>
#include <future>
#include <mutex>

class KPAside {
  public:
    // Starts the work; later calls do nothing.
    void start(const std::function<void()>& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!done_.valid()) done_ = std::async(std::launch::async, work);
    }
    // Waits for the work; returns at once when none was started.
    void wait() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_.valid()) done_.wait();
    }

  private:
    std::mutex mutex_;
    std::future<void> done_;
};
