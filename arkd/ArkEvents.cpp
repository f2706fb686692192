/*
 * Keeps a bounded run of event texts and hands it to waiting streams. publish appends and wakes
 * them; wait copies everything from the stream's own position to the end in one go. The event at
 * index i has the number first_ + i, so a drop from the front must raise first_ under the same
 * lock.
 */
#include "ArkEvents.h"

ArkEvents::ArkEvents(size_t keep) : keep_(keep) {}

void ArkEvents::publish(std::string text) {
    {
        std::lock_guard lock(lock_);
        events_.push_back(std::move(text));
        if (events_.size() > keep_) {
            events_.pop_front();
            ++first_;
        }
    }
    wake_.notify_all();
}

uint64_t ArkEvents::head() const {
    std::lock_guard lock(lock_);
    return first_ + events_.size();
}

ArkEvents::Wait ArkEvents::wait(uint64_t& next, std::chrono::steady_clock::time_point deadline,
                                std::string& out) {
    std::unique_lock lock(lock_);
    const auto ready = [&] { return closed_ || next < first_ + events_.size(); };
    if (!wake_.wait_until(lock, deadline, ready)) return Wait::Timeout;
    if (closed_) return Wait::Closed;
    // With first_ at 10 and next at 8, events 8 and 9 are gone.
    if (next < first_) return Wait::Behind;
    for (uint64_t n = next; n < first_ + events_.size(); ++n) out += events_[n - first_];
    next = first_ + events_.size();
    return Wait::Event;
}

void ArkEvents::close() {
    {
        std::lock_guard lock(lock_);
        closed_ = true;
    }
    wake_.notify_all();
}

bool ArkEvents::closed() const {
    std::lock_guard lock(lock_);
    return closed_;
}

size_t ArkEvents::streams() const {
    std::lock_guard lock(lock_);
    return streams_;
}

ArkEvents::Stream::Stream(ArkEvents& hub) : hub_(hub) {
    std::lock_guard lock(hub_.lock_);
    next = hub_.first_ + hub_.events_.size();
    ++hub_.streams_;
}

ArkEvents::Stream::~Stream() {
    std::lock_guard lock(hub_.lock_);
    --hub_.streams_;
}
