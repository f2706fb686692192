// kestrel through a proxy that breaks requests on the way to arkd: refused
// connections, bodies cut in the middle, delays, 500s, uploads held until the
// client is killed. Whatever happens, no edit is lost: after the faults clear,
// the daemon holds every edit.
#include <csignal>
#include <filesystem>

#include "E2EFixture.h"
#include "E2EProxy.h"
#include "E2EStores.h"

class KestrelFault : public E2EFixture {
  protected:
    void SetUp() override {
        E2EFixture::SetUp();
        std::string error;
        proxy_ = E2EProxy::start(port_, &error);
        ASSERT_TRUE(proxy_) << error;
    }
    void TearDown() override { proxy_.reset(); }

    // kestrel as client "p", through the proxy.
    KestrelRun viaProxy(const std::vector<std::string>& args) {
        return kestrel(args, "p", std::nullopt, proxy_->url());
    }
    // Client "p"'s cache folder: named after the proxy's address, which it talks to.
    std::string proxiedCache() const {
        return cacheFolder("p", std::stoi(proxy_->url().substr(proxy_->url().rfind(':') + 1)));
    }

    std::unique_ptr<E2EProxy> proxy_;
};

struct OneFault {
    const char* name;
    E2EProxy::Rule rule;
};

TEST_F(KestrelFault, EveryEditSurvivesOneFaultOnItsWay) {
    const std::string id = viaProxy({"add", "first"}).firstLine();
    ASSERT_FALSE(id.empty());
    using F = E2EProxy::Fault;
    const std::vector<OneFault> faults = {
        {"refused connection", {F::Refuse, "", "", 1, 0}},
        {"upload cut mid-body", {F::DropRequest, "PUT", "", 1, 0}},
        {"answer to the upload cut mid-body", {F::DropAnswer, "PUT", "", 1, 0}},
        {"answer to a load cut mid-body", {F::DropAnswer, "GET", "", 1, 0}},
        {"upload delayed", {F::Delay, "PUT", "", 1, 1500}},
        {"upload answered 500", {F::Error500, "PUT", "", 1, 0}},
        {"every load answered 500", {F::Error500, "GET", "", 3, 0}},
    };
    for (const OneFault& f : faults) {
        SCOPED_TRACE(f.name);
        const std::string text = std::string("after ") + f.name;
        const int before = proxy_->faulted();
        proxy_->set(f.rule);
        const KestrelRun run = viaProxy({"edit", id, text});
        EXPECT_GT(proxy_->faulted(), before);
        proxy_->clear();
        // One failed exchange is retried within the run's wait.
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(textOnArk(id), text);
    }
}

TEST_F(KestrelFault, EditsKeptThroughLastingFaultsGoOutOnTheNextRun) {
    const std::string id = viaProxy({"add", "first"}).firstLine();
    ASSERT_FALSE(id.empty());
    using F = E2EProxy::Fault;
    const std::vector<OneFault> faults = {
        {"refused", {F::Refuse, "", "", -1, 0}},
        {"uploads cut", {F::DropRequest, "PUT", "", -1, 0}},
        {"answers cut", {F::DropAnswer, "", "", -1, 0}},
        {"uploads answered 500", {F::Error500, "PUT", "", -1, 0}},
    };
    for (const OneFault& f : faults) {
        SCOPED_TRACE(f.name);
        const std::string text = std::string("through ") + f.name;
        proxy_->set(f.rule);
        const KestrelRun failed = viaProxy({"edit", id, text});
        EXPECT_EQ(failed.code, 2);
        EXPECT_NE(failed.err.find("kept in pending.json and sent on the next run"),
                  std::string::npos)
            << failed.err;
        EXPECT_NE(readFile(proxiedCache() + "/pending.json").find('"' + text + '"'),
                  std::string::npos);
        proxy_->clear();
        const KestrelRun next = viaProxy({"status"});
        EXPECT_EQ(next.code, 0) << next.err;
        EXPECT_NE(next.out.find("pending\tno\n"), std::string::npos) << next.out;
        EXPECT_EQ(textOnArk(id), text);
    }
}

TEST_F(KestrelFault, KilledBeforeItsUploadTheNextRunSendsTheEdit) {
    const std::string id = viaProxy({"add", "first"}).firstLine();
    ASSERT_FALSE(id.empty());

    // The upload is held unanswered; the edit is in pending.json before it leaves.
    proxy_->set({E2EProxy::Fault::Hold, "PUT", "", -1, 0});
    auto editing = spawnKestrel({"edit", id, "edit of a killed run"}, "p", proxy_->url());
    ASSERT_TRUE(editing);
    ASSERT_TRUE(proxy_->waitFor([&] { return proxy_->held() == 1; }, 60s));
    EXPECT_NE(readFile(proxiedCache() + "/pending.json").find("\"edit of a killed run\""),
              std::string::npos);
    editing->signal(SIGKILL);
    EXPECT_EQ(editing->wait(30s), 128 + SIGKILL);
    ASSERT_TRUE(proxy_->waitFor([&] { return proxy_->held() == 0; }, 30s));
    EXPECT_EQ(textOnArk(id), "first");

    proxy_->clear();
    const KestrelRun restarted = viaProxy({"list"});
    EXPECT_EQ(restarted.code, 0) << restarted.err;
    EXPECT_EQ(restarted.out, id + "\twhite\tCorkboard\tedit of a killed run\n");
    EXPECT_EQ(textOnArk(id), "edit of a killed run");
    EXPECT_FALSE(std::filesystem::exists(proxiedCache() + "/pending.json"));
}

