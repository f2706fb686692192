#include "KTLoop.h"

#include <atomic>

namespace {
// Read by worker threads when they post results; set on the main thread.
std::atomic<KTLoop*> mainLoop{nullptr};
}  // namespace

KTLoop* KTLoop::main() {
    return mainLoop.load(std::memory_order_acquire);
}

void KTLoop::setMain(KTLoop* loop) {
    mainLoop.store(loop, std::memory_order_release);
}
