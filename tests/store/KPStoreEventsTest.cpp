// The live event thread against a scripted stream: the words it hands to the
// main thread (read back from their effects: the live flag and the loads
// queued), the events it ignores, the request it makes, and its waits,
// which return only when the test lets them, so no real time passes. Then
// over the real HTTP client: an opening that gets no answer is called off.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "KPStoreProbe.h"
#include "ScriptServer.h"

namespace {

// A stream that gives its lines, then ends, or stays open until aborted; an
// abort also marks the script's flag of any abort.
class ScriptedStream : public KPEventStream {
  public:
    ScriptedStream(int status, std::vector<std::string> lines, bool stayOpen,
                   std::shared_ptr<std::atomic<bool>> anyAborted)
        : status_(status),
          lines_(lines.begin(), lines.end()),
          stayOpen_(stayOpen),
          anyAborted_(std::move(anyAborted)) {}
    int status() const override { return status_; }
    std::optional<std::string> readLine() override {
        std::unique_lock<std::mutex> hold(lock_);
        if (!lines_.empty() && !aborted_) {
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            return line;
        }
        if (stayOpen_) wake_.wait(hold, [this] { return aborted_; });
        return std::nullopt;
    }
    void abort() override {
        std::lock_guard<std::mutex> hold(lock_);
        aborted_ = true;
        *anyAborted_ = true;
        wake_.notify_all();
    }

  private:
    const int status_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    const bool stayOpen_;
    bool aborted_ = false;
    std::shared_ptr<std::atomic<bool>> anyAborted_;
};

// What each connection attempt gives, in order (none left: it cannot open),
// with every request and every wait recorded. A wait returns once the test
// allows it, or with false once the script ends.
class EventScript {
  public:
    struct Pass {
        int status = 0;  // 0: the stream cannot be opened
        std::vector<std::string> lines;
        bool stayOpen = false;
    };
    struct Opened {
        std::string url;
        KTHeaders headers;
        int readTimeoutMs = 0;
    };

    void push(Pass pass) {
        std::lock_guard<std::mutex> hold(lock_);
        passes_.push_back(std::move(pass));
    }

    KPEventHooks hooks() {
        KPEventHooks hooks;
        hooks.open = [this](const std::string& url, const KTHeaders& headers, int readTimeoutMs,
                            std::string* error) -> std::unique_ptr<KPEventStream> {
            std::lock_guard<std::mutex> hold(lock_);
            opened_.push_back({url, headers, readTimeoutMs});
            changed_.notify_all();
            if (passes_.empty() || passes_.front().status == 0) {
                if (!passes_.empty()) passes_.pop_front();
                *error = "connection refused";
                return nullptr;
            }
            Pass pass = std::move(passes_.front());
            passes_.pop_front();
            return std::make_unique<ScriptedStream>(pass.status, std::move(pass.lines),
                                                    pass.stayOpen, aborted_);
        };
        hooks.wait = [this](int seconds) {
            std::unique_lock<std::mutex> hold(lock_);
            waits_.push_back(seconds);
            changed_.notify_all();
            changed_.wait(hold, [this] { return ended_ || allowed_ >= waits_.size(); });
            return !ended_;
        };
        return hooks;
    }

    // Waits (real time) until the thread has asked for n waits.
    bool waitForWaits(size_t n) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(20),
                                 [&] { return waits_.size() >= n; });
    }
    bool waitForOpens(size_t n) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(20),
                                 [&] { return opened_.size() >= n; });
    }
    void allow() {
        std::lock_guard<std::mutex> hold(lock_);
        ++allowed_;
        changed_.notify_all();
    }
    void end() {
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        changed_.notify_all();
    }
    std::vector<int> waits() const {
        std::lock_guard<std::mutex> hold(lock_);
        return waits_;
    }
    std::vector<Opened> opened() const {
        std::lock_guard<std::mutex> hold(lock_);
        return opened_;
    }
    bool aborted() const { return *aborted_; }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Pass> passes_;
    std::vector<Opened> opened_;
    std::vector<int> waits_;
    size_t allowed_ = 0;
    bool ended_ = false;
    std::shared_ptr<std::atomic<bool>> aborted_ = std::make_shared<std::atomic<bool>>(false);
};

