// A work queue: waiting jobs in a list and a fixed set of worker threads that
// take them front first, run them, and post each job's finish to the main
// loop. add/addFirst from any thread. The shared queues live for the process.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class KTJob;
class KTLoop;

class KTWork {
  public:
    // Detached: the threads live for the process (the shared queues).
    // Joined: the destructor stops the threads and waits for them (tests).
    enum class Threads { Detached, Joined };

    // Starts `threads` workers (none for 0 or less). Finishes go to `loop`, or
    // to KTLoop::main() as it is when each job is done if loop is nullptr.
    explicit KTWork(int threads, KTLoop* loop = nullptr, Threads kind = Threads::Detached);
    // Workers stop after their current job; jobs still waiting are dropped.
    ~KTWork();
    KTWork(const KTWork&) = delete;
    KTWork& operator=(const KTWork&) = delete;

    // The shared queues, 3 workers each, made on first use and never destroyed.
    static KTWork& api();
    static KTWork& images();

    // Queues the job at the back; the queue holds it.
    void add(std::shared_ptr<KTJob> job);
    // Queues the job ahead of every waiting job.
    void addFirst(std::shared_ptr<KTJob> job);

    // Where finishes go from now on; nullptr means KTLoop::main().
    void setFinishLoop(KTLoop* loop);
    KTLoop* finishLoop() const;

    // Jobs waiting for a worker.
    size_t waiting() const;

  private:
    struct State;

    // A worker thread's body: takes, runs and posts jobs until the queue stops.
    static void loop(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;  // shared with the workers, which may outlive us
    std::vector<std::thread> joined_;
};
