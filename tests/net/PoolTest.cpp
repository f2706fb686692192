// The pool of idle connections: expiry, the ninth connection, the second
// attempt after a dead parked connection, and requests from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "KTClock.h"
#include "KTHTTP.h"
#include "ScriptServer.h"

using namespace script;

namespace {

// The pool is reached through static functions and outlives a test, so the fixture empties it on
// both sides. The clock it installs moves only when a test advances it, so expiry is tested
// without sleeping.
class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KTHTTP::closeIdle();
        kt_set_clock([this] { return now.load(); });
    }
    void TearDown() override {
        KTHTTP::closeIdle();
        // The installed clock captures this fixture and must be taken out before the fixture is
        // destroyed.
        kt_set_clock({});
    }
    // The clock counts milliseconds: 21 seconds add 21000.
    void advanceSeconds(int64_t s) { now += s * 1000; }

    // Atomic because requests made on worker threads may read the clock too.
    std::atomic<int64_t> now{1'700'000'000'000};
};

// A failure comes back as text, so a failed comparison shows the client's message.
std::string body(const std::string& url) {
    std::string error;
    const auto r = KTHTTP::get(url, &error);
    return r ? r->body() : "failed: " + error;
}

TEST_F(PoolTest, ParkedTwentySecondsIsReusedTwentyOneIsClosed) {
    ScriptServer server;
    // Each add scripts one connection: the first accepted serves "a" and "b", the second "c".
    server.add({request(), send(answer("a")), request(), send(answer("b"))});
    server.add({request(), send(answer("c"))});
    EXPECT_EQ(body(server.url()), "a");
    advanceSeconds(20);
    EXPECT_EQ(body(server.url()), "b");
    EXPECT_EQ(server.accepted(), 1);
    // Serving "b" parked the connection afresh, so these 21 seconds count from then, not from the
    // first request.
    advanceSeconds(21);
    EXPECT_EQ(body(server.url()), "c");
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_TRUE(server.waitClientClosed(1)) << "the expired connection is closed";
    EXPECT_EQ(KTHTTP::idleCount(), 1);
}

TEST_F(PoolTest, NinthParkedConnectionPushesOutTheOldest) {
    // Nine servers give nine different URLs, so no request in the first round can reuse a
    // connection and each parks its own.
    std::vector<std::unique_ptr<ScriptServer>> servers;
    for (int i = 0; i < 9; ++i) {
        servers.push_back(std::make_unique<ScriptServer>());
        servers.back()->add({request(), send(answer("first")), request(), send(answer("again"))});
        servers.back()->add({request(), send(answer("new"))});
    }
    for (auto& s : servers) EXPECT_EQ(body(s->url()), "first");
    EXPECT_EQ(KTHTTP::idleCount(), 8);
    EXPECT_TRUE(servers[0]->waitClientClosed(1));
    // Servers 1 to 8 come before server 0: each takes its connection out and parks it again,
    // leaving the count at 8. Asking server 0 first would park a ninth and push one of theirs out.
    for (int i = 1; i < 9; ++i) EXPECT_EQ(body(servers[i]->url()), "again");
    EXPECT_EQ(body(servers[0]->url()), "new");
    for (int i = 1; i < 9; ++i) EXPECT_EQ(servers[i]->accepted(), 1);
}

TEST_F(PoolTest, DeadParkedConnectionIsReplacedInTheSameCall) {
    struct Case {
        const char* name;
        Step end;
    };
    for (const Case& c : {Case{"closed", close()}, Case{"reset", reset()}}) {
        // The fixture empties the pool between tests, not between rounds of this loop.
        KTHTTP::closeIdle();
        ScriptServer server;
        server.add({request(), send(answer("first")), c.end});
        server.add({request(), send(answer("second"))});
        EXPECT_EQ(body(server.url()), "first") << c.name;
        // Waits for the server to carry out the close or reset; otherwise the second request could
        // race with it.
        ASSERT_TRUE(server.waitIdle()) << c.name;
        // The dead connection still counts as idle; its state comes to light when the next request
        // tries it.
        EXPECT_EQ(KTHTTP::idleCount(), 1) << c.name;
        EXPECT_EQ(body(server.url()), "second") << c.name;
        EXPECT_EQ(server.accepted(), 2) << c.name;
    }
}

TEST_F(PoolTest, ParkedConnectionIsOnlyForItsOwnKey) {
    ScriptServer one, two;
    // One answer per server: a request sent down the other server's parked connection would find
    // nothing scripted for it.
    one.add({request(), send(answer("one"))});
    two.add({request(), send(answer("two"))});
    EXPECT_EQ(body(one.url()), "one");
    EXPECT_EQ(body(two.url()), "two");
    EXPECT_EQ(KTHTTP::idleCount(), 2);
    EXPECT_EQ(two.accepted(), 1);
}

TEST_F(PoolTest, ManyThreadsShareThePool) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    ScriptServer server;
    // Each connection can serve every request; there are never more connections than requests.
    Script serveAll;
    for (int i = 0; i < kThreads * kEach; ++i) {
        serveAll.push_back(request());
        serveAll.push_back(send(answer("ok")));
    }
    for (int i = 0; i < kThreads * kEach; ++i) server.add(serveAll);
    // Declared after the server, so destroyed first. A future from std::async waits for its thread
    // when destroyed, so the workers cannot outlive the server they capture by reference, even if
    // an ASSERT returns early.
    std::vector<std::future<int>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            int good = 0;
            for (int i = 0; i < kEach; ++i) good += body(server.url()) == "ok";
            return good;
        }));
    }
    // The pool is emptied now and then by another thread as well.
    auto closer = std::async(std::launch::async, [] {
        for (int i = 0; i < 20; ++i) {
            KTHTTP::closeIdle();
            std::this_thread::yield();
        }
    });
    int good = 0;
    for (auto& w : workers) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        good += w.get();
    }
    closer.get();
    EXPECT_EQ(good, kThreads * kEach);
    EXPECT_LE(KTHTTP::idleCount(), 8);
    // Below 100 connections for 100 requests means that at least one was reused despite the
    // closer.
    EXPECT_LT(server.accepted(), kThreads * kEach);
}

}  // namespace
