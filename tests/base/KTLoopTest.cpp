// The test loop's posted calls and virtual timers, the main-loop slot, the
// replaceable wall clock and the log sink.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KTClock.h"
#include "KTLog.h"
#include "KTTestLoop.h"

namespace {

// Every test gets a fresh loop, whose virtual time starts at 0, and one list in which its
// callbacks note what ran.
class TestLoopTest : public ::testing::Test {
  protected:
    KTTestLoop loop;
    std::vector<std::string> fired;

    // Makes a callback that reads the loop's time when it runs, not when it is made, so a timer
    // due at 800 logs "save@800" even if the advance goes on to 1299. It captures the fixture, so
    // it must not outlive it.
    std::function<void()> record(std::string what) {
        return [this, what] { fired.push_back(what + "@" + std::to_string(loop.now())); };
    }
};

TEST_F(TestLoopTest, PostedCallsRunOnlyWhenAskedAndInOrder) {
    loop.post(record("a"));
    loop.post([this] {
        fired.push_back("b");
        loop.post(record("c"));  // posted while running: runs in the same pass
    });
    EXPECT_TRUE(fired.empty());
    // Only "a" and "b" are queued at this point. "c" joins the queue while "b" runs, so the pass
    // below counts 3.
    EXPECT_EQ(loop.postedCount(), 2u);
    EXPECT_EQ(loop.runPosted(), 3u);
    EXPECT_EQ(fired, (std::vector<std::string>{"a@0", "b", "c@0"}));
    EXPECT_EQ(loop.runPosted(), 0u);
}

TEST_F(TestLoopTest, RunPostedStopsAtItsLimit) {
    for (int i = 0; i < 3; ++i) loop.post(record(std::to_string(i)));
    EXPECT_EQ(loop.runPosted(2), 2u);
    EXPECT_EQ(loop.postedCount(), 1u);
}

TEST_F(TestLoopTest, OneShotTimersFireByVirtualTimeInTimeOrder) {
    loop.after(800, record("save"));
    loop.after(300, record("render"));
    loop.after(5000, record("retry"));
    loop.after(300, record("second-at-300"));  // same due time: arm order
    // One short of the earliest due time, so nothing may fire yet.
    loop.advance(299);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(loop.nextDue(), 300);
    // Virtual time goes from 299 to 1299, which passes 300 and 800 but not 5000. Each callback
    // sees its own due time as now, not the end of the advance.
    loop.advance(1000);
    EXPECT_EQ(fired, (std::vector<std::string>{"render@300", "second-at-300@300", "save@800"}));
    EXPECT_EQ(loop.now(), 1299);
    EXPECT_EQ(loop.timerCount(), 1u);
    loop.advance(4000);
    EXPECT_EQ(fired.back(), "retry@5000");
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(TestLoopTest, RepeatingTimerIsReArmedAndInterleavesWithOneShots) {
    // Due at 250, 500, 750 and 1000. A timer due exactly at the end of the advance still fires in
    // it.
    const auto poll = loop.every(250, record("poll"));
    loop.after(600, record("once"));
    loop.advance(1000);
    EXPECT_EQ(fired, (std::vector<std::string>{"poll@250", "poll@500", "once@600", "poll@750",
                                               "poll@1000"}));
    loop.cancel(poll);
    loop.advance(1000);
    EXPECT_EQ(fired.size(), 5u);
}

TEST_F(TestLoopTest, CancelledTimersDoNothing) {
    const auto id = loop.after(100, record("cancelled"));
    loop.after(200, record("kept"));
    loop.cancel(id);
    loop.cancel(id);  // twice is harmless
    // 0 is accepted as an id and must leave the armed timers alone.
    loop.cancel(0);
    loop.advance(500);
    EXPECT_EQ(fired, (std::vector<std::string>{"kept@200"}));
}

TEST_F(TestLoopTest, TimerMayCancelItselfOrArmAnotherWithinTheSameAdvance) {
    int ticks = 0;
    KTLoop::TimerId tick = 0;
    // The id is known only once every() has returned, so the lambda holds tick by reference. It
    // first runs inside advance(), when tick is already set.
    tick = loop.every(100, [&] {
        if (++ticks == 3) loop.cancel(tick);
    });
    // Delays count from the time of the running callback: armed at 50 for 100 more, the inner
    // timer is due at 150, within the same advance.
    loop.after(50, [this] { loop.after(100, record("chained")); });
    loop.advance(1000);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(fired, (std::vector<std::string>{"chained@150"}));
}

TEST_F(TestLoopTest, PostedCallsRunBeforeLaterTimers) {
    loop.after(10, [this] {
        fired.push_back("timer");
        loop.post(record("posted-by-timer"));
    });
    loop.after(20, record("later"));
    loop.post(record("early"));
    // "early" was posted after both timers were armed, yet runs at 0 before time moves. The call
    // posted at 10 likewise runs before time reaches 20.
    loop.advance(30);
    EXPECT_EQ(fired,
              (std::vector<std::string>{"early@0", "timer", "posted-by-timer@10", "later@20"}));
}

TEST_F(TestLoopTest, PostsFromManyThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4, kEach = 200;
    // Only the posted calls write here, and they run on the test's thread, so the lists need no
    // lock.
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) loop.post([&seen, t, i] { seen[t].push_back(i); });
        });
    }
    size_t total = 0;
    for (auto& each : seen) each.reserve(kEach);
    auto countAll = [&] {
        total = 0;
        for (const auto& each : seen) total += each.size();
        return total == size_t(kThreads * kEach);
    };
    EXPECT_TRUE(loop.runUntil(countAll));
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        // Order is checked within each posting thread. How the threads interleave is left open.
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

