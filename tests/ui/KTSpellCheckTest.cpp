// Spell checking: which words are checked, the underline on a misspelled word
// and none on a correct one, corrections from the context menu as one undo
// step, learnt words, a dictionary that arrives after the text, and a missing
// dictionary that turns checking off. The
// underline never reaches the text, its formats or the undo history.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <cstdlib>

#include "KTLayoutSteps.h"
#include "KTLog.h"
#include "KTShownTitle.h"
#include "KTSpellCheck.h"
#include "KTSpelling.h"

namespace {

// Learnt words go to a word list of this run, not the user's.
const bool privateWordList = [] {
    static QTemporaryDir config;
    setenv("ENCHANT_CONFIG_DIR", config.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    return true;
}();

QStringList words(const QString& text) {
    QStringList out;
    for (const auto& [start, length] : KTSpelling::wordsIn(text)) out << text.mid(start, length);
    return out;
}

TEST(KTSpelling, WordsWorthChecking) {
    const QString grin = QString::fromUcs4(U"\U0001F600");
    struct Case {
        QString text;
        QStringList want;
    } cases[] = {
        {"Hello wrld", {"Hello", "wrld"}},
        {"don't 'quoted'", {"don't", "quoted"}},
        {"abc123 route66 2nd x", {"x"}},
        {"see https://exmple.com/paht now", {"see", "now"}},
        {"www.exmple.org and bob@exmple.org", {"and"}},
        {grin + "cat" + grin + grin + " dog", {"cat", "dog"}},
        {"naïve Straße", {"naïve", "Straße"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(words(c.text), c.want) << c.text.toStdString();
}

class SpellCheck : public testing::Test {
  protected:
    void SetUp() override {
        spelling = std::make_unique<KTSpelling>("en_US", false);
        if (!spelling->isOn()) GTEST_SKIP() << "no English (US) dictionary for Enchant";
        edit.resize(400, 200);
        edit.setAcceptRichText(false);
        check = new KTSpellCheck(&edit, spelling.get());
        edit.show();
    }

    void fill(const QString& text) {
        edit.setPlainText(text);
        check->finish();
    }

    QStringList underlined() const {
        QStringList out;
        for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next())
            for (const auto& [start, length] : check->misspelledIn(b))
                out << b.text().mid(start, length);
        return out;
    }

    // The point of the viewport over the middle of the unit at position.
    QPoint over(int position) {
        QTextCursor c(edit.document());
        c.setPosition(position);
        return edit.cursorRect(c).center() + QPoint(2, 0);
    }

    std::unique_ptr<KTSpelling> spelling;
    QTextEdit edit;
    KTSpellCheck* check = nullptr;
};

TEST_F(SpellCheck, MarksTheMisspelledWordAndLeavesTheTextAlone) {
    fill("This line has a mispeled word.\nAnd this one is fine.");
    EXPECT_EQ(underlined(), QStringList{"mispeled"});
    EXPECT_EQ(KTSpellCheck::of(&edit), check);
    // The document knows nothing of it: same text, no underlined format, no
    // step to undo.
    EXPECT_EQ(edit.toPlainText(), "This line has a mispeled word.\nAnd this one is fine.");
    EXPECT_EQ(edit.document()->availableUndoSteps(), 0);
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next())
        for (auto f = b.begin(); !f.atEnd(); ++f)
            EXPECT_EQ(f.fragment().charFormat().underlineStyle(), QTextCharFormat::NoUnderline);
    EXPECT_FALSE(edit.toHtml().contains("underline"));
}

TEST_F(SpellCheck, WordsOfAnotherWritingThanTheDictionarysAreLeftAlone) {
    // An English dictionary knows no Arabic, Greek, Russian or Japanese word;
    // it would mark every one of them.
    fill(
        QString::fromUtf8("مرحبا بالعالم, καλημέρα, привет, 日本語です and a mispeled word.\n"
                          "Latin still checked: speling\u0301 Straße"));
    EXPECT_EQ(underlined(), (QStringList{"mispeled", QString::fromUtf8("speling\u0301"),
                                         QString::fromUtf8("Straße")}));
    EXPECT_TRUE(spelling->check(QString::fromUtf8("привет")));
    EXPECT_FALSE(spelling->check(QString::fromUtf8("privyet")));
}

TEST_F(SpellCheck, TypingChecksTheChangedParagraph) {
    fill("Fine words here.\nMore fine words.");
    EXPECT_TRUE(underlined().isEmpty());
    QTextCursor c(edit.document()->lastBlock());
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertText(" Speling");
    EXPECT_EQ(underlined(), QStringList{"Speling"});
    c.movePosition(QTextCursor::StartOfBlock);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText("All good now.");
    EXPECT_TRUE(underlined().isEmpty());
}

TEST_F(SpellCheck, TheWordBeingTypedWaitsUntilTheCursorLeavesIt) {
    fill("Fine words.");
    edit.moveCursor(QTextCursor::End);
    const auto type = [this](const QString& keys) {
        for (QChar c : keys) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&edit, &press);
        }
    };
    type(" Speling");
    EXPECT_TRUE(underlined().isEmpty());
    type(" ");
    EXPECT_EQ(underlined(), QStringList{"Speling"});
    type("wrng");
    EXPECT_EQ(underlined(), QStringList{"Speling"});
    edit.moveCursor(QTextCursor::Start);
    EXPECT_EQ(underlined(), (QStringList{"Speling", "wrng"}));
    EXPECT_EQ(edit.toPlainText(), "Fine words. Speling wrng");
}

TEST_F(SpellCheck, TheMenuAskedForOnTheWordBeingTypedOffersItsCorrections) {
    // From the keyboard, Shift+F10 as the Menu key, with the caret still in
    // the word just typed (not underlined yet).
    fill("Fine words.");
    edit.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));  // shortcuts go to the active window
    edit.setFocus();
    edit.moveCursor(QTextCursor::End);
    QTest::keyClicks(&edit, " wekend");
    ASSERT_TRUE(underlined().isEmpty());
    QStringList shown;
    QTimer::singleShot(0, [&shown] {
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        for (QAction* a : popup->actions()) shown << KTShownTitle(a);
        popup->close();
    });
    QTest::keyClick(&edit, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(underlined(), QStringList{"wekend"});
    EXPECT_TRUE(shown.contains("weekend")) << shown.join(", ").toStdString();
    EXPECT_TRUE(shown.contains("Add to Dictionary")) << shown.join(", ").toStdString();
    EXPECT_EQ(edit.toPlainText(), "Fine words. wekend");
}

