/*
 * Runs queued jobs on a pool of threads whose number follows the load. Enqueueing first joins the
 * workers that have left, then queues the job and may start a thread, while each worker alternates
 * between waiting and running one job. The queue, the thread map and the counters share one lock,
 * which a worker releases while its job runs.
 */
#include "ArkTaskQueue.h"

ArkTaskQueue::ArkTaskQueue(size_t least, size_t most, std::chrono::milliseconds idle)
    : least_(least), most_(most < least ? least : most), idle_(idle) {}

ArkTaskQueue::~ArkTaskQueue() {
    shutdown();
}

void ArkTaskQueue::enqueue(std::function<void()> fn) {
    reap();
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(fn));
    // A new worker only when the waiting ones cannot take every queued job.
    if (waiting_ < jobs_.size() && threads_.size() < most_) {
        std::thread t([this] { work(); });
        const auto id = t.get_id();
        threads_.emplace(id, std::move(t));
        ++alive_;
    }
    wake_.notify_one();
}

void ArkTaskQueue::work() {
    std::unique_lock lock(lock_);
    for (;;) {
        ++waiting_;
        const bool woken = wake_.wait_for(lock, idle_, [&] { return stopping_ || !jobs_.empty(); });
        --waiting_;
        // A timeout with no job and no stop ends a worker only above the minimum: with least_ 2
        // and three idle workers, one leaves and two wait again.
        if (!woken && alive_ > least_) break;
        if (jobs_.empty()) {
            if (stopping_) break;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    // A thread cannot join itself, so it leaves its id for reap.
    ended_.push_back(std::this_thread::get_id());
    --alive_;
}

void ArkTaskQueue::reap() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(lock_);
        for (const auto id : ended_) {
            const auto it = threads_.find(id);
            if (it == threads_.end()) continue;
            done.push_back(std::move(it->second));
            threads_.erase(it);
        }
        ended_.clear();
    }
    for (auto& t : done) t.join();
}

void ArkTaskQueue::shutdown() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Workers need the lock to drain the queue and leave, so their handles are moved out and
    // joined without it.
    std::map<std::thread::id, std::thread> all;
    {
        std::lock_guard lock(lock_);
        all.swap(threads_);
        ended_.clear();
    }
    for (auto& [id, t] : all) t.join();
    std::lock_guard lock(lock_);
    ended_.clear();
}

size_t ArkTaskQueue::workers() const {
    std::lock_guard lock(lock_);
    return alive_;
}
