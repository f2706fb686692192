// The board without a mouse: Tab focus, the focus ring moved by arrows, Home,
// End and the page keys, opening, card menus and deleting from the keyboard,
// the ring drawn over the card pictures, and the cards as a screen reader
// sees them.
#include <QAccessible>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "BoardFixture.h"

namespace {

class BoardKeys : public BoardFixture {
  protected:
    // The board behind a line edit in one window, focused by Tab from it.
    KPBoardView* makeFocused(int n, int w = 700, int h = 500) {
        make(n, w, h);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        edit = new QLineEdit(window.get());
        layout->addWidget(edit);
        layout->addWidget(scroll.release());
        window->resize(w + 20, h + 30);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(edit, Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_TRUE(board->hasFocus());
        return board;
    }
    KPBoardScroll* sv() const {
        return dynamic_cast<KPBoardScroll*>(board->parentWidget()->parentWidget());
    }
    int offset() const { return sv()->verticalScrollBar()->value(); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(board, k, mods); }

    std::unique_ptr<QWidget> window;
    QLineEdit* edit = nullptr;
};

}  // namespace

TEST_F(BoardKeys, TabFocusesTheBoardAndShowsTheRing) {
    makeFocused(12);
    EXPECT_EQ(board->focused(), 0);
    EXPECT_TRUE(board->ringShown());
    // A click moves the focus to its card without a ring.
    QTest::mouseClick(board->window()->windowHandle(), Qt::LeftButton, {},
                      board->mapTo(board->window(), middle(3)));
    EXPECT_EQ(board->focused(), 3);
    EXPECT_FALSE(board->ringShown());
    // The first arrow shows the ring there; the next one moves it.
    key(Qt::Key_Right);
    EXPECT_EQ(board->focused(), 3);
    EXPECT_TRUE(board->ringShown());
    key(Qt::Key_Right);
    EXPECT_EQ(board->focused(), 4);
}

TEST_F(BoardKeys, TheRingStaysWhileAMenuHasTheFocus) {
    makeFocused(6);
    auto* bar = new QMenuBar(window.get());
    bar->show();
    key(Qt::Key_Right);
    ASSERT_TRUE(board->ringShown());
    // The menu bar from the keyboard, then one of its menus.
    bar->setFocus(Qt::MenuBarFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), bar);
    EXPECT_TRUE(board->ringShown());
    EXPECT_EQ(board->ringedNote(), board->notes()[1]);
    QMenu popup;
    popup.addAction(QStringLiteral("Delete"));
    popup.popup(board->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_TRUE(board->ringShown());
    popup.close();
    board->setFocus(Qt::MenuBarFocusReason);
    EXPECT_TRUE(board->ringShown());
    // A command that sends the focus on from the menu takes the ring away.
    bar->setFocus(Qt::MenuBarFocusReason);
    edit->setFocus(Qt::MenuBarFocusReason);
    EXPECT_FALSE(board->ringShown());
    // So does an ordinary move of the focus; the card stays the keyboard's.
    board->setFocus(Qt::TabFocusReason);
    edit->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(board->ringShown());
    EXPECT_EQ(board->ringedNote(), board->notes()[1]);
}

TEST_F(BoardKeys, WithoutARingTheFirstKeyOnlyShowsIt) {
    struct Case {
        const char* what;
        Qt::Key key;
        int to;  // where the second press leaves the ring
        size_t opens, deletes;
    };
    const Case cases[] = {
        {"Right", Qt::Key_Right, 4, 0, 0},   {"Down", Qt::Key_Down, 8, 0, 0},
        {"Return", Qt::Key_Return, 3, 1, 0}, {"Space", Qt::Key_Space, 3, 1, 0},
        {"Delete", Qt::Key_Delete, 3, 0, 1},
    };
    makeFocused(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(board->window()->windowHandle(), Qt::LeftButton, {},
                          board->mapTo(board->window(), middle(3)));
        ASSERT_FALSE(board->ringShown());
        host.opened.clear();
        host.deleted.clear();
        key(c.key);
        EXPECT_EQ(board->focused(), 3);
        EXPECT_TRUE(board->ringShown());
        EXPECT_TRUE(host.opened.empty());
        EXPECT_TRUE(host.deleted.empty());
        key(c.key);
        EXPECT_EQ(board->focused(), c.to);
        EXPECT_EQ(host.opened.size(), c.opens);
        EXPECT_EQ(host.deleted.size(), c.deletes);
    }
}

TEST_F(BoardKeys, WithoutARingTheKeyboardStartsInSight) {
    makeFocused(100, 700, 300);
    QTest::mouseClick(board->window()->windowHandle(), Qt::LeftButton, {},
                      board->mapTo(board->window(), middle(1)));
    // The wheel takes the clicked card out of sight; the first arrow shows
    // the ring on the first card in sight and leaves the board where it is.
    sv()->verticalScrollBar()->setValue(1000);
    const int at = offset();
    ASSERT_GT(at, 300);
    key(Qt::Key_Left);
    EXPECT_EQ(offset(), at);
    EXPECT_TRUE(board->ringShown());
    const QRectF seen(0, at, 700, 300);
    ASSERT_GT(board->focused(), 0);
    EXPECT_TRUE(seen.contains(board->rects()[size_t(board->focused())]));
    EXPECT_FALSE(seen.contains(board->rects()[size_t(board->focused() - 1)]));
}

TEST_F(BoardKeys, MovesTable) {
    // 12 cards in 5 columns: rows 0-4, 5-9, 10-11.
    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {
        {0, Qt::Key_Right, 1}, {4, Qt::Key_Right, 5},  {11, Qt::Key_Right, 11},
        {0, Qt::Key_Left, 0},  {5, Qt::Key_Left, 4},   {2, Qt::Key_Down, 7},
        {7, Qt::Key_Down, 11},  // the short last row: its last card
        {6, Qt::Key_Down, 11}, {10, Qt::Key_Down, 10}, {11, Qt::Key_Up, 6},
        {3, Qt::Key_Up, 3},    {7, Qt::Key_Home, 0},   {2, Qt::Key_End, 11},
    };
    makeFocused(12);
    ASSERT_EQ(board->columns(), 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " key " << c.key);
        board->setFocused(c.from);
        key(c.key);
        EXPECT_EQ(board->focused(), c.to);
    }
}

