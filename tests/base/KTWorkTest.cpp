// Work queues and jobs: start order, the worker limit, cancelling, errors from
// exceptions, callbacks on the main loop in posting order, and who holds the
// target and the worker when. Workers are held inside their work by gates,
// never by sleeping; the test loop stands in for the main thread.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KTCallJob.h"
#include "KTTestLoop.h"
#include "KTWork.h"

namespace {

// Bounds the waits for other threads, so a stuck queue fails a test instead of hanging it. A wait
// ends as soon as its condition holds, so passing tests do not pay for it.
constexpr int64_t kDeadlineMs = 10000;

// Holds a worker inside its work until the test opens it.
class Gate {
  public:
    // Reports the entry before blocking, and the wait releases the mutex so that open() can get
    // in. There is no deadline here: a gate that is not opened holds its worker for good.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // Once this returns true the worker is inside its job and cannot take another until the gate
    // opens.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs),
                            [this] { return entered_; });
    }
    // The flag is not reset, so opening twice does no harm and a worker that arrives later passes
    // straight through.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

// The order in which works started, written by workers, read by the test.
class Starts {
  public:
    void add(std::string name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(std::move(name));
        cv_.notify_all();
    }
    // Asks for at least count, since more works may have started by the time this thread wakes.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs),
                            [&] { return names_.size() >= count; });
    }
    // Returns a copy made under the lock, so a test can compare it while workers go on adding.
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> names_;
};

// A callback target that notes its calls and the thread that lets it go.
struct Target {
    std::vector<std::string> calls;  // main thread only
    // Points to a variable of the test, which must outlive the target. Null when a test does not
    // ask where the release happened.
    std::atomic<std::thread::id>* releasedOn = nullptr;

    void done(KTJob& job) {
        // contextAs gives null when the context holds no string, and "?" then stands in for the
        // name.
        calls.push_back(job.contextAs<std::string>() ? *job.contextAs<std::string>() : "?");
    }
    // Runs on whichever thread drops the last reference, which is what the cancelling test wants
    // to know.
    ~Target() {
        if (releasedOn) releasedOn->store(std::this_thread::get_id());
    }
};

class WorkTest : public ::testing::Test {
  protected:
    // The gates open first, because destroying the queue waits for its workers and one still in
    // pass() would block that for ever. This also covers a test that an assertion ended early.
    void TearDown() override {
        for (Gate& g : gates) g.open();
        work.reset();  // joins its workers before the loop goes
    }

    void start(int threads) {
        work = std::make_unique<KTWork>(threads, &loop, KTWork::Threads::Joined);
    }
    // A deque does not move its elements when it grows at the end, so the references and pointers
    // that jobs hold stay valid.
    Gate& gate() { return gates.emplace_back(); }

    // A job named `name` (its context) whose work notes its start, passes
    // `wait` if given, and returns the name; its callback notes the name in `finished`.
    std::shared_ptr<KTCallJob> job(std::string name, Gate* wait = nullptr) {
        // The first function runs on a worker and touches only starts and the gate, which lock for
        // themselves. The second runs on the main loop, so finished needs no lock.
        return KTCallJob::call(
            [this, name, wait](KTJob&) -> std::any {
                starts.add(name);
                if (wait) wait->pass();
                return name;
            },
            name, nullptr, [this](KTJob& j) { finished.push_back(*j.resultAs<std::string>()); });
    }

    bool runUntilFinished(size_t count) {
        // runUntil also runs the posted finishes, so the callbacks happen on this thread during
        // the wait.
        return loop.runUntil([&] { return finished.size() >= count; }, kDeadlineMs);
    }

    KTTestLoop loop;
    std::deque<Gate> gates;
    Starts starts;
    std::vector<std::string> finished;  // main thread only
    // Declared last and so destroyed first, before the loop, gates and lists that the jobs use.
    std::unique_ptr<KTWork> work;
};

TEST_F(WorkTest, JobsStartInOrderAddedAndAddFirstGoesAheadOfWaitingOnes) {
    start(1);
    Gate& busy = gate();
    work->add(job("busy", &busy));
    // Without this wait the only worker could take "a" before "urgent" is added, and the order
    // would be down to luck.
    ASSERT_TRUE(busy.waitEntered());
    work->add(job("a"));
    work->add(job("b"));
    work->add(job("c"));
    work->addFirst(job("urgent"));
    // "busy" has been taken and no longer counts, which leaves a, b, c and "urgent".
    EXPECT_EQ(work->waiting(), 4u);
    busy.open();
    ASSERT_TRUE(runUntilFinished(5));
    const std::vector<std::string> order{"busy", "urgent", "a", "b", "c"};
    EXPECT_EQ(starts.names(), order);
    EXPECT_EQ(finished, order);  // one worker: callbacks follow the runs
}

