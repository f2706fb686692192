// Test helpers for loading and saving: a scripted daemon behind the daemon
// client's transport (documents in memory, scripted failures, requests that
// wait at a gate), and a fixture whose store runs its requests on real worker
// threads while every timer follows the test loop's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "KPStoreProbe.h"
#include "KTJSON.h"

// One request as the scripted daemon received it.
struct Seen {
    std::string method;
    std::string path;
    KTHeaders headers;
    std::string body;
    int64_t at = 0;  // the virtual time it was sent at
};

// A stand-in for the daemon: GET gives the stored document or 404, PUT stores
// it and answers {"status":"ok"}, unless a scripted failure applies first.
// Told to, it names each document's version on its answers ("X-Ark-Version":
// "v" and how many times the document was stored, set or put), as arkd does.
// Requests come from worker threads; the test reads and scripts from its own.
class ScriptedDaemon {
  public:
    // status 0: no answer, with error as the client's message.
    struct Fault {
        int status = 0;
        std::string body;
        std::string error = "connection refused";
        // A PUT is stored before the fault is answered: the answer is lost.
        bool taken = false;
    };

    explicit ScriptedDaemon(KTTestLoop& loop) : loop_(loop) {}
    ~ScriptedDaemon() { releaseAll(); }

    KPArk::Transport transport() {
        return [this](const std::string& method, const std::string& url, const KTHeaders& headers,
                      const std::optional<std::string>& body,
                      std::string* error) { return answer(method, url, headers, body, error); };
    }

    void setDoc(std::string_view path, std::string body) {
        std::lock_guard<std::mutex> hold(lock_);
        docs_[std::string(path)] = std::move(body);
        ++versions_[std::string(path)];
    }
    void nameVersions() {
        std::lock_guard<std::mutex> hold(lock_);
        naming_ = true;
    }
    std::optional<std::string> doc(std::string_view path) const {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = docs_.find(std::string(path));
        return it == docs_.end() ? std::nullopt : std::optional(it->second);
    }

    // The next `times` requests (every one for -1) of method and path get the fault.
    void fail(std::string method, std::string path, Fault fault, int times = -1) {
        std::lock_guard<std::mutex> hold(lock_);
        faults_.push_back({std::move(method), std::move(path), std::move(fault), times});
    }
    // Every method and path; a path of "" matches all.
    void failAll(Fault fault) { fail("", "", std::move(fault)); }
    void heal() {
        std::lock_guard<std::mutex> hold(lock_);
        faults_.clear();
    }

    // The next request of method and path waits until release.
    void hold(std::string method, std::string path) {
        std::lock_guard<std::mutex> hold(lock_);
        gate_ = {std::move(method), std::move(path)};
    }
    // Waits (real time) until a request waits at the gate.
    bool waitHeld(int64_t realTimeoutMs = 10000) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(realTimeoutMs),
                                 [this] { return held_ > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock_);
        gate_.reset();
        open_ = true;
        changed_.notify_all();
    }
    void releaseAll() { release(); }

    std::vector<Seen> seen(std::string_view method = "", std::string_view path = "") const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Seen> found;
        for (const Seen& s : seen_)
            if ((method.empty() || s.method == method) && (path.empty() || s.path == path))
                found.push_back(s);
        return found;
    }
    size_t count(std::string_view method = "", std::string_view path = "") const {
        return seen(method, path).size();
    }

  private:
    struct Rule {
        std::string method, path;
        Fault fault;
        int times;
    };

    std::optional<KTResponse> answer(const std::string& method, const std::string& url,
                                     const KTHeaders& headers,
                                     const std::optional<std::string>& body, std::string* error) {
        const size_t at = url.find("/v1/");
        const std::string path = at == std::string::npos ? url : url.substr(at);
        std::unique_lock<std::mutex> hold(lock_);
        seen_.push_back({method, path, headers, body.value_or(""), loop_.now()});
        if (gate_ && gate_->first == method && gate_->second == path) {
            gate_.reset();
            open_ = false;
            ++held_;
            changed_.notify_all();
            changed_.wait(hold, [this] { return open_; });
            --held_;
        }
        for (Rule& rule : faults_) {
            if (rule.times == 0) continue;
            if (!rule.method.empty() && rule.method != method) continue;
            if (!rule.path.empty() && rule.path != path) continue;
            if (rule.times > 0) --rule.times;
            if (rule.fault.taken && method == "PUT") {
                docs_[path] = body.value_or("");
                ++versions_[path];
            }
            if (rule.fault.status == 0) {
                if (error) *error = rule.fault.error;
                return std::nullopt;
            }
            KTResponse r(rule.fault.status, {}, url);
            r.setBody(rule.fault.body);
            return r;
        }
        if (method == "PUT") {
            docs_[path] = body.value_or("");
            ++versions_[path];
            KTResponse r(200, version(path), url);
            r.setBody(R"({"status":"ok"})");
            return r;
        }
        const auto it = docs_.find(path);
        if (it == docs_.end()) return KTResponse(404, version(path), url);
        KTResponse r(200, version(path), url);
        r.setBody(it->second);
        return r;
    }
    KTHeaders version(const std::string& path) {
        if (!naming_) return {};
        return {{"x-ark-version", "v" + std::to_string(versions_[path])}};
    }

    KTTestLoop& loop_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, std::string> docs_;
    std::map<std::string, int> versions_;
    bool naming_ = false;
    std::vector<Rule> faults_;
    std::vector<Seen> seen_;
    std::optional<std::pair<std::string, std::string>> gate_;
    bool open_ = true;
    int held_ = 0;
};

