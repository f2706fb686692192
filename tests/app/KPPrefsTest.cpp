// The daemon pane: what the first show asks, an address applied normalised
// and restarting the store once, a field applied on close, bad input refused
// with a sentence, the check's outcomes with the spinner and the button while
// it runs, and "ark answers." from a real arkd.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "KPArk.h"
#include "KPPrefs.h"
#include "KTHTTP.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTPreferences.h"
#include "KTShownTitle.h"
#include "KTSpinner.h"
#include "KTTestLoop.h"
#include "KTWork.h"

#ifdef KT_WITH_ARKD
#include "ArkdProcess.h"
#include "ArkdTempDir.h"
#endif

namespace {

// Answers the client's requests from the test: each waits until the test
// releases it with a status, or a failure message.
class HeldTransport {
  public:
    // The returned function blocks its caller until release(), so it has to run off the thread the
    // test runs on. It captures this, so the HeldTransport must outlive each request made through
    // it. The URL is recorded before the wait, which lets asked() count a request that is still
    // held.
    KPArk::Transport transport() {
        return [this](const std::string&, const std::string& url, const KTHeaders& headers,
                      const std::optional<std::string>&, std::string* error) {
            std::unique_lock<std::mutex> hold(lock_);
            urls_.push_back(url);
            sentHeaders_ = headers;
            // The wait gives up the lock while it sleeps, so release() and asked() can get in.
            // Because it tests released_ and not just the wake-up, a release() that comes before
            // the request has arrived is not lost: the request finds the flag set and goes
            // straight on.
            changed_.wait(hold, [this] { return released_; });
            // One release answers one request. Left set, the flag would let the next request
            // through with the old status.
            released_ = false;
            // Status 0 stands for a request that got no HTTP answer: an empty optional, with the
            // message in error if the caller passed one.
            if (status_ == 0) {
                if (error) *error = failure_;
                return std::optional<KTResponse>();
            }
            return std::optional<KTResponse>(KTResponse(status_, {}, ""));
        };
    }
    // Releases do not queue. A second call before a request has taken the first replaces its
    // status and message.
    void release(int status, std::string failure = {}) {
        std::lock_guard<std::mutex> hold(lock_);
        status_ = status;
        failure_ = std::move(failure);
        released_ = true;
        changed_.notify_all();
    }
    size_t asked() {
        std::lock_guard<std::mutex> hold(lock_);
        return urls_.size();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
    KTHeaders sentHeaders_;
    bool released_ = false;
    int status_ = 0;
    std::string failure_;
};

// Members are destroyed in reverse order, so prefs, ark and held go before work and loop. A worker
// must therefore not be inside held when the fixture ends, which TearDown sees to.
class PrefsTest : public ::testing::Test {
  protected:
    void SetUp() override { make(held.transport()); }
    // Split from SetUp so that a derived fixture can pass another transport. The pane gets
    // pointers to defaults and work and a callback that counts in restarts, all of them members of
    // this fixture.
    void make(KPArk::Transport transport) {
        ark = std::make_shared<KPArk>(defaults, keychain, std::move(transport));
        prefs = KPPrefs::make({ark, &defaults, &work, [this] { ++restarts; }});
    }
    void TearDown() override {
        // A check still held would keep its worker waiting.
        held.release(500);
        // The button is enabled again once a check's outcome is in, so this waits for the worker
        // to be done with held. With no check under way the button is already enabled and the
        // unused release does no harm.
        loop.runUntil([this] { return prefs->checkButton()->isEnabled(); }, 5000);
    }
    QString result() const { return prefs->result()->text(); }
    // What a screen reader reads for the result line.
    QString spoken() const {
        // This asks for the accessible name, not the label's text, because the two differ when the
        // line is empty. Without an accessible interface it gives an empty string, which fails the
        // comparisons.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(prefs->result());
        return a ? a->text(QAccessible::Name) : QString();
    }
    // The event goes straight to the widget and is handled before sendEvent returns, so the caller
    // can check the effect at once and the window need not be active.
    void press(QWidget* w, Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &down);
    }
    // insert() replaces the selection, so the new text takes the place of all the old. With an
    // empty text it just deletes the selection, which is how tests clear a field. Nothing is
    // applied yet: that takes Return, the end of editing, a check or closing the window.
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        field->insert(text);
    }

    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    KTTestLoop loop;
    KTWork work{1, &loop, KTWork::Threads::Joined};
    HeldTransport held;
    std::shared_ptr<KPArk> ark;
    std::shared_ptr<KPPrefs> prefs;
    int restarts = 0;
};

