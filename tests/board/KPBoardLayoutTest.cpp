// The board inside its scroll view: the grid arithmetic, when it lays out
// again, card lookup, pre-rendering on the loop, whole-point scrolling and the
// benchmark's log lines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KPArt.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"
#include "KTEmoji.h"
#include "KTLog.h"
#include "KTMemoryDefaults.h"
#include "KTTestLoop.h"

namespace {

// Ids are the prefix and the index, n0, n1 and so on, so a test can hash the same string again to
// find where a card should be. Each call builds new records.
std::vector<KTObject> makeNotes(int n, const std::string& prefix = "n") {
    std::vector<KTObject> notes;
    for (int i = 0; i < n; ++i)
        notes.push_back(KTMakeObject(
            {{"id", prefix + std::to_string(i)}, {"text", "Note " + std::to_string(i)}}));
    return notes;
}

// Two event sources are kept apart here. The board's timers sit on the test loop and fire only
// when a test advances it, while resize and show events go through QApplication::processEvents.
class BoardLayout : public testing::Test {
  protected:
    // A board in a scroll view whose visible area is w x h points.
    KPBoardView* make(int w, int h) {
        KPBoardView::Setup setup;
        setup.loop = &loop;
        setup.defaults = &defaults;
        setup.emoji = &emoji;
        scroll = std::make_unique<KPBoardScroll>(QRect(0, 0, 100, 100));
        auto* board = new KPBoardView(QRect(0, 0, w, h), nullptr, setup);
        scroll->setWidget(board);
        // A resize sets the outer size, so the difference between the outer size and the largest
        // viewport is added back to leave a visible area of exactly w x h.
        scroll->resize(QSize(w, h) + (scroll->size() - scroll->maximumViewportSize()));
        scroll->show();
        // Delivers the pending show and resize events, so the board has its final geometry before
        // a test hands it notes.
        QApplication::processEvents();
        return board;
    }

    // The board keeps pointers to these three, so they are declared before scroll: members are
    // destroyed in reverse order, and the view with its board goes first.
    KTTestLoop loop;
    KTMemoryDefaults defaults;
    KTEmoji emoji{std::vector<std::string>()};
    std::unique_ptr<KPBoardScroll> scroll;
};

}  // namespace

