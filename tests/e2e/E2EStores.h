// Two note stores in the test's own process, each with its own daemon client,
// cache folder and event thread, on one Qt main loop: the fixture of the
// end-to-end tests that drive the store directly. One per test, main thread.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "E2EFixture.h"
#include "KPArk.h"
#include "KPStore.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTQtLoop.h"

class TwoStores : public E2EFixture {
  protected:
    struct Client {
        KTMemoryDefaults defaults;
        KTMemoryKeychain keychain;
        std::shared_ptr<KPArk> ark;
        std::shared_ptr<KPStore> store;
        int changes = 0;  // "KPStoreChanged" notifications seen
    };

    void SetUp() override {
        E2EFixture::SetUp();
        static int argc = 1;
        static char name[] = "e2e";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        loop_ = std::make_unique<KTQtLoop>();
        KTLoop::setMain(loop_.get());
        a_ = makeClient("a");
        b_ = makeClient("b");
    }

    // Starts both stores and waits until each has loaded and its event stream is live.
    bool startBoth() {
        a_->store->start();
        b_->store->start();
        return runUntil([&] {
            return a_->store->isLoaded() && b_->store->isLoaded() && a_->store->isLive() &&
                   b_->store->isLive();
        });
    }

    void TearDown() override {
        for (Client* c : {a_.get(), b_.get()}) {
            if (!c) continue;
            KTNotify::center().removeObserver(c);
            c->store->stopEvents();
        }
        // Outcomes still on their way find the stores alive (jobs hold them).
        runUntil([] { return false; }, 200ms);
        KTLoop::setMain(nullptr);
    }

    // A client of the daemon at `ark` (arkd itself when none is given).
    std::unique_ptr<Client> makeClient(const std::string& name,
                                       const std::optional<std::string>& ark = std::nullopt) {
        auto c = std::make_unique<Client>();
        c->defaults.set("ArkURL", ark.value_or(url_));
        c->keychain.add(KPArk::kService, KPArk::kAccount, token_);
        c->ark = std::make_shared<KPArk>(c->defaults, c->keychain);
        c->store = std::make_shared<KPStore>(KPStore::Setup{
            .loop = loop_.get(),
            .notify = &KTNotify::center(),
            .root = tmp / ("store-" + name),
            .ark = c->ark,
            .work = nullptr,
            .events = {},
        });
        Client* raw = c.get();
        KTNotify::center().observe(raw, KPStoreChangedNotification, raw->store.get(),
                                   [raw](const KTNote&) { ++raw->changes; });
        return c;
    }

    // Runs the main loop until pred holds or the time is up; gives pred().
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 60s) {
        // The loop sleeps until something happens; a slow tick makes it look at the deadline.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const KTLoop::TimerId tick = loop_->every(100, [] {});
        bool done = false;
        while (!(done = pred()) && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        loop_->cancel(tick);
        return done;
    }

    static std::optional<std::string> textIn(const Client& c, const std::string& id) {
        const KTObject note = c.store->noteWithId(id);
        if (!note || !note->ktString("text")) return std::nullopt;
        return *note->ktString("text");
    }

    bool settled() const { return !a_->store->isBusy() && !b_->store->isBusy(); }

    std::unique_ptr<KTQtLoop> loop_;
    std::unique_ptr<Client> a_, b_;
};
