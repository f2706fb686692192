/*
 * One mutex guards the queue and its flags: callers queue work and signal, and a worker started by
 * the first add runs each task unlocked, then posts its outcome to the loop.
 */
#include "KPFileWriter.h"

#include "KTLoop.h"

KPFileWriter::KPFileWriter(KTLoop& loop) : loop_(loop) {}

KPFileWriter::~KPFileWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void KPFileWriter::add(Task task, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.emplace_back(std::move(task), std::move(done));
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void KPFileWriter::wait() {
    release();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void KPFileWriter::hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void KPFileWriter::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!held_) return;
        held_ = false;
    }
    wake_.notify_one();
}

void KPFileWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A stop overrides a hold, so destroying a held writer still drains its queue.
        wake_.wait(lock, [this] { return stop_ || (!held_ && !tasks_.empty()); });
        // A stop still finishes what was queued: each task is a file's content.
        if (tasks_.empty()) return;
        auto [task, done] = std::move(tasks_.front());
        tasks_.pop_front();
        // Set before unlocking: once the last task is popped the queue is empty while that task
        // still runs, and wait must not return yet.
        busy_ = true;
        lock.unlock();
        const std::optional<bool> outcome = task();
        // Posted before busy_ clears, so when wait returns the outcomes are already handed to the
        // loop, though perhaps not delivered.
        if (done) loop_.post([done = std::move(done), outcome] { done(outcome); });
        lock.lock();
        busy_ = false;
        if (tasks_.empty()) idle_.notify_all();
    }
}
