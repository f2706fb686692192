// The note on the pad through the whole window: listing and showing, the date
// line and title, paging with its beeps, typing carried to the daemon after
// the save delay, another client's edit under the caret, deleting with and
// without the alert, list continuation in the pad's editor, search.
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTextBlock>

#include "KPFormat.h"
#include "KPNote.h"
#include "KTEmoji.h"
#include "WindowFixture.h"

// The window is checked twice, before the notes arrive and after started(). Until then the pad is
// read-only with no note and no pages, and a typed key only beeps. Afterwards the list, the pad,
// the title, the page count and the board must all agree on the same three notes.
TEST_F(WindowTest, TheFirstLoadListsTheFirstBoardAndShowsItsFirstNote) {
    open(false);
    EXPECT_EQ(title(), "Kestrel Notes");
    EXPECT_TRUE(window->editor()->isReadOnly());
    EXPECT_EQ(window->editor()->placeholderText(), "");  // typing can start nothing yet
    type("x");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(shownId(), "<none>");
    EXPECT_EQ(window->pad()->pages(), 0);
    started();
    EXPECT_EQ(listed(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(shownId(), "c");
    EXPECT_EQ(padText(), "Cheese");
    EXPECT_FALSE(window->editor()->isReadOnly());
    EXPECT_EQ(title(), QString("Kestrel Notes \u2014 Cheese"));
    EXPECT_EQ(window->pad()->page(), 1);
    EXPECT_EQ(window->pad()->pages(), 3);
    EXPECT_EQ(window->pad()->date(), "Wednesday, December 16, 2026");
    EXPECT_EQ(window->board()->notes().size(), 3u);
}

// The date belongs to the text and not to the note as such. A new note is a draft without a date,
// its first character brings the date and the title, and Backspace over that one character takes
// both back while the note stays on the pad.
TEST_F(WindowTest, TheDateLineComesWithTheFirstCharacterAndGoesWithTheLast) {
    open();
    window->newNote();
    ASSERT_TRUE(window->selectedNote());
    EXPECT_TRUE(store->isDraft(window->selectedNote()));
    EXPECT_EQ(window->pad()->date(), "");
    type("x");
    EXPECT_FALSE(window->pad()->date().isEmpty());
    EXPECT_EQ(title(), QString("Kestrel Notes \u2014 x"));
    QTest::keyClick(window->editor(), Qt::Key_Backspace);
    EXPECT_EQ(window->pad()->date(), "");
    EXPECT_EQ(title(), QString("Kestrel Notes \u2014 Blank Page"));
}

TEST_F(WindowTest, ANoteWithoutCreationTimeShowsNoDate) {
    // Two ways to lack a creation time: z has no "created" key at all, and y has one that holds a
    // string instead of a number. Both must still show their text.
    daemon.setDoc(KPStore::kNotesPath, R"({"notes":[{"id":"z","text":"old","updated":1},)"
                                       R"({"id":"y","text":"older","created":"x","updated":1}]})");
    open();
    for (const KTObject& note : window->pages()) {
        window->showNote(note);
        EXPECT_EQ(window->pad()->date(), "") << *note->ktString("id");
        EXPECT_EQ(padText(), QString::fromStdString(*note->ktString("text")));
    }
}

TEST_F(WindowTest, PagingTurnsThroughTheListAndBeepsAtEitherEnd) {
    open();
    // The list is c, b, a with c shown, so a step back has nowhere to go: one beep and the same
    // page. Two steps forward reach a, a third beeps again, and the step back to b leaves the
    // count at 2.
    window->padTurn(-1);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(shownId(), "c");
    window->padTurn(1);
    EXPECT_EQ(shownId(), "b");
    EXPECT_EQ(window->pad()->page(), 2);
    EXPECT_EQ(window->pad()->tintName(), "blue");
    window->padTurn(1);
    EXPECT_EQ(shownId(), "a");
    EXPECT_EQ(padText(), "Apples\nred ones");
    window->padTurn(1);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(shownId(), "a");
    window->padTurn(-1);
    EXPECT_EQ(shownId(), "b");
    EXPECT_EQ(beeps, 2);
}

TEST_F(WindowTest, AShownNoteHasTheLineHeightOnEveryLineAndNothingToUndo) {
    open();
    // Two turns lead from c to a, whose text has two paragraphs, so the loop below also checks a
    // paragraph after the first.
    window->padTurn(1);
    window->padTurn(1);
    ASSERT_EQ(padText(), "Apples\nred ones");
    QTextDocument* doc = window->editor()->document();
    const int lead = KPFormat::lead(store->fontSize());
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        EXPECT_EQ(b.blockFormat().lineHeightType(), QTextBlockFormat::FixedHeight);
        EXPECT_EQ(b.blockFormat().lineHeight(), lead);
    }
    // A change of block format is an edit that QTextDocument can record for undo. If the line
    // heights were left on the undo stack, the first undo by the user would strip them instead of
    // taking back typing.
    EXPECT_FALSE(doc->isUndoAvailable());
    window->editor()->moveCursor(QTextCursor::End);
    type("s");
    // One undo takes back the typed "s" and empties the stack again, so it cannot reach behind the
    // text as it was first shown.
    window->editor()->undo();
    EXPECT_EQ(padText(), "Apples\nred ones");
    EXPECT_FALSE(doc->isUndoAvailable());
}

// A note with emoji comes marked, whether it is the first one shown or one
// paged to, and its marks are no step to undo.
TEST_F(WindowTest, ANoteWithEmojiIsShownMarkedWithNothingToUndo) {
    KTEmoji index({std::string(KT_TEST_RESOURCES) + "/Emoji"});
    ASSERT_TRUE(index.isLoaded());
    // The index is set before open(), so that the first note shown already has it. The second note
    // is reached by paging and takes the other way onto the pad.
    emoji = &index;
    const std::string grin = QString::fromUcs4(U"\U0001F600").toStdString();
    const auto note = [](const std::string& id, const std::string& text, int64_t created) {
        return "{\"id\":\"" + id + "\",\"text\":\"" + text +
               "\",\"created\":" + std::to_string(created) + ",\"updated\":1}";
    };
    // Note n is created 100,000 ms after o, so it is listed first and is the one shown on opening.
    daemon.setDoc(KPStore::kNotesPath, "{\"notes\":[" +
                                           note("n", "Smile " + grin + " now", 1797422600000) +
                                           "," + note("o", grin + " first", 1797422500000) + "]}");
    open();
    QTextDocument* doc = window->editor()->document();
    // The emoji takes two UTF-16 units, and a cursor's charFormat() is that of the character
    // before it. In "Smile " plus emoji the units are at 6 and 7, so position 7 reads the first of
    // them; with the emoji in front, position 1 does the same.
    for (const auto& [text, at] : {std::pair{"Smile " + grin + " now", 7}, {grin + " first", 1}}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(padText().toStdString(), text);
        QTextCursor in(doc);
        in.setPosition(at);
        EXPECT_EQ(in.charFormat().property(KTEmojiProperty).toString().toStdString(), grin);
        EXPECT_FALSE(doc->isUndoAvailable());
        // After the first text this pages to the second. After the second there is no further
        // page, and the turn changes nothing that is checked here.
        window->padTurn(1);
    }
}

// New sizes and faces change fonts and line heights only: the emoji marks of
// the note shown hold through them, and they leave nothing to undo.
TEST_F(WindowTest, EmojiMarksHoldThroughAChangeOfSizeOrFace) {
    KTEmoji index({std::string(KT_TEST_RESOURCES) + "/Emoji"});
    ASSERT_TRUE(index.isLoaded());
    emoji = &index;
    const QString grin = QString::fromUcs4(U"\U0001F600");
    daemon.setDoc(KPStore::kNotesPath, "{\"notes\":[{\"id\":\"e\",\"text\":\"Smile " +
                                           grin.toStdString() +
                                           " now\",\"created\":1797422600000,\"updated\":1}]}");
    open();
    ASSERT_EQ(padText(), "Smile " + grin + " now");
    QTextDocument* doc = window->editor()->document();
    const auto marked = [doc] {
        QTextCursor at(doc);
        at.setPosition(7);  // inside the emoji
        return at.charFormat().property(KTEmojiProperty).toString();
    };
    EXPECT_EQ(marked(), grin);
    // Two changes in a row, first to size 18 and then to 10, each with another face, so the marks
    // must also outlast a change made on top of an earlier one.
    for (const auto& [size, face] : {std::pair{18, "serif"}, std::pair{10, "mono"}}) {
        SCOPED_TRACE(size);
        store->setFontSize(size);
        store->setFontFace(face);
        // No settle() follows, so the pad must have its new font and line height by the time
        // post() returns.
        center.post(KPSettingsChangedNotification, store.get());
        EXPECT_EQ(doc->defaultFont().pointSize(), KPFormat::font(face, size).pointSize());
        EXPECT_EQ(doc->begin().blockFormat().lineHeight(), KPFormat::lead(size));
        EXPECT_EQ(marked(), grin);
        EXPECT_FALSE(doc->isUndoAvailable());
    }
    // An edit still marks what it brings in.
    window->editor()->moveCursor(QTextCursor::End);
    window->editor()->insertPlainText(" " + grin);
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    // One unit back from the end lies between the two halves of the inserted emoji, so the format
    // read is that of its first half.
    end.setPosition(end.position() - 1);
    EXPECT_EQ(end.charFormat().property(KTEmojiProperty).toString(), grin);
}

TEST_F(WindowTest, TypingReachesTheDaemonOnceEightHundredMillisecondsAfterTheLastKey) {
    open();
    const size_t before = daemon.count("PUT", KPStore::kNotesPath);
    window->editor()->moveCursor(QTextCursor::End);
    // With the first key at 0 the others come at 500 and 1000 ms. Each gap is shorter than the 800
    // ms delay, so each key has to start the delay anew; a delay counted from the first key would
    // save at 800, in the middle of the typing.
    for (const QString key : {"!", "?", "!"}) {
        type(key);
        run(500);  // each key comes before the last one's delay is over
    }
    EXPECT_EQ(daemon.count("PUT", KPStore::kNotesPath), before);
    EXPECT_EQ(store->status(), "Edited");
    // The loop has run 500 ms since the last key, which puts that key at now minus 500. Another
    // 299 ms make 799 and nothing is sent yet; one more makes 800 and the save goes out.
    const int64_t last = loop.now() - 500;
    run(299);
    EXPECT_EQ(daemon.count("PUT", KPStore::kNotesPath), before);
    run(1);
    const std::vector<Seen> puts = daemon.seen("PUT", KPStore::kNotesPath);
    ASSERT_EQ(puts.size(), before + 1);
    EXPECT_EQ(puts.back().at, last + 800);
    const std::vector<std::string> texts = textsIn(puts.back().body);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Cheese!?!"), texts.end());
    // A long wait after the save shows that no second one was left pending by the earlier keys.
    run(5000);
    EXPECT_EQ(daemon.count("PUT", KPStore::kNotesPath), before + 1);
    // Typing posts no change of the list: the pad keeps the note and the caret.
    EXPECT_EQ(shownId(), "c");
    // Six letters of "Cheese" and three typed characters put the caret at 9. A pad filled anew by
    // the save could have lost that place.
    EXPECT_EQ(window->editor()->textCursor().position(), 9);
}

TEST_F(WindowTest, AnotherClientsEditAppearsWithoutMovingTheCaret) {
    open();
    window->editor()->setFocus();
    // textCursor() returns a copy, so moving it has no effect on the editor until setTextCursor()
    // hands it back.
    QTextCursor caret = window->editor()->textCursor();
    caret.setPosition(3);
    window->editor()->setTextCursor(caret);
    std::string doc = kNotes;
    // The search string takes in the creation time and the stamp, so that the stamp raised to 9 is
    // the one of note c.
    doc.replace(doc.find("\"Cheese\",\"created\":1797422600000,\"updated\":1"),
                std::string("\"Cheese\",\"created\":1797422600000,\"updated\":1").size(),
                "\"Cheese and crackers\",\"created\":1797422600000,\"updated\":9");
    doc.replace(doc.find("\"Bread\""), 7, "\"Brown bread\"");
    // The colour is part of the search only to find the stamp of the blue note, since "updated":1
    // alone would match elsewhere. Just the 11 characters of "updated":1 are replaced, and the
    // colour stays.
    doc.replace(doc.find("\"updated\":1,\"color\":\"blue\""), 11, "\"updated\":9");
    daemon.setDoc(KPStore::kNotesPath, doc);
    store->load();
    settle();
    EXPECT_EQ(shownId(), "c");
    EXPECT_EQ(padText(), "Cheese and crackers");
    // The new words come in after the caret, so its position remains 3. The X typed next lands
    // between "Che" and "ese".
    EXPECT_EQ(window->editor()->textCursor().position(), 3);
    // The board shows the new texts too.
    const auto& cards = window->board()->notes();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(*cards[1]->ktString("text"), "Brown bread");
    // And typing goes on where the caret was.
    type("X");
    EXPECT_EQ(padText(), "CheXese and crackers");
}

TEST_F(WindowTest, DeletingANoteWithTextAsksAndOnlyDeleteDeletes) {
    open();
    // Each entry in answers is the reply to one alert, and asked records what the alert said. The
    // refusal must leave all three notes listed, and only the second call, answered with true, may
    // take c away.
    answers = {false};
    window->deleteNote();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              QString("Delete this note?|\u201cCheese\u201d goes from the ark desk too."));
    EXPECT_EQ(listed().size(), 3u);
    answers = {true};
    window->deleteNote();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(shownId(), "b");  // the note that took its place
    // The last note: the pad moves to the new last one.
    window->showNote(store->noteWithId("a"));
    // Only b and a are left at this point. Nothing follows a, so the pad falls back to b, the note
    // before it.
    answers = {true};
    window->deleteNote();
    EXPECT_EQ(shownId(), "b");
    EXPECT_EQ(beeps, 0);
}

