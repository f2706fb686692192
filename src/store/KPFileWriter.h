// Writes the store's cache files on a thread of its own, one task after
// another in the order they were queued, so that the main thread never waits
// for the disk; each task's outcome is handed back on the main loop. Owned by
// the store; add and wait are called on the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class KTLoop;

class KPFileWriter {
  public:
    // What a task did: true when it wrote, false when a write failed, none
    // when it wrote nothing (removals only).
    using Task = std::function<std::optional<bool>()>;
    using Done = std::function<void(std::optional<bool>)>;

    explicit KPFileWriter(KTLoop& loop);
    // Runs every task still queued, then stops the thread; outcomes not yet
    // handed back are still posted to the loop.
    ~KPFileWriter();
    KPFileWriter(const KPFileWriter&) = delete;
    KPFileWriter& operator=(const KPFileWriter&) = delete;

    // Queues a task; done gets its outcome on the main loop, in queue order.
    void add(Task task, Done done);
    // Blocks until every task queued so far has run; ends a hold first.
    void wait();
    // While held, queued tasks wait to run; release lets them go. A stop or a
    // wait ends the hold too.
    void hold();
    void release();

  private:
    void run();

    KTLoop& loop_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::pair<Task, Done>> tasks_;
    bool busy_ = false;
    bool held_ = false;
    bool stop_ = false;
    std::thread thread_;  // started by the first task
};
