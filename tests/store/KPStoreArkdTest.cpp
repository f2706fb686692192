// Two stores against a real arkd on loopback: each sees the other's changes
// through the event stream, without polling, and not its own; after the
// daemon restarts, a store reconnects, reloads and is live again; an upload
// built on an older load is refused, merged and sent again. Timers follow
// the virtual clock; the stores' requests and streams are real.
#include <atomic>
#include <map>

#include "KPStoreProbe.h"
#include "KTHTTP.h"

#ifdef KT_WITH_ARKD
#include "ArkdProcess.h"
#endif

namespace {

#ifdef KT_WITH_ARKD

// One store's collaborators: its own defaults, keychain, daemon client and folder.
struct Client {
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    std::shared_ptr<KPArk> ark;
    std::shared_ptr<std::atomic<int>> noteLoads = std::make_shared<std::atomic<int>>(0);
    TempDir root;
    std::shared_ptr<KPStore> store;
};

// A wait between event-stream passes that returns when the test lets it.
class Gate {
  public:
    bool wait() {
        std::unique_lock<std::mutex> hold(lock_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_ > 0 || ended_; });
        --waiting_;
        if (open_ > 0) --open_;
        return !ended_;
    }
    bool waitForWaiter() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(30), [this] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(lock_);
        ++open_;
        changed_.notify_all();
    }
    void end() {
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int open_ = 0;
    bool ended_ = false;
};

class ArkdSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loop.useAsWallClock(kt_now_ms());
        std::string error;
        arkd = ArkdProcess::start({"--data", data.path()}, data.path() + "/arkd.log", &error);
        ASSERT_TRUE(arkd) << error;
    }
    void TearDown() override {
        gate.end();
        loop.runUntil([this] { return idle(); }, 30000);
        for (Client* c : {&a, &b})
            if (c->store) c->store->stopEvents();
        KTHTTP::closeIdle();
    }

    // A store over arkd; its event thread waits at the gate when asked to.
    void make(Client& c, bool gated) {
        c.ark = std::make_shared<KPArk>(
            c.defaults, c.keychain,
            [loads = c.noteLoads](const std::string& method, const std::string& url,
                                  const KTHeaders& headers, const std::optional<std::string>& body,
                                  std::string* error) {
                if (method == "GET" && url.ends_with(KPStore::kNotesPath)) ++*loads;
                return KTHTTP::request(method, url, headers, body, error);
            });
        c.ark->setBase(arkd->url());
        KPEventHooks events;
        if (gated) events.wait = [this](int) { return gate.wait(); };
        c.store = std::make_shared<KPStore>(KPStore::Setup{.loop = &loop,
                                                           .notify = &center,
                                                           .root = c.root.path(),
                                                           .ark = c.ark,
                                                           .work = &work,
                                                           .events = std::move(events)});
    }
    bool idle() const {
        for (const Client* c : {&a, &b})
            if (c->store && c->store.use_count() > 1) return false;
        return loop.postedCount() == 0;
    }
    void until(const std::function<bool()>& pred) { ASSERT_TRUE(loop.runUntil(pred, 30000)); }
    static std::string textOf(const Client& c, const std::string& id) {
        const KTObject note = c.store->noteWithId(id);
        const std::string* text = note ? note->ktString("text") : nullptr;
        return text ? *text : std::string("<none>");
    }

    TempDir data;
    std::unique_ptr<ArkdProcess> arkd;
    KTTestLoop loop;
    KTWork work{3, &loop, KTWork::Threads::Joined};
    KTNotify center;
    Gate gate;
    Client a, b;
};

#endif

}  // namespace

#ifdef KT_WITH_ARKD