TEST_F(SpellCheck, LargeTextIsCheckedOnScreenFirstThenTheRest) {
    QString text;
    for (int i = 0; i < 400; ++i) text += "A line of good words.\n";
    text += "Bad speling at the end.";
    edit.setPlainText(text);
    EXPECT_TRUE(check->isWaiting());
    EXPECT_TRUE(underlined().isEmpty());
    check->finish();
    EXPECT_FALSE(check->isWaiting());
    EXPECT_EQ(underlined(), QStringList{"speling"});
}

TEST_F(SpellCheck, CheckingAheadOfTheLayoutLeavesTheRestToItsSteps) {
    // A long text is laid out in steps on the loop; checking every paragraph
    // at once must not lay out the ones the steps have not reached.
    QString text;
    for (int i = 0; i < 2000; ++i) text += "A line of good words for the layout to reach.\n";
    text += "Bad speling at the end.";
    edit.setPlainText(text);
    const QTextBlock last = edit.document()->lastBlock();
    ASSERT_EQ(last.layout()->lineCount(), 0) << "the text was laid out at once";
    check->finish();
    EXPECT_EQ(underlined(), QStringList{"speling"});
    EXPECT_EQ(last.layout()->lineCount(), 0);

    // When the steps reach it, the paragraph is laid out with its underline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return last.layout()->lineCount() > 0; }, 10000));
    EXPECT_EQ(underlined(), QStringList{"speling"});
    EXPECT_EQ(check->misspelledIn(last), (std::vector<std::pair<int, int>>{{4, 7}}));
}

TEST_F(SpellCheck, ALongTextMisspeltThroughoutIsStillLaidOutToTheEnd) {
    // Underlines that change a paragraph the steps have laid out wait for the
    // steps to end: its relayout would end them there, and the paragraphs
    // after it would never be laid out.
    QString text;
    for (int i = 0; i < 2000; ++i) text += "A line with a speling mistake in it.\n";
    edit.setPlainText(text);
    QTextDocument* doc = edit.document();
    ASSERT_EQ(doc->lastBlock().layout()->lineCount(), 0) << "the text was laid out at once";
    // The sweep's first turn lays out nothing ahead of the steps either.
    QCoreApplication::processEvents();
    EXPECT_EQ(doc->lastBlock().layout()->lineCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !check->isWaiting(); }, 10000));
    int unlaid = 0, marked = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        unlaid += b.layout()->lineCount() == 0;
        marked += !check->misspelledIn(b).empty();
    }
    EXPECT_EQ(unlaid, 0);
    EXPECT_EQ(marked, 2000);
}

