// The preferences window: the first show (pane and corner from the defaults,
// or the first pane centred), switching panes with the top edge kept, the
// corner remembered, an edit in progress handed over before a switch or a
// close, toolbar pictures, and the bottom-up layout of the form's helpers.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <cstdlib>

#include "KTMemoryDefaults.h"
#include "KTPreferences.h"

namespace {

// Callbacks from the window and from the field go into one list, so a test can check the order
// between them as well as that they happened. The defaults belong to the fixture, not to the
// window, so a test can destroy one window and build the next over the same saved values.
class PreferencesTest : public ::testing::Test {
  protected:
    // Panes "a" (200 high, with a field) and "b" (300 high), in that order.
    std::unique_ptr<KTPreferences> make() {
        auto prefs = std::make_unique<KTPreferences>("Preferences", defaults);
        QWidget* a = KTPrefsPane(200);
        // Each make() points this at the new window's field, so it stands for the latest window
        // only.
        field = KTPrefsField(a, 158, "example", false);
        // The text is read when the edit ends, not now, so the event shows the value that was
        // handed over.
        KTTakes(field, [this] { events.push_back("take " + field->text().toStdString()); });
        QWidget* b = KTPrefsPane(300);
        prefs->addPane(a, "a", "Pane A", "");
        // The picture name matches no resource, which leaves this pane's toolbar item with its
        // text alone.
        prefs->addPane(b, "b", "Pane B", "nothing-of-this-kind");
        prefs->setDelegate({
            [this](KTPreferences&, const QString& p) {
                events.push_back("will " + p.toStdString());
            },
            [this](KTPreferences&, const QString& p) {
                events.push_back("did " + p.toStdString());
            },
            [this](KTPreferences&) { events.push_back("close"); },
        });
        return prefs;
    }
    static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // Whether the window's middle is the screen's, give or take the rounding.
    static bool centred(const QWidget* w) {
        // QRect::center() halves whole numbers, so an exact match can't be asked for. A window 500
        // wide at left 150 has its centre at 399, while a screen 801 wide has it at 400: off by
        // one, yet centred.
        const QPoint off = w->frameGeometry().center() - screen().center();
        return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
    }

    KTMemoryDefaults defaults;
    QLineEdit* field = nullptr;
    std::vector<std::string> events;
};

TEST_F(PreferencesTest, TheFirstShowWithNothingSavedShowsTheFirstPaneCentred) {
    auto prefs = make();
    prefs->show();
    QWidget* w = prefs->window();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(prefs->shown(), "a");
    EXPECT_EQ(w->windowTitle(), "Pane A");
    // A screen reader meets a window named after the pane.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Window);
    EXPECT_EQ(a->text(QAccessible::Name), "Pane A");
    EXPECT_TRUE(prefs->toolbar()->actions()[0]->isChecked());
    EXPECT_FALSE(prefs->toolbar()->actions()[1]->isChecked());
    // The pane is saved on a first show too, though nobody picked it.
    EXPECT_EQ(defaults.string("Preferences pane"), "a");
    EXPECT_EQ(w->width(), 500);
    EXPECT_TRUE(centred(w));
    EXPECT_EQ(events, (std::vector<std::string>{"will a", "did a"}));

    events.clear();
    prefs->show();  // later shows only bring it forward
    EXPECT_TRUE(events.empty());
}

TEST_F(PreferencesTest, TheSavedPaneAndCornerAreTakenUnlessGoneOrOffEveryScreen) {
    const QPoint on = screen().topLeft() + QPoint(60, 40);
    const QRect s = screen();
    // Pane and corner are judged apart. An unknown pane falls back to the first one but keeps the
    // saved corner, while a corner that is off the screens or unreadable centres the window and
    // keeps the saved pane.
    const struct {
        const char* pane;
        std::string at;
        const char* shown;
        bool placed;  // at the saved corner, else centred
    } cases[] = {
        {"b", "{" + std::to_string(on.x()) + ", " + std::to_string(on.y()) + "}", "b", true},
        {"gone", "{" + std::to_string(on.x()) + ", " + std::to_string(on.y()) + "}", "a", true},
        {"b", "{" + std::to_string(s.right() + 500) + ", " + std::to_string(on.y()) + "}", "b",
         false},
        {"b", "{-4000, -4000}", "b", false},
        {"b", "not a point", "b", false},
    };
    for (const auto& c : cases) {
        // Both keys are written anew in each round, because the window of the round before saves
        // to the same defaults.
        defaults.set("Preferences pane", c.pane);
        defaults.set("Preferences at", c.at);
        auto prefs = make();
        prefs->show();
        EXPECT_EQ(prefs->shown(), c.shown) << c.at;
        if (c.placed)
            EXPECT_EQ(prefs->window()->pos(), on) << c.at;
        else
            EXPECT_TRUE(centred(prefs->window())) << c.at;
    }
}

TEST_F(PreferencesTest, SwitchingPanesKeepsTheTopEdge) {
    defaults.set("Preferences at", "{100, 80}");
    auto prefs = make();
    prefs->show();
    QWidget* w = prefs->window();
    // geometry() leaves out the window frame, so the top and the height are compared on the same
    // terms before and after the switch.
    const int top = w->geometry().top();
    const int height = w->height();

    events.clear();
    prefs->pickPane(prefs->toolbar()->actions()[1]);
    EXPECT_EQ(prefs->shown(), "b");
    EXPECT_EQ(w->windowTitle(), "Pane B");
    EXPECT_EQ(w->geometry().top(), top);
    // Pane B is 300 high and pane A 200, so the window grows by 100, all of it below the kept top
    // edge.
    EXPECT_EQ(w->height(), height + 100);
    EXPECT_EQ(w->width(), 500);
    EXPECT_TRUE(prefs->toolbar()->actions()[1]->isChecked());
    EXPECT_EQ(defaults.string("Preferences pane"), "b");

    prefs->showPane("b");        // already shown
    prefs->showPane("unknown");  // not a pane
    prefs->showPane("a");
    EXPECT_EQ(w->geometry().top(), top);
    EXPECT_EQ(w->height(), height);
    // Four events for four calls: the repeated pane and the unknown one call no delegate at all.
    EXPECT_EQ(events, (std::vector<std::string>{"will b", "did b", "will a", "did a"}));
}

TEST_F(PreferencesTest, AMovedWindowOpensAtTheSameCornerInTheNextRun) {
    const QPoint to = screen().topLeft() + QPoint(150, 120);
    {
        // The inner scope destroys this window before the next is made, so the corner can reach
        // the second one only through the defaults.
        auto prefs = make();
        prefs->show();
        prefs->window()->move(to);
        // Checked straight after the move, with the window still open: saving doesn't wait for a
        // close.
        EXPECT_EQ(defaults.string("Preferences at"),
                  "{" + std::to_string(to.x()) + ", " + std::to_string(to.y()) + "}");
    }
    auto next = make();
    next->show();
    // move() and pos() both count from the frame's corner, so the two points compare directly.
    EXPECT_EQ(next->window()->pos(), to);
}

TEST_F(PreferencesTest, AFieldBeingEditedHandsItsValueOverBeforeASwitchOrAClose) {
    auto prefs = make();
    prefs->show();
    field->setFocus();
    field->setText("typed");
    events.clear();
    prefs->showPane("b");
    // The value comes before "will b", so a delegate told of the switch finds the edit already
    // taken.
    EXPECT_EQ(events, (std::vector<std::string>{"take typed", "will b", "did b"}));

    // The field sits in pane A, which has to be showing again before the field can take the focus.
    prefs->showPane("a");
    field->setFocus();
    field->setText("typed again");
    events.clear();
    prefs->window()->close();
    EXPECT_FALSE(prefs->window()->isVisible());
    EXPECT_EQ(events, (std::vector<std::string>{"take typed again", "close"}));

    // Return ends the edit as well.
    events.clear();
    // A show after a close is not a first show: it adds no "will" or "did", so the list below
    // holds the hand-over alone.
    prefs->show();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &press);
    EXPECT_EQ(events, (std::vector<std::string>{"take typed again"}));

