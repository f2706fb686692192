// The daemon's parts on their own: settings from file and flags, the token
// check, the gzip offer, names, note titles and the event hub.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "ArkConfig.h"
#include "ArkDesk.h"
#include "ArkEvents.h"
#include "ArkGzip.h"
#include "ArkGzipCache.h"
#include "ArkStore.h"
#include "ArkTaskQueue.h"
#include "ArkToken.h"
#include "ArkdTempDir.h"

namespace {

using namespace std::chrono_literals;

// Puts a program name in front, as in argv, and drops the help flag, so a test passes just the
// options; error may stay null when the message does not matter.
std::optional<ArkConfig> parse(std::vector<std::string> args, std::string* error = nullptr) {
    args.insert(args.begin(), "arkd");
    bool help = false;
    return ArkConfig::fromArgs(args, &help, error);
}

TEST(ArkConfig, DefaultsFollowTheXdgDataFolder) {
    setenv("XDG_DATA_HOME", "/somewhere/data", 1);
    const auto c = parse({});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->host, "127.0.0.1");
    EXPECT_EQ(c->port, 7777);
    EXPECT_EQ(c->pingSeconds, 20);
    EXPECT_EQ(c->dataDir, "/somewhere/data/arkd");
    EXPECT_TRUE(c->apiToken.empty());
    EXPECT_FALSE(c->tls());
    // The variable has to go before the second parse, since it wins over HOME; the fallback then
    // adds .local/share/arkd to HOME.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(parse({})->dataDir, "/home/someone/.local/share/arkd");
}

TEST(ArkConfig, FileKeysAndFlagsThatWinOverThem) {
    ArkdTempDir tmp;
    // The space after file-token must not become part of the token. The temporary stream closes at
    // the end of the statement, so the text is written before parse reads it.
    std::ofstream(tmp / "arkd.conf")
        << "# settings\n\napi_token = file-token \nlisten = 0.0.0.0:8000\n"
           "data = store\ntls_cert = c.pem\ntls_key = /abs/k.pem\nping = 5\n";
    // Only the first line counts, stripped of its spaces and of the carriage return that a CRLF
    // file leaves.
    std::ofstream(tmp / "token") << "  flag-token\r\nsecond line\n";
    const auto fromFile = parse({"--config", tmp / "arkd.conf"});
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->apiToken, "file-token");
    EXPECT_EQ(fromFile->host, "0.0.0.0");
    EXPECT_EQ(fromFile->port, 8000);
    EXPECT_EQ(fromFile->dataDir, tmp / "store");  // relative to the file
    EXPECT_EQ(fromFile->tlsCert, tmp / "c.pem");
    EXPECT_EQ(fromFile->tlsKey, "/abs/k.pem");
    EXPECT_EQ(fromFile->pingSeconds, 5);

    // Flags win wherever they stand, even before --config.
    const auto both =
        parse({"--ping", "7", "--config", tmp / "arkd.conf", "--listen", "[::1]:0", "--data", "d",
               "--token-file", tmp / "token", "--tls-cert", "x", "--tls-key", "y"});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->apiToken, "flag-token");
    EXPECT_EQ(both->host, "::1");
    EXPECT_EQ(both->port, 0);
    // A path from a flag stays as typed, whereas a relative path in the file was joined to the
    // file's folder.
    EXPECT_EQ(both->dataDir, "d");
    EXPECT_EQ(both->tlsCert, "x");
    EXPECT_EQ(both->tlsKey, "y");
    EXPECT_EQ(both->pingSeconds, 7);
}

TEST(ArkConfig, BadInputIsRefusedWithAMessage) {
    ArkdTempDir tmp;
    // Each entry pairs a fragment the message must contain with the arguments that cause it. 70000
    // is above the highest port, 65535; ping is refused at 0 and at 60, and 2s fails because of
    // its unit.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"unknown option", {"--port", "1"}},
        {"needs a value", {"--listen"}},
        {"HOST:PORT", {"--listen", "7777"}},
        {"HOST:PORT", {"--listen", "host:70000"}},
        {"HOST:PORT", {"--listen", ":80"}},
        {"whole seconds", {"--ping", "0"}},
        {"whole seconds", {"--ping", "60"}},
        {"whole seconds", {"--ping", "2s"}},
        {"both a certificate and a key", {"--tls-key", "k.pem"}},
        {"cannot read the config file", {"--config", tmp / "none"}},
        {"cannot read the token file", {"--token-file", tmp / "none"}},
    };
    for (const auto& [message, args] : cases) {
        std::string error;
        EXPECT_FALSE(parse(args, &error)) << message;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    for (const char* line :
         {"colour = blue\n", "just words\n", "ping = 99\n", "listen = nowhere\n"}) {
        std::ofstream(tmp / "bad.conf") << line;
        std::string error;
        EXPECT_FALSE(parse({"--config", tmp / "bad.conf"}, &error)) << line;
        EXPECT_NE(error.find("bad.conf:1"), std::string::npos) << error;
    }
    bool help = false;
    // Help yields no config, just as an error does, so a caller must look at the flag to tell them
    // apart. The null error pointer must be accepted.
    EXPECT_FALSE(ArkConfig::fromArgs({"arkd", "--help"}, &help, nullptr));
    EXPECT_TRUE(help);
}