TEST_F(SpellCheck, ChangedUnderlinesAreLaidOutTogether) {
    // Each layout pass walks the whole text: one pass per paragraph whose
    // underlines changed kept a long note misspelt throughout busy for minutes.
    QString text;
    for (int i = 0; i < 2000; ++i) text += "A line with a speling mistake in it.\n";
    fill(text);
    QTextDocument* doc = edit.document();
    KTFinishLayoutSteps(*doc);
    ASSERT_EQ(underlined().size(), 2000);
    const QSizeF size = doc->size();
    int passes = 0;
    QObject::connect(doc->documentLayout(), &QAbstractTextDocumentLayout::update,
                     [&passes] { ++passes; });
    spelling->ignore(u"speling");
    check->recheckAll();  // as a learnt word does: the screen now, the rest later
    check->finish();
    EXPECT_TRUE(underlined().isEmpty());
    EXPECT_LE(passes, 2);
    int unlaid = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        unlaid += b.layout()->lineCount() == 0;
    EXPECT_EQ(unlaid, 0);
    EXPECT_EQ(doc->size(), size);
    EXPECT_EQ(doc->availableUndoSteps(), 0);
}

TEST_F(SpellCheck, ADictionaryHandedOverLaterChecksWhatWasShownAndTyped) {
    // The shared dictionary held back, an editor shows its text unchecked.
    KTSpelling::holdShared();
    if (KTSpelling::sharedIfMade()) GTEST_SKIP() << "the shared dictionary is made already";
    QTextEdit late;
    late.resize(400, 200);
    auto* waiting = new KTSpellCheck(&late);
    late.show();
    EXPECT_FALSE(waiting->hasSpelling());
    QString text = "Bad speling at the start.";
    for (int i = 0; i < 400; ++i) text += "\nA line of good words.";
    text += "\nMore speling at the end.";
    late.setPlainText(text);
    late.moveCursor(QTextCursor::Start);
    late.moveCursor(QTextCursor::EndOfBlock);
    for (QChar c : QString(" wrng")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&late, &press);
    }
    waiting->finish();
    const auto marked = [&late, waiting] {
        QStringList out;
        for (QTextBlock b = late.document()->begin(); b.isValid(); b = b.next())
            for (const auto& [start, length] : waiting->misspelledIn(b))
                out << b.text().mid(start, length);
        return out;
    };
    EXPECT_TRUE(marked().isEmpty());
    // It arrives: the paragraphs on screen are checked at once, the word
    // typed meanwhile with them, and the rest later.
    waiting->setSpelling(spelling.get());
    EXPECT_TRUE(waiting->hasSpelling());
    EXPECT_EQ(marked(), (QStringList{"speling", "wrng"}));
    waiting->finish();
    EXPECT_EQ(marked(), (QStringList{"speling", "wrng", "speling"}));
    EXPECT_EQ(late.toPlainText().section('\n', 0, 0), "Bad speling at the start. wrng");
}

TEST_F(SpellCheck, ACorrectionReplacesTheWordAsOneUndoStep) {
    fill("A mispeled word");
    edit.document()->clearUndoRedoStacks();
    std::unique_ptr<QMenu> menu(check->menuAt(over(4)));
    const QList<QAction*> actions = menu->actions();
    ASSERT_FALSE(actions.isEmpty());
    const QString guess = actions.first()->text();
    EXPECT_FALSE(guess.isEmpty());
    QStringList texts;
    for (QAction* a : actions) texts << KTShownTitle(a);
    EXPECT_TRUE(texts.contains("Add to Dictionary"));
    EXPECT_TRUE(texts.contains("Ignore Spelling"));
    EXPECT_LE(texts.indexOf("Add to Dictionary"), 6);  // at most five guesses and a line
    // The two commands have letters to choose them by, which no other item
    // of the menu (the editor's own included) takes.
    QStringList keys;
    for (QAction* a : actions) {
        const QString key = QKeySequence::mnemonic(a->text()).toString();
        if (key.isEmpty()) continue;
        EXPECT_FALSE(keys.contains(key)) << a->text().toStdString();
        keys << key;
    }
    EXPECT_TRUE(keys.contains("Alt+D") && keys.contains("Alt+I")) << keys.join(' ').toStdString();

    actions.first()->trigger();
    EXPECT_EQ(edit.toPlainText(), "A " + guess + " word");
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), "A mispeled word");
    EXPECT_FALSE(edit.document()->isUndoAvailable());
    edit.redo();
    EXPECT_EQ(edit.toPlainText(), "A " + guess + " word");
}