TEST_F(PrefsTest, OpeningWithNoAddressShowsEmptyFieldsAndAsksForOne) {
    prefs->show();
    QWidget* w = prefs->prefs().window();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "ark Desk");
    EXPECT_EQ(prefs->address()->text(), "");
    EXPECT_EQ(prefs->token()->text(), "");
    EXPECT_EQ(result(), "Enter your ark's address to begin.");
    EXPECT_EQ(spoken(), "Enter your ark's address to begin.");
    // The window's own focusWidget() is asked, not QApplication's, so this holds even if the
    // window system has not made the window active.
    EXPECT_EQ(w->focusWidget(), prefs->address());
    EXPECT_EQ(prefs->token()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(prefs->address()->placeholderText().startsWith("http://"));
    EXPECT_TRUE(prefs->address()->placeholderText().endsWith(":7777"));
    // value(0) gives null for an empty list, so a toolbar without actions fails the assertion
    // below and does not crash the test.
    QAction* desk = prefs->prefs().toolbar()->actions().value(0);
    ASSERT_TRUE(desk);
    EXPECT_EQ(desk->text(), "ark Desk");
    EXPECT_FALSE(desk->icon().isNull());  // the build's prefs-desk picture

    // With an address and a token stored, the fields show them.
    ark->setBase("http://10.0.0.5:7777");
    ark->setToken("s3cret");
    // A second show() on a window already open reads the store again: the fields still held the
    // empty texts of the first one.
    prefs->show();
    EXPECT_EQ(prefs->address()->text(), "http://10.0.0.5:7777");
    EXPECT_EQ(prefs->token()->text(), "s3cret");
    EXPECT_EQ(result(), "");
    // With nothing to say, the line keeps a name for the screen reader.
    EXPECT_EQ(spoken(), "Check result");
}

TEST_F(PrefsTest, ATypedAddressIsStoredNormalisedAndRestartsTheStoreOnce) {
    prefs->show();
    type(prefs->address(), "  notes.local:7777/");
    press(prefs->address(), Qt::Key_Return);
    EXPECT_EQ(prefs->address()->text(), "http://notes.local:7777");
    EXPECT_EQ(defaults.string("ArkURL"), "http://notes.local:7777");
    EXPECT_EQ(restarts, 1);
    press(prefs->address(), Qt::Key_Return);  // no change: no restart
    // Return and the end of editing both apply the fields, so the same address can be applied
    // several times. The count must stay at 1 through all of them.
    prefs->prefs().endEditing();
    EXPECT_EQ(restarts, 1);

    // A new token alone does not restart the store.
    type(prefs->token(), "tok-1");
    press(prefs->token(), Qt::Key_Return);
    EXPECT_EQ(*ark->token(), "tok-1");
    EXPECT_EQ(keychain.find("Kestrel Notes", "ark token"), "tok-1");
    EXPECT_EQ(restarts, 1);
}

// The fields are filled from the store by show(). Until then they say nothing about what is
// stored, so apply() must not write them back.
TEST_F(PrefsTest, NothingIsAppliedBeforeTheFirstShow) {
    prefs->address()->setText("h:1");
    prefs->apply();
    EXPECT_FALSE(ark->base());
    EXPECT_EQ(restarts, 0);
}

TEST_F(PrefsTest, AFieldBeingEditedIsAppliedWhenTheWindowCloses) {
    prefs->show();
    type(prefs->address(), "10.0.0.9:7777");
    // Neither Return nor endEditing() comes first: closing alone has to apply the pending text,
    // normalised like any other.
    prefs->prefs().window()->close();
    EXPECT_FALSE(prefs->prefs().window()->isVisible());
    ASSERT_TRUE(ark->base());
    EXPECT_EQ(*ark->base(), "http://10.0.0.9:7777");
    EXPECT_EQ(restarts, 1);
}