TEST_F(WindowTest, DeletingAnEmptyNoteAsksNothingAndNoNoteOnlyBeeps) {
    open();
    window->newNote();
    const std::string draft = shownId();
    // The note has had text and lost it again. What counts for the alert is that it is empty now,
    // not that it was never typed in.
    type("x");
    QTest::keyClick(window->editor(), Qt::Key_Backspace);
    window->deleteNote();
    EXPECT_TRUE(asked.empty());
    // Either outcome will do: the store no longer knows the draft, or it keeps it with a "deleted"
    // value other than 0.
    EXPECT_FALSE(store->noteWithId(draft) && store->noteWithId(draft)->ktLong("deleted") == 0);
    window->deleteAsking(nullptr);
    EXPECT_EQ(beeps, 1);
}

// A continued item repeats the indent and the marker: a ticked box is followed by an open one, 3)
// by 4), and 007. by 8. without the zeros. A number of seven digits or a dot with no space after
// it, as in 1.5, is no list and gets a plain newline. Return on an item without text removes its
// marker and leaves the note empty.
TEST_F(WindowTest, ReturnContinuesListsInThePadsEditor) {
    open();
    const struct {
        const char* typed;
        const char* after;
    } cases[] = {
        {"  - [x] milk\n", "  - [x] milk\n  - [ ] "},
        {"3) three\n", "3) three\n4) "},
        {"007. x\n", "007. x\n8. "},
        {"1234567. x\n", "1234567. x\n"},
        {"1.5 litres\n", "1.5 litres\n"},
        {"  * \n", ""},
    };
    for (const auto& c : cases) {
        // Each case gets a note of its own, since the whole text is compared, in the editor and in
        // the store.
        window->newNote();
        type(QString::fromUtf8(c.typed).replace("\n", "\r"));
        EXPECT_EQ(padText(), QString::fromUtf8(c.after)) << c.typed;
        EXPECT_EQ(*window->selectedNote()->ktString("text"), c.after) << c.typed;
    }
    // Shift+Return inserts a plain newline even in a list.
    window->newNote();
    type("- a");
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(padText(), "- a\n");
}