// Store A talks to arkd directly, store B through the proxy.
class StoreThroughProxy : public TwoStores {
  protected:
    void SetUp() override {
        TwoStores::SetUp();
        std::string error;
        proxy_ = E2EProxy::start(port_, &error);
        ASSERT_TRUE(proxy_) << error;
        KTNotify::center().removeObserver(b_.get());
        b_ = makeClient("b", proxy_->url());
    }
    void TearDown() override {
        TwoStores::TearDown();
        proxy_.reset();
    }

    std::unique_ptr<E2EProxy> proxy_;
};

// A load fetched before an upload the daemon then took must not take the
// accepted edit back, here or, through the next upload, on the daemon. And the
// held load must not pass B's upload as built on what it read: the upload is
// built on the version before A's edit, so the daemon refuses it and B merges
// A's edit in (the daemon once took it and A's words were gone).
TEST_F(StoreThroughProxy, AnEditAcceptedWhileAnOlderLoadIsOnItsWayIsKept) {
    ASSERT_TRUE(startBoth());
    const KTObject x = a_->store->newNoteOnBoard("");
    const std::string id = *x->ktString("id");
    a_->store->setText("x0", x);
    ASSERT_TRUE(runUntil([&] { return settled() && textIn(*b_, id) == "x0"; }));

    // A's edit makes B reload; the answer to B's notes fetch is kept back.
    proxy_->set({E2EProxy::Fault::HoldAnswer, "GET", "notes.json", 1, 0});
    a_->store->setText("x1 by A", a_->store->noteWithId(id));
    a_->store->flush();
    ASSERT_TRUE(runUntil([&] { return proxy_->held() == 1; }));

    // Meanwhile B edits the note; its upload, sent once it stopped waiting for
    // the held load, is refused, and the merge of both edits is taken.
    const auto both = [](const std::optional<std::string>& text) {
        return text && text->find("x1 by A") != std::string::npos &&
               text->find("x2 by B") != std::string::npos;
    };
    b_->store->setText("x2 by B", b_->store->noteWithId(id));
    b_->store->flush();
    ASSERT_TRUE(runUntil([&] { return settled() && both(textOnArk(id)); }));

    // Then the older answer arrives, and B goes on editing.
    const int changes = b_->changes;
    proxy_->release();
    ASSERT_TRUE(runUntil([&] { return b_->changes > changes && settled(); }));
    const KTObject y = b_->store->newNoteOnBoard("");
    b_->store->setText("y by B", y);
    b_->store->flush();
    ASSERT_TRUE(runUntil([&] {
        return settled() && textOnArk(*y->ktString("id")) == "y by B" &&
               textIn(*a_, *y->ktString("id")) == "y by B";
    }));

    const std::optional<std::string> merged = textOnArk(id);
    EXPECT_TRUE(both(merged)) << merged.value_or("(none)");
    EXPECT_EQ(textIn(*b_, id), merged);
    EXPECT_EQ(textIn(*a_, id), merged);
}

TEST_F(KestrelFault, AnEditKeptOfflineMergesWithAnotherClientsEditOfTheSameNote) {
    const std::string id = kestrel({"add", "one two three"}).firstLine();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(viaProxy({"show", id}).code, 0);

    proxy_->set({E2EProxy::Fault::Error500, "PUT", "", -1, 0});
    EXPECT_EQ(viaProxy({"edit", id, "zero one two three"}).code, 2);
    const KestrelRun base = viaProxy({"show", "--base", id});
    EXPECT_NE(base.out.find("\n\none two three\n"), std::string::npos) << base.out;
    const KestrelRun waiting = viaProxy({"status"});
    EXPECT_NE(waiting.out.find("bases\t1\n"), std::string::npos) << waiting.out;

    ASSERT_EQ(kestrel({"edit", id, "one two three four"}).code, 0);
    proxy_->clear();
    const KestrelRun done = viaProxy({"status"});
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_NE(done.out.find("bases\t0\n"), std::string::npos) << done.out;
    EXPECT_EQ(textOnArk(id), "zero one two three four");
    EXPECT_EQ(viaProxy({"show", "--base", id}).code, 1);
}
