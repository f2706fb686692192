#include "KTWork.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "KTJob.h"
#include "KTLog.h"
#include "KTLoop.h"

struct KTWork::State {
    std::mutex mutex;
    std::condition_variable ready;            // signalled when a job is queued or the queue stops
    std::deque<std::shared_ptr<KTJob>> jobs;  // guarded by mutex
    bool stopping = false;                    // guarded by mutex
    std::atomic<KTLoop*> loop{nullptr};
};

KTWork::KTWork(int threads, KTLoop* loop, Threads kind) : state_(std::make_shared<State>()) {
    state_->loop.store(loop);
    for (int i = 0; i < threads; ++i) {
        std::thread worker(&KTWork::loop, state_);
        if (kind == Threads::Joined) {
            joined_.push_back(std::move(worker));
        } else {
            worker.detach();
        }
    }
}

KTWork::~KTWork() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_all();
    for (std::thread& t : joined_) t.join();
}

KTWork& KTWork::api() {
    static KTWork* const queue = new KTWork(3);
    return *queue;
}

KTWork& KTWork::images() {
    static KTWork* const queue = new KTWork(3);
    return *queue;
}

void KTWork::add(std::shared_ptr<KTJob> job) {
    if (!job) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->ready.notify_one();
}

void KTWork::addFirst(std::shared_ptr<KTJob> job) {
    if (!job) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->jobs.push_front(std::move(job));
    }
    state_->ready.notify_one();
}

void KTWork::setFinishLoop(KTLoop* loop) {
    state_->loop.store(loop);
}

KTLoop* KTWork::finishLoop() const {
    return state_->loop.load();
}

size_t KTWork::waiting() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->jobs.size();
}

void KTWork::loop(std::shared_ptr<State> state) {
    for (;;) {
        std::shared_ptr<KTJob> job;
        {
            // The lock is held only while the list changes, never during a job.
            std::unique_lock<std::mutex> lock(state->mutex);
            state->ready.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->stopping) return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        if (!job->isCancelled()) {
            try {
                job->run();
            } catch (const std::exception& e) {
                job->setError(std::string(e.what()));
            } catch (...) {
                job->setError(std::string("the work failed"));
            }
        }
        KTLoop* target = state->loop.load();
        if (!target) target = KTLoop::main();
        if (!target) {
            KTLog("KTWork: no main loop; a finished job was dropped");
            continue;
        }
        // The posted call is the job's only holder now, so the job (and what it
        // holds) is let go on the main thread once finish has run.
        target->post([job = std::move(job)] { job->finish(); });
    }
}
