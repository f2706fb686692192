#include "KTJob.h"

void KTJob::setTarget(std::shared_ptr<void> target, Action action) {
    target_ = std::move(target);
    action_ = std::move(action);
}

void KTJob::finish() {
    // Taken out first: the target is let go at the end of this call, on the
    // main thread, whether or not the callback runs.
    const std::shared_ptr<void> target = std::move(target_);
    const Action action = std::move(action_);
    target_ = nullptr;
    action_ = nullptr;
    if (!isCancelled() && action) action(*this);
}