TEST_F(PrefsTest, ClearingTheAddressRemovesItAndCheckThenAsksForOne) {
    ark->setBase("http://10.0.0.5:7777");
    prefs->show();
    type(prefs->address(), "");
    press(prefs->address(), Qt::Key_Return);
    EXPECT_FALSE(ark->base());
    // The key is removed, not stored as an empty string. Taking the address away does not count as
    // a restart, unlike changing it.
    EXPECT_TRUE(defaults.get("ArkURL").isAbsent());
    EXPECT_EQ(restarts, 0);
    // The refusal is complete when click() returns: the loop is not run, no request is made and
    // the button stays enabled.
    prefs->checkButton()->click();
    EXPECT_EQ(result(), "An address is needed.");
    EXPECT_EQ(spoken(), "An address is needed.");
    EXPECT_TRUE(prefs->checkButton()->isEnabled());
    EXPECT_FALSE(prefs->spinner()->isSpinning());
    EXPECT_EQ(held.asked(), 0u);
}

TEST_F(PrefsTest, BadInputIsRefusedWithASentenceAndNothingHalfNormalisedIsStored) {
    ark->setBase("http://10.0.0.5:7777");
    ark->setToken("good");
    prefs->show();

    // The outer spaces and the slash could be normalised away, but the spaces inside remain, so
    // the text is refused as a whole.
    type(prefs->address(), " not a host/ ");
    press(prefs->address(), Qt::Key_Return);
    EXPECT_EQ(result(), "The address is not a URL.");
    EXPECT_EQ(prefs->address()->text(), " not a host/ ");  // kept, to be mended
    // The client's address and the stored one are both checked, since a refusal must leave the two
    // as they were.
    EXPECT_EQ(*ark->base(), "http://10.0.0.5:7777");
    EXPECT_EQ(defaults.string("ArkURL"), "http://10.0.0.5:7777");
    EXPECT_EQ(restarts, 0);
    prefs->checkButton()->click();  // the check does not run on what was refused
    EXPECT_EQ(result(), "The address is not a URL.");
    EXPECT_EQ(held.asked(), 0u);

    type(prefs->address(), "10.0.0.6:7777");
    press(prefs->address(), Qt::Key_Return);
    EXPECT_EQ(result(), "");  // mended
    EXPECT_EQ(restarts, 1);

    // The token is sent in the Authorization header, where a line break would end the header line
    // and turn the rest, such as "X-Evil: 1", into a header of its own.
    const struct {
        const char* pasted;
        const char* shown;
    } tokens[] = {
        {"tok\nX-Evil: 1", "The token holds a line break."},
        {"tok\r\nmore", "The token holds a line break."},
        {"tok\x01", "The token holds a control character."},
    };
    for (const auto& t : tokens) {
        prefs->token()->setFocus();
        prefs->token()->setText(QString::fromUtf8(t.pasted));
        press(prefs->token(), Qt::Key_Return);
        EXPECT_EQ(result(), t.shown) << t.pasted;
        // The old token must survive in three places: the client, the keychain and the header
        // built from it.
        EXPECT_EQ(*ark->token(), "good");
        EXPECT_EQ(keychain.find("Kestrel Notes", "ark token"), "good");
        EXPECT_EQ(ark->headers().at("Authorization"), "Bearer good");
    }
}