// What a store is made with here: a test loop, a queue whose loads wait and
// never run, and a daemon client that fetches no document.
class EventsBase : public ::testing::Test {
  protected:
    KTTestLoop loop;
    KTWork work{0, &loop, KTWork::Threads::Joined};
    KTNotify center;
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    std::shared_ptr<KPArk> ark = std::make_shared<KPArk>(
        defaults, keychain, [](auto&&...) { return std::optional<KTResponse>(); });
};

// A store whose loads are queued and never run, so each "reload" shows as
// one more waiting job; its words are read back in the order they came.
class EventsTest : public EventsBase {
  protected:
    void SetUp() override {
        ark->setBase("http://127.0.0.1:7777");
        store = std::make_shared<KPStore>(KPStore::Setup{.loop = &loop,
                                                         .notify = &center,
                                                         .root = "",
                                                         .ark = ark,
                                                         .work = &work,
                                                         .events = script.hooks()});
        center.observe(this, KPStoreStateNotification, store.get(), [this](const KTNote&) {
            takeReloads();
            words.push_back(store->isLive() ? "live" : "offline");
        });
    }
    void TearDown() override {
        script.end();
        store->stopEvents();
        center.removeObserver(this);
    }

    void takeReloads() {
        for (; loads < work.waiting(); ++loads) words.push_back("reload");
    }
    // The words the thread handed over so far, in order; clears them.
    std::vector<std::string> heard() {
        loop.runPosted();
        takeReloads();
        return std::exchange(words, {});
    }
    using Words = std::vector<std::string>;

    EventScript script;
    std::shared_ptr<KPStore> store;
    std::vector<std::string> words;
    size_t loads = 0;
};

}  // namespace

TEST_F(EventsTest, WordsAppliedOnTheMainThread) {
    store->onMain(KTMakeObject({{"do", "live"}}));
    EXPECT_TRUE(store->isLive());
    store->onMain(KTMakeObject({{"do", "offline"}}));
    EXPECT_FALSE(store->isLive());
    store->onMain(KTMakeObject({{"do", "reload"}}));
    EXPECT_EQ(work.waiting(), 1u);
    // Anything else does nothing.
    for (const KTValue& other :
         {KTValue(KTMakeObject({{"do", "Live"}})), KTValue(KTMakeObject({{"do", 1}})),
          KTValue(KTMakeObject()), KTValue("live"), KTValue()})
        store->onMain(other);
    EXPECT_EQ(heard(), (Words{"live", "offline", "reload"}));
    EXPECT_FALSE(store->isLive());
}

TEST_F(EventsTest, WithoutAnAddressEveryPassFailsAndTheWaitsGrowToAMinute) {
    ark->setBase("");
    store->startEvents();
    const std::vector<int> expected = {2, 4, 8, 16, 32, 60, 60, 60};
    for (size_t pass = 0; pass < expected.size(); ++pass) {
        ASSERT_TRUE(script.waitForWaits(pass + 1));
        EXPECT_EQ(script.waits()[pass], expected[pass]);
        EXPECT_EQ(heard(), Words{"offline"});
        script.allow();
    }
    EXPECT_TRUE(script.opened().empty());
}