TEST_F(TestLoopTest, RunUntilWaitsForAnotherThreadsPost) {
    bool done = false;
    // The worker only posts. The flag is set on the thread inside runUntil(), so a plain bool is
    // enough.
    std::thread worker([this, &done] { loop.post([&done] { done = true; }); });
    EXPECT_TRUE(loop.runUntil([&] { return done; }));
    worker.join();
}

TEST_F(TestLoopTest, RunUntilGivesUpAtItsDeadline) {
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20));
}

TEST_F(TestLoopTest, WaitForPostedDoesNotRunTheCalls) {
    std::thread worker([this] {
        loop.post(record("x"));
        loop.post(record("y"));
    });
    EXPECT_TRUE(loop.waitForPosted(2));
    worker.join();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(loop.runPosted(), 2u);
}

TEST_F(TestLoopTest, WallClockFollowsVirtualTimeAndIsRestored) {
    loop.useAsWallClock(1'700'000'000'000);
    EXPECT_EQ(kt_now_ms(), 1'700'000'000'000);
    loop.advance(5000);
    EXPECT_EQ(kt_now_ms(), 1'700'000'005'000);
    {
        // The inner loop takes the clock over from the outer one. When it goes, the outer loop's
        // clock does not come back: that would read exactly 1'700'000'005'000 and fail the
        // greater-than check below.
        KTTestLoop other;
        other.useAsWallClock(42);
        EXPECT_EQ(kt_now_ms(), 42);
    }
    EXPECT_GT(kt_now_ms(), 1'700'000'005'000);  // the system clock again (it is past 2023)
}

TEST(KTLoopMain, SetMainAndClearedWhenTheLoopGoes) {
    {
        KTTestLoop loop;
        KTLoop::setMain(&loop);
        EXPECT_EQ(KTLoop::main(), &loop);
    }
    EXPECT_EQ(KTLoop::main(), nullptr);
}

TEST(KTClock, ReplacedClockIsReadSafelyFromOtherThreads) {
    // Set before the reader starts, since a reading of the system clock would count as strange.
    kt_set_clock([] { return int64_t(1); });
    std::atomic<bool> stop{false};
    std::atomic<int> strange{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const int64_t v = kt_now_ms();
            // The clocks set here return 1 to 100, so another value could only come from a
            // half-made switch.
            if (v < 1 || v > 100) strange.fetch_add(1);
        }
    });
    for (int64_t i = 2; i <= 100; ++i) kt_set_clock([i] { return i; });
    stop.store(true);
    reader.join();
    EXPECT_EQ(strange.load(), 0);
    EXPECT_EQ(kt_now_ms(), 100);
    // An empty function brings the system clock back, so later tests do not read 100.
    kt_set_clock({});
    EXPECT_GT(kt_now_ms(), 1'600'000'000'000);
}

TEST(KTLog, LinesGoToTheSinkWholeAndFromEveryThread) {
    std::vector<std::string> lines;
    // The list has no lock of its own, so the count below relies on the sink being called for one
    // line at a time.
    KTLogSetSink([&](std::string_view line) { lines.emplace_back(line); });
    KTLog("Kestrel Notes: settings not saved: disk full");
    KTLogf("Emoji: %u sequences from %s", 3u, "emoji.pack");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) KTLogf("thread %d line %d", t, i);
        });
    }
    for (auto& t : threads) t.join();
    // The sink refers to the local list, so it is taken out before an assertion can leave the
    // test.
    KTLogSetSink({});
    // 2 lines from this thread and 4 times 50 from the others.
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_EQ(lines[0], "Kestrel Notes: settings not saved: disk full");
    EXPECT_EQ(lines[1], "Emoji: 3 sequences from emoji.pack");
    // A search limited to position 0 is a test for the prefix, so a line broken up by another
    // thread's text would show.
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("thread ", 0), 0u);
}

}  // namespace