TEST_F(WindowTest, SearchListsTheMatchesOfEveryBoardAndClearingGoesBack) {
    open();
    search("work t");
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_EQ(window->statusText(), QString("2 notes found \u00b7 Connected"));
    // A search without matches empties the pad as well as the list, and the status has its own
    // wording for none instead of a 0.
    search("nothing like it");
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(shownId(), "<none>");
    EXPECT_EQ(window->statusText(), QString("No notes found \u00b7 Connected"));
    search("");
    EXPECT_EQ(listed().size(), 3u);
}

TEST_F(WindowTest, OpeningACardShowsItsNoteOnThePadAndAGoneNoteDoesNothing) {
    open();
    window->setOnBoard(true, false);
    // isVisibleTo() tells whether the view would show if the window did, so the check does not
    // depend on the window being on screen, as isVisible() would.
    EXPECT_TRUE(window->boardScroll()->isVisibleTo(window->window()));
    // An id that no note has must leave the board up; only the real id in the next call switches
    // to the pad.
    window->boardOpen("zzz");
    EXPECT_TRUE(window->onBoard());
    window->boardOpen("a");
    EXPECT_FALSE(window->onBoard());
    EXPECT_EQ(shownId(), "a");
    EXPECT_TRUE(window->pad()->isVisibleTo(window->window()));
    EXPECT_FALSE(window->boardScroll()->isVisibleTo(window->window()));
}

