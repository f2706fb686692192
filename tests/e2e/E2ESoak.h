// The randomized sync soak: rounds of several note stores in this process
// (and a kestrel process now and then) editing the same notes through a
// fault-injecting proxy in front of arkd, which is killed and restarted now
// and then, as are the clients. Each round is seeded and starts from a fresh
// daemon and fresh clients, so a failing seed replays its round alone. After
// the faults stop every client syncs, and the round checks that all clients
// and the daemon hold the same documents and that no marker word typed into a
// note is missing unless a client that had seen it deleted the note.
// One per test; main thread.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "E2EFixture.h"
#include "E2EProxy.h"
#include "KPArk.h"
#include "KPNote.h"
#include "KPStore.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTQtLoop.h"
#include "KTText.h"

class Soak : public E2EFixture {
  public:
    struct Figures {
        int rounds = 0;
        int markers = 0;    // marker words typed
        int lost = 0;       // marker words missing without a deletion that saw them
        int doubled = 0;    // marker words that a note came to hold twice
        int divergent = 0;  // rounds whose clients and daemon did not agree
        int daemonKills = 0;
        int clientKills = 0;
        std::vector<uint64_t> failed;  // the seeds of failing rounds
    };

  protected:
    struct Client {
        KTMemoryDefaults defaults;
        KTMemoryKeychain keychain;
        std::shared_ptr<KPArk> ark;
        std::shared_ptr<KPStore> store;
        std::string root;
    };

    void SetUp() override {
        E2EFixture::SetUp();
        static int argc = 1;
        static char name[] = "soak";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        loop_ = std::make_unique<KTQtLoop>();
        KTLoop::setMain(loop_.get());
    }

    void TearDown() override {
        dropClients();
        proxy_.reset();
        KTLoop::setMain(nullptr);
    }

    // Runs one round per seed, from `first` on, until `rounds` ran or the
    // time is up (the round under way is finished). Stops at the first failing
    // round unless told to go on.
    Figures soak(uint64_t first, int rounds, int clients, std::chrono::seconds time,
                 bool goOn = false) {
        Figures f;
        const auto end = std::chrono::steady_clock::now() + time;
        for (int r = 0; r < rounds && std::chrono::steady_clock::now() < end; ++r) {
            const uint64_t seed = first + uint64_t(r);
            const bool ok = round(seed, clients, f);
            ++f.rounds;
            if (!ok) {
                f.failed.push_back(seed);
                if (!goOn) break;
            }
        }
        return f;
    }

    // One seeded round; false (with the reason printed) when it failed.
    bool round(uint64_t seed, int clientCount, Figures& f) {
        rnd_.seed(seed);
        seed_ = seed;
        typed_.clear();
        excused_.clear();
        counter_ = 0;
        freshDaemon();
        for (int i = 0; i < clientCount; ++i)
            clients_.push_back(makeClient("s" + std::to_string(seed) + "c" + std::to_string(i)));
        for (auto& c : clients_) c->store->start();
        if (!runUntil([&] { return allLoaded(); }, 30s)) return fail("clients never loaded");

        // A few notes every client holds before the round begins.
        for (int i = 0; i < 3; ++i) create(*clients_[0]);
        clients_[0]->store->flush();
        if (!converge(30s)) return fail("the first notes never reached every client");

        proxy_->set(randomFault());
        const int steps = 6 + int(rnd_() % 8);
        for (int s = 0; s < steps; ++s) {
            Client& c = *clients_[rnd_() % clients_.size()];
            act(c);
            if (rnd_() % 20 == 0) {
                killDaemon();
                ++f.daemonKills;
            }
            if (rnd_() % 16 == 0) {
                restartClient(c);
                ++f.clientKills;
            }
            if (rnd_() % 6 == 0) proxy_->set(randomFault());
            runFor(std::chrono::milliseconds(rnd_() % 250));
        }
        if (rnd_() % 3 == 0) kestrelAdd();

        // The faults stop; everyone syncs.
        proxy_->clear();
        proxy_->release();
        if (kestrelWaiting_ && kestrel({"status"}, kestrelName()).code == 0)
            kestrelWaiting_ = false;
        const bool agreed = converge(60s);
        if (!agreed) ++f.divergent;
        int doubled = 0;
        const int lost = lostMarkers(&doubled);
        f.markers += int(typed_.size());
        f.lost += lost;
        f.doubled += doubled;
        dropClients();
        if (!agreed) return fail("clients and the daemon do not agree");
        if (lost) return fail(std::to_string(lost) + " marker words lost");
        if (doubled) return fail(std::to_string(doubled) + " marker words doubled");
        if (kestrelWaiting_) return fail("kestrel's note never reached the daemon");
        return true;
    }