// A store over the scripted daemon, with three workers and the virtual clock
// as the wall clock. Its event thread stays idle, posting nothing, until the
// test ends or calls endEvents.
class SyncTest : public ::testing::Test {
  protected:
    static constexpr int64_t kEpoch = 1700000000000;

    void SetUp() override {
        loop.useAsWallClock(kEpoch);
        ark = std::make_shared<KPArk>(defaults, keychain, daemon.transport());
        ark->setBase("http://127.0.0.1:7777");
        store = makeStore(root.path());
        probe = std::make_unique<KPStoreProbe>(*store);
        for (const char* name :
             {KPStoreChangedNotification, KPStoreStateNotification, KPSettingsChangedNotification})
            center.observe(this, name, store.get(),
                           [this](const KTNote& n) { posted.push_back(n.name); });
    }

    void TearDown() override {
        endEvents();
        daemon.releaseAll();
        // Jobs still under way hold the store; let them finish while the loop lives.
        loop.runUntil([this] { return idle(); }, 20000);
        center.removeObserver(this);
        probe.reset();
        store.reset();
        others.clear();
    }

    std::shared_ptr<KPStore> makeStore(const std::string& folder) {
        KPEventHooks events;
        events.open = [this](const std::string&, const KTHeaders&, int, std::string* error) {
            std::unique_lock<std::mutex> hold(idleLock_);
            idleWake_.wait(hold, [this] { return over_; });
            *error = "test over";
            return std::unique_ptr<KPEventStream>();
        };
        events.wait = [](int) { return false; };
        return std::make_shared<KPStore>(
            KPStore::Setup{.loop = &loop,
                           .notify = &center,
                           .root = folder,
                           .ark = ark,
                           .work = &work,
                           .events = std::move(events),
                           .writeAside = writeAside,
                           .cacheWhileLoadingMs = cacheWhileLoadingMs});
    }

    // Lets every idle event thread end (each posts one "offline" as it goes),
    // so that a store can be dropped before the test ends.
    void endEvents() {
        {
            std::lock_guard<std::mutex> hold(idleLock_);
            over_ = true;
        }
        idleWake_.notify_all();
    }

    // No job is queued, running or waiting to be applied: jobs hold the store.
    bool idle() const {
        if (store && store.use_count() > 1) return false;
        for (const auto& other : others)
            if (other.use_count() > 1) return false;
        return loop.postedCount() == 0;
    }
    void settle() {
        ASSERT_TRUE(loop.runUntil([this] { return idle(); }, 20000));
    }
    // Runs posted calls until pred holds (real deadline).
    void until(const std::function<bool()>& pred) { ASSERT_TRUE(loop.runUntil(pred, 20000)); }

    // Moves virtual time on by ms, one timer at a time, letting the work each
    // timer starts finish before the next one is due.
    void run(int64_t ms) {
        const int64_t target = loop.now() + ms;
        for (;;) {
            settle();
            const int64_t due = loop.nextDue();
            if (due < 0 || due > target) break;
            loop.advance(due - loop.now());
        }
        loop.advance(target - loop.now());
        settle();
    }

    // Starts the store and applies its first load.
    void started() {
        store->start();
        settle();
    }

    std::string file(std::string_view name) const {
        const auto folder = store->cacheFolder();
        return folder ? *folder + "/" + std::string(name) : std::string();
    }
    std::optional<std::string> fileText(std::string_view name) const {
        return KTFiles::readAll(file(name));
    }
    // The texts of the notes in a notes document's bytes, in order.
    static std::vector<std::string> textsIn(const std::string& bytes) {
        std::vector<std::string> texts;
        const KTObject doc = KTJSON::parse(bytes).object();
        const KTArray notes = doc ? doc->ktArray("notes") : nullptr;
        if (notes)
            for (const KTValue& n : *notes)
                if (const KTObject note = n.object())
                    texts.push_back(note->ktString("text") ? *note->ktString("text") : "");
        return texts;
    }
    // A note with text, made here and no draft any more.
    KTObject write(std::string_view text) {
        KTObject note = store->newNoteOnBoard("");
        store->setText(text, note);
        return note;
    }

    bool writeAside = false;          // the stores made write their files aside
    int64_t cacheWhileLoadingMs = 0;  // the stores made show the cache during a slow load
    KTTestLoop loop;
    ScriptedDaemon daemon{loop};
    KTWork work{3, &loop, KTWork::Threads::Joined};
    KTNotify center;
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    std::shared_ptr<KPArk> ark;
    TempDir root;
    std::shared_ptr<KPStore> store;
    std::vector<std::shared_ptr<KPStore>> others;  // more stores a test makes
    std::unique_ptr<KPStoreProbe> probe;
    std::vector<std::string> posted;

  private:
    std::mutex idleLock_;
    std::condition_variable idleWake_;
    bool over_ = false;
};
