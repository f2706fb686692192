// The name sheet: the name-cleaning table, the confirming button following
// every edit, Return and Escape, the answer handed over with its context
// after the sheet closed, and the sheet freeing itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "KPNameSheet.h"
#include "KTShownTitle.h"

namespace {

// Runs of blanks become one space, the ends are trimmed, and the rest is cut to at most 40 UTF-16
// units without splitting a character. A space left last by the cut goes too, which is why 39
// letters and " bbbb" give 39.
TEST(KPNameSheet, CleanName) {
    const QString grin = QString::fromUcs4(U"\U0001F600");
    // Man, ZWJ, woman, ZWJ, girl: eight units, one character.
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The lengths put what follows across the limit: after 39 letters the emoji takes units 39 and
    // 40, after 38 the family takes 38 to 45. A character that does not fit whole is dropped
    // whole.
    const QString a39(39, QChar('a')), a38(38, QChar('a')), a40(40, QChar('a'));
    struct Case {
        QString text, want;
        const char* what;
    } cases[] = {
        {"Ideas", "Ideas", "plain"},
        {"  Garden   plans  ", "Garden plans", "spaces at the ends and inside"},
        {"Garden\nplans\r\n\tnext\u2028year", "Garden plans next year", "line breaks and tabs"},
        {" \t\n ", "", "all blank"},
        {"", "", "empty"},
        {QString(45, QChar('x')), QString(40, QChar('x')), "45 letters"},
        {a40, a40, "exactly 40"},
        {a39 + grin + "b", a39, "an emoji across index 40"},
        {a38 + family + "b", a38, "a ZWJ family across index 40"},
        {a38 + "e\u0301\u0301z", a38, "a letter with two accents across index 40"},
        {a39 + " bbbb", a39, "a space left at the cut"},
        {"  " + a39 + "\n\nzz", a39, "collapsed, then cut at the space"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KPNameSheet::clean(c.text), c.want) << c.what;
        // size() counts UTF-16 units, not characters as seen.
        EXPECT_LE(KPNameSheet::clean(c.text).size(), 40) << c.what;
    }
}

// The calls are counted so that a second answer shows as well as a missing one.
struct Answer {
    int calls = 0;
    QString name;
    QVariant context;
};

class Sheet : public testing::Test {
  protected:
    void SetUp() override {
        window.resize(600, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    KPNameSheet* ask(const QString& value, const QString& button) {
        // The handler runs only when the sheet is confirmed, long after this returns, so the test
        // has set `open` by then; it writes into the fixture's `answer`.
        return KPNameSheet::askOn(
            &window, "Name of the new board:", value, button,
            [this](const QString& name, const QVariant& context) {
                ++answer.calls;
                answer.name = name;
                answer.context = context;
                // The sheet has closed before the answer arrives.
                EXPECT_FALSE(open && open->isVisible());
            },
            QVariant("ctx"));
    }

    // A deleteLater() is carried out only when its event is delivered, which the test does here
    // for all objects instead of waiting for an event loop. The QPointer turns null by itself once
    // the sheet is destroyed.
    static void gone(QPointer<KPNameSheet>& sheet) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull());
    }

    QWidget window;
    Answer answer;
    // A QPointer, since the sheet frees itself and a plain pointer would be left dangling.
    QPointer<KPNameSheet> open;
};

TEST_F(Sheet, LayoutAndStart) {
    open = ask("Ideas", "Rename");
    EXPECT_EQ(open->windowModality(), Qt::WindowModal);
    // The sizes hang together: the field's 340 is 380 less 20 on each side, the buttons stand 12
    // apart (174+90 to 276), and the right one ends 14 from the edge. A change to one moves the
    // others.
    EXPECT_EQ(open->size(), QSize(380, 122));
    EXPECT_EQ(open->question()->geometry(), QRect(20, 20, 340, 17));
    EXPECT_EQ(open->field()->geometry(), QRect(20, 45, 340, 22));
    EXPECT_EQ(open->okButton()->geometry(), QRect(276, 78, 90, 32));
    EXPECT_EQ(open->cancelButton()->geometry(), QRect(174, 78, 90, 32));
    EXPECT_EQ(open->okButton()->text(), "Rename");
    EXPECT_EQ(open->cancelButton()->text(), "Cancel");
    // The old name starts selected, so typing replaces it.
    EXPECT_EQ(open->field()->selectedText(), "Ideas");
    EXPECT_TRUE(open->okButton()->isEnabled());
    EXPECT_FALSE(open->windowFlags() & Qt::WindowCloseButtonHint);

    // A long question is shortened in its middle.
    QPointer<KPNameSheet> wordy = KPNameSheet::askOn(
        &window, "Start " + QString(300, QChar('m')) + " end", "", "Create", nullptr);
    // 300 letters cannot fit the label's 340 pixels, so both ends must survive around an ellipsis.
    const QString shown = wordy->question()->text();
    EXPECT_TRUE(shown.startsWith("Start"));
    EXPECT_TRUE(shown.endsWith("end"));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    wordy->reject();
    open->reject();

    // A board's name with "&" in it shows whole, and gives the sheet no access key.
    QPointer<KPNameSheet> named = KPNameSheet::askOn(
        &window, "Rename the board \u201cR&D & Tom\u201d to:", "R&D", "Rename", nullptr);
    EXPECT_EQ(KTShownTitle(named->question()->text()),
              "Rename the board \u201cR&D & Tom\u201d to:");
    // mnemonic() gives the key that a "&" in the text would stand for; empty means that neither
    // "&" of the name is taken as one.
    EXPECT_TRUE(QKeySequence::mnemonic(named->question()->text()).isEmpty());
    named->reject();
}

TEST_F(Sheet, ConfirmFollowsTheNameOnEveryEdit) {
    open = ask("", "Create");
    QPushButton* ok = open->okButton();
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(open->field(), "   ");
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(open->field(), "x");
    EXPECT_TRUE(ok->isEnabled());
    // Only blanks are left, so the button must go off again and not just come on once.
    QTest::keyClick(open->field(), Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());
    open->reject();
}

TEST_F(Sheet, ReturnOnABlankNameDoesNothingThenConfirms) {
    open = ask("", "Create");
    QTest::keyClicks(open->field(), "  \t ");
    QTest::keyClick(open->field(), Qt::Key_Return);
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(answer.calls, 0);
    // The press goes past the disabled button too.
    open->okButton()->click();
    EXPECT_EQ(answer.calls, 0);

    QTest::keyClicks(open->field(), "  Garden    plans ");
    QTest::keyClick(open->field(), Qt::Key_Return);
    EXPECT_EQ(answer.calls, 1);
    // The name arrives as clean() makes it, not as typed: ends trimmed, four spaces made one.
    EXPECT_EQ(answer.name, "Garden plans");
    EXPECT_EQ(answer.context, QVariant("ctx"));
    gone(open);
    // Counted again once the sheet is destroyed, so that its end brings no second answer.
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(Sheet, EscapeCancelsSilently) {
    open = ask("Ideas", "Rename");
    QTest::keyClicks(open->field(), "Other");
    QTest::keyClick(open->field(), Qt::Key_Escape);
    // Escape may already have freed the sheet; a null pointer counts as not visible.
    EXPECT_FALSE(open.isNull() ? false : open->isVisible());
    gone(open);
    EXPECT_EQ(answer.calls, 0);

    // The pointer is null again after gone(), so a second sheet can take its place and try the
    // Cancel button.
    open = ask("Ideas", "Rename");
    open->cancelButton()->click();
    gone(open);
    EXPECT_EQ(answer.calls, 0);
}

}  // namespace