TEST_F(WindowTest, SwitchingWhileShownPlaysTheZoomAndLandsOnTheOtherView) {
    open();
    window->window()->show();
    // isVisible() is false for each child of a hidden window, so the checks on pad and board below
    // mean something only once the window is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    window->toggleBoard();
    EXPECT_TRUE(window->onBoard());
    EXPECT_GT(zoomClock, 0.2);  // the zoom ran its 0.24 seconds on the virtual clock
    EXPECT_FALSE(window->pad()->isVisible());
    EXPECT_TRUE(window->boardScroll()->isVisible());
    window->boardOpen("b");
    EXPECT_TRUE(window->pad()->isVisible());
    EXPECT_FALSE(window->boardScroll()->isVisible());
    EXPECT_EQ(shownId(), "b");
}

// Back to the board from the pad, the card of the note shown is in sight
// when the zoom lands, though the board was hidden while it filled up.
TEST_F(WindowTest, GoingToTheBoardBringsTheCardOfAnOldNoteInSight) {
    std::string doc = R"({"notes":[)";
    // Each note is created 1 ms after the one before it, so n39 is the newest and on page 1, while
    // n0 is the oldest and 39 turns away on page 40.
    for (int i = 0; i < 40; ++i)
        doc += (i ? "," : "") + std::string(R"({"id":"n)") + std::to_string(i) +
               R"(","text":"Note )" + std::to_string(i) + R"(","created":)" +
               std::to_string(kDec16 + i) + R"(,"updated":1})";
    daemon.setDoc(KPStore::kNotesPath, doc + "]}");
    open(false);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    started();
    ASSERT_FALSE(window->onBoard());
    window->padTurn(39);  // to the oldest note, the board's last card
    ASSERT_EQ(shownId(), "n0");
    window->toggleBoard();
    ASSERT_TRUE(window->onBoard());
    const QRectF card = window->board()->cardRectOf("n0");
    // The clip's bounds are the part of the board scrolled into view, in the same coordinates as
    // the card's rectangle. The card has to lie in it whole; a card cut off at the edge fails.
    const QRectF seen = window->boardScroll()->clip()->bounds();
    ASSERT_FALSE(card.isEmpty());
    EXPECT_TRUE(seen.contains(card))
        << "card at " << card.y() << ", board seen from " << seen.y() << " to " << seen.bottom();
}

