// A long note on the pad: shown at the cost of what is on screen, the rest
// laid out in steps on the loop, with the same line heights and the same
// document height as a note laid out at once; on the board or while typing
// it is never laid out whole at once either; another client's edit keeps
// the caret and the scroll.
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <map>

#include "KPClearScroll.h"
#include "KPFormat.h"
#include "KTLayoutHold.h"
#include "WindowFixture.h"

namespace {

// A note of many paragraphs, about 70 KB.
std::string longText(const std::string& tail = "The end.") {
    std::string text = "A long note";
    for (int i = 0; i < 1500; ++i)
        text += "\\nLine " + std::to_string(i) + " of a long note, with words enough to lay out.";
    return text + "\\n" + tail;
}

class LongNote : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::string doc = kNotes;
        const std::string cheese = "\"Cheese\"";
        doc.replace(doc.find(cheese), cheese.size(), "\"" + longText() + "\"");
        daemon.setDoc(KPStore::kNotesPath, doc);
        open(false);
        window->show();
        started();
        ASSERT_EQ(shownId(), "c");
        ASSERT_GT(document()->pageSize().width(), 0);
    }

    QTextDocument* document() const { return window->editor()->document(); }
    bool laidOutToTheEnd() const { return document()->lastBlock().layout()->lineCount() > 0; }
    void finishLayout() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return laidOutToTheEnd(); }, 10000));
        QApplication::processEvents();  // the layout's report of its final size
    }
    KTLayoutHold* hold() const { return window->pad()->scroll()->layoutHold(); }
    // The daemon's note c now holds `text`, newer each time, and the store loads it.
    void daemonHolds(const std::string& text) {
        std::string doc = kNotes;
        const std::string cheese = "\"Cheese\",\"created\":1797422600000,\"updated\":1";
        doc.replace(
            doc.find(cheese), cheese.size(),
            "\"" + text + "\",\"created\":1797422600000,\"updated\":" + std::to_string(++updated_));
        daemon.setDoc(KPStore::kNotesPath, doc);
        store->load();
        settle();
    }
    // Where each paragraph stands, the document's size and the scroll range.
    struct Placing {
        std::vector<QRectF> blocks;
        QSizeF size;
        int maximum = 0;
    };
    Placing placing() const {
        Placing p;
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            p.blocks.push_back(layout->blockBoundingRect(b));
        p.size = layout->documentSize();
        p.maximum = window->editor()->verticalScrollBar()->maximum();
        return p;
    }
    // The same text laid out again at once stands where it stands now.
    void expectTheSameAsLaidOutAtOnce() {
        const Placing now = placing();
        document()->markContentsDirty(0, document()->characterCount());
        QApplication::processEvents();
        const Placing again = placing();
        EXPECT_EQ(again.blocks, now.blocks);
        EXPECT_EQ(again.size, now.size);
        EXPECT_EQ(again.maximum, now.maximum);
    }
    // Shows note b, then the long note c again from scratch.
    void showAgain() {
        window->showNote(store->noteWithId("b"));
        window->showNote(store->noteWithId("c"));
    }

    int updated_ = 1;  // the "updated" stamp of the last note c the daemon was given
};

TEST_F(LongNote, ItIsLaidOutInStepsToTheSameLinesAsAtOnce) {
    showAgain();
    settle();  // the loop's next turn lays out the visible pad's new text
    EXPECT_FALSE(laidOutToTheEnd()) << "the whole note was laid out at once";
    EXPECT_GT(document()->firstBlock().layout()->lineCount(), 0);
    finishLayout();

    // Every paragraph carries the fixed line height and every line keeps it.
    const int lead = KPFormat::lead(store->fontSize());
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        EXPECT_EQ(b.blockFormat().lineHeightType(), QTextBlockFormat::FixedHeight);
        EXPECT_EQ(b.blockFormat().lineHeight(), lead);
        EXPECT_GT(b.layout()->lineCount(), 0) << b.blockNumber();
    }
    EXPECT_EQ(placing().size.height(),
              2 * document()->documentMargin() + lead * document()->blockCount());
    expectTheSameAsLaidOutAtOnce();
}

TEST_F(LongNote, ShownAndCoveredByTheBoardBeforeAnyPaintItWaitsForThePad) {
    // As the program starts: the pad gets the newest note and the board
    // covers it in the same turn of the loop. Many paragraphs, and one
    // paragraph of 100,000 characters, which Qt always lays out whole. The
    // zoom is shorter than a frame: no picture of the pad is taken.
    defaults.set("KPZoomSeconds", 0.001);
    std::string paragraph;
    while (paragraph.size() < 100000) paragraph += "words enough to wrap over many lines ";
    for (const std::string& text : {longText(), paragraph}) {
        daemonHolds(text);
        window->showNote(store->noteWithId("b"));
        settle();
        window->showNote(store->noteWithId("c"));
        window->setOnBoard(true, true);
        settle();
        QApplication::processEvents();
        ASSERT_FALSE(window->pad()->isVisible());
        EXPECT_TRUE(hold()->isHeld());
        EXPECT_EQ(document()->firstBlock().layout()->lineCount(), 0) << "laid out under the board";

        window->setOnBoard(false, true);
        EXPECT_FALSE(hold()->isHeld());
        EXPECT_GT(document()->firstBlock().layout()->lineCount(), 0) << "shown without lines";
        finishLayout();
        ASSERT_GT(placing().maximum, 0);
        expectTheSameAsLaidOutAtOnce();
    }
}