TEST_F(EventsTest, AStreamItsEventsAndTheReconnections) {
    ark->setToken("s3cret");
    const std::string own = store->clientId();
    script.push({200,
                 {": arkd", "", "event: change", "id: 7",
                  // This run's own write: nothing.
                  R"(data: {"app":"Notes","client":")" + own + R"(","doc":"notes.json"})",
                  // Another client's, with blanks around: one reload.
                  "data:\t  {\"app\":\"Notes\",\"client\":\"0123456789abcdef\"} \t",
                  // Another app: nothing.
                  R"(data: {"app":"Photos","client":"0123456789abcdef"})",
                  // No client, or one that is no string: another client's.
                  R"(data: {"app":"Notes"})", R"(data:{"app":"Notes","client":5})",
                  // An object over two lines, JSON that is no object, no JSON: nothing.
                  R"(data: {"app":)", R"(data: "Notes"})", "data: [1]", "data: ping",
                  R"(datum: {"app":"Notes"})"},
                 false});
    script.push({});         // cannot open
    script.push({401, {}});  // refused
    script.push({200, {}});  // opens and ends at once
    script.push({200, {}});  // the same at another address
    store->startEvents();
    store->startEvents();  // once per store

    ASSERT_TRUE(script.waitForWaits(1));
    EXPECT_EQ(heard(), (Words{"live", "reload", "reload", "reload", "offline"}));
    script.allow();
    ASSERT_TRUE(script.waitForWaits(2));
    EXPECT_EQ(heard(), Words{"offline"});
    script.allow();
    ASSERT_TRUE(script.waitForWaits(3));
    EXPECT_EQ(heard(), Words{"offline"});
    script.allow();
    // A stream after one that was open: changes may have been missed.
    ASSERT_TRUE(script.waitForWaits(4));
    EXPECT_EQ(heard(), (Words{"reload", "live", "offline"}));
    // An address changed meanwhile counts from the next pass.
    ark->setBase("http://10.0.0.2:7777");
    script.allow();
    ASSERT_TRUE(script.waitForWaits(5));
    EXPECT_EQ(heard(), (Words{"reload", "live", "offline"}));
    ark->setBase("");
    script.allow();
    ASSERT_TRUE(script.waitForWaits(6));
    EXPECT_EQ(heard(), Words{"offline"});

    // After a stream 2 seconds, and the failures go on from 4.
    EXPECT_EQ(script.waits(), (std::vector<int>{2, 4, 8, 2, 2, 4}));
    const std::vector<EventScript::Opened> opened = script.opened();
    ASSERT_EQ(opened.size(), 5u);
    for (size_t i = 0; i < opened.size(); ++i) {
        EXPECT_EQ(opened[i].url, i < 4 ? "http://127.0.0.1:7777/v1/apps/events"
                                       : "http://10.0.0.2:7777/v1/apps/events");
        EXPECT_EQ(opened[i].headers,
                  (KTHeaders{{"Accept", "text/event-stream"}, {"Authorization", "Bearer s3cret"}}));
        EXPECT_EQ(opened[i].readTimeoutMs, 60000);
    }
}

TEST_F(EventsTest, StoppingAbortsAStreamThatIsBeingRead) {
    script.push({200, {}, true});
    store->startEvents();
    ASSERT_TRUE(script.waitForOpens(1));
    ASSERT_TRUE(loop.waitForPosted(1));
    EXPECT_EQ(heard(), Words{"live"});
    store->stopEvents();  // returns once the thread has ended
    EXPECT_TRUE(script.aborted());
    EXPECT_TRUE(script.waits().empty());
    EXPECT_EQ(script.opened().size(), 1u);
}

TEST_F(EventsTest, ANewAddressLeavesTheOldStreamAndConnectsThereAtOnce) {
    script.push({200, {}, true});  // the first address: stays open
    script.push({});               // the second: cannot open at first
    script.push({200, {}, true});  // then opens and stays open
    store->startEvents();
    ASSERT_TRUE(script.waitForOpens(1));
    ASSERT_TRUE(loop.waitForPosted(1));
    EXPECT_EQ(heard(), Words{"live"});
    // A start at the same address leaves the stream as it is.
    store->startEvents();
    EXPECT_FALSE(script.aborted());

    // A start at a new address: the old stream ends, and the thread tries the
    // new one without a pause and without a reload (the start has just loaded).
    ark->setBase("http://10.0.0.2:7777");
    store->startEvents();
    EXPECT_TRUE(script.aborted());
    ASSERT_TRUE(script.waitForWaits(1));
    EXPECT_EQ(heard(), (Words{"offline", "offline"}));
    EXPECT_EQ(script.opened().size(), 2u);  // before the first pause
    script.allow();
    ASSERT_TRUE(script.waitForOpens(3));
    ASSERT_TRUE(loop.waitForPosted(1));
    EXPECT_EQ(heard(), Words{"live"});

    const std::vector<EventScript::Opened> opened = script.opened();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].url, "http://127.0.0.1:7777/v1/apps/events");
    EXPECT_EQ(opened[1].url, "http://10.0.0.2:7777/v1/apps/events");
    EXPECT_EQ(opened[2].url, "http://10.0.0.2:7777/v1/apps/events");
}

