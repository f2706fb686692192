// Wheel scrolling: wheel(lines) with its sub-point rest and clamping, real
// wheel events gathered into one scroll on the next loop turn, notches and
// pixel deltas, and the events left to the toolkit.
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "BoardFixture.h"

namespace {

class BoardWheel : public BoardFixture {
  protected:
    // A wheel event as the window system delivers it: to the board under the
    // pointer, passed up to the scroll view when the board leaves it.
    void wheelEvent(QPoint angle, QPoint pixels = {}, Qt::KeyboardModifiers mods = {}) {
        const QPointF at(100, 100);
        QWheelEvent e(at, board->mapToGlobal(at), pixels, angle, Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::instance()->notify(board, &e);
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    int most() const { return scroll->verticalScrollBar()->maximum(); }
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

}  // namespace

TEST_F(BoardWheel, WheelLinesTable) {
    struct Case {
        const char* what;
        int notes;
        int from;  // offset before, -1 for the largest
        float restBefore;
        float lines;
        int to;  // offset after, -1 for the largest
        float restAfter;
    };
    const Case cases[] = {
        {"0.03 line down waits", 40, 0, 0, -0.03f, 0, 0.72f},
        {"a second 0.03 line scrolls 1", 40, 0, 0.72f, -0.03f, 1, 0.44f},
        {"one line down", 40, 10, 0, -1, 34, 0},
        {"one line up", 40, 100, 0, 1, 76, 0},
        {"past the top", 40, 10, 0, 1, 0, 0},
        {"past the top clears the rest", 40, 10, -0.5f, 1, 0, 0},
        {"past the bottom", 40, -1, 0.5f, -1, -1, 0},
        {"a huge delta clamps", 40, 30, 0, -1e9f, -1, 0},
        {"board shorter than its window", 3, 0, 0, -5, 0, 0},
        {"not a number is ignored", 40, 30, 0.25f, std::numeric_limits<float>::quiet_NaN(), 30,
         0.25f},
        {"infinity is ignored", 40, 30, 0.25f, std::numeric_limits<float>::infinity(), 30, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(c.notes);
        scroll->clip()->scrollToPoint(QPointF(0, c.from < 0 ? most() : c.from));
        // Bring rest to the case's value by way of the public path: a tiny
        // step from a whole offset only adds to it.
        while (std::fabs(scroll->rest() - c.restBefore) > 1e-4f) {
            scroll->wheel(-(c.restBefore - scroll->rest()) / 24.0f);
            ASSERT_EQ(offset(), c.from < 0 ? most() : c.from);
        }
        scroll->wheel(c.lines);
        EXPECT_EQ(offset(), c.to < 0 ? most() : c.to);
        EXPECT_NEAR(scroll->rest(), c.restAfter, 1e-4);
    }
}

TEST_F(BoardWheel, BurstIsOneScrollAndOneRepaint) {
    make(200);
    settle();
    PaintCounter counter(board);
    int scrolls = 0;
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, [&] { ++scrolls; });
    for (int i = 0; i < 10; ++i) wheelEvent(QPoint(0, -120));
    EXPECT_EQ(offset(), 0);  // nothing yet: gathered for the next loop turn
    EXPECT_DOUBLE_EQ(scroll->pendingLines(), -10);
    settle();
    EXPECT_EQ(offset(), 240);
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(scroll->pendingLines(), 0);
}

TEST_F(BoardWheel, DeltasTable) {
    struct Case {
        const char* what;
        QPoint angle, pixels;
        int events;
        int to;
        float rest;
    };
    const Case cases[] = {
        {"a notch is one line", {0, -120}, {}, 1, 24, 0},
        {"a notch up from 48", {0, 120}, {}, 1, 24, 0},
        {"pixel deltas scroll by their points", {0, -120}, {0, -5}, 1, 5, 0},
        {"a high-resolution wheel's fraction waits", {0, -3}, {}, 1, 0, 0.6f},
        {"and adds up with the next", {0, -3}, {}, 2, 1, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(40);
        const int from = c.angle.y() > 0 ? 48 : 0;
        scroll->clip()->scrollToPoint(QPointF(0, from));
        for (int i = 0; i < c.events; ++i) {
            wheelEvent(c.angle, c.pixels);
            settle();  // each in its own loop turn
        }
        EXPECT_EQ(offset(), c.to);
        EXPECT_NEAR(scroll->rest(), c.rest, 1e-4);
    }
}

TEST_F(BoardWheel, ShiftedAndHorizontalWheelsAreNotGathered) {
    struct Case {
        const char* what;
        QPoint angle;
        Qt::KeyboardModifiers mods;
        bool scrollsNow;
    };
    const Case cases[] = {
        {"Shift", {0, -120}, Qt::ShiftModifier, true},
        {"Control", {0, -120}, Qt::ControlModifier, true},
        {"horizontal", {-120, 0}, {}, false},
        {"diagonal", {-40, -120}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(40);
        wheelEvent(c.angle, {}, c.mods);
        EXPECT_EQ(scroll->pendingLines(), 0);
        EXPECT_EQ(offset() > 0, c.scrollsNow);  // the toolkit scrolls during the event
        const int now = offset();
        settle();
        EXPECT_EQ(offset(), now);  // and nothing follows on the next turn
        EXPECT_EQ(scroll->rest(), 0);
    }
}