TEST_F(LongNote, TypingIntoANoteNotLaidOutYetReachesTheStore) {
    showAgain();
    ASSERT_TRUE(hold()->isHeld());  // shown, before the loop turns
    type("Very ");
    EXPECT_FALSE(hold()->isHeld());
    EXPECT_TRUE(padText().startsWith("Very A long note\n"));
    EXPECT_EQ(*store->noteWithId("c")->ktString("text"), padText().toStdString());
    EXPECT_EQ(document()->availableUndoSteps(), 1);
}

TEST_F(LongNote, ShownWhileTheBoardIsUpItIsLaidOutInStepsToo) {
    window->setOnBoard(true, true);
    ASSERT_FALSE(window->pad()->isVisible());
    window->showNote(store->noteWithId("b"));
    window->showNote(store->noteWithId("c"));
    EXPECT_FALSE(laidOutToTheEnd());
    window->setOnBoard(false, true);
    EXPECT_FALSE(laidOutToTheEnd());
    finishLayout();
    EXPECT_EQ(document()->lastBlock().text(), "The end.");
}

TEST_F(LongNote, TypingWhileItIsLaidOutReachesTheStoreAndTheLayoutStillEnds) {
    showAgain();
    ASSERT_FALSE(laidOutToTheEnd());
    window->editor()->setFocus();
    window->editor()->moveCursor(QTextCursor::Start);
    type("Very ");
    EXPECT_TRUE(padText().startsWith("Very A long note\n"));
    EXPECT_EQ(*store->noteWithId("c")->ktString("text"), padText().toStdString());
    // The edit did not end the layout where it was: every paragraph gets
    // its lines, and the height is that of every line at its fixed height.
    finishLayout();
    const int lead = KPFormat::lead(store->fontSize());
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += b.layout()->lineCount();
    EXPECT_EQ(lines, document()->blockCount());
    EXPECT_EQ(document()->documentLayout()->documentSize().height(),
              2 * document()->documentMargin() + lead * lines);
    EXPECT_EQ(document()->availableUndoSteps(), 1);
}

TEST_F(LongNote, AnotherClientsEditKeepsTheCaretAndTheScrollFarDown) {
    // Even lines, and a note whose first part (laid out first) has long
    // wrapped paragraphs and the rest short ones, so that a guess of the
    // whole height from the first part falls far short.
    std::string uneven;
    for (int i = 0; i < 40; ++i)
        uneven +=
            "A long paragraph that wraps over several lines of the pad, "
            "with words enough to fill them and more words still to come.\\n";
    for (int i = 0; i < 3000; ++i) uneven += "x" + std::to_string(i) + "\\n";
    for (const std::string& text : {longText(), uneven}) {
        daemonHolds(text);
        finishLayout();
        QTextEdit* editor = window->editor();
        editor->setFocus();
        // The caret near the top, the note read far down.
        QTextCursor caret(document()->findBlockByNumber(5));
        editor->setTextCursor(caret);
        const int position = caret.position();
        QScrollBar* bar = editor->verticalScrollBar();
        bar->setValue(bar->maximum() - 200);
        const int scrolled = bar->value();
        ASSERT_GT(scrolled, 10000);

        daemonHolds(text + "More at the end.");
        EXPECT_TRUE(document()->lastBlock().text().endsWith("More at the end."));
        EXPECT_EQ(editor->textCursor().position(), position);
        EXPECT_EQ(bar->value(), scrolled);
        EXPECT_EQ(document()->availableUndoSteps(), 0);
        // Once the steps end the range is the whole height's.
        finishLayout();
        EXPECT_EQ(bar->value(), scrolled);
        EXPECT_EQ(bar->maximum(), int(document()->documentLayout()->documentSize().height()) -
                                      editor->viewport()->height());
    }
}