TEST_F(ArkdSyncTest, TwoStoresConvergeThroughTheEventStream) {
    make(a, false);
    make(b, false);
    a.store->start();
    b.store->start();
    until([&] { return a.store->isLoaded() && b.store->isLoaded(); });
    until([&] { return a.store->isLive() && b.store->isLive(); });

    // A writes; B hears of it and loads it, with no timer of B's involved.
    const KTObject note = a.store->newNoteOnBoard("");
    const std::string id = *note->ktString("id");
    a.store->setText("from A", note);
    loop.advance(800);
    until([&] { return textOf(b, id) == "from A"; });

    // B changes the same note and adds one; A follows.
    b.store->setText("from B", b.store->noteWithId(id));
    const KTObject other = b.store->newNoteOnBoard("");
    b.store->setText("only B", other);
    loop.advance(800);
    until(
        [&] { return textOf(a, id) == "from B" && textOf(a, *other->ktString("id")) == "only B"; });

    // A adds a note of its own, then B changes one again: once A has loaded
    // that, its stream has passed the events of all of A's own writes.
    const KTObject third = a.store->newNoteOnBoard("");
    a.store->setText("A again", third);
    loop.advance(800);
    until([&] { return textOf(b, *third->ktString("id")) == "A again"; });
    b.store->setText("B last", b.store->noteWithId(id));
    loop.advance(800);
    until([&] { return textOf(a, id) == "B last"; });
    until([&] { return idle() && !a.store->isBusy() && !b.store->isBusy(); });
    EXPECT_EQ(a.store->serialize(nullptr), b.store->serialize(nullptr));

    // Each store loaded at start and once per write of the other, never for its own.
    EXPECT_EQ(a.noteLoads->load(), 3);
    EXPECT_EQ(b.noteLoads->load(), 3);
    EXPECT_EQ(a.store->status(), std::nullopt);
}

TEST_F(ArkdSyncTest, AfterTheDaemonRestartsAStoreReconnectsReloadsAndIsLiveAgain) {
    make(b, true);
    b.store->start();
    until([&] { return b.store->isLoaded() && b.store->isLive(); });

    const int port = arkd->port();
    ASSERT_TRUE(arkd->stop());
    ASSERT_TRUE(gate.waitForWaiter());  // the stream ended; the store waits to reconnect
    until([&] { return !b.store->isLive(); });

    std::string error;
    arkd =
        ArkdProcess::start({"--listen", "127.0.0.1:" + std::to_string(port), "--data", data.path()},
                           data.path() + "/arkd2.log", &error);
    ASSERT_TRUE(arkd) << error;
    // Another client writes while the store's stream is down: it hears no event.
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    KPArk writer(defaults, keychain);
    writer.setBase(arkd->url());
    const auto answer =
        writer.put(KPStore::kNotesPath,
                   R"({"notes":[{"id":"w1","text":"written meanwhile","updated":1}]})", {}, &error);
    ASSERT_TRUE(answer && answer->status() == 200) << error;

    gate.open();
    until([&] { return b.store->isLive() && textOf(b, "w1") == "written meanwhile"; });
}

TEST_F(ArkdSyncTest, AnUploadBuiltOnAnOlderLoadIsMergedWithTheNoteItMissed) {
    // One note both stores will know.
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    KPArk writer(defaults, keychain);
    writer.setBase(arkd->url());
    std::string error;
    const auto seeded = writer.put(
        KPStore::kNotesPath, R"({"notes":[{"id":"n1","text":"first","updated":1}]})", {}, &error);
    ASSERT_TRUE(seeded && seeded->status() == 200) << error;

    // B loads once and has no event thread: it hears nothing of A's upload.
    make(a, false);
    make(b, false);
    a.store->start();
    b.store->load();
    until([&] { return a.store->isLoaded() && a.store->isLive() && b.store->isLoaded(); });

    const KTObject added = a.store->newNoteOnBoard("");
    const std::string x = *added->ktString("id");
    a.store->setText("new on A", added);
    loop.advance(800);
    until([&] { return idle() && !a.store->isBusy(); });

    // B sends its whole document, which lacks A's note: the daemon answers
    // stale, B loads, merges and sends both.
    b.store->setText("edited on B", b.store->noteWithId("n1"));
    loop.advance(800);
    until([&] { return idle() && b.noteLoads->load() == 2; });
    loop.advance(800);
    until([&] { return idle() && !b.store->isBusy(); });
    until([&] { return textOf(a, "n1") == "edited on B"; });
    until([&] { return idle() && !a.store->isBusy(); });

    const auto stored = writer.get(KPStore::kNotesPath, &error);
    ASSERT_TRUE(stored && stored->status() == 200) << error;
    const KTObject doc = KTJSON::parse(stored->body()).object();
    ASSERT_TRUE(doc && doc->ktArray("notes"));
    std::map<std::string, std::string> texts;
    for (const KTValue& value : *doc->ktArray("notes")) {
        const KTObject note = value.object();
        const std::string* id = note ? note->ktString("id") : nullptr;
        const std::string* text = note ? note->ktString("text") : nullptr;
        if (id && text) texts[*id] = *text;
    }
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"n1", "edited on B"}, {x, "new on A"}}));
    EXPECT_EQ(textOf(a, x), "new on A");
    EXPECT_EQ(textOf(b, x), "new on A");
}

#else

TEST(ArkdSyncTest, NeedsArkd) {
    GTEST_SKIP() << "arkd is not part of this build";
}

#endif