TEST_F(PrefsTest, TheCheckRunsOnTheQueueWithTheSpinnerAndShowsItsOutcomeAsASentence) {
    const struct {
        const char* token;
        int status;  // 0: the request fails with `failure`
        const char* failure;
        const char* shown;
    } cases[] = {
        {"", 204, "", "ark answers."},
        {"", 200, "", "ark answers."},
        {"", 401, "", "The daemon wants a token."},
        {"tok", 401, "", "The daemon does not take this token."},
        {"", 404, "", "The address answered 404, which is not an ark daemon."},
        {"", 0, "connection refused by 10.0.0.5", "Connection refused by 10.0.0.5."},
    };
    ark->setBase("http://10.0.0.5:7777");
    prefs->show();
    for (const auto& c : cases) {
        // Return is not pressed, so the check itself must apply the field before asking. The
        // fourth row depends on it, and so does the fifth, which clears "tok" again.
        type(prefs->token(), c.token);
        prefs->checkButton()->click();
        // While the daemon is asked: the spinner turns, the button waits.
        EXPECT_EQ(result(), QString::fromUtf8("Asking\u2026"));
        EXPECT_TRUE(prefs->spinner()->isSpinning());
        EXPECT_TRUE(prefs->spinner()->isVisible());
        EXPECT_FALSE(prefs->checkButton()->isEnabled());
        // The release comes after the checks above, since the held request is what keeps the pane
        // in its asking state. The outcome then reaches the pane while the loop runs.
        held.release(c.status, c.failure);
        ASSERT_TRUE(loop.runUntil([&] { return prefs->checkButton()->isEnabled(); }));
        EXPECT_EQ(result(), c.shown) << c.status;
        EXPECT_FALSE(prefs->spinner()->isSpinning());
        EXPECT_FALSE(prefs->spinner()->isVisible());
    }
}

// Alt and the underlined letter of a label go to its field; of Check, check.
TEST_F(PrefsTest, EachControlHasAnAltKey) {
    ark->setBase("http://10.0.0.5:7777");
    prefs->show();
    QWidget* w = prefs->prefs().window();
    // Qt gives Alt shortcuts to the active window, and QApplication::focusWidget() is null while
    // no window of the program is active.
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    prefs->address()->setFocus();
    QTest::keyClick(w, Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), prefs->token());
    QTest::keyClick(w, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), prefs->address());
    EXPECT_EQ(held.asked(), 0u);
    // The key presses the button, which clicks once Qt has shown it pressed.
    QTest::keyClick(w, Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(prefs->checkButton()->isDown());
    // qWaitFor runs Qt's own event loop, which the delayed click needs. The fixture's loop is then
    // used for the outcome.
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return result() == QString::fromUtf8("Asking\u2026"); }, 2000));
    held.release(204);
    ASSERT_TRUE(loop.runUntil([&] { return prefs->checkButton()->isEnabled(); }));
    EXPECT_EQ(held.asked(), 1u);
    EXPECT_EQ(result(), "ark answers.");
    // Nothing reached the fields on the way.
    EXPECT_EQ(prefs->address()->text(), "http://10.0.0.5:7777");
    EXPECT_EQ(prefs->token()->text(), "");
}

// A check's outcome is about the address and token it asked with: changing
// either takes it away; leaving a field unchanged keeps it.
TEST_F(PrefsTest, TheOutcomeGoesWhenWhatItWasAboutChanges) {
    ark->setBase("http://10.0.0.5:7777");
    prefs->show();
    // The release may come before the worker has made its request; HeldTransport remembers it. A
    // failed ASSERT leaves only this lambda, not the test that calls it.
    const auto checkedWith404 = [this] {
        prefs->checkButton()->click();
        held.release(404, "");
        ASSERT_TRUE(loop.runUntil([&] { return prefs->checkButton()->isEnabled(); }));
        ASSERT_EQ(result(), "The address answered 404, which is not an ark daemon.");
    };
    checkedWith404();
    // The whole address is typed again but equals the stored one, so the outcome stays: what
    // counts is the value, not that the field was edited.
    type(prefs->address(), "http://10.0.0.5:7777");
    press(prefs->address(), Qt::Key_Return);
    EXPECT_EQ(result(), "The address answered 404, which is not an ark daemon.");
    type(prefs->address(), "http://10.0.0.6:7777");
    press(prefs->address(), Qt::Key_Return);
    EXPECT_EQ(result(), "");
    // A fresh outcome is needed here, because the address change has just cleared the line and the
    // token's effect would not show.
    checkedWith404();
    type(prefs->token(), "secret");
    press(prefs->token(), Qt::Key_Return);
    EXPECT_EQ(result(), "");
}