TEST_F(LongNote, AnotherClientsLinesAboveTheCaretCarryItAndItsLineOnScreen) {
    finishLayout();
    QTextEdit* editor = window->editor();
    editor->setFocus();
    // The caret at the end of a line in the middle of the screen.
    QTextCursor caret(document()->findBlockByNumber(300));
    caret.movePosition(QTextCursor::EndOfBlock);
    editor->setTextCursor(caret);
    QScrollBar* bar = editor->verticalScrollBar();
    bar->setValue(int(editor->cursorRect().top()) + bar->value() -
                  editor->viewport()->height() / 2);
    const int position = caret.position();
    const int top = editor->cursorRect().top();
    const QString line = caret.block().text();

    // Two lines come in at the top, one word goes away below the caret.
    std::string text = longText("The very end.");
    daemonHolds("Two new lines\nfrom another client\n" + text);
    const int added = int(QString("Two new lines\nfrom another client\n").size());
    EXPECT_EQ(document()->firstBlock().text(), "Two new lines");
    EXPECT_EQ(editor->textCursor().position(), position + added);
    EXPECT_EQ(editor->textCursor().block().text(), line);
    EXPECT_TRUE(editor->textCursor().atBlockEnd());
    EXPECT_EQ(editor->cursorRect().top(), top) << "the line with the caret jumped";

    // Typing goes on at the end of the same line.
    QTest::keyClicks(editor, "!");
    EXPECT_EQ(editor->textCursor().block().text(), line + "!");
}

TEST_F(LongNote, AnotherClientsLinesAboveTheTextReadKeepItInPlace) {
    finishLayout();
    QTextEdit* editor = window->editor();
    editor->setFocus();
    // The caret at the top, out of sight; the note read far down.
    editor->moveCursor(QTextCursor::Start);
    QScrollBar* bar = editor->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const QTextCursor first = editor->cursorForPosition(QPoint(0, 0));
    const QString line = first.block().text();
    const int top = editor->cursorRect(first).top();

    daemonHolds("Two new lines\nfrom another client\n" + longText());
    const QTextCursor now = editor->cursorForPosition(QPoint(0, 0));
    EXPECT_EQ(now.block().text(), line) << "the text read moved";
    EXPECT_EQ(editor->cursorRect(now).top(), top);
    EXPECT_EQ(editor->textCursor().position(), 0);  // the caret stays before the new lines
}

}  // namespace

// A search shows the note where its rarest word is and marks the words in
// sight; the marks follow the scroll and go with the search.
TEST_F(LongNote, ASearchShowsItsRarestWordAndMarksTheWordsInSight) {
    QTextEdit* editor = window->editor();
    const auto place = [this](const QString& s) {
        return int(document()->toPlainText().indexOf(s));
    };
    const auto inSight = [editor](int from, int to) {
        QTextCursor a(editor->document()), b(editor->document());
        a.setPosition(from);
        b.setPosition(to);
        return editor->viewport()->rect().contains(editor->cursorRect(a)) &&
               editor->viewport()->rect().contains(editor->cursorRect(b));
    };
    // Each mark covers one of the words, on a line at least partly in sight.
    const auto marked = [&] {
        settle();  // the marks follow on the next turn of the loop
        std::map<QString, int> count;
        for (const QTextEdit::ExtraSelection& s : editor->extraSelections()) {
            ++count[s.cursor.selectedText().toLower()];
            QTextCursor start(editor->document());
            start.setPosition(s.cursor.selectionStart());
            EXPECT_TRUE(editor->viewport()->rect().intersects(editor->cursorRect(start)))
                << s.cursor.selectionStart();
        }
        return count;
    };
    ASSERT_EQ(marked().size(), 0u);

    // Opened by the search, the note shows the word with the caret before it.
    window->showNote(store->noteWithId("a"));
    search("LINE 1234");
    ASSERT_EQ(shownId(), "c");
    const int at = place("Line 1234 of");
    ASSERT_GT(at, 0);
    EXPECT_TRUE(inSight(at, at + 9));
    EXPECT_EQ(editor->textCursor().position(), at + 5);
    std::map<QString, int> count = marked();
    EXPECT_EQ(count["1234"], 1);
    EXPECT_GT(count["line"], 10);
    EXPECT_EQ(count.size(), 2u);

    // The caret came along: after Return the first key typed lands at the
    // word, and the view stays.
    showActive();
    const int scrolled = editor->verticalScrollBar()->value();
    QTest::keyClick(window->searchField(), Qt::Key_Return);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->textCursor().position(), at + 5);
    QTest::keyClicks(editor, "x");
    EXPECT_EQ(editor->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(document()->toPlainText().mid(at, 10).toStdString(), "Line x1234");
    window->searchField()->setFocus();

    // Read from the top, the marks are those of the lines at the top.
    editor->verticalScrollBar()->setValue(0);
    count = marked();
    EXPECT_EQ(count["1234"], 0);
    EXPECT_GT(count["line"], 10);

    // A word in sight already: nothing scrolls.
    search("line 3");
    EXPECT_EQ(editor->verticalScrollBar()->value(), 0);

    search("");
    EXPECT_TRUE(marked().empty());
}