    // --- The world of a round ---

    void freshDaemon() {
        proxy_.reset();
        arkd_->signal(SIGKILL);
        arkd_->wait(30s);
        std::error_code ignored;
        std::filesystem::remove_all(tmp / "ark", ignored);
        startArkd();
        std::string error;
        proxy_ = E2EProxy::start(port_, &error);
        ASSERT_TRUE(proxy_) << error;
        kestrelWaiting_ = false;
    }

    void killDaemon() {
        trace("daemon killed");
        arkd_->signal(SIGKILL);
        arkd_->wait(30s);
        startArkd(port_);
    }

    std::unique_ptr<Client> makeClient(const std::string& name) {
        auto c = std::make_unique<Client>();
        c->root = tmp / name;
        c->defaults.set("ArkURL", proxy_->url());
        c->keychain.add(KPArk::kService, KPArk::kAccount, token_);
        c->ark = std::make_shared<KPArk>(c->defaults, c->keychain);
        c->store = std::make_shared<KPStore>(
            KPStore::Setup{.loop = loop_.get(), .notify = nullptr, .root = c->root, .ark = c->ark});
        return c;
    }

    // The client's process dies with its edits in "pending.json"; a new one
    // starts over the same folder. It starts as the window's store does, which
    // shows the cache while a slow first load goes on (here sooner than the
    // window's second, so that the proxy's delays often reach it).
    void restartClient(Client& c) {
        trace("client restarted");
        c.store->stopEvents();
        c.store.reset();
        c.store = std::make_shared<KPStore>(KPStore::Setup{.loop = loop_.get(),
                                                           .notify = nullptr,
                                                           .root = c.root,
                                                           .ark = c.ark,
                                                           .cacheWhileLoadingMs = 300});
        c.store->start();
    }

    void dropClients() {
        for (auto& c : clients_) c->store->stopEvents();
        // Outcomes still on their way find their stores alive (jobs hold them).
        runFor(200ms);
        clients_.clear();
    }

    E2EProxy::Rule randomFault() {
        using F = E2EProxy::Fault;
        static const F kinds[] = {F::None,  F::Refuse,   F::DropRequest, F::DropAnswer,
                                  F::Delay, F::Error500, F::HoldAnswer};
        E2EProxy::Rule rule;
        rule.fault = kinds[rnd_() % std::size(kinds)];
        rule.method = rnd_() % 3 == 0 ? "GET" : rnd_() % 2 ? "PUT" : "";
        rule.count = rnd_() % 4 == 0 ? -1 : 1 + int(rnd_() % 4);
        rule.delayMs = 100 + int(rnd_() % 700);
        trace("fault " + std::to_string(int(rule.fault)) + " " + rule.method + " x" +
              std::to_string(rule.count));
        return rule;
    }

    // KESTREL_SOAK_TRACE=1 prints every step of a round, for replaying one.
    void trace(const std::string& what) const {
        static const bool on = std::getenv("KESTREL_SOAK_TRACE") != nullptr;
        if (on)
            std::fprintf(stderr, "soak %llu: %s\n", static_cast<unsigned long long>(seed_),
                         what.c_str());
    }

    // --- Edits ---

    std::string marker() {
        return "@" + std::to_string(seed_) + "_" + std::to_string(++counter_) + "@";
    }