TEST(ArkToken, BearerAndBasicAcceptOnlyTheToken) {
    const ArkToken token("abc:123");
    EXPECT_TRUE(token.required());
    EXPECT_TRUE(token.acceptsBearer("Bearer abc:123"));
    EXPECT_TRUE(token.acceptsBearer("BEARER  abc:123 "));
    EXPECT_FALSE(token.acceptsBearer("Bearer abc:1234"));
    EXPECT_FALSE(token.acceptsBearer("Bearer "));
    EXPECT_FALSE(token.acceptsBearer("Bearerabc:123"));
    EXPECT_FALSE(token.acceptsBearer(""));
    // The password begins after the first colon, so a token that itself holds a colon still works:
    // user:abc:123 gives abc:123. The user name is ignored and may be empty.
    EXPECT_TRUE(token.acceptsBasic("Basic dXNlcjphYmM6MTIz"));   // user:abc:123
    EXPECT_TRUE(token.acceptsBasic("Basic OmFiYzoxMjM="));       // :abc:123
    EXPECT_FALSE(token.acceptsBasic("Basic dXNlcjphYmM6MTI="));  // user:abc:12
    EXPECT_FALSE(token.acceptsBasic("Basic YWJjOjEyMw=="));      // abc:123, so the password is 123
    EXPECT_FALSE(token.acceptsBasic("Basic !!!!"));
    EXPECT_FALSE(token.acceptsBasic("Bearer abc:123"));
    // An empty token means no check: even a missing or malformed header is accepted.
    const ArkToken none("");
    EXPECT_FALSE(none.required());
    EXPECT_TRUE(none.acceptsBearer(""));
    EXPECT_TRUE(none.acceptsBasic("anything"));
}

TEST(ArkGzip, OfferedReadsTheCodingsAndTheirWeights) {
    const std::pair<const char*, bool> cases[] = {
        {"gzip", true},      {"deflate, gzip", true},  {"GZip;q=0.5", true}, {"x-gzip", true},
        {"gzip;q=0", false}, {"gzip; q=0.000", false}, {"br", false},        {"", false},
        {"gzipper", false},  {"identity", false},
    };
    for (const auto& [value, offered] : cases) EXPECT_EQ(ArkGzip::offered(value), offered) << value;
    const std::string text(5000, 'z');
    const auto gz = ArkGzip::compress(text);
    ASSERT_TRUE(gz);
    EXPECT_LT(gz->size(), text.size());
    EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1f);  // the gzip magic
}

TEST(ArkGzipCache, ReusesOnlyWhatMatchesTheBytesAndStaysWithinItsSize) {
    ArkGzipCache cache(30000);
    // Each text is a third of the limit. Compressed, such a run of one letter shrinks to a tiny
    // fraction, so the eviction below happens only if the originals count towards the size too.
    const std::string a(10000, 'a'), b(10000, 'b');
    const auto first = cache.gzip("Notes/n", a);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.gzip("Notes/n", a), first);  // the same bytes: the kept form
    const auto changed = cache.gzip("Notes/n", b);
    ASSERT_TRUE(changed);
    EXPECT_NE(*changed, *first);  // new bytes under the same name are compressed anew
    EXPECT_EQ(*changed, *ArkGzip::compress(b));
    // Two more documents push the least recently used one out, which then compresses anew.
    cache.gzip("Notes/x", a);
    cache.gzip("Notes/y", a);
    EXPECT_EQ(cache.gzip("Notes/y", a), cache.gzip("Notes/y", a));
    // Compares the returned objects, not their bytes: b compresses to the same bytes as before, so
    // a difference shows that the entry was dropped and made again. The test still holds changed,
    // so a new object cannot reuse its address.
    EXPECT_NE(cache.gzip("Notes/n", b), changed);
    // Larger than the whole cache: compressed, never kept.
    const std::string big(40000, 'c');
    EXPECT_NE(cache.gzip("Notes/big", big), cache.gzip("Notes/big", big));
}

