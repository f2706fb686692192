// The board menus against a store with boards and notes as a load sets them:
// their items, checks, enabling and data, the boards beside a note, and the
// checks of picking, moving and deleting boards.
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QVariantMap>

#include "KPBoardMenus.h"
#include "KPStoreProbe.h"
#include "KTShownTitle.h"

// GoogleTest finds PrintTo through argument-dependent lookup, so the overload has to sit in the
// namespace of QString. The macros open that namespace when Qt was built with one and expand to
// nothing otherwise. With it, a failed comparison prints the quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// One line per item: its text, then "*" when checked and "-" when disabled;
// "---" for a separator.
std::vector<std::string> lines(const QMenu& menu) {
    std::vector<std::string> out;
    for (const QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            out.push_back("---");
            continue;
        }
        std::string line = KTShownTitle(a).toStdString();
        // The check mark goes on before the disabled mark, so an item with both reads "Name * -".
        // Expected lists must keep that order.
        if (a->isChecked()) line += " *";
        if (!a->isEnabled()) line += " -";
        out.push_back(line);
    }
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

// Fixture for the menu tests. Each callback appends a short line to chosen, so a test triggers
// items and then compares the whole record, which shows both which callback ran and what data its
// action carried.
class BoardMenus : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        readBoards({board("w", "Work", 1), board("h", "Home", 2)});
        // Note a names no board and so counts as on the first one, whose id is the empty string; b
        // and c are on Work. Note x carries a deletion time, and the tests use it as a note that
        // can no longer be moved.
        store->adoptDisk(J("{'notes':[{'id':'a','text':'one','created':1,'updated':1},"
                           "{'id':'b','text':'two','board':'w','created':2,'updated':2},"
                           "{'id':'c','text':'three','board':'w','created':3,'updated':3},"
                           "{'id':'x','text':'gone','created':4,'updated':4,'deleted':5}]}")
                             .object());
        probe->loaded() = true;
        actions.pickBoard = [this](QAction* a) { chosen.push_back("pick " + data(a)); };
        actions.newBoard = [this](QAction*) { chosen.push_back("new"); };
        actions.renameBoard = [this](QAction*) { chosen.push_back("rename"); };
        actions.deleteBoard = [this](QAction*) { chosen.push_back("delete board"); };
        actions.moveToBoard = [this](QAction* a) { chosen.push_back("move " + data(a)); };
        actions.deleteCard = [this](QAction* a) { chosen.push_back("delete " + data(a)); };
    }
    // Turns an action's data into text. A map holding note b and board h gives "b->h", while a
    // plain board id gives just "h". An empty id leaves nothing after the arrow or the callback's
    // name, so a move of b to Corkboard is recorded as "move b->".
    static std::string data(QAction* a) {
        const QVariant d = a->data();
        // The map has to be told apart first, because toString() on a map variant yields an empty
        // string and the note and board would be lost.
        if (d.typeId() == QMetaType::QVariantMap)
            return d.toMap().value("note").toString().toStdString() + "->" +
                   d.toMap().value("board").toString().toStdString();
        return d.toString().toStdString();
    }
    // Gives the first item with this shown title, or null if there is none. Callers use the result
    // unchecked, so they ask only for titles the preceding comparison has found in the menu.
    static QAction* titled(const QMenu& menu, const QString& text) {
        for (QAction* a : menu.actions())
            if (KTShownTitle(a) == text) return a;
        return nullptr;
    }

    KPBoardActions actions;
    // Grows through a test and is not cleared between triggers, so later expectations repeat the
    // earlier entries.
    std::vector<std::string> chosen;
};

TEST_F(BoardMenus, BoardsMenuOnTheFirstBoardAndOnAnother) {
    QMenu menu;
    // This item is missing from the expected list below, which shows that filling a menu first
    // empties it. The second fill relies on the same.
    menu.addAction("left over");
    fillBoardsMenu(menu, *store, "", actions);
    EXPECT_EQ(lines(menu), (Lines{"Corkboard *", "Work", "Home", "---", "New Board\u2026",
                                  "Rename Board\u2026 -", "Delete Board\u2026 -"}));
    fillBoardsMenu(menu, *store, "h", actions);
    // Rename and delete become enabled once a board other than the first is current.
    EXPECT_EQ(lines(menu), (Lines{"Corkboard", "Work", "Home *", "---", "New Board\u2026",
                                  "Rename Board\u2026", "Delete Board\u2026"}));

    // Corkboard's data is the empty id, hence the entry "pick " with its trailing space.
    titled(menu, "Corkboard")->trigger();
    titled(menu, "Work")->trigger();
    titled(menu, "New Board\u2026")->trigger();
    titled(menu, "Delete Board\u2026")->trigger();
    EXPECT_EQ(chosen, (Lines{"pick ", "pick w", "new", "delete board"}));
}

