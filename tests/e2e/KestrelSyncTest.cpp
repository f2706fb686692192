// Several clients of one arkd: kestrel watchers that learn of every other
// client's change through the event stream alone, and two stores in one
// process editing the same and different notes until they agree.
#include <QCoreApplication>
#include <QEventLoop>
#include <csignal>
#include <functional>

#include "E2EFixture.h"
#include "KPArk.h"
#include "KPStore.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTQtLoop.h"

namespace {

using Line = std::function<bool(const std::string&)>;

Line noteLine(const std::string& id, const std::string& title) {
    return [=](const std::string& line) { return isNoteLine(line, id, title); };
}
Line exactly(const std::string& want) {
    return [=](const std::string& line) { return line == want; };
}
Line startsWith(const std::string& head) {
    return [=](const std::string& line) { return line.rfind(head, 0) == 0; };
}

// Whether the child printed such a line already or prints one before the deadline.
bool printed(E2EChild& child, const Line& wanted, std::chrono::milliseconds timeout = 60s) {
    for (const auto& line : child.seen())
        if (wanted(line)) return true;
    return child.readUntil(wanted, timeout).has_value();
}

}  // namespace

class KestrelSync : public E2EFixture {};

TEST_F(KestrelSync, WatchersSeeEveryOtherClientsChangesThroughTheEventStream) {
    auto w1 = spawnKestrel({"watch"}, "w1");
    auto w2 = spawnKestrel({"watch"}, "w2");
    ASSERT_TRUE(w1 && w2);
    ASSERT_TRUE(printed(*w1, startsWith("state\tlive\t")));
    ASSERT_TRUE(printed(*w2, startsWith("state\tlive\t")));
    const std::vector<E2EChild*> watchers = {w1.get(), w2.get()};

    // Different notes from two clients.
    const std::string x = kestrel({"add", "x from a"}, "a").firstLine();
    const std::string y = kestrel({"add", "--color", "blue", "y from b"}, "b").firstLine();
    ASSERT_FALSE(x.empty());
    ASSERT_FALSE(y.empty());
    for (E2EChild* w : watchers) {
        EXPECT_TRUE(printed(*w, exactly("note\t" + x + "\twhite\tCorkboard\tx from a")));
        EXPECT_TRUE(printed(*w, exactly("note\t" + y + "\tblue\tCorkboard\ty from b")));
    }

    // Each client edits the other's note, then both edit the same note in turn.
    EXPECT_EQ(kestrel({"edit", y, "y by a"}, "a").code, 0);
    EXPECT_EQ(kestrel({"edit", x, "x by b"}, "b").code, 0);
    EXPECT_EQ(kestrel({"edit", x, "x again by a"}, "a").code, 0);
    EXPECT_EQ(kestrel({"edit", x, "x last by b"}, "b").code, 0);
    for (E2EChild* w : watchers) {
        EXPECT_TRUE(printed(*w, noteLine(y, "y by a")));
        EXPECT_TRUE(printed(*w, noteLine(x, "x last by b")));
    }
    EXPECT_EQ(textOnArk(x), "x last by b");
    EXPECT_EQ(textOnArk(y), "y by a");

    // Boards and deletions travel the same way.
    const std::string board = kestrel({"board", "add", "Shared"}, "b").firstLine();
    EXPECT_EQ(kestrel({"move", x, board}, "a").code, 0);
    EXPECT_EQ(kestrel({"rm", y}, "a").code, 0);
    for (E2EChild* w : watchers) {
        EXPECT_TRUE(printed(*w, exactly("board\t" + board + "\tShared")));
        EXPECT_TRUE(printed(*w, exactly("note\t" + x + "\twhite\tShared\tx last by b")));
        EXPECT_TRUE(printed(*w, exactly("gone\t" + y)));
    }

    // The two editing clients agree with each other and with a newcomer.
    const std::string listed = kestrel({"list", "--search", "x"}, "a").out;
    EXPECT_EQ(listed, x + "\twhite\tShared\tx last by b\n");
    EXPECT_EQ(kestrel({"list", "--search", "x"}, "b").out, listed);
    EXPECT_EQ(kestrel({"list", "--search", "x"}, "c").out, listed);

    // A stop signal ends a watcher cleanly.
    w1->signal(SIGINT);
    w2->signal(SIGTERM);
    EXPECT_EQ(w1->wait(30s), 0);
    EXPECT_EQ(w2->wait(30s), 0);
}

