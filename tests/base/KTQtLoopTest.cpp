// The Qt-backed main loop: posted calls keep their order across threads, and
// timers fire and can be cancelled. Each test runs the real event loop until
// its last call quits it, with a generous guard in case something never fires.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "KTQtLoop.h"

namespace {

class QtLoopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "KTQtLoopTest";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }

    // Runs the event loop until quit; false if the guard had to stop it.
    bool exec() {
        bool guarded = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guarded = true;
            QCoreApplication::quit();
        });
        guard.start(10000);
        QCoreApplication::exec();
        return !guarded;
    }

    static QCoreApplication* app;
    KTQtLoop loop;
};

QCoreApplication* QtLoopTest::app = nullptr;

TEST_F(QtLoopTest, PostsFromAnotherThreadRunInOrderOnTheMainThread) {
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> seen;
    bool allOnMain = true;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            loop.post([&, i] {
                seen.push_back(i);
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            });
        }
        loop.post([] { QCoreApplication::quit(); });
    });
    ASSERT_TRUE(exec());
    poster.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnMain);
}

TEST_F(QtLoopTest, TimersFireAndCancelledOnesDoNot) {
    std::vector<std::string> fired;
    const auto cancelled = loop.after(1, [&] { fired.push_back("cancelled"); });
    loop.cancel(cancelled);
    int ticks = 0;
    KTLoop::TimerId tick = 0;
    tick = loop.every(1, [&] {
        fired.push_back("tick");
        if (++ticks == 3) {
            loop.cancel(tick);
            loop.after(5, [&] {
                fired.push_back("done");
                QCoreApplication::quit();
            });
        }
    });
    ASSERT_TRUE(exec());
    EXPECT_EQ(fired, (std::vector<std::string>{"tick", "tick", "tick", "done"}));
}

TEST_F(QtLoopTest, ACallThatPostsItselfAgainLetsTimersRun) {
    // Like pre-rendering once per loop turn: the timer must still get its turn.
    int turns = 0;
    bool stop = false;
    std::function<void()> turn = [&] {
        ++turns;
        if (!stop) loop.post(turn);
    };
    loop.post(turn);
    loop.after(1, [&] {
        stop = true;
        loop.post([] { QCoreApplication::quit(); });
    });
    ASSERT_TRUE(exec());
    EXPECT_GT(turns, 0);
    EXPECT_TRUE(stop);
}

}  // namespace
