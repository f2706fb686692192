// The event stream: one line per stored PUT (with and without a client id,
// none for a stale one), the ping comment, many streams beside ordinary
// requests, and the end of every stream at shutdown.
#include <KTJSON.h>
#include <gtest/gtest.h>

#include <vector>

#include "ArkdFixture.h"
#include "ArkdRaw.h"

namespace {

using namespace std::chrono_literals;

class ArkdEvents : public ArkdFixture {
  protected:
    // Opens a stream and waits for its opening comment: from then on it sees every event.
    std::unique_ptr<ArkdRaw> openStream(const std::string& token = "") {
        auto raw = std::make_unique<ArkdRaw>(arkd->port());
        std::string head =
            "GET /v1/apps/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n";
        if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
        EXPECT_TRUE(raw->send(head + "\r\n"));
        EXPECT_TRUE(raw->waitFor("HTTP/1.1 200", 30s));
        EXPECT_TRUE(raw->waitFor("text/event-stream", 30s));
        EXPECT_TRUE(raw->waitFor(": arkd\n", 30s));
        return raw;
    }

    int put(const std::string& app, const std::string& name, const httplib::Headers& headers) {
        auto r = client()->Put(docPath(app, name), headers, R"({"notes":[]})", "application/json");
        return r ? r->status : -1;
    }
};

TEST_F(ArkdEvents, AStoredPutAnnouncesAppDocumentAndClient) {
    startArkd();
    auto stream = openStream();
    ASSERT_EQ(
        put("Notes", "notes.json", {{"X-Ark-Client", "0123456789abcdef"}, {"X-Ark-Seq", "5"}}),
        200);
    EXPECT_TRUE(stream->waitFor(
        "\ndata: {\"app\":\"Notes\",\"client\":\"0123456789abcdef\",\"doc\":\"notes.json\"}\n\n",
        30s))
        << stream->received();
    // Without a client id the key is left out.
    ASSERT_EQ(put("Notes", "boards.json", {}), 200);
    EXPECT_TRUE(stream->waitFor("\ndata: {\"app\":\"Notes\",\"doc\":\"boards.json\"}\n\n", 30s))
        << stream->received();
}

TEST_F(ArkdEvents, AStalePutAnnouncesNothing) {
    startArkd();
    auto stream = openStream();
    const httplib::Headers first = {{"X-Ark-Client", "aaaaaaaaaaaaaaaa"}, {"X-Ark-Seq", "7"}};
    ASSERT_EQ(put("Notes", "one.json", first), 200);
    ASSERT_TRUE(stream->waitFor("\"doc\":\"one.json\"}\n\n", 30s));
    ASSERT_EQ(put("Notes", "one.json", first), 200);  // stale
    ASSERT_EQ(put("Notes", "two.json", {}), 200);
    ASSERT_TRUE(stream->waitFor("\"doc\":\"two.json\"}\n\n", 30s));
    // The stale write was answered before two.json was stored: had it been
    // announced, its line would sit between the two.
    const std::string& all = stream->received();
    size_t events = 0;
    for (size_t at = all.find("data: "); at != std::string::npos; at = all.find("data: ", at + 1))
        ++events;
    EXPECT_EQ(events, 2u) << all;
}

TEST_F(ArkdEvents, EveryStreamGetsAPingCommentWhenNothingHappens) {
    startArkd({"--ping", "1"});
    auto first = openStream();
    auto second = openStream();
    EXPECT_TRUE(first->waitFor("\n: ping\n", 30s)) << first->received();
    EXPECT_TRUE(second->waitFor("\n: ping\n", 30s)) << second->received();
    // A ping never stands in for an event: events still come through.
    ASSERT_EQ(put("Notes", "notes.json", {}), 200);
    EXPECT_TRUE(first->waitFor("data: {\"app\":\"Notes\",\"doc\":\"notes.json\"}\n", 30s));
}

TEST_F(ArkdEvents, TheStreamNeedsTheToken) {
    writeFile(tmp / "token", "tok\n");
    startArkd({"--token-file", tmp / "token"});
    auto refused =
        ArkdRaw::request(arkd->port(), "GET", "/v1/apps/events", "Accept: text/event-stream\r\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto stream = openStream("tok");
    auto cli = client("tok");
    ASSERT_EQ(cli->Put(docPath("Notes", "n"), "{}", "application/json")->status, 200);
    EXPECT_TRUE(stream->waitFor("\"doc\":\"n\"}\n\n", 30s));
}

TEST_F(ArkdEvents, ManyOpenStreamsDoNotStarveOrdinaryRequests) {
    startArkd();
    // Far more streams than a default pool of workers, each holding one.
    std::vector<std::unique_ptr<ArkdRaw>> streams;
    for (int i = 0; i < 120; ++i) streams.push_back(openStream());
    auto cli = client();
    EXPECT_EQ(cli->Get("/v1/auth")->status, 204);
    ASSERT_EQ(put("Notes", "busy.json", {{"X-Ark-Client", "cccccccccccccccc"}}), 200);
    EXPECT_EQ(cli->Get(docPath("Notes", "busy.json"))->status, 200);
    for (auto& s : streams) EXPECT_TRUE(s->waitFor("\"doc\":\"busy.json\"}\n\n", 30s));
}

TEST_F(ArkdEvents, ShutdownEndsEveryStreamAndExitsCleanly) {
    startArkd();
    auto a = openStream();
    auto b = openStream();
    // An idle kept-alive connection must not hold the shutdown up either.
    ArkdRaw idle(arkd->port());
    ASSERT_TRUE(idle.send("GET /v1/auth HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.answer());
    EXPECT_EQ(arkd->stop(), 0);
    EXPECT_TRUE(a->ended(30s));
    EXPECT_TRUE(b->ended(30s));
    // The chunked body was ended properly, not cut off.
    EXPECT_NE(a->received().find("\r\n0\r\n\r\n"), std::string::npos);
    const std::string log = arkd->log();
    EXPECT_NE(log.find("arkd: stopping on SIGTERM"), std::string::npos) << log;
    EXPECT_NE(log.find("arkd: stopped"), std::string::npos) << log;
}

TEST_F(ArkdEvents, SigintStopsLikeSigterm) {
    startArkd();
    auto a = openStream();
    arkd->child().signal(SIGINT);
    EXPECT_EQ(arkd->child().wait(30s), 0);
    EXPECT_TRUE(a->ended(30s));
    EXPECT_NE(arkd->log().find("arkd: stopped"), std::string::npos);
}

}  // namespace