TEST_F(EventsTest, ANewAddressStartsTheGrowingPausesOver) {
    ark->setBase("");
    store->startEvents();
    ASSERT_TRUE(script.waitForWaits(1));
    script.allow();
    ASSERT_TRUE(script.waitForWaits(2));  // 2, then 4 seconds without an address
    ark->setBase("http://10.0.0.2:7777");
    store->startEvents();
    script.allow();
    // The new address fails too; its pauses count from 2 again, not 8.
    ASSERT_TRUE(script.waitForWaits(3));
    EXPECT_EQ(script.waits(), (std::vector<int>{2, 4, 2}));
    ASSERT_EQ(script.opened().size(), 1u);
    EXPECT_EQ(script.opened()[0].url, "http://10.0.0.2:7777/v1/apps/events");
}

TEST_F(EventsTest, WordsForAStoreThatIsGoneAreDropped) {
    script.push({200, {R"(data: {"app":"Notes"})"}});
    store->startEvents();
    ASSERT_TRUE(script.waitForWaits(1));
    script.end();
    store->stopEvents();
    const std::weak_ptr<KPStore> gone = store;
    store.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(loop.runPosted(), 3u);  // live, reload, offline: each finds no store
    EXPECT_EQ(work.waiting(), 0u);
    store = std::make_shared<KPStore>(
        KPStore::Setup{.loop = &loop, .notify = &center, .root = "", .ark = ark});
}

namespace {

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
    "7\r\n: live\n\r\n";

// The thread over the real HTTP client, against servers that answer or keep silent.
class EventsOverHTTPTest : public EventsBase {
  protected:
    void SetUp() override {
        silent.add({script::request(), script::awaitEnd()});
        ark->setBase(silent.url(""));
        store = std::make_shared<KPStore>(KPStore::Setup{
            .loop = &loop, .notify = &center, .root = "", .ark = ark, .work = &work});
    }
    void TearDown() override { store->stopEvents(); }

    ScriptServer silent;  // takes the request and never answers
    std::shared_ptr<KPStore> store;
};

}  // namespace

// A silent address holds an opening for half a minute; a new address and
// stopping call it off at once.
TEST_F(EventsOverHTTPTest, ANewAddressCallsOffAnOpeningThatGetsNoAnswer) {
    ScriptServer live;
    live.add({script::request(), script::send(kStreamHead), script::awaitEnd()});
    store->startEvents();
    ASSERT_TRUE(silent.waitAccepted(1));
    ark->setBase(live.url(""));
    store->startEvents();
    EXPECT_TRUE(silent.waitClientClosed(1));
    ASSERT_TRUE(live.waitAccepted(1));
    ASSERT_TRUE(loop.waitForPosted(2));  // offline (the silent pass), live
    loop.runPosted();
    EXPECT_TRUE(store->isLive());
    ASSERT_EQ(live.requests().size(), 1u);
    EXPECT_EQ(live.requests()[0].requestLine, "GET /v1/apps/events HTTP/1.1");
    EXPECT_EQ(work.waiting(), 0u) << "the start at the new address has loaded";
}

TEST_F(EventsOverHTTPTest, StoppingCallsOffAnOpeningThatGetsNoAnswer) {
    store->startEvents();
    ASSERT_TRUE(silent.waitAccepted(1));
    auto stopping = std::async(std::launch::async, [this] { store->stopEvents(); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(silent.waitClientClosed(1));
    EXPECT_EQ(silent.accepted(), 1);
}