TEST_F(BoardMenus, BoardCommandsOffWhileBoardsCannotChange) {
    // Only the three commands go off; the boards themselves can still be picked and the current
    // one stays checked.
    probe->boardsRead() = false;
    QMenu menu;
    fillBoardsMenu(menu, *store, "w", actions);
    EXPECT_EQ(lines(menu), (Lines{"Corkboard", "Work *", "Home", "---", "New Board\u2026 -",
                                  "Rename Board\u2026 -", "Delete Board\u2026 -"}));
}

TEST_F(BoardMenus, NamesAreShownLiterallyAndCutToAMenusWidth) {
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // The emoji lies outside the basic plane and takes two UTF-16 units, so 2000 of them make a
    // name of 4000 units, where a cut can fall inside a pair.
    QString longName(10000, u'w'), emojiName;
    for (int i = 0; i < 2000; ++i) emojiName += emoji;
    readBoards({board("r", "R&D\tlab", 1), board("l", longName.toStdString(), 2),
                board("e", emojiName.toStdString(), 3)});
    QMenu menu;
    fillBoardsMenu(menu, *store, "", actions);
    // In menu text a single ampersand marks a mnemonic and a tab starts the shortcut column, so
    // the ampersand is doubled and the tab becomes a space.
    EXPECT_EQ(menu.actions()[1]->text(), "R&&D lab");
    // Widths are measured in the font menus use, which can differ from the application's default
    // font.
    const QFontMetrics metrics(QApplication::font("QMenu"));
    // Corkboard is item 0 and the ampersand name item 1, so the two long names are items 2 and 3.
    for (int i : {2, 3}) {
        const QString title = menu.actions()[i]->text();
        EXPECT_LT(title.size(), 2000);
        EXPECT_TRUE(title.endsWith(QChar(0x2026))) << i;
        EXPECT_LE(metrics.horizontalAdvance(title), 360) << i;
        // A high surrogate moves k on to its partner, which must be a low one. A low surrogate met
        // in the other branch therefore has lost its first half.
        for (qsizetype k = 0; k < title.size(); ++k)  // no half of a surrogate pair
            if (title[k].isHighSurrogate())
                EXPECT_TRUE(++k < title.size() && title[k].isLowSurrogate()) << k;
            else
                EXPECT_FALSE(title[k].isLowSurrogate()) << k;
    }
}

// The note's own board is left out and the others keep menu order, with Corkboard first. A null
// note has no board to leave out, so it gets all three.
TEST_F(BoardMenus, BoardsBesideANote) {
    using E = std::vector<KPBoardEntry>;
    EXPECT_EQ(boardsBeside(*store, note("a")), (E{{"w", "Work"}, {"h", "Home"}}));
    EXPECT_EQ(boardsBeside(*store, note("b")), (E{{"", "Corkboard"}, {"h", "Home"}}));
    EXPECT_EQ(boardsBeside(*store, KTObject()),
              (E{{"", "Corkboard"}, {"w", "Work"}, {"h", "Home"}}));
    // A note naming a board the store does not know is on the first board.
    const KTObject stray = KTMakeObject({{"id", "s"}, {"board", "nowhere"}});
    EXPECT_EQ(boardsBeside(*store, stray), (E{{"w", "Work"}, {"h", "Home"}}));
}

TEST_F(BoardMenus, MoveMenu) {
    QMenu menu;
    fillMoveMenu(menu, *store, note("b"), false, actions);
    EXPECT_EQ(lines(menu), (Lines{"Corkboard", "Home"}));
    // With the flag false the action carries only the board id, so the record is "move h" with no
    // note in it.
    menu.actions()[1]->trigger();
    EXPECT_EQ(chosen, (Lines{"move h"}));

    // On the corkboard the items name the card's note with the board.
    fillMoveMenu(menu, *store, note("b"), true, actions);
    EXPECT_EQ(lines(menu), (Lines{"Corkboard", "Home"}));
    menu.actions()[0]->trigger();
    EXPECT_EQ(chosen, (Lines{"move h", "move b->"}));

    // With no note, for a draft or a deleted note: every board, none enabled.
    const Lines off{"Corkboard -", "Work -", "Home -"};
    fillMoveMenu(menu, *store, KTObject(), true, actions);
    EXPECT_EQ(lines(menu), off);
    fillMoveMenu(menu, *store, KTObject(), false, actions);
    EXPECT_EQ(lines(menu), off);
    fillMoveMenu(menu, *store, note("x"), false, actions);
    EXPECT_EQ(lines(menu), off);
    fillMoveMenu(menu, *store, store->newNoteOnBoard("w"), false, actions);
    EXPECT_EQ(lines(menu), off);
}

// With no other board to offer, the menu holds one disabled placeholder instead of being empty. A
// disabled QAction ignores trigger(), so nothing is recorded.
TEST_F(BoardMenus, NoOtherBoards) {
    readBoards({});
    QMenu menu;
    fillMoveMenu(menu, *store, note("a"), false, actions);
    EXPECT_EQ(lines(menu), (Lines{"No Other Boards -"}));
    menu.actions()[0]->trigger();
    EXPECT_TRUE(chosen.empty());
}

