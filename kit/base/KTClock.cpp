#include "KTClock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

using Clock = std::function<int64_t()>;

// The replacement is read by worker threads while the main thread may swap it:
// readers copy the shared pointer under the lock and call it outside.
std::mutex clockMutex;
std::shared_ptr<const Clock> clockFn;
std::atomic<bool> clockReplaced{false};

int64_t systemMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t kt_now_ms() {
    if (!clockReplaced.load(std::memory_order_acquire)) return systemMs();
    std::shared_ptr<const Clock> fn;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        fn = clockFn;
    }
    return fn ? (*fn)() : systemMs();
}

void kt_set_clock(std::function<int64_t()> clock) {
    std::shared_ptr<const Clock> old;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        old = std::move(clockFn);
        if (clock) clockFn = std::make_shared<const Clock>(std::move(clock));
        clockReplaced.store(clockFn != nullptr, std::memory_order_release);
    }
}
