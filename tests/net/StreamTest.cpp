// Streams: lines as they arrive, their limits, the end of a stream, an abort
// from another thread, and an opening called off from another thread.
#include <gtest/gtest.h>

#include <future>

#include "FullListener.h"
#include "KTHTTP.h"
#include "ScriptServer.h"

using namespace script;

namespace {

// Limits the waits on futures, so a call that stays blocked is reported as a failure at the
// assertion.
constexpr auto kWait = std::chrono::seconds(10);

const std::string kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// The length is written in hexadecimal: "one\npartial" has 11 bytes and gets "b". An empty string
// gives "0\r\n\r\n", which is the chunk that ends a body.
std::string chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return std::string(size) + "\r\n" + data + "\r\n";
}

// Idle connections outlive a single test, so they are closed before and after each one. Without
// that, a leftover would change the idle count or be reused in place of a new connection.
class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override { KTHTTP::closeIdle(); }
    void TearDown() override { KTHTTP::closeIdle(); }

    std::unique_ptr<KTStream> open(ScriptServer& server, int timeout = 10000) {
        std::string error;
        auto s = KTHTTP::openStream(server.url("/v1/apps/events"),
                                    {{"Accept", "text/event-stream"}}, timeout, &error);
        // Does not stop the test on failure, so callers still assert the pointer before using it.
        EXPECT_TRUE(s) << error;
        return s;
    }
};

TEST_F(StreamTest, ChunksThatSplitLinesStillGiveWholeLines) {
    ScriptServer server;
    // The first line is split between two chunks, and its CR LF between two sends. The second LF
    // then makes the empty line. "last line" has no line end at all, but the empty chunk closes
    // the body properly, so it still counts.
    server.add({request(), send(kChunkedHead),
                send(chunk("data: {\"app\":") + chunk("\"Notes\"}\r")),
                send(chunk("\n\nid: 2\n") + chunk("last line")), send(chunk(""))});
    auto s = open(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status(), 200);
    EXPECT_EQ(s->readLine(), "data: {\"app\":\"Notes\"}");
    EXPECT_EQ(s->readLine(), "");
    EXPECT_EQ(s->readLine(), "id: 2");
    EXPECT_EQ(s->readLine(), "last line") << "a final line ended cleanly counts";
    EXPECT_EQ(s->readLine(), std::nullopt);
    // The server records a request before it sends the answer, so the entry is there by now and no
    // wait is needed.
    const auto q = server.requests();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].header("Accept-Encoding"), "<absent>");
    EXPECT_EQ(q[0].header("Accept"), "text/event-stream");
}

TEST_F(StreamTest, FinalLineIsDroppedWhenTheConnectionBreaks) {
    ScriptServer server;
    // The closing empty chunk is missing, so the body is cut short and "partial" cannot be taken
    // for a whole line.
    server.add({request(), send(kChunkedHead + chunk("one\npartial")), drop()});
    auto s = open(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->readLine(), "one");
    EXPECT_EQ(s->readLine(), std::nullopt);
}

TEST_F(StreamTest, LineIsGivenAsSoonAsItsLineFeedArrives) {
    ScriptServer server;
    // With neither a length nor chunks, the body runs until the connection closes, which makes the
    // final close() the regular end. The gate holds back "second", so "first" must be given out
    // with nothing behind it.
    server.add({request(), send("HTTP/1.1 200 OK\r\n\r\nfirst\n"), gate("more"), send("second\n"),
                close()});
    auto s = open(server);
    ASSERT_TRUE(s);
    auto first = std::async(std::launch::async, [&] { return s->readLine(); });
    ASSERT_EQ(first.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(first.get(), "first");
    server.open("more");
    EXPECT_EQ(s->readLine(), "second");
    EXPECT_EQ(s->readLine(), std::nullopt);
}

TEST_F(StreamTest, BadLinesEndTheStream) {
    struct Case {
        const char* name;
        std::string body;
    };
    // The byte 0xff cannot occur in UTF-8, and 1048577 is one byte over 1 MiB. The good line
    // "next" follows in both cases, to show that the stream ends instead of skipping the bad line.
    const Case cases[] = {
        {"notUtf8", "bad \xff line\nnext\n"},
        {"tooLong", std::string(1048577, 'x') + "\nnext\n"},
    };
    for (const Case& c : cases) {
        ScriptServer server;
        server.add({request(), send(answer(c.body))});
        auto s = open(server);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->readLine(), std::nullopt) << c.name;
    }
    ScriptServer fits;
    const std::string longest(1048576, 'y');
    // The body is 1048577 bytes with its line feed, yet the line is 1048576: the line feed does
    // not count towards the limit.
    fits.add({request(), send(answer(longest + "\n"))});
    auto s = open(fits);
    ASSERT_TRUE(s);
    const auto line = s->readLine();
    ASSERT_TRUE(line);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 1 MiB.
    EXPECT_TRUE(*line == longest) << "a line of exactly 1 MiB is kept";
}

TEST_F(StreamTest, SilentServerEndsTheStreamAtTheReadTimeout) {
    ScriptServer server;
    // The server keeps the connection open and sends nothing more, so the end seen by the second
    // read comes from the client's own timeout.
    server.add({request(), send(kChunkedHead + chunk("hello\n")), gate("end")});
    auto s = open(server, 200);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->readLine(), "hello");
    EXPECT_EQ(s->readLine(), std::nullopt);
    server.open("end");
}