TEST_F(WindowTest, ColoursFromSwatchesAndTheColourMenu) {
    open();
    window->padPickTint("pink");
    EXPECT_EQ(*window->selectedNote()->ktString("color"), "pink");
    EXPECT_EQ(window->pad()->tintName(), "pink");
    window->pickColor(2, nullptr);
    EXPECT_EQ(*window->selectedNote()->ktString("color"), "blue");
    // Entry 0 removes the "color" key instead of storing a name, and a note without the key is
    // shown white.
    window->pickColor(0, nullptr);
    EXPECT_FALSE(window->selectedNote()->ktString("color"));
    EXPECT_EQ(window->pad()->tintName(), "white");
}

TEST_F(WindowTest, TypingOnAPadWithNoNoteStartsOneWithWhatWasTyped) {
    open();
    const std::optional<std::string> empty = store->newBoardNamed("Empty");
    ASSERT_TRUE(empty);
    window->switchBoard(*empty);
    window->toggleBoard();  // the pad of a board with no notes
    ASSERT_EQ(shownId(), "<none>");
    ASSERT_TRUE(window->editor()->isReadOnly());
    EXPECT_EQ(window->editor()->placeholderText(), "Type to start a note.");
    // Keys that type nothing start nothing.
    QTest::keyClick(window->editor(), Qt::Key_A, Qt::ControlModifier);
    // Down, Return and Space stand for keys that move or add only blank space, and Ctrl+A for a
    // command. The beep count checked further down is 0, so these keys are also silent.
    QTest::keyClick(window->editor(), Qt::Key_Down);
    QTest::keyClick(window->editor(), Qt::Key_Return);
    QTest::keyClick(window->editor(), Qt::Key_Space);
    EXPECT_EQ(shownId(), "<none>");
    // The first letter both creates the note and has to end up in it: "H" must not be lost while
    // the pad changes from read-only to editable.
    type("Hi there");
    ASSERT_NE(shownId(), "<none>");
    EXPECT_EQ(padText(), "Hi there");
    EXPECT_EQ(window->editor()->placeholderText(), "");
    EXPECT_EQ(store->boardOf(store->noteWithId(shownId())), *empty);
    EXPECT_EQ(title(), QString("Kestrel Notes \u2014 Hi there"));
    EXPECT_FALSE(window->onBoard());
    EXPECT_EQ(beeps, 0);
    // One second is longer than the 800 ms save delay, so the last PUT must carry the new note.
    run(1000);
    const std::vector<std::string> texts =
        textsIn(daemon.seen("PUT", KPStore::kNotesPath).back().body);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Hi there"), texts.end());

    // A paste starts one too.
    const std::optional<std::string> other = store->newBoardNamed("Other");
    ASSERT_TRUE(other);
    window->switchBoard(*other);
    window->toggleBoard();
    ASSERT_EQ(shownId(), "<none>");
    QGuiApplication::clipboard()->setText("pasted\nlines");
    // Ctrl+V is a command key like Ctrl+A above, yet it brings text and so must start a note, with
    // its line break kept.
    QTest::keyClick(window->editor(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_NE(shownId(), "<none>");
    EXPECT_EQ(padText(), "pasted\nlines");
    EXPECT_EQ(store->boardOf(store->noteWithId(shownId())), *other);
}