TEST_F(BoardMenus, CardMenus) {
    // The caller owns the returned menu, so each one is held in a unique_ptr. Null means the id
    // has no menu: a draft, a deleted note or an unknown id.
    std::unique_ptr<QMenu> first(boardMenuFor(*store, "a", actions));
    ASSERT_TRUE(first);
    EXPECT_EQ(lines(*first), (Lines{"Move to Work", "Move to Home", "---", "Delete"}));
    std::unique_ptr<QMenu> other(boardMenuFor(*store, "c", actions));
    ASSERT_TRUE(other);
    EXPECT_EQ(lines(*other), (Lines{"Move to Corkboard", "Move to Home", "---", "Delete"}));
    other->actions()[0]->trigger();
    // Item 3 is Delete, after two moves and the separator. Its data is the bare note id, unlike
    // the note and board pair of a move.
    other->actions()[3]->trigger();
    EXPECT_EQ(chosen, (Lines{"move c->", "delete c"}));

    const KTObject draft = store->newNoteOnBoard("");
    EXPECT_EQ(boardMenuFor(*store, *draft->ktString("id"), actions), nullptr);
    EXPECT_EQ(boardMenuFor(*store, "x", actions), nullptr);  // deleted
    EXPECT_EQ(boardMenuFor(*store, "nope", actions), nullptr);

    readBoards({});
    std::unique_ptr<QMenu> alone(boardMenuFor(*store, "a", actions));
    // Without a board to move to, the separator goes as well, leaving Delete alone.
    EXPECT_EQ(lines(*alone), (Lines{"Delete"}));
}

// The empty string is a valid answer, the first board, so failure has to be nullopt. Callers must
// test the optional and not whether the id is empty.
TEST_F(BoardMenus, PickedBoard) {
    EXPECT_EQ(KPPickedBoard(*store, QString("")), "");
    EXPECT_EQ(KPPickedBoard(*store, QString("w")), "w");
    EXPECT_EQ(KPPickedBoard(*store, QString("gone")), std::nullopt);
    EXPECT_EQ(KPPickedBoard(*store, QVariant(3)), std::nullopt);
    EXPECT_EQ(KPPickedBoard(*store, QVariant()), std::nullopt);
}

TEST_F(BoardMenus, MoveTargets) {
    // A map names its own note, which wins over the note passed as the last argument: a is moved
    // here, not b. A plain string, as below, names only the board and moves the passed note.
    const QVariantMap card{{"note", "a"}, {"board", "h"}};
    std::optional<KPMove> m = KPMoveOf(*store, card, note("b"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->note, note("a"));
    EXPECT_EQ(m->board, "h");

    m = KPMoveOf(*store, QString(""), note("b"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->note, note("b"));
    EXPECT_EQ(m->board, "");

    EXPECT_FALSE(KPMoveOf(*store, QString("w"), KTObject()));  // nothing on the pad
    EXPECT_FALSE(KPMoveOf(*store, QString("gone"), note("b")));
    EXPECT_FALSE(KPMoveOf(*store, QVariant(7), note("b")));
    // An unknown note in the map gives no move at all; it does not fall back to the passed note b.
    EXPECT_FALSE(KPMoveOf(*store, QVariantMap{{"note", "nope"}, {"board", "h"}}, note("b")));
    EXPECT_FALSE(KPMoveOf(*store, QVariantMap{{"note", "a"}, {"board", 1}}, note("b")));
}

TEST_F(BoardMenus, DeletingABoardAsksInOneOfThreeWays) {
    readBoards({board("w", "Work", 1), board("h", "Home", 2), board("z", "Zero", 3)});
    // Moving a to Home leaves no notes on Zero, one on Home and two on Work (b and c), one board
    // for each wording: none, singular and counted plural.
    store->moveNote(note("a"), "h");
    const struct {
        const char* board;
        const char* message;
    } cases[] = {
        {"z", "It goes from the ark desk too."},
        {"h", "It goes from the ark desk too, and its note goes back to Corkboard."},
        {"w", "It goes from the ark desk too, and its 2 notes go back to Corkboard."},
    };
    for (const auto& c : cases) {
        const std::optional<KPBoardDeletion> d = KPBoardDeletionOf(*store, c.board, false);
        ASSERT_TRUE(d) << c.board;
        EXPECT_EQ(d->board, c.board);
        EXPECT_EQ(d->title, "Delete the board \u201c" +
                                QString::fromStdString(store->nameOfBoard(c.board)) + "\u201d?");
        EXPECT_EQ(d->message, QString::fromUtf8(c.message));
    }
    // The first board cannot be deleted. Work, accepted in the loop above, is refused when the
    // last argument is true, and again once the boards no longer count as read.
    EXPECT_FALSE(KPBoardDeletionOf(*store, "", false));
    EXPECT_FALSE(KPBoardDeletionOf(*store, "w", true));
    probe->boardsRead() = false;
    EXPECT_FALSE(KPBoardDeletionOf(*store, "w", false));
}