// Two stores in this process, each with its own daemon client, cache folder
// and event thread, on one Qt main loop.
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

    void TearDown() override {
        for (Client* c : {a_.get(), b_.get()}) {
            KTNotify::center().removeObserver(c);
            c->store->stopEvents();
        }
        // Outcomes still on their way find the stores alive (jobs hold them).
        runUntil([] { return false; }, 200ms);
        KTLoop::setMain(nullptr);
    }

    std::unique_ptr<Client> makeClient(const std::string& name) {
        auto c = std::make_unique<Client>();
        c->defaults.set("ArkURL", url_);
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

TEST_F(TwoStores, EditsOfEitherReachTheOtherAndBothConverge) {
    a_->store->start();
    b_->store->start();
    ASSERT_TRUE(runUntil([&] {
        return a_->store->isLoaded() && b_->store->isLoaded() && a_->store->isLive() &&
               b_->store->isLive();
    }));

    // A's new note reaches B with no load asked for: the event stream brings it.
    const KTObject x = a_->store->newNoteOnBoard("");
    const std::string xid = *x->ktString("id");
    a_->store->setText("x by A", x);
    const int bChanges = b_->changes;
    ASSERT_TRUE(runUntil([&] { return textIn(*b_, xid) == "x by A"; }));
    EXPECT_GT(b_->changes, bChanges);

    // B edits A's note and makes one of its own; A sees both.
    b_->store->setText("x by B", b_->store->noteWithId(xid));
    const KTObject y = b_->store->newNoteOnBoard("");
    const std::string yid = *y->ktString("id");
    b_->store->setText("y by B", y);
    ASSERT_TRUE(
        runUntil([&] { return textIn(*a_, xid) == "x by B" && textIn(*a_, yid) == "y by B"; }));

    // Both edit the same note within the same moment: they settle on one text,
    // the daemon's.
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    a_->store->setText("x at once by A", a_->store->noteWithId(xid));
    b_->store->setText("x at once by B", b_->store->noteWithId(xid));
    ASSERT_TRUE(runUntil([&] {
        return settled() && textIn(*a_, xid) == textIn(*b_, xid) &&
               textOnArk(xid) == textIn(*a_, xid);
    }));
    const auto agreed = textIn(*a_, xid);
    EXPECT_TRUE(agreed == "x at once by A" || agreed == "x at once by B") << agreed.value_or("-");
    EXPECT_EQ(a_->store->serialize(nullptr), b_->store->serialize(nullptr));
}

// Disabled until arkd refuses (as "stale") a write from a client that has not
// seen the document's current version: today it checks only each client's own
// sequence numbers, so two whole-document writes of the same moment overwrite
// each other, and the merge then drops the overwritten note as deleted.
TEST_F(TwoStores, DISABLED_EditsOfDifferentNotesAtTheSameMomentAreBothKept) {
    a_->store->start();
    b_->store->start();
    ASSERT_TRUE(runUntil([&] {
        return a_->store->isLive() && b_->store->isLive() && a_->store->isLoaded() &&
               b_->store->isLoaded();
    }));
    const KTObject x = a_->store->newNoteOnBoard("");
    const std::string xid = *x->ktString("id");
    a_->store->setText("x", x);
    const KTObject y = b_->store->newNoteOnBoard("");
    const std::string yid = *y->ktString("id");
    b_->store->setText("y", y);
    ASSERT_TRUE(runUntil(
        [&] { return settled() && textIn(*a_, yid) == "y" && textIn(*b_, xid) == "x"; }, 30s))
        << "ark: x=" << textOnArk(xid).value_or("-") << " y=" << textOnArk(yid).value_or("-")
        << "; A: x=" << textIn(*a_, xid).value_or("-") << " y=" << textIn(*a_, yid).value_or("-")
        << "; B: x=" << textIn(*b_, xid).value_or("-") << " y=" << textIn(*b_, yid).value_or("-");

    // Each edits a different note; both uploads leave within the same moment.
    a_->store->setText("x edited by A", a_->store->noteWithId(xid));
    b_->store->setText("y edited by B", b_->store->noteWithId(yid));
    EXPECT_TRUE(runUntil(
        [&] {
            return settled() && textOnArk(xid) == "x edited by A" &&
                   textOnArk(yid) == "y edited by B" && textIn(*a_, yid) == "y edited by B" &&
                   textIn(*b_, xid) == "x edited by A";
        },
        30s))
        << "ark: x=" << textOnArk(xid).value_or("-") << " y=" << textOnArk(yid).value_or("-")
        << "; A: y=" << textIn(*a_, yid).value_or("-")
        << "; B: x=" << textIn(*b_, xid).value_or("-");
}