TEST_F(SpellCheck, LearntWordsAreNoLongerMarked) {
    fill("zorbly and quxxle");
    EXPECT_EQ(underlined(), (QStringList{"zorbly", "quxxle"}));
    std::unique_ptr<QMenu> menu(check->menuAt(over(2)));
    for (QAction* a : menu->actions())
        if (KTShownTitle(a) == "Ignore Spelling") a->trigger();
    check->finish();
    EXPECT_EQ(underlined(), QStringList{"quxxle"});
    menu.reset(check->menuAt(over(13)));
    for (QAction* a : menu->actions())
        if (KTShownTitle(a) == "Add to Dictionary") a->trigger();
    check->finish();
    EXPECT_TRUE(underlined().isEmpty());
    // Over a correct word the menu is the editor's own.
    menu.reset(check->menuAt(over(8)));
    for (QAction* a : menu->actions()) EXPECT_NE(KTShownTitle(a), "Ignore Spelling");
}

TEST(KTSpellingShared, MadeAsideItIsTheOneEveryEditorGets) {
    // Made on its own thread while the caller goes on; the first use waits for it.
    KTSpelling::prepareShared();
    KTSpelling::prepareShared();  // a second call makes no second dictionary
    KTSpelling& shared = KTSpelling::shared();
    EXPECT_EQ(&shared, &KTSpelling::shared());
    const KTSpelling direct(KTSpelling::localeLanguage());
    EXPECT_EQ(shared.isOn(), direct.isOn());
    EXPECT_EQ(shared.language(), direct.language());
    if (!shared.isOn()) GTEST_SKIP() << "no dictionary for Enchant";
    EXPECT_FALSE(shared.check(u"mispeled"));
    QTextEdit edit;
    KTSpellCheck check(&edit);
    edit.setPlainText("A mispeled word");
    check.finish();
    EXPECT_EQ(check.misspelledIn(edit.document()->begin()),
              (std::vector<std::pair<int, int>>{{2, 8}}));
}

TEST(KTSpellingShared, HeldItIsMadeWhenAskedAndHandedToTheEditorsThatWait) {
    KTSpelling::holdShared();
    if (KTSpelling::sharedIfMade()) GTEST_SKIP() << "the shared dictionary is made already";
    QTextEdit edit;
    KTSpellCheck check(&edit);
    auto* gone = new QTextEdit;
    new KTSpellCheck(gone);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(check.hasSpelling());
    EXPECT_EQ(KTSpelling::sharedIfMade(), nullptr);  // held: nobody makes it
    delete gone;  // an editor that goes while it waits is left out
    KTSpelling::prepareShared();
    KTSpelling& shared = KTSpelling::shared();  // waits for the thread that makes it
    EXPECT_EQ(KTSpelling::sharedIfMade(), &shared);
    // Handed over on the main thread, on a later turn of the loop.
    EXPECT_FALSE(check.hasSpelling());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(check.hasSpelling());
    if (!shared.isOn()) GTEST_SKIP() << "no dictionary for Enchant";
    edit.setPlainText("A mispeled word");
    check.finish();
    EXPECT_EQ(check.misspelledIn(edit.document()->begin()),
              (std::vector<std::pair<int, int>>{{2, 8}}));
}

TEST(KTSpellingOff, AMissingDictionaryIsLoggedOnceAndNothingIsMarked) {
    int lines = 0;
    KTLogSetSink([&](std::string_view line) { lines += line.find("spelling off") != line.npos; });
    KTSpelling none("zz_ZZ", false), again("zz_ZZ", false);
    KTLogSetSink({});
    EXPECT_EQ(lines, 1);
    EXPECT_FALSE(none.isOn());
    EXPECT_TRUE(none.check(u"mispeled"));
    EXPECT_TRUE(none.suggest(u"mispeled").isEmpty());

    QTextEdit edit;
    KTSpellCheck check(&edit, &none);
    edit.setPlainText("A mispeled word");
    check.finish();
    EXPECT_TRUE(check.misspelledIn(edit.document()->begin()).empty());
}

}  // namespace
