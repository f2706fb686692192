// The stop signals become calls on the main loop: the handler only writes to a
// pipe, and a signal that came before the watcher was made is not lost.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <csignal>

#include "KPSignals.h"

namespace {

// Runs the event loop until `count` reaches `wanted` or a real deadline passes.
bool until(const int& count, int wanted) {
    QDeadlineTimer deadline(10000);
    while (count < wanted && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return count >= wanted;
}

TEST(StopSignals, EachSigtermAndSigintIsOneCallOnTheMainLoopAndNoneIsLost) {
    ASSERT_TRUE(KPSignals::install());
    // Before the watcher exists: kept in the pipe.
    ASSERT_EQ(::raise(SIGTERM), 0);
    int calls = 0;
    KPSignals watch([&calls] { ++calls; });
    EXPECT_EQ(calls, 0);  // never from inside the handler
    EXPECT_TRUE(until(calls, 1));
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(until(calls, 3));
    // A peer gone away gives a failed write, not the end of the program.
    EXPECT_EQ(::raise(SIGPIPE), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 3);
}

}  // namespace
