// Pressing, opening and card menus, driven by real mouse events through the
// offscreen window: the hit test's order, release over another card or cork,
// secondary and Control clicks, and a list that changes under a press or menu.
#include <QContextMenuEvent>
#include <QMouseEvent>

#include "BoardFixture.h"

namespace {

class BoardMouse : public BoardFixture {
  protected:
    QWindow* win() const { return board->window()->windowHandle(); }
};

}  // namespace

TEST(CardAt, LaterCardsLieOnTop) {
    // The grid never overlaps cards; the hit test is asked of rectangles that do.
    const std::vector<QRectF> rects = {QRectF(10, 10, 120, 100), QRectF(60, 50, 120, 100),
                                       QRectF(300, 10, 120, 100)};
    struct Case {
        QPointF at;
        size_t count;
        int card;
    };
    const Case cases[] = {
        {{20, 20}, 3, 0},    {{100, 80}, 3, 1},   // in both: the later one
        {{100, 80}, 1, 0},                        // only the first counts
        {{10, 10}, 3, 0},    {{130, 20}, 3, -1},  // top-left edge in, right edge out
        {{129.9, 20}, 3, 0}, {{60, 150}, 3, -1}, {{299, 50}, 3, -1},
        {{300, 50}, 3, 2},   {{300, 50}, 9, 2},  // a count past the list reads no further
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y() << " of " << c.count);
        EXPECT_EQ(KPCardAt(rects, c.count, c.at), c.card);
    }
}

TEST_F(BoardMouse, ClicksTable) {
    struct Case {
        const char* what;
        int pressOn, releaseOn;  // card, or -1 for cork
        const char* opens;       // note id, or "" for nothing
    };
    const Case cases[] = {
        {"same card", 2, 2, "n2"},
        {"press on one card, release on another", 2, 3, ""},
        {"press on a card, release on cork", 2, -1, ""},
        {"press on cork, release on a card", -1, 2, ""},
        {"the last card", 11, 11, "n11"},
    };
    make(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.opened.clear();
        const QPoint cork(4, 4);
        const QPoint from = c.pressOn >= 0 ? middle(c.pressOn) : cork;
        const QPoint to = c.releaseOn >= 0 ? middle(c.releaseOn) : cork;
        QTest::mousePress(win(), Qt::LeftButton, {}, inWindow(from));
        EXPECT_EQ(board->pressed(), c.pressOn);
        QTest::mouseMove(win(), inWindow(to));
        EXPECT_EQ(board->pressed(), c.pressOn);  // no dragging: moving changes nothing
        QTest::mouseRelease(win(), Qt::LeftButton, {}, inWindow(to));
        EXPECT_EQ(board->pressed(), -1);
        if (*c.opens)
            EXPECT_EQ(host.opened, std::vector<std::string>{c.opens});
        else
            EXPECT_TRUE(host.opened.empty());
    }
}

TEST_F(BoardMouse, PressedCardIsDrawnDarkened) {
    make(3);
    const QPoint at = middle(1) + QPoint(30, 0);  // paper, clear of the text
    const QRgb before = pixelAt(board->grab().toImage(), at);
    QTest::mousePress(win(), Qt::LeftButton, {}, inWindow(middle(1)));
    const QRgb held = pixelAt(board->grab().toImage(), at);
    QTest::mouseRelease(win(), Qt::LeftButton, {}, inWindow(middle(1)));
    EXPECT_LT(qGray(held), qGray(before));
    EXPECT_EQ(pixelAt(board->grab().toImage(), at), before);
}

TEST_F(BoardMouse, SecondaryClicksTable) {
    struct Case {
        const char* what;
        int on;  // card, or -1 for cork
        bool offers, decline;
        int menus;
    };
    const Case cases[] = {
        {"a card", 4, true, false, 1},
        {"cork", -1, true, false, 0},
        {"a card whose menu the host declines", 4, true, true, 0},
        {"a host without card menus", 4, false, false, 0},
    };
    make(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.shown = 0;
        host.asked.clear();
        host.pressedWhileOpen.clear();
        host.offers = c.offers;
        host.decline = c.decline;
        QTest::mouseClick(win(), Qt::RightButton, {},
                          inWindow(c.on >= 0 ? middle(c.on) : QPoint(4, 4)));
        EXPECT_EQ(host.shown, c.menus);
        EXPECT_EQ(board->pressed(), -1);  // never left pressed
        EXPECT_TRUE(host.opened.empty());
        if (c.menus) {
            EXPECT_EQ(host.asked, std::vector<std::string>{"n4"});
            EXPECT_EQ(host.pressedWhileOpen, std::vector<int>{4});  // pressed while open
        }
        if (!c.offers || c.on < 0) {
            EXPECT_TRUE(host.asked.empty());
        }
    }
}

TEST_F(BoardMouse, ControlClickOpensTheMenuOnce) {
    make(6);
    QTest::mouseClick(win(), Qt::LeftButton, Qt::ControlModifier, inWindow(middle(2)));
    EXPECT_EQ(host.shown, 1);
    EXPECT_EQ(host.pressedWhileOpen, std::vector<int>{2});
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(board->pressed(), -1);

    // The same Control-click offered first as a context menu, then as a
    // press: one menu.
    const QPoint at = middle(3);
    QContextMenuEvent offered(QContextMenuEvent::Mouse, at, board->mapToGlobal(at),
                              Qt::ControlModifier);
    offered.setTimestamp(777);
    QApplication::sendEvent(board, &offered);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), board->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    press.setTimestamp(777);
    QApplication::sendEvent(board, &press);
    QApplication::sendEvent(board, &press);
    EXPECT_EQ(host.shown, 2);
    EXPECT_DOUBLE_EQ(board->menuAt(), 777);
}

TEST_F(BoardMouse, ListChangingUnderAPressOrAMenuOpensNothing) {
    make(8);
    // Pressed on card 6, then the notes change to two: the release at the
    // same place finds no card of that old index.
    QTest::mousePress(win(), Qt::LeftButton, {}, inWindow(middle(6)));
    board->setNotes(makeNotes(2, "m"));
    EXPECT_EQ(board->pressed(), -1);
    QTest::mouseRelease(win(), Qt::LeftButton, {}, inWindow(middle(1)));
    EXPECT_TRUE(host.opened.empty());

    // A menu open while the list shrinks: afterwards nothing is pressed.
    board->setNotes(makeNotes(8));
    host.whileOpen = [this] { board->setNotes(makeNotes(1)); };
    QTest::mouseClick(win(), Qt::RightButton, {}, inWindow(middle(7)));
    EXPECT_EQ(host.shown, 1);
    EXPECT_EQ(board->pressed(), -1);
    EXPECT_TRUE(host.opened.empty());
}
