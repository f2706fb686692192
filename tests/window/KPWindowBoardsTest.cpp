// Boards through the whole window: the board up and its remembering, the
// toolbar label, the menus as the window fills them, switching, making and
// renaming through the name sheet, deleting with the alert, and moving notes.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "KPNameSheet.h"
#include "KTDefaults.h"
#include "KTShownTitle.h"
#include "WindowFixture.h"

namespace {

QStringList titles(const QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions())
        out << (a->isSeparator() ? "-"
                                 : KTShownTitle(a) + (a->isEnabled() ? "" : " (off)") +
                                       (a->isChecked() ? " *" : ""));
    return out;
}

QAction* item(const QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions())
        if (KTShownTitle(a) == title) return a;
    return nullptr;
}

// A notes document of `count` notes, "Note all0" upwards, the first the oldest.
std::string notesAll(int count) {
    std::string notes = R"({"notes":[)";
    for (int i = 0; i < count; ++i)
        notes += std::string(i ? "," : "") + R"({"id":"n)" + std::to_string(i) +
                 R"(","text":"Note all)" + std::to_string(i) + R"(","created":)" +
                 std::to_string(kDec16 + i) + R"(,"updated":1})";
    return notes + "]}";
}

// The window shown small on the corkboard, scrolled to its end; the end's offset.
qreal showBoardAtItsEnd(KPWindow& window) {
    window.window()->resize(500, 400);
    window.window()->show();
    window.setOnBoard(true, false);
    QApplication::processEvents();
    KPBoardClip* clip = window.boardScroll()->clip();
    clip->scrollToPoint(QPointF(0, 1e6));
    return clip->bounds().top();
}

}  // namespace

TEST_F(WindowTest, TheBoardsMenuPicksABoardAndEndsOnTheBoard) {
    open();
    QMenu* menu = window->boardsMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu), (QStringList{"Corkboard *", "Work", "Home", "-", "New Board…",
                                          "Rename Board… (off)", "Delete Board… (off)"}));
    item(*menu, "Work")->trigger();
    EXPECT_EQ(window->boardUp(), "w");
    EXPECT_TRUE(window->onBoard());
    EXPECT_EQ(window->boardItem()->label(), "Work");
    EXPECT_EQ(defaults.string("Board"), "w");
    EXPECT_EQ(listed(), (std::vector<std::string>{"w3", "w2", "w1"}));
    EXPECT_EQ(window->statusText(), QString("Work: 3 notes \u00b7 Connected"));
    menu = window->boardsMenu();
    EXPECT_EQ(titles(*menu), (QStringList{"Corkboard", "Work *", "Home", "-", "New Board…",
                                          "Rename Board…", "Delete Board…"}));
    item(*menu, "Corkboard")->trigger();
    EXPECT_EQ(window->boardUp(), "");
    EXPECT_TRUE(defaults.get("Board").isAbsent());
    EXPECT_EQ(window->statusText(), QString("3 notes \u00b7 Connected"));
}

TEST_F(WindowTest, TheRememberedBoardComesBackAndAGoneOneFallsBackOnceBoardsAreKnown) {
    defaults.set("Board", KTValue(std::string("h")));
    open();
    EXPECT_EQ(window->boardUp(), "h");
    EXPECT_EQ(window->boardItem()->label(), "Home");
    EXPECT_EQ(listed(), std::vector<std::string>{"h1"});
    EXPECT_EQ(window->statusText(), QString("Home: 1 note \u00b7 Connected"));
    window.reset();
    defaults.set("Board", KTValue(std::string("gone")));
    open(false);
    store->load();
    settle();
    EXPECT_EQ(window->boardUp(), "");
    EXPECT_TRUE(defaults.get("Board").isAbsent());
}

TEST_F(WindowTest, ALongBoardNameIsCutInTheToolbar) {
    daemon.setDoc(KPStore::kBoardsPath,
                  R"({"items":[{"id":"w","name":"abcdefghijklmnopqrstuvwxyz1234","created":1,)"
                  R"("updated":1}]})");
    defaults.set("Board", KTValue(std::string("w")));
    open();
    EXPECT_EQ(window->boardItem()->label(), QString("abcdefghijklmnopq\u2026"));
}

TEST_F(WindowTest, SearchingFromAnotherBoardFollowsTheNoteOnThePad) {
    open();
    search("home");
    EXPECT_EQ(shownId(), "h1");
    EXPECT_EQ(window->boardUp(), "h");
    // Picking the board up while searching clears the search and shows the board.
    window->switchBoard("h");
    EXPECT_EQ(window->searchField()->text(), "");
    EXPECT_TRUE(window->onBoard());
    EXPECT_EQ(listed(), std::vector<std::string>{"h1"});
}

TEST_F(WindowTest, CardMenusThroughTheWindow) {
    open();
    QMenu* menu = window->boardMenuFor("c");
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu), (QStringList{"Move to Work", "Move to Home", "-", "Delete"}));
    menu = window->boardMenuFor("w1");
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu).first(), "Move to Corkboard");
    window->newNote();
    EXPECT_FALSE(window->boardMenuFor(shownId()));  // a draft
    EXPECT_FALSE(window->boardMenuFor("nope"));
    // The card menu's Delete asks as the toolbar's does.
    menu = window->boardMenuFor("a");
    answers = {true};
    item(*menu, "Delete")->trigger();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(store->noteWithId("a") && store->noteWithId("a")->ktLong("deleted") == 0);
}

