// The server's worker threads: a pool that grows while every worker is busy
// (each open event stream holds one for its whole life) and shrinks again
// when workers stay idle. Owned by the HTTP server; enqueue runs on its
// accept thread, shutdown on the same thread once accepting has stopped.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class ArkTaskQueue : public httplib::TaskQueue {
  public:
    // Keeps `least` workers, grows to `most`; a worker beyond `least` idle
    // for `idle` ends.
    ArkTaskQueue(size_t least, size_t most, std::chrono::milliseconds idle);
    ~ArkTaskQueue() override;

    void enqueue(std::function<void()> fn) override;
    // Lets queued jobs finish, then joins every worker.
    void shutdown() override;

    size_t workers() const;

  private:
    void work();
    void reap();

    const size_t least_;
    const size_t most_;
    const std::chrono::milliseconds idle_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> ended_;  // workers that left; joined by the next call
    size_t waiting_ = 0;                  // workers waiting for a job
    size_t alive_ = 0;                    // workers started and not yet left
    bool stopping_ = false;
};