TEST_F(WorkTest, FourthJobWaitsWhileThreeRun) {
    start(3);
    Gate* held[3] = {&gate(), &gate(), &gate()};
    for (int i = 0; i < 3; ++i) work->add(job("held" + std::to_string(i), held[i]));
    for (Gate* g : held) ASSERT_TRUE(g->waitEntered());
    work->add(job("fourth"));
    // Every worker is inside a gate, so nothing can have taken the fourth job.
    EXPECT_EQ(work->waiting(), 1u);
    EXPECT_EQ(starts.names().size(), 3u);

    // Frees exactly one worker, so it must be the one that takes the fourth job.
    held[1]->open();
    ASSERT_TRUE(starts.waitFor(4));
    EXPECT_EQ(starts.names().back(), "fourth");
    EXPECT_EQ(work->waiting(), 0u);
    held[0]->open();
    held[2]->open();
    ASSERT_TRUE(runUntilFinished(4));
}

TEST_F(WorkTest, CallbacksRunOnTheMainLoopInTheOrderWorkersPostedThem) {
    start(3);
    Gate* held[3] = {&gate(), &gate(), &gate()};
    for (int i = 0; i < 3; ++i) work->add(job(std::to_string(i), held[i]));
    for (Gate* g : held) ASSERT_TRUE(g->waitEntered());
    // Let the jobs end one by one in the order 2, 0, 1, each posted before the next ends.
    size_t posted = 0;
    for (int i : {2, 0, 1}) {
        held[i]->open();
        // The next gate opens only when this finish is in the loop. Otherwise two workers could
        // race to post and the order would not be fixed.
        ASSERT_TRUE(loop.waitForPosted(++posted, kDeadlineMs));
    }
    EXPECT_TRUE(finished.empty());  // nothing runs until the main loop does
    EXPECT_EQ(loop.runPosted(), 3u);
    EXPECT_EQ(finished, (std::vector<std::string>{"2", "0", "1"}));
}

TEST_F(WorkTest, JobCancelledBeforeATakeNeverRunsAndItsTargetGoesOnTheMainThread) {
    start(1);
    Gate& busy = gate();
    work->add(job("busy", &busy));
    ASSERT_TRUE(busy.waitEntered());

    std::atomic<std::thread::id> releasedOn;
    std::atomic<bool> ran{false};
    auto target = std::make_shared<Target>();
    // Set before the target is handed over, as the destructor may run at any time after that.
    target->releasedOn = &releasedOn;
    const std::weak_ptr<Target> watch = target;
    auto cancelled = KTCallJob::call(
        [&](KTJob&) -> std::any {
            ran = true;
            return {};
        },
        std::string("cancelled"), std::move(target), &Target::done);
    work->add(cancelled);
    // The only worker is still held by "busy", so the job is certain to be cancelled before it can
    // be taken.
    cancelled->cancel();
    busy.open();

    // The test still holds the job itself, so the target can only expire because the job let go of
    // it.
    ASSERT_TRUE(loop.runUntil([&] { return watch.expired(); }, kDeadlineMs));
    EXPECT_FALSE(ran.load());
    // This thread runs the loop, so equal ids mean that the release happened here and not on the
    // worker.
    EXPECT_EQ(releasedOn.load(), std::this_thread::get_id());
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_EQ(finished, (std::vector<std::string>{"busy"}));
}

TEST_F(WorkTest, JobCancelledWhileRunningCompletesButIsNotCalledBack) {
    start(1);
    Gate& inside = gate();
    auto target = std::make_shared<Target>();
    const std::weak_ptr<Target> watch = target;
    bool called = false;
    auto running = KTCallJob::call(
        [&inside](KTJob&) -> std::any {
            inside.pass();
            return 7;
        },
        {}, std::move(target), [&called](KTJob&) { called = true; });
    work->add(running);
    ASSERT_TRUE(inside.waitEntered());
    // Cancelling does not interrupt the work: it still returns 7 and the result is kept. Only the
    // callback is dropped.
    running->cancel();
    inside.open();
    // No callback will come to wait for, so the release of the target serves as the sign that the
    // job is over.
    ASSERT_TRUE(loop.runUntil([&] { return watch.expired(); }, kDeadlineMs));
    EXPECT_FALSE(called);
    ASSERT_TRUE(running->resultAs<int>());
    EXPECT_EQ(*running->resultAs<int>(), 7);
}