    static std::vector<std::pair<size_t, size_t>> markersIn(const std::string& text) {
        static const std::regex pattern("@[0-9]+_[0-9]+@");
        std::vector<std::pair<size_t, size_t>> spans;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
             it != std::sregex_iterator(); ++it)
            spans.emplace_back(size_t(it->position()), size_t(it->position() + it->length()));
        return spans;
    }

    std::string filler() {
        static const char* const words[] = {"alpha",
                                            "caf\u00e9",
                                            "nai\u0308ve",
                                            "\U0001F44D\U0001F3FD",
                                            "\U0001F1E9\U0001F1EA",
                                            "line\nbreak",
                                            "zeta",
                                            "\u65e5\u672c"};
        std::string s;
        const int n = 1 + int(rnd_() % 5);
        for (int i = 0; i < n; ++i)
            s += std::string(i ? " " : "") + words[rnd_() % std::size(words)];
        return s;
    }

    std::vector<KTObject> liveNotes(const Client& c) const {
        std::vector<KTObject> live;
        for (const KTObject& n : c.store->allNotes())
            if (KPStore::stamp(n, "deleted") <= 0 && !c.store->isDraft(n)) live.push_back(n);
        return live;
    }

    // A place in text between two clusters and outside every marker.
    size_t placeIn(const std::string& text) {
        size_t p = text.empty() ? 0 : rnd_() % (text.size() + 1);
        for (;;) {
            while (!kt_is_grapheme_boundary(text, p)) ++p;
            bool inside = false;
            for (const auto& [s, e] : markersIn(text))
                if (s < p && p < e) {
                    p = e;
                    inside = true;
                }
            if (!inside) return p;
        }
    }

    void create(Client& c) {
        const auto boards = c.store->boards();
        const std::string board = boards.empty() || rnd_() % 2
                                      ? std::string()
                                      : *boards[rnd_() % boards.size()]->ktString("id");
        const KTObject note = c.store->newNoteOnBoard(board);
        const std::string m = marker();
        c.store->setText(filler() + " " + m + " " + filler(), note);
        typed_[m] = *note->ktString("id");
        trace("made " + typed_[m] + " with " + m);
    }

    void act(Client& c) {
        trace("client " + c.root.substr(c.root.rfind('c')) + " acts");
        const auto notes = liveNotes(c);
        const int op = int(rnd_() % 100);
        if (notes.empty() || op < 10) return create(c);
        const KTObject note = notes[rnd_() % notes.size()];
        const std::string id = *note->ktString("id");
        const std::string text = note->ktString("text") ? *note->ktString("text") : "";
        if (op < 50) {
            const size_t p = placeIn(text);
            const std::string m = marker();
            c.store->setText(text.substr(0, p) + " " + m + " " + text.substr(p), note);
            typed_[m] = id;
            trace("typed " + m + " into " + id + ": " + *note->ktString("text"));
        } else if (op < 62) {
            const size_t p = placeIn(text);
            size_t q = std::min(text.size(), p + 1 + rnd_() % 12);
            while (!kt_is_grapheme_boundary(text, q)) ++q;
            for (const auto& [s, e] : markersIn(text))
                if (s < q && p < e) return;  // the stretch must hold no marker
            c.store->setText(text.substr(0, p) + text.substr(q), note);
            trace("cut from " + id + ": " + *note->ktString("text"));
        } else if (op < 72) {
            const auto& names = KPColorNames();
            if (rnd_() % 7 == 0)
                c.store->setColor(std::nullopt, note);
            else
                c.store->setColor(names[rnd_() % names.size()], note);
        } else if (op < 80) {
            const auto boards = c.store->boards();
            c.store->moveNote(note, boards.empty() || rnd_() % 3 == 0
                                        ? std::string()
                                        : *boards[rnd_() % boards.size()]->ktString("id"));
        } else if (op < 86) {
            // Whoever deletes a note has seen the markers in its copy.
            for (const auto& [s, e] : markersIn(text)) excused_.insert(text.substr(s, e - s));
            c.store->deleteNote(note);
            trace("deleted " + id);
        } else if (op < 93) {
            c.store->newBoardNamed("board " + std::to_string(++counter_));
        } else {
            const auto boards = c.store->boards();
            if (!boards.empty())
                c.store->renameBoard(*boards[rnd_() % boards.size()]->ktString("id"),
                                     "renamed " + std::to_string(++counter_));
        }
    }

    std::string kestrelName() const { return "k" + std::to_string(seed_); }

    // A note made by a kestrel process, straight to the daemon.
    void kestrelAdd() {
        const std::string m = marker();
        const KestrelRun run = kestrel({"add", "by kestrel " + m}, kestrelName());
        const std::string id = run.firstLine();
        if (id.empty()) return;  // no load, so no note: nothing was typed
        typed_[m] = id;
        if (run.code != 0) kestrelWaiting_ = true;
    }

    // --- Checks ---

    bool allLoaded() const {
        for (const auto& c : clients_)
            if (!c->store->isLoaded()) return false;
        return true;
    }

    // The daemon's document at path, parsed; an empty one of its kind when it has none.
    KTValue onArk(const std::string& path) const {
        httplib::Client http("127.0.0.1", port_);
        http.set_bearer_token_auth(token_);
        const auto res = http.Get(path);
        if (res && res->status == 200) return KTJSON::parse(res->body);
        return KTValue();
    }

    // Loads every client until none is busy and all hold the daemon's documents.
    bool converge(std::chrono::seconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            runUntil([&] { return settled(); }, 10s);
            for (auto& c : clients_) c->store->load();
            runFor(300ms);
            if (!settled()) continue;
            const KTValue notes = onArk(std::string(KPStore::kNotesPath));
            const KTValue boards = onArk(std::string(KPStore::kBoardsPath));
            bool same = true;
            for (const auto& c : clients_) {
                const KTValue mine = KTJSON::parse(c->store->serialize(nullptr));
                const KTValue myBoards = KTJSON::parse(c->store->serializeBoards(nullptr));
                const bool emptyNotes = c->store->allNotes().empty();
                const bool emptyBoards = c->store->allBoards().empty();
                if (!(notes.isAbsent() ? emptyNotes : notes == mine)) same = false;
                if (!(boards.isAbsent() ? emptyBoards : boards == myBoards)) same = false;
            }
            if (same) return true;
        }
        return false;
    }

    bool settled() const {
        for (const auto& c : clients_)
            if (c->store->isBusy()) return false;
        return true;
    }

    // Markers missing from the daemon's copy of their note, deletions that saw
    // them excepted; doubled counts those it holds twice (a text merged again).
    int lostMarkers(int* doubled) {
        std::map<std::string, std::string> texts;  // live notes on the daemon
        const KTValue doc = onArk(std::string(KPStore::kNotesPath));
        const KTObject object = doc.object();
        if (const KTArray list = object ? object->ktArray("notes") : nullptr)
            for (const KTValue& v : *list)
                if (const KTObject n = v.object())
                    if (n->ktString("id") && n->ktString("text") && n->ktLong("deleted") <= 0)
                        texts[*n->ktString("id")] = *n->ktString("text");
        int lost = 0;
        for (const auto& [m, id] : typed_) {
            if (excused_.count(m)) continue;
            const auto it = texts.find(id);
            if (it != texts.end()) trace("final " + id + ": " + it->second);
            const size_t at = it == texts.end() ? std::string::npos : it->second.find(m);
            if (at == std::string::npos) {
                ++lost;
                std::fprintf(stderr, "soak: seed %llu lost %s of note %s\n",
                             static_cast<unsigned long long>(seed_), m.c_str(), id.c_str());
            } else if (it->second.find(m, at + m.size()) != std::string::npos) {
                ++*doubled;
                std::fprintf(stderr, "soak: seed %llu doubled %s of note %s\n",
                             static_cast<unsigned long long>(seed_), m.c_str(), id.c_str());
            }
        }
        return lost;
    }

    bool fail(const std::string& why) {
        std::fprintf(stderr,
                     "soak: round with seed %llu failed: %s (replay: KESTREL_SOAK_SEED=%llu)\n",
                     static_cast<unsigned long long>(seed_), why.c_str(),
                     static_cast<unsigned long long>(seed_));
        dropClients();
        return false;
    }

    // --- The loop ---

    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const KTLoop::TimerId tick = loop_->every(50, [] {});
        bool done = false;
        while (!(done = pred()) && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        loop_->cancel(tick);
        return done;
    }
    void runFor(std::chrono::milliseconds time) {
        runUntil([] { return false; }, time);
    }

    std::unique_ptr<KTQtLoop> loop_;
    std::unique_ptr<E2EProxy> proxy_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::mt19937_64 rnd_;
    uint64_t seed_ = 0;
    int counter_ = 0;
    std::map<std::string, std::string> typed_;  // marker -> the note it was typed into
    std::set<std::string> excused_;             // markers seen by a client that deleted their note
    bool kestrelWaiting_ = false;
};