TEST_F(PrefsTest, TheWindowIsDrawnWithItsForm) {
    prefs->show();
    QWidget* w = prefs->prefs().window();
    const QImage picture = w->grab().toImage();
    // The picture is measured in device pixels and the window in logical ones: at a ratio of 2, a
    // window 500 wide gives a picture 1000 wide.
    EXPECT_EQ(picture.width(), 500 * int(picture.devicePixelRatio()));
    // The pane fills the window below the toolbar, 200 points high.
    EXPECT_EQ(w->height(), prefs->prefs().toolbar()->height() + 200);
    // The labels' right edges meet the fields' left edges with a small gap.
    const QLabel* label = prefs->address()->parentWidget()->findChild<QLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(KTShownTitle(label->text()), "ark address:");
    // The label's right edge is its x plus its width. A label at 20 that is 100 wide ends at 120,
    // so the field has to start at 128.
    EXPECT_EQ(prefs->address()->x() - (label->x() + label->width()), 8);
    // The rest only saves pictures, for a run that names a file in KP_PREFS_SHOT.
    const char* shot = std::getenv("KP_PREFS_SHOT");
    if (!shot) return;
    picture.save(QString::fromLocal8Bit(shot));
    // And while a check runs.
    ark->setBase("http://10.0.0.5:7777");
    prefs->show();
    // The check is left held so that the picture shows it running; TearDown releases it.
    prefs->checkButton()->click();
    // The second name is derived from the first, "prefs.png" giving "prefs-asking.png", so the
    // variable must hold a name with ".png" in it.
    w->grab().save(QString::fromLocal8Bit(shot).replace(".png", "-asking.png"));
}

#ifdef KT_WITH_ARKD
// SetUp and TearDown replace the base's and do not call them: held is not connected to anything
// here, so there is no request to release.
class PrefsArkdTest : public PrefsTest {
  protected:
    void SetUp() override { make(nullptr); }  // the real HTTP client
    // This runs before the members are destroyed, so idle connections are closed while the daemon
    // object still exists.
    void TearDown() override { KTHTTP::closeIdle(); }
    void startArkd(const std::string& token) {
        std::vector<std::string> args = {"--data", data.path()};
        if (!token.empty()) {
            // The stream is a temporary that is closed at the end of the statement, so the token
            // is on disk before the daemon starts. With an empty token the daemon gets no
            // --token-file.
            std::ofstream(data.path() + "/token") << token << "\n";
            args.insert(args.end(), {"--token-file", data.path() + "/token"});
        }
        std::string error;
        arkd = ArkdProcess::start(args, data.path() + "/arkd.log", &error);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(arkd) << error;
    }
    void checkNow() {
        prefs->checkButton()->click();
        ASSERT_TRUE(loop.runUntil([&] { return prefs->checkButton()->isEnabled(); }, 20000));
    }
    // Declared before arkd and so destroyed after it: the daemon's data and log are in this
    // directory.
    ArkdTempDir data;
    std::unique_ptr<ArkdProcess> arkd;
};

TEST_F(PrefsArkdTest, ARealDaemonAnswers) {
    startArkd("");
    prefs->show();
    // The slash is added to have something to normalise. No Return follows, so the single restart
    // comes from the check applying the address.
    type(prefs->address(), QString::fromStdString(arkd->url()) + "/");
    checkNow();
    EXPECT_EQ(result(), "ark answers.");
    EXPECT_EQ(restarts, 1);
}

TEST_F(PrefsArkdTest, ADaemonThatWantsATokenSaysSoUntilItHasTheRightOne) {
    startArkd("tok-right");
    prefs->show();
    type(prefs->address(), QString::fromStdString(arkd->url()));
    checkNow();
    EXPECT_EQ(result(), "The daemon wants a token.");
    // The daemon stays the same through all three checks; only the token applied by each check
    // changes the answer.
    type(prefs->token(), "tok-wrong");
    checkNow();
    EXPECT_EQ(result(), "The daemon does not take this token.");
    type(prefs->token(), "tok-right");
    checkNow();
    EXPECT_EQ(result(), "ark answers.");
}
#endif

}  // namespace