    // Escape in the field closes the window, and the edit is handed over.
    field->setFocus();
    field->setText("typed before Escape");
    events.clear();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(prefs->window()->isVisible());
    EXPECT_EQ(events, (std::vector<std::string>{"take typed before Escape", "close"}));
}

TEST_F(PreferencesTest, AToolbarPictureComesFromItsResourceOrIsNone) {
    QTemporaryDir dir;
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    // The only assertion that can leave the test early comes before the variable is set, so it
    // can't stay set for later tests.
    ASSERT_TRUE(picture.save(dir.path() + "/prefs-blue.png"));
    setenv("KESTREL_RESOURCES", dir.path().toLocal8Bit().constData(), 1);
    EXPECT_FALSE(KTPrefsPicture("blue").isNull());
    EXPECT_TRUE(KTPrefsPicture("nothing-of-this-kind").isNull());
    EXPECT_TRUE(KTPrefsPicture("").isNull());
    auto prefs = make();
    EXPECT_TRUE(prefs->toolbar()->actions()[1]->icon().isNull());
    EXPECT_EQ(prefs->toolbar()->actions()[1]->text(), "Pane B");
    unsetenv("KESTREL_RESOURCES");
}

TEST_F(PreferencesTest, TheHelpersLayTheFormOutFromTheBottomUp) {
    QWidget* pane = KTPrefsPane(200);
    EXPECT_EQ(pane->size(), QSize(500, 200));
    QLabel* label = KTPrefsLabel(pane, 158, "ark address:");
    QLineEdit* plain = KTPrefsField(pane, 158, "http://example:7777", false);
    QLineEdit* secure = KTPrefsField(pane, 94, QString(), true);
    QLabel* hint = KTPrefsHint(pane, 126, 2, "A hint of two lines.");
    // Bottom-up rows turn into top-down frames within the pane's 200 points.
    EXPECT_EQ(label->geometry(), QRect(12, 200 - 160 - 17, 116, 17));
    // The row is the field's bottom edge measured from the pane's bottom: 200 - 158 - 22 puts its
    // top at 20. The label given the same row sits 2 higher at its bottom, with its top at 23,
    // which lines the 17 high label up with the middle of the field.
    EXPECT_EQ(plain->geometry(), QRect(136, 200 - 158 - 22, 344, 22));
    EXPECT_EQ(secure->geometry(), QRect(136, 200 - 94 - 22, 344, 22));
    // Two lines make 30 points of height, so the top is at 44. The hint starts 2 further right
    // than a field and is 2 narrower, so both end at 480.
    EXPECT_EQ(hint->geometry(), QRect(138, 200 - 126 - 30, 342, 30));
    // The alignment may carry a vertical flag as well, so only the one bit is tested.
    EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    EXPECT_EQ(plain->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(plain->placeholderText(), "http://example:7777");
    EXPECT_EQ(secure->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(secure->placeholderText().isEmpty());
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_EQ(hint->palette().color(QPalette::WindowText), QColor::fromRgbF(0.33f, 0.33f, 0.33f));
    // This pane was never given to a window through addPane, so the test deletes it itself.
    delete pane;
}

}  // namespace