TEST_F(BoardKeys, MovingBringsTheCardIntoSightAndPagesScroll) {
    makeFocused(100, 700, 300);
    key(Qt::Key_End);
    EXPECT_EQ(offset(), sv()->verticalScrollBar()->maximum());
    key(Qt::Key_Home);
    EXPECT_EQ(offset(), 0);

    const int page = sv()->clip()->height();
    key(Qt::Key_PageDown);
    EXPECT_EQ(offset(), page);
    // The ring went along, onto a card in sight.
    EXPECT_TRUE(sv()->clip()->bounds().contains(board->rects()[size_t(board->focused())]));
    key(Qt::Key_PageDown);
    key(Qt::Key_PageUp);
    EXPECT_EQ(offset(), page);
    key(Qt::Key_PageUp);
    key(Qt::Key_PageUp);
    EXPECT_EQ(offset(), 0);
}

TEST_F(BoardKeys, APageEndingShortOfAnEndOfTheBoardShowsThatEndWhole) {
    // A page that stops a few points from the top or the bottom, with the ring
    // going to the first or last row, shows the margin there with it: the
    // pins and the ring whole, as Home and End do. The view is a row and a
    // half high, so that a page down rings a card of the last row.
    makeFocused(100, 700, KPBoardView::RowPitch * 3 / 2);
    const QScrollBar* bar = sv()->verticalScrollBar();
    const int page = sv()->clip()->height();
    struct Case {
        const char* what;
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {
        {"up to just below the top", page + 10, Qt::Key_PageUp, 0},
        {"down to just above the bottom", bar->maximum() - page - 10, Qt::Key_PageDown,
         bar->maximum()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sv()->verticalScrollBar()->setValue(c.from);
        ASSERT_EQ(offset(), c.from);
        key(c.key);
        EXPECT_EQ(offset(), c.to);
        const QRectF card = board->rects()[size_t(board->focused())];
        EXPECT_TRUE(sv()->clip()->bounds().contains(card));
    }
}

TEST_F(BoardKeys, OpenMenuAndDeleteTable) {
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int opens, menus, deletes;
    };
    const Case cases[] = {
        {"Return opens", Qt::Key_Return, {}, 1, 0, 0},
        {"Enter opens", Qt::Key_Enter, Qt::KeypadModifier, 1, 0, 0},
        {"Space opens", Qt::Key_Space, {}, 1, 0, 0},
        {"the Menu key opens the card menu", Qt::Key_Menu, {}, 0, 1, 0},
        {"Shift+F10 opens the card menu", Qt::Key_F10, Qt::ShiftModifier, 0, 1, 0},
        {"F10 alone does not", Qt::Key_F10, {}, 0, 0, 0},
        {"Delete asks the host", Qt::Key_Delete, {}, 0, 0, 1},
    };
    makeFocused(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.opened.clear();
        host.deleted.clear();
        host.shown = 0;
        host.pressedWhileOpen.clear();
        board->setFocused(2);
        key(c.key, c.mods);
        EXPECT_EQ(host.opened.size(), size_t(c.opens));
        EXPECT_EQ(host.shown, c.menus);
        EXPECT_EQ(host.deleted.size(), size_t(c.deletes));
        if (c.opens) {
            EXPECT_EQ(host.opened[0], "n2");
        }
        if (c.menus) {
            EXPECT_EQ(host.pressedWhileOpen, std::vector<int>{2});
        }
        if (c.deletes) {
            EXPECT_EQ(host.deleted[0], "n2");
        }
        EXPECT_EQ(board->pressed(), -1);
    }
}

TEST_F(BoardKeys, RingIsDrawnOverThePicturesNotIntoThem) {
    makeFocused(6);
    board->setFocused(1);
    QTest::keyClick(board, Qt::Key_Right);  // onto card 2, ring shown
    ASSERT_TRUE(board->ringShown());
    const QImage shown = board->grab().toImage();
    const QRectF r = board->rects()[2];
    const QColor ring = board->palette().color(QPalette::Highlight);
    const QRgb left = pixelAt(shown, QPointF(int(r.x()) - 5, int(r.center().y())));
    EXPECT_LE(std::abs(qBlue(left) - ring.blue()) + std::abs(qRed(left) - ring.red()), 6);

    // The cached picture of the focused card is the plain card: the same as
    // a fresh board of the same notes makes without any focus.
    KPBoardView::Setup setup;
    setup.loop = &loop;
    setup.emoji = &emoji;
    KPBoardView fresh(QRect(0, 0, 700, 500), nullptr, setup);
    fresh.setNotes(board->notes());
    const auto a = board->pictures().at("n2");
    const auto b = fresh.pictureOf(2, a->day);
    EXPECT_EQ(a->image, b->image);
}

TEST_F(BoardKeys, CardsAreAccessibleListItems) {
    make(4);
    std::vector<KTObject> notes = makeNotes(4);
    notes[1]->set("text", "  \nShopping\n\nmilk\neggs\nbread");
    notes[2]->set("text", "");
    // One long paragraph of a title and one of a body: a line of each is read.
    notes[3]->set("text", std::string(5000, 't') + "\n" + std::string(5000, 'b') + "\nend");
    board->setNotes(notes);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(board);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 4);
    struct Case {
        int i;
        QString name;
        QString description;
    };
    const QString ell = QStringLiteral("\u2026");
    const Case cases[] = {
        {0, "Note 0", "line one\nline two"},
        {1, "Shopping", "milk\neggs"},
        {2, "Blank Page", ""},
        {3, QString(79, u't') + ell, QString(79, u'b') + ell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.i);
        QAccessibleInterface* card = list->child(c.i);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->role(), QAccessible::ListItem);
        EXPECT_EQ(card->text(QAccessible::Name), c.name);
        EXPECT_EQ(card->text(QAccessible::Description), c.description);
        EXPECT_EQ(list->indexOfChild(card), c.i);
        EXPECT_EQ(card->parent(), list);
        EXPECT_EQ(card->rect().topLeft(),
                  board->mapToGlobal(board->rects()[size_t(c.i)].toAlignedRect().topLeft()));
    }
    const QPoint inCard = board->mapToGlobal(middle(1));
    EXPECT_EQ(list->childAt(inCard.x(), inCard.y()), list->child(1));

    // A child kept across a change of the list reads its own note or nothing.
    QAccessibleInterface* shopping = list->child(1);
    board->setNotes({notes[1]});
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->indexOfChild(list->child(0)), 0);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "Shopping");
    board->setNotes({notes[0]});
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "Note 0");
    (void)shopping;  // let go with its note; not touched again
}

TEST_F(BoardKeys, FocusFollowsItsNoteAcrossAChangeOfTheList) {
    makeFocused(6);
    board->setFocused(4);
    std::vector<KTObject> notes = makeNotes(6);
    notes.erase(notes.begin());  // n4 moves to index 3
    board->setNotes(notes);
    EXPECT_EQ(board->focused(), 3);
    // Its note gone, the ring goes to the card that followed it; at the end,
    // to the one before.
    notes.erase(notes.begin() + 3);  // n4 goes; n5 is at index 3
    board->setNotes(notes);
    EXPECT_EQ(board->focused(), 3);
    EXPECT_EQ(board->ringedNote(), notes[3]);
    notes.erase(notes.begin() + 3);  // n5, the last, goes; n3 is before it
    board->setNotes(notes);
    EXPECT_EQ(board->focused(), 2);
    EXPECT_EQ(board->ringedNote(), notes[2]);
    // A list with none of them: no card.
    board->setNotes(makeNotes(2, "m"));
    EXPECT_EQ(board->focused(), -1);
    key(Qt::Key_Return);  // nothing focused yet: opens nothing
    EXPECT_TRUE(host.opened.empty());
}