TEST(ArkStore, NamesAreLettersDigitsDotDashUnderscore) {
    for (const char* good : {"Notes", "notes.json", "a-b_c.9", "...", ".hidden", "X"}) {
        EXPECT_TRUE(ArkStore::validName(good)) << good;
    }
    for (const char* bad : {"", ".", "..", "a/b", "a b", "ä", "a\\b", "a\nb", "a%2e", "a:b"}) {
        EXPECT_FALSE(ArkStore::validName(bad)) << bad;
    }
}

TEST(ArkDesk, TitlesAndEscaping) {
    EXPECT_EQ(ArkDesk::noteTitle("\n \t\n  Shopping list  \nmilk"), "Shopping list");
    // The same trimming for Unicode spaces in UTF-8: U+00A0 and U+3000 before the title, U+2003
    // after it.
    EXPECT_EQ(ArkDesk::noteTitle("\xC2\xA0\xE3\x80\x80Title\xE2\x80\x83"), "Title");
    EXPECT_EQ(ArkDesk::noteTitle("  \n\t"), "Blank Page");
    EXPECT_EQ(ArkDesk::noteTitle(""), "Blank Page");
    // Lines split at the newline alone, so the carriage return stays in the title.
    EXPECT_EQ(ArkDesk::noteTitle("Line\r\nnext"), "Line\r");
    EXPECT_EQ(ArkDesk::escape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(ArkEvents, StreamsSeeEventsFromWhereTheyJoined) {
    ArkEvents hub(3);
    hub.publish("early\n");
    ArkEvents::Stream a(hub);
    EXPECT_EQ(hub.streams(), 1u);
    std::string out;
    // A deadline of now makes wait return at once; the timeout also shows that the event published
    // before a joined is not delivered to it.
    EXPECT_EQ(hub.wait(a.next, std::chrono::steady_clock::now(), out), ArkEvents::Wait::Timeout);
    hub.publish("one\n");
    hub.publish("two\n");
    EXPECT_EQ(hub.wait(a.next, std::chrono::steady_clock::now() + 30s, out),
              ArkEvents::Wait::Event);
    EXPECT_EQ(out, "one\ntwo\n");

    // A stream more events behind than the hub keeps can only end.
    ArkEvents::Stream b(hub);
    // b has read none of these, and a hub that keeps 3 has already dropped the first of the four,
    // so b has a gap it cannot fill.
    for (const char* e : {"3\n", "4\n", "5\n", "6\n"}) hub.publish(e);
    out.clear();
    EXPECT_EQ(hub.wait(b.next, std::chrono::steady_clock::now() + 30s, out),
              ArkEvents::Wait::Behind);

    // A waiting stream wakes when another thread publishes or closes.
    ArkEvents::Stream c(hub);
    // Either order passes: c joined before the publish, so an event that comes before the wait is
    // still ahead of its position.
    std::thread publisher([&] { hub.publish("late\n"); });
    out.clear();
    EXPECT_EQ(hub.wait(c.next, std::chrono::steady_clock::now() + 30s, out),
              ArkEvents::Wait::Event);
    EXPECT_EQ(out, "late\n");
    publisher.join();
    std::thread closer([&] { hub.close(); });
    EXPECT_EQ(hub.wait(c.next, std::chrono::steady_clock::now() + 30s, out),
              ArkEvents::Wait::Closed);
    closer.join();
    EXPECT_EQ(hub.streams(), 3u);
}

TEST(ArkTaskQueue, GrowsWhileEveryWorkerIsBusy) {
    ArkTaskQueue queue(2, 64, 30s);
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool release = false;
    // 20 jobs that each hold their worker, as event streams do.
    for (int i = 0; i < 20; ++i) {
        queue.enqueue([&] {
            // Waiting gives the mutex up, so the other jobs can enter and count themselves while
            // this one keeps its worker.
            std::unique_lock hold(lock);
            ++started;
            changed.notify_all();
            changed.wait(hold, [&] { return release; });
        });
    }
    {
        std::unique_lock hold(lock);
        // With fewer than 20 workers, started would stick below 20 and this would time out. Being
        // an EXPECT, it still goes on to set release, without which the jobs would stay blocked.
        EXPECT_TRUE(changed.wait_for(hold, 30s, [&] { return started == 20; }));
        release = true;
        changed.notify_all();
    }
    EXPECT_GE(queue.workers(), 20u);
    // The queue is declared first and so destroyed last; ending its workers here keeps jobs from
    // touching the mutex and the condition after those are gone.
    queue.shutdown();
    EXPECT_EQ(queue.workers(), 0u);
}

}  // namespace