TEST_F(WorkTest, AnExceptionBecomesTheErrorAndKeepsTheResultSetBeforeIt) {
    struct Case {
        const char* label;
        bool setResultFirst;
        std::function<void()> raise;
        std::string error;
    };
    // An exception with a message passes on its text. A thrown int has none, so a fixed text takes
    // its place.
    const std::vector<Case> cases = {
        {"std exception, result set", true, [] { throw std::runtime_error("disk is full"); },
         "disk is full"},
        {"std exception, no result", false, [] { throw std::logic_error("bad state"); },
         "bad state"},
        {"anything else", true, [] { throw 42; }, "the work failed"},
    };
    start(1);
    for (const Case& c : cases) {
        std::optional<std::string> error;
        std::any result;
        bool called = false;
        work->add(KTCallJob::call(
            [&c](KTJob& job) -> std::any {
                // The exception comes before the return, so "partial" is not replaced by "never"
                // and must still be there in the callback.
                if (c.setResultFirst) job.setResult(std::string("partial"));
                c.raise();
                return std::string("never");
            },
            {}, nullptr,
            [&](KTJob& job) {
                called = true;
                error = job.error();
                result = job.result();
            }));
        // The job refers to locals of this round, so the round must not end before the callback
        // has run.
        ASSERT_TRUE(loop.runUntil([&] { return called; }, kDeadlineMs)) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
        if (c.setResultFirst) {
            ASSERT_TRUE(std::any_cast<std::string>(&result)) << c.label;
            EXPECT_EQ(std::any_cast<std::string>(result), "partial") << c.label;
        } else {
            EXPECT_FALSE(result.has_value()) << c.label;
        }
    }
    // The worker survived every exception.
    work->add(job("after"));
    ASSERT_TRUE(runUntilFinished(1));
}

TEST_F(WorkTest, JobWithoutTargetRunsAndFinishesSilently) {
    start(1);
    auto silent = KTCallJob::call([](KTJob&) -> std::any { return 5; }, {});
    work->add(silent);
    // Even a job with nobody to tell posts a finish to the loop, and that is the only sign here
    // that the work is done.
    ASSERT_TRUE(loop.waitForPosted(1, kDeadlineMs));
    EXPECT_EQ(loop.runPosted(), 1u);
    ASSERT_TRUE(silent->resultAs<int>());
    EXPECT_EQ(*silent->resultAs<int>(), 5);
    EXPECT_FALSE(silent->error());
}

TEST_F(WorkTest, TargetIsKeptAliveUntilFinishThenReleased) {
    start(1);
    Gate& inside = gate();
    auto target = std::make_shared<Target>();
    const std::weak_ptr<Target> watch = target;
    bool sawTarget = false;
    work->add(KTCallJob::call(
        [&inside](KTJob&) -> std::any {
            inside.pass();
            return {};
        },
        {}, std::move(target), [&](KTJob&) { sawTarget = !watch.expired(); }));
    ASSERT_TRUE(inside.waitEntered());
    EXPECT_FALSE(watch.expired());  // the queued job holds it while it runs
    inside.open();
    ASSERT_TRUE(loop.waitForPosted(1, kDeadlineMs));
    EXPECT_FALSE(watch.expired());  // and while its finish waits on the main loop
    // The callback still sees the target alive, and the job drops it right after, within this same
    // call.
    loop.runPosted();
    EXPECT_TRUE(sawTarget);
    EXPECT_TRUE(watch.expired());
}

TEST_F(WorkTest, QueueWithoutThreadsRunsNothing) {
    start(0);
    work->add(job("never"));
    // With no worker to take it, the job stays in the queue and no finish is posted.
    EXPECT_EQ(work->waiting(), 1u);
    EXPECT_EQ(loop.postedCount(), 0u);
}