TEST_F(BoardLayout, GridTable) {
    struct Case {
        int width, visibleHeight, notes;
        int cols;
        double left;
        int height;
    };
    // Cards are 120 x 100 with gaps of 14 across and 24 down. At 700 points, five columns take 5 *
    // 134 - 14 = 656, and half of the remaining 44 gives left = 22. Two columns take 254 and still
    // fit at 278 with 12 on each side; at 277 there is one column, and half of 157 is cut to 78.
    // Three rows need 46 + 3 * 100 + 2 * 24 = 394.
    const Case cases[] = {
        {700, 300, 12, 5, 22, 394},  // 3 rows
        {700, 500, 12, 5, 22, 500},  // raised to the visible height
        {278, 100, 3, 2, 12, 270},  {277, 100, 2, 1, 78, 270},
        {100, 100, 1, 1, -10, 146},  // the column hangs off the left side
        {700, 300, 0, 5, 22, 300},   // no notes: 46, raised
        {700, 30, 0, 5, 22, 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, " << c.notes << " notes");
        KPBoardView* board = make(c.width, c.visibleHeight);
        board->setNotes(makeNotes(c.notes));
        EXPECT_EQ(board->width(), c.width);
        EXPECT_EQ(board->height(), c.height);
        EXPECT_EQ(board->laidOutWidth(), float(c.width));
        ASSERT_EQ(board->rects().size(), size_t(c.notes));
        for (int i = 0; i < c.notes; ++i) {
            const uint32_t h = KPIdHash(QString("n%1").arg(i));
            const QRectF r = board->rects()[size_t(i)];
            // The hash shifts each card by -3 to 3 points on each axis. The remainder is cast to
            // int before 3 is subtracted, since an unsigned result below zero would wrap. Note 7
            // at 700 wide is in column 2 of row 1, so its x is 22 + 268 = 290 before the shift.
            EXPECT_EQ(r.x(), c.left + (i % c.cols) * 134 + int(h % 7) - 3) << i;
            EXPECT_EQ(r.y(), (i / c.cols) * 124 + 20 + int((h >> 3) % 7) - 3) << i;
            EXPECT_EQ(r.size(), QSizeF(120, 100));
        }
    }
}

// An absent id and a number are placed exactly like an empty string, so all three cards get the
// same shift and differ only by their column.
TEST_F(BoardLayout, EmptyOrAbsentIdIsOffsetByMinusOnePlusOne) {
    KPBoardView* board = make(700, 300);
    board->setNotes(
        {KTMakeObject({{"id", ""}}), KTMakeObject({{"text", "no id"}}), KTMakeObject({{"id", 7}})});
    ASSERT_EQ(board->rects().size(), 3u);
    EXPECT_EQ(board->rects()[0].topLeft(), QPointF(22 - 1, 21));
    EXPECT_EQ(board->rects()[1].topLeft(), QPointF(22 + 134 - 1, 21));
    EXPECT_EQ(board->rects()[2].topLeft(), QPointF(22 + 268 - 1, 21));  // not a string
}

// Setting notes can't be skipped because the list compares equal: the vector holds shared records,
// and an id may have changed inside one of them.
TEST_F(BoardLayout, SameListAgainLaysOutAgain) {
    KPBoardView* board = make(700, 300);
    std::vector<KTObject> notes = makeNotes(3);
    board->setNotes(notes);
    const QRectF before = board->rects()[0];
    notes[0]->set("id", "");  // records are shared: the same list, changed in place
    board->setNotes(notes);
    EXPECT_EQ(board->rects()[0].topLeft(), QPointF(21, 21));
    EXPECT_NE(board->rects()[0], before);
}

TEST_F(BoardLayout, WidthChangesLayOutAgainHeightChangesDoNot) {
    KPBoardView* board = make(700, 300);
    board->setNotes(makeNotes(12));
    board->drawAhead();
    ASSERT_EQ(board->ahead(), 2u);
    board->setFrameSize(QSize(700, 900));
    EXPECT_EQ(board->ahead(), 2u);  // not laid out
    // 700 - 140 leaves 560, where four columns take 522 and the left margin is 19. Note 4
    // therefore wraps to column 0 of the second row. The new layout also sets the count of cards
    // drawn ahead back to 0.
    scroll->resize(scroll->width() - 140, scroll->height());
    QApplication::processEvents();
    EXPECT_EQ(board->width(), 560);
    EXPECT_EQ(board->laidOutWidth(), 560.0f);
    EXPECT_EQ(board->ahead(), 0u);
    EXPECT_EQ(board->rects()[4].x(), 19 + 0 * 134 + int(KPIdHash(u"n4") % 7) - 3);  // 4 columns now
}

TEST_F(BoardLayout, CardRectOf) {
    KPBoardView* board = make(700, 300);
    std::vector<KTObject> notes = makeNotes(3);
    notes.push_back(KTMakeObject({{"id", "n1"}}));
    notes.push_back(KTMakeObject({{"id", 5}}));
    board->setNotes(notes);
    EXPECT_EQ(board->cardRectOf("n1"), board->rects()[1]);  // the first of two
    EXPECT_EQ(board->cardRectOf("n2"), board->rects()[2]);
    EXPECT_EQ(board->cardRectOf("zz"), QRectF(0, 0, 0, 0));
    // The last note's id is the number 5, which does not match the text "5". A lookup that finds
    // nothing gives an all-zero rectangle.
    EXPECT_EQ(board->cardRectOf("5"), QRectF(0, 0, 0, 0));
}

TEST_F(BoardLayout, PicturesAreMadeAheadAfterThreeTenthsOfASecond) {
    KPBoardView* board = make(700, 300);
    board->setNotes(makeNotes(200));
    EXPECT_EQ(loop.timerCount(), 1u);
    EXPECT_EQ(loop.nextDue(), loop.now() + 300);
    loop.advance(299);
    EXPECT_TRUE(board->pictures().empty());
    loop.advance(1);  // the chain runs to its end, a turn after the other
    EXPECT_EQ(board->pictures().size(), 200u);
    EXPECT_EQ(board->ahead(), 200u);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(BoardLayout, TwoPicturesATurnThenAgainOnTheNextTurn) {
    KPBoardView* board = make(700, 300);
    board->setNotes(makeNotes(5));
    board->drawAhead();
    EXPECT_EQ(board->pictures().size(), 2u);
    EXPECT_EQ(board->ahead(), 2u);
    // Setting the notes had already started the 300 ms timer. Drawing directly leaves one timer,
    // now due at once, so the wait is replaced and a second chain never runs beside it.
    EXPECT_EQ(loop.timerCount(), 1u);
    EXPECT_EQ(loop.nextDue(), loop.now());  // the next turn, not later
    board->drawAhead();
    EXPECT_EQ(board->ahead(), 4u);
    board->drawAhead();
    EXPECT_EQ(board->ahead(), 5u);
    EXPECT_EQ(board->pictures().size(), 5u);
    EXPECT_EQ(loop.timerCount(), 0u);

    // Pictures still valid cost a lookup only: one turn visits every note.
    board->relayout();
    EXPECT_EQ(board->ahead(), 0u);
    board->drawAhead();
    EXPECT_EQ(board->ahead(), 5u);
}

TEST_F(BoardLayout, NoPicturesAheadForLargeBoardsOrPlainDrawing) {
    KPBoardView* board = make(700, 300);
    // One more than the 200 notes that are still drawn ahead in the test above.
    board->setNotes(makeNotes(201));
    EXPECT_EQ(loop.timerCount(), 0u);
    loop.advance(1000);
    EXPECT_TRUE(board->pictures().empty());

    defaults.set("KPBoardPlain", true);
    KPBoardView* plain = make(700, 300);
    EXPECT_TRUE(plain->plain());
    plain->setNotes(makeNotes(3));
    EXPECT_EQ(loop.timerCount(), 0u);
    // Even a real paint stores no pictures when drawing is plain.
    scroll->grab();
    EXPECT_TRUE(plain->pictures().empty());
}

TEST_F(BoardLayout, TeardownCancelsPreRendering) {
    KPBoardView* board = make(700, 300);
    board->setNotes(makeNotes(10));
    ASSERT_EQ(loop.timerCount(), 1u);
    scroll.reset();
    EXPECT_EQ(loop.timerCount(), 0u);
    loop.advance(1000);  // nothing fires into a board that is gone
}

TEST_F(BoardLayout, ScrollPositionsRestOnWholePoints) {
    KPBoardView* board = make(700, 200);
    board->setNotes(makeNotes(40));
    KPBoardClip* clip = scroll->clip();
    EXPECT_EQ(clip->constrainScrollPoint(QPointF(0, 10.5)), QPointF(0, 11));
    EXPECT_EQ(clip->constrainScrollPoint(QPointF(0, 10.4)), QPointF(0, 10));
    EXPECT_EQ(clip->constrainScrollPoint(QPointF(0, -3)), QPointF(0, 0));
    // 40 notes fill 8 rows, 46 + 800 + 168 = 1014 points high, so with 200 visible the largest
    // offset is 814.
    const double most = board->height() - clip->height();
    EXPECT_EQ(clip->constrainScrollPoint(QPointF(0, most + 50)), QPointF(0, most));
    clip->scrollToPoint(QPointF(0, 10.5));
    EXPECT_EQ(clip->bounds().y(), 11);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 11);
}

TEST_F(BoardLayout, WheelKeepsWhatIsLessThanAPoint) {
    KPBoardView* board = make(700, 200);
    board->setNotes(makeNotes(40));
    // A line is 24 points and negative lines scroll down. The whole part is cut off, not rounded,
    // or 0.72 would already move the board by one point.
    scroll->wheel(-0.03f);  // 0.72 points
    EXPECT_EQ(scroll->clip()->bounds().y(), 0);
    EXPECT_NEAR(scroll->rest(), 0.72, 1e-5);
    scroll->wheel(-0.03f);  // 1.44: one point, 0.44 kept
    EXPECT_EQ(scroll->clip()->bounds().y(), 1);
    EXPECT_NEAR(scroll->rest(), 0.44, 1e-5);
    scroll->wheel(1000);  // past the top
    EXPECT_EQ(scroll->clip()->bounds().y(), 0);
    // Hitting an end drops the remainder too, so it can't add to a later scroll the other way.
    EXPECT_EQ(scroll->rest(), 0.0f);
}

TEST_F(BoardLayout, BenchLogsPassesAndWheelSteps) {
    // The benchmark's lines; the empty resource folder of these tests adds
    // lines that name the missing pictures.
    std::vector<std::string> lines;
    KTLogSetSink([&](std::string_view line) {
        if (line.rfind("Kestrel Notes: board ", 0) == 0) lines.emplace_back(line);
    });
    KPBoardView* board = make(700, 300);
    board->setNotes(makeNotes(12));  // 394 high: the largest offset is 94
    board->bench();
    // Each pass visits the offsets 0, 24, 48 and 72; the next, 96, would lie beyond 94.
    ASSERT_EQ(lines.size(), 3u);
    for (int pass = 1; pass <= 3; ++pass) {
        const std::string& line = lines[size_t(pass - 1)];
        const std::string start =
            "Kestrel Notes: board pass " + std::to_string(pass) + ": 12 notes, 4 steps of 24, ";
        ASSERT_EQ(line.rfind(start, 0), 0u) << line;
        double ms = -1;
        char rest[32] = {};
        // Both conversions must succeed, and the width of 31 leaves room for the terminating null
        // in rest.
        EXPECT_EQ(std::sscanf(line.c_str() + start.size(), "%lf%31[^\n]", &ms, rest), 2) << line;
        EXPECT_GE(ms, 0);
        EXPECT_STREQ(rest, " ms a step");
        // The point, one digit and " ms a step" make 1 + 1 + 10 = 12 characters.
        EXPECT_EQ(line.find('.'), line.size() - 12) << "one decimal: " << line;
    }
    EXPECT_EQ(scroll->clip()->bounds().y(), 72);  // left where it stopped

    // A window made taller after the layout: the board is shorter than it.
    lines.clear();
    KPBoardView* small = make(700, 300);
    small->setNotes(makeNotes(3));
    scroll->resize(scroll->width(), scroll->height() + 300);
    QApplication::processEvents();
    small->bench();
    ASSERT_EQ(lines.size(), 3u);
    // With no steps to average over, the time must still print as 0.0.
    EXPECT_EQ(lines[0], "Kestrel Notes: board pass 1: 3 notes, 0 steps of 24, 0.0 ms a step");

    lines.clear();
    defaults.set("KPBoardWheel", 3);  // by 0.1 line: 2.4 points a step
    KPBoardView* wheeled = make(700, 300);
    wheeled->setNotes(makeNotes(12));
    wheeled->bench();
    // The sink refers to the local vector, so it is removed before that goes out of scope.
    KTLogSetSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // Three steps of 2.4 points add up to 7.2: the board rests at 7 and 0.2 is kept back. Cutting
    // each step on its own would have given 6.
    EXPECT_EQ(lines[0], "Kestrel Notes: board wheel: at 7.00");
}