TEST_F(WindowTest, MovingTheNoteOnThePadWithAndWithoutASearch) {
    open();
    // Without a search the window stays on its board and the next note takes the place.
    QMenu move;
    window->fillMoveMenu(move, nullptr);
    EXPECT_EQ(titles(move), (QStringList{"Work", "Home"}));
    item(move, "Work")->trigger();
    EXPECT_EQ(window->boardUp(), "");
    EXPECT_EQ(listed(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(shownId(), "b");
    EXPECT_EQ(store->boardOf(store->noteWithId("c")), "w");
    // With a search the moved note stays on the pad and its board comes up.
    search("bread");
    ASSERT_EQ(shownId(), "b");
    window->fillMoveMenu(move, nullptr);
    item(move, "Home")->trigger();
    EXPECT_EQ(shownId(), "b");
    EXPECT_EQ(window->boardUp(), "h");
    // On the board the menu lists the boards, all off.
    window->setOnBoard(true, false);
    window->fillMoveMenu(move, nullptr);
    for (QAction* a : move.actions()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(WindowTest, DeletingTheBoardUpAsksWithItsCountAndGoesBackToTheFirstBoard) {
    open();
    window->switchBoard("w");
    answers = {false, true};
    window->deleteBoard();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QString("Delete the board \u201cWork\u201d?|It goes from the ark desk too, "
                                "and its 3 notes go back to Corkboard."));
    EXPECT_TRUE(store->hasBoard("w"));
    window->deleteBoard();
    EXPECT_FALSE(store->hasBoard("w"));
    EXPECT_EQ(window->boardUp(), "");
    EXPECT_EQ(listed().size(), 6u);
    window->deleteBoard();  // the first board cannot go
    EXPECT_EQ(beeps, 1);
}

TEST_F(WindowTest, NewAndRenamedBoardsThroughTheNameSheet) {
    open();
    window->newBoard();
    ASSERT_TRUE(window->sheet());
    window->newBoard();  // one sheet at a time
    EXPECT_EQ(beeps, 1);
    window->sheet()->field()->setText("  Garden   plans ");
    window->sheet()->okButton()->click();
    settle();
    ASSERT_FALSE(window->sheet());
    EXPECT_EQ(window->boardItem()->label(), "Garden plans");
    EXPECT_TRUE(window->onBoard());
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(window->statusText(), QString("Garden plans: No notes \u00b7 Connected"));

    window->renameBoard();
    ASSERT_TRUE(window->sheet());
    EXPECT_EQ(window->sheet()->field()->text(), "Garden plans");
    EXPECT_EQ(window->sheet()->question()->text(),
              QString("Rename the board \u201cGarden plans\u201d to:"));
    window->sheet()->field()->setText("Garden");
    window->sheet()->okButton()->click();
    settle();
    EXPECT_EQ(window->boardItem()->label(), "Garden");

    window->switchBoard("");
    window->renameBoard();  // the first board keeps its name
    EXPECT_EQ(beeps, 2);
    EXPECT_FALSE(window->sheet());
}

TEST_F(WindowTest, TheCardsFoundShowFromTheFirstAndClearingTheSearchGoesBack) {
    daemon.setDoc(KPStore::kNotesPath, notesAll(60));
    open();
    const qreal end = showBoardAtItsEnd(*window);
    ASSERT_GT(end, 0);
    KPBoardClip* clip = window->boardScroll()->clip();

    // Blanks alone are no search: the board stays where it is.
    search("  ");
    EXPECT_EQ(clip->bounds().top(), end);
    // Each change of the search shows the cards found from the first.
    search("al");
    EXPECT_EQ(listed().size(), 60u);
    EXPECT_EQ(clip->bounds().top(), 0);
    clip->scrollToPoint(QPointF(0, 300));
    QTest::keyClicks(window->searchField(), "l1");
    EXPECT_EQ(listed().size(), 11u);  // all1 and all10 to all19
    EXPECT_EQ(clip->bounds().top(), 0);
    // Emptied, the field gives the board back where it was.
    search("");
    EXPECT_EQ(listed().size(), 60u);
    EXPECT_EQ(clip->bounds().top(), end);
}

TEST_F(WindowTest, EscapeOnTheCardsFoundEndsTheSearchAndKeepsTheKeyboardOnTheBoard) {
    daemon.setDoc(KPStore::kNotesPath, notesAll(30));
    open();
    const qreal end = showBoardAtItsEnd(*window);
    ASSERT_GT(end, 0);
    showActive();
    KPBoardClip* clip = window->boardScroll()->clip();
    KPBoardView* board = window->board();

    // With no search, Escape on the board changes nothing.
    board->setFocus(Qt::TabFocusReason);
    QTest::keyClick(board, Qt::Key_Escape);
    EXPECT_EQ(listed().size(), 30u);
    EXPECT_EQ(clip->bounds().top(), end);

    search("all1");
    QTest::keyClick(window->searchField(), Qt::Key_Return);
    ASSERT_EQ(listed().size(), 11u);  // all1 and all10 to all19
    ASSERT_TRUE(board->hasFocus());
    QTest::keyClick(board, Qt::Key_Right);
    const std::string ringed = listed()[size_t(board->focused())];

    // Escape there ends the search: the board's own cards, where the board
    // was, the keyboard still on it and its ring on the same note.
    QTest::keyClick(board, Qt::Key_Escape);
    EXPECT_EQ(window->searchField()->text(), "");
    EXPECT_EQ(listed().size(), 30u);
    EXPECT_EQ(clip->bounds().top(), end);
    EXPECT_TRUE(board->hasFocus());
    EXPECT_TRUE(board->ringShown());
    EXPECT_EQ(listed()[size_t(board->focused())], ringed);
}