TEST_F(WorkTest, FinishesGoToTheMainLoopUnlessTheQueueHasItsOwn) {
    // Declared before the queue, so the queue has joined its worker by the time this loop is
    // destroyed.
    KTTestLoop mainLoop;
    KTLoop::setMain(&mainLoop);
    // With a null finish loop, finishes go to KTLoop::main(), which is why that is set first.
    KTWork queue(1, nullptr, KTWork::Threads::Joined);
    EXPECT_EQ(queue.finishLoop(), nullptr);
    queue.add(job("to main"));
    ASSERT_TRUE(mainLoop.runUntil([&] { return finished.size() == 1; }, kDeadlineMs));
    // The first job has already finished, so none is under way while the loop changes.
    queue.setFinishLoop(&loop);
    queue.add(job("to own"));
    ASSERT_TRUE(runUntilFinished(2));
    EXPECT_EQ(mainLoop.postedCount(), 0u);
    KTLoop::setMain(nullptr);
}

TEST_F(WorkTest, SharedQueuesAreMadeOnceAndRunJobs) {
    // The shared queues are given no loop here, so their finishes reach this test only through the
    // main loop.
    KTLoop::setMain(&loop);
    EXPECT_EQ(&KTWork::api(), &KTWork::api());
    EXPECT_NE(&KTWork::api(), &KTWork::images());
    KTWork::api().add(job("api"));
    KTWork::images().add(job("images"));
    // TearDown does not join the shared queues, so both callbacks must be through before the
    // fixture they refer to goes.
    ASSERT_TRUE(runUntilFinished(2));
    KTLoop::setMain(nullptr);
}

// The application's form: worker and target are one object, named by members.
struct Fetcher {
    std::vector<std::string> applied;
    std::any fetch(KTJob& job) {
        // Setting an error does not stop the work: for -1 it still returns -2, but fetched() looks
        // at the error first and notes "bad page". For 21 there is no error and the note is "42".
        if (*job.contextAs<int>() < 0) job.setError(std::string("bad page"));
        return *job.contextAs<int>() * 2;
    }
    void fetched(KTJob& job) {
        applied.push_back(job.error() ? *job.error() : std::to_string(*job.resultAs<int>()));
    }
};

TEST(KTCallJob, MemberWorkAndCallbackAndTheWorkerHeldForTheJobsLife) {
    auto fetcher = std::make_shared<Fetcher>();
    const std::weak_ptr<Fetcher> watch = fetcher;
    auto ok = KTCallJob::call(fetcher, &Fetcher::fetch, 21, fetcher, &Fetcher::fetched);
    auto bad = KTCallJob::call(fetcher, &Fetcher::fetch, -1, fetcher, &Fetcher::fetched);
    // A plain pointer for looking at the object later. It stays valid only while the jobs, now the
    // sole owners, hold it.
    Fetcher* const raw = fetcher.get();
    fetcher.reset();
    for (const auto& j : {ok, bad}) {
        // Run and finish are called by hand on this thread, in the order a queue would, so neither
        // a queue nor a loop is needed.
        j->run();
        j->finish();
    }
    EXPECT_EQ(raw->applied, (std::vector<std::string>{"42", "bad page"}));
    // Finishing lets go of the target but not of the worker, although both are the same object
    // here.
    EXPECT_FALSE(ok->target());
    EXPECT_FALSE(watch.expired());  // the jobs still hold their worker
    ok.reset();
    bad.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(KTJob, SettersReplaceAndANewTargetReleasesTheOld) {
    KTJob job;
    auto first = std::make_shared<int>(1);
    const std::weak_ptr<int> watchFirst = first;
    job.setTarget(std::move(first), [](KTJob&) {});
    job.setTarget(std::make_shared<int>(2), nullptr);
    // The test moved its own reference away, so replacing the target destroys the first one at
    // once.
    EXPECT_TRUE(watchFirst.expired());
    job.setResult(1);
    job.setResult(std::string("two"));
    EXPECT_EQ(*job.resultAs<std::string>(), "two");
    // Asking for a type other than the one stored gives null, not a conversion.
    EXPECT_EQ(job.resultAs<int>(), nullptr);
    job.setError(std::string("timed out"));
    job.setError(std::nullopt);
    EXPECT_FALSE(job.error());
    job.setContext(3);
    EXPECT_EQ(*job.contextAs<int>(), 3);
    job.run();  // does nothing
    // The callback set last is null, so finishing only releases the target.
    job.finish();
    EXPECT_FALSE(job.target());
    EXPECT_FALSE(job.isCancelled());
}

}  // namespace
