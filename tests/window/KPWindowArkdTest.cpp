// The window against a real arkd on loopback: typed text reaches the daemon
// once, 0.8 s after the last key, and another client's edits (made by the
// `kestrel` tool) come through the event stream onto the pad and the board
// without moving the caret. The store's timers follow the test loop's virtual
// clock; its requests and event stream are real, and the test runs the calls
// they post until what it waits for holds or a real deadline passes.
#include <QTest>

#include "E2EFixture.h"
#include "KPArk.h"
#include "KPBoardView.h"
#include "KPPadView.h"
#include "KPStore.h"
#include "KPWindow.h"
#include "KTEmojiEdit.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTTestLoop.h"
#include "KTWork.h"

namespace {

class WindowOnArkd : public E2EFixture {
  protected:
    static constexpr const char* kNotes =
        R"({"notes":[)"
        R"({"id":"a","text":"Apples","created":1797422400000,"updated":1},)"
        R"({"id":"b","text":"Bread","created":1797422500000,"updated":1},)"
        R"({"id":"c","text":"Cheese","created":1797422600000,"updated":1}]})";

    void SetUp() override {
        E2EFixture::SetUp();
        if (HasFatalFailure()) return;
        httplib::Client c("127.0.0.1", port_);
        c.set_bearer_token_auth(token_);
        const auto put = c.Put("/v1/apps/Notes/data/notes.json", kNotes, "application/json");
        ASSERT_TRUE(put && put->status == 200);

        defaults.set("ArkURL", url_);
        keychain.add(KPArk::kService, KPArk::kAccount, token_);
        ark = std::make_shared<KPArk>(defaults, keychain);
        store = std::make_shared<KPStore>(KPStore::Setup{.loop = &loop,
                                                         .notify = &center,
                                                         .root = tmp / "store",
                                                         .ark = ark,
                                                         .work = &work,
                                                         .events = {}});
        KPWindow::Setup setup;
        // Shared without a count, so a count above one tells that a job holds the store.
        setup.store = std::shared_ptr<KPStore>(std::shared_ptr<KPStore>(), store.get());
        setup.defaults = &defaults;
        setup.notify = &center;
        setup.loop = &loop;
        setup.beep = [] {};
        setup.zoom.now = [this] { return zoomClock; };
        setup.zoom.sleep = [this](int64_t micros) { zoomClock += double(micros) / 1e6; };
        window = std::make_unique<KPWindow>(std::move(setup));
        store->start();
        ASSERT_TRUE(until([this] { return store->isLoaded() && store->isLive() && idle(); }));
        ASSERT_EQ(window->selectedId().value_or(""), "c");
    }

    void TearDown() override {
        window.reset();
        if (store) {
            store->stopEvents();
            until([this] { return idle(); });
        }
    }

    // No job is queued, running or waiting to be applied (jobs hold the store).
    bool idle() const { return store.use_count() == 1 && loop.postedCount() == 0; }
    // Runs what the store's threads post until pred holds; false after 30 real seconds.
    bool until(const std::function<bool()>& pred) { return loop.runUntil(pred, 30000); }

    // Notes documents the daemon has taken, as its request log tells.
    int notesPuts() const {
        const std::string text = log("arkd.log");
        const std::string line = "arkd: PUT /v1/apps/Notes/data/notes.json 200";
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }

    QString padText() const { return window->editor()->toPlainText(); }
    int caret() const { return window->editor()->textCursor().position(); }
    std::string cardText(const std::string& id) const {
        for (const KTObject& n : window->board()->notes())
            if (*n->ktString("id") == id) return *n->ktString("text");
        return "<not on the board>";
    }

    KTTestLoop loop;
    KTWork work{2, &loop, KTWork::Threads::Joined};
    KTNotify center;
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    std::shared_ptr<KPArk> ark;
    std::shared_ptr<KPStore> store;
    std::unique_ptr<KPWindow> window;
    double zoomClock = 0;
};

TEST_F(WindowOnArkd, TypingReachesTheDaemonOnceEightHundredMillisecondsAfterTheLastKey) {
    const int before = notesPuts();
    window->editor()->setFocus();
    window->editor()->moveCursor(QTextCursor::End);
    for (const char* key : {"!", "?", "!"}) {
        QTest::keyClicks(window->editor(), key);
        loop.advance(500);  // each key comes before the last one's delay is over
        EXPECT_TRUE(idle()) << "a request before the delay was over";
    }
    EXPECT_EQ(store->status(), "Edited");
    loop.advance(299);  // 799 ms after the last key: nothing sent, nothing under way
    EXPECT_TRUE(idle());
    EXPECT_EQ(notesPuts(), before);
    loop.advance(1);
    // No timer fires from here on: the request the daemon gets went out at
    // 800 ms. (Whether one is still under way now is a race with the daemon:
    // on a busy machine it may be answered and applied within this advance.)
    ASSERT_TRUE(until([this] { return idle() && !store->isBusy(); }));
    EXPECT_EQ(notesPuts(), before + 1);
    EXPECT_EQ(textOnArk("c"), "Cheese!?!");
    // Nothing more goes out later, and the daemon's echo of the save changes nothing here.
    loop.advance(6000);
    ASSERT_TRUE(until([this] { return idle(); }));
    EXPECT_EQ(notesPuts(), before + 1);
    EXPECT_EQ(window->selectedId().value_or(""), "c");
    EXPECT_EQ(caret(), 9);
}

TEST_F(WindowOnArkd, AnotherClientsEditsComeThroughTheEventStreamUnderTheCaret) {
    window->editor()->setFocus();
    QTextCursor at = window->editor()->textCursor();
    at.setPosition(3);
    window->editor()->setTextCursor(at);

    // A card on the board and the note on the pad, changed by another client.
    ASSERT_EQ(kestrel({"edit", "b", "Brown bread"}, "other").code, 0) << log("kestrel.err");
    ASSERT_TRUE(until([this] { return cardText("b") == "Brown bread"; })) << cardText("b");
    ASSERT_EQ(kestrel({"edit", "c", "Cheese and crackers"}, "other").code, 0) << log("kestrel.err");
    ASSERT_TRUE(until([this] { return padText() == "Cheese and crackers"; }))
        << padText().toStdString();
    ASSERT_TRUE(until([this] { return idle(); }));

    EXPECT_EQ(window->selectedId().value_or(""), "c");
    EXPECT_EQ(caret(), 3);
    EXPECT_EQ(cardText("c"), "Cheese and crackers");
    EXPECT_EQ(cardText("b"), "Brown bread");
    EXPECT_EQ(window->pad()->page(), 1);

    // Typing goes on where the caret was, and reaches the daemon.
    QTest::keyClicks(window->editor(), "X");
    EXPECT_EQ(padText(), "CheXese and crackers");
    loop.advance(800);
    ASSERT_TRUE(until([this] { return idle() && !store->isBusy(); }));
    EXPECT_EQ(textOnArk("c"), "CheXese and crackers");
    EXPECT_EQ(textOnArk("b"), "Brown bread");
}

}  // namespace