TEST_F(StreamTest, AbortFromAnotherThreadEndsABlockedRead) {
    ScriptServer server;
    server.add({request(), send(kChunkedHead + chunk("ready\n"))});
    auto s = open(server, 60000);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->readLine(), "ready");
    std::promise<void> started;
    auto reader = std::async(std::launch::async, [&] {
        started.set_value();
        return s->readLine();
    });
    // Shows that the reader thread runs, not that it is already blocked. The abort may come before
    // or during the read, and both must give nullopt.
    started.get_future().wait();
    s->abort();
    ASSERT_EQ(reader.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(reader.get(), std::nullopt);
    // From here on the stream is finished: reading, aborting and closing again must each be
    // harmless.
    s->close();
    EXPECT_EQ(s->readLine(), std::nullopt);
    s->abort();
    s->close();
    // The script has no closing step, so the server reads on until the client closes and then
    // notes connection 1.
    EXPECT_TRUE(server.waitClientClosed(1));
}

TEST_F(StreamTest, AbortAndCloseFromTwoThreadsNeverMeet) {
    // Twenty rounds of fifty aborts race a close that may fall before, between or after them. The
    // aborter is joined before the stream goes out of scope, since it holds a reference to it.
    for (int i = 0; i < 20; ++i) {
        ScriptServer server;
        server.add({request(), send(kChunkedHead), gate("end")});
        auto s = open(server, 60000);
        ASSERT_TRUE(s);
        auto aborter = std::async(std::launch::async, [&] {
            for (int k = 0; k < 50; ++k) s->abort();
        });
        s->close();
        aborter.get();
        EXPECT_EQ(s->readLine(), std::nullopt);
        server.open("end");
    }
}

TEST_F(StreamTest, StreamsUseTheirOwnConnectionAndNeverParkIt) {
    ScriptServer server;
    // Scripts go out in connection order: this one serves the plain get, whose connection is then
    // parked, and the next one serves the stream.
    server.add({request(), send(answer("parked"))});
    server.add({request(), send(answer("", "401 Unauthorized"))});
    std::string error;
    ASSERT_TRUE(KTHTTP::get(server.url(), &error)) << error;
    ASSERT_EQ(KTHTTP::idleCount(), 1);
    auto s = open(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status(), 401) << "the status is not judged";
    // A count of 2 proves that the stream did not take the parked connection.
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_EQ(s->readLine(), std::nullopt);
    s.reset();
    // The one idle connection is still that of the get; the stream's was not added, even though
    // its answer had been read to the end.
    EXPECT_EQ(KTHTTP::idleCount(), 1);
}

TEST_F(StreamTest, RedirectIsNotFollowedAndFailuresHaveMessages) {
    ScriptServer server;
    server.add({request(), send(answer("", "302 Found", "Location: /elsewhere\r\n"))});
    // Reads the request and closes without a byte of answer, which gives the "no answer" message
    // below.
    server.add({request(), close()});
    auto s = open(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status(), 302);
    std::string error;
    EXPECT_FALSE(KTHTTP::openStream(server.url(), {}, 1000, &error));
    EXPECT_EQ(error, "no answer from 127.0.0.1");
    EXPECT_FALSE(KTHTTP::stream("GET", "gopher://x/", {}, std::nullopt, 1000, nullptr));
}

TEST_F(StreamTest, AnOpeningIsCalledOffFromAnotherThread) {
    // Waiting for the connect, and waiting for the answer's head.
    FullListener full;
    ScriptServer silent;
    silent.add({request(), awaitEnd()});
    for (const std::string& url : {full.url(), silent.url()}) {
        SCOPED_TRACE(url);
        KTCancel cancel;
        std::promise<void> started;
        auto opening = std::async(std::launch::async, [&] {
            std::string error;
            started.set_value();
            auto s = KTHTTP::openStream(url, {}, 60000, &error, &cancel);
            return std::make_pair(s != nullptr, error);
        });
        started.get_future().wait();
        // Waiting for the accept puts the cancel after the connect for this server. The full
        // listener gets no such wait, so there the cancel falls at or before the connect.
        if (url == silent.url()) {
            ASSERT_TRUE(silent.waitAccepted(1));
        }
        cancel.cancel();
        ASSERT_EQ(opening.wait_for(kWait), std::future_status::ready);
        const auto [opened, error] = opening.get();
        EXPECT_FALSE(opened);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(silent.waitClientClosed(1));

    // A cancel made before the opening fails it at once; rearmed, it opens.
    ScriptServer server;
    // The cancelled opening makes no connection, so this script is still queued for the one after
    // rearm().
    server.add({request(), send(kChunkedHead + chunk("hello\n")), gate("end")});
    KTCancel cancel;
    cancel.cancel();
    std::string error;
    EXPECT_FALSE(KTHTTP::openStream(server.url(), {}, 10000, &error, &cancel));
    EXPECT_EQ(error, "cannot connect to 127.0.0.1: Operation canceled");
    EXPECT_EQ(server.accepted(), 0);
    cancel.rearm();
    auto s = KTHTTP::openStream(server.url(), {}, 10000, &error, &cancel);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->readLine(), "hello");
    server.open("end");
}

}  // namespace
