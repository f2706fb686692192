// The scroll view around the corkboard and its clip view (the viewport). The
// clip keeps every scroll position on whole points, so the cork texture and
// the card pictures stay aligned to pixels; the scroll view keeps the board as
// wide as the visible area and scrolls it by wheel lines. Owned by the window;
// it owns the board once the board is set as its widget. Main thread only.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QScrollArea>

class QWheelEvent;

class KPBoardClip : public QWidget {
  public:
    explicit KPBoardClip(QWidget* parent = nullptr);

    // The proposed scroll point kept within the scrollable range, then rounded
    // to whole points.
    QPointF constrainScrollPoint(const QPointF& proposed) const;
    // Scrolls so that the board point lands at the clip's top-left, constrained.
    void scrollToPoint(const QPointF& point);
    // The visible part of the board, in board coordinates.
    QRectF bounds() const;

  protected:
    // Cork where the board does not reach (a window taller than the board).
    void paintEvent(QPaintEvent* event) override;

  private:
    QScrollArea* area() const;
};

class KPBoardScroll : public QScrollArea {
  public:
    // A scroll view whose clip is a new KPBoardClip; vertical scroller on,
    // no horizontal one, no frame, a wheel line of 24 points.
    explicit KPBoardScroll(const QRect& frame, QWidget* parent = nullptr);

    KPBoardClip* clip() const;
    // The vertical line scroll in points.
    int lineScroll() const;
    // Scrolls by lines (positive: towards the top) times the line scroll; a part
    // smaller than a point waits in `rest` for the next call.
    // Not finite: ignored.
    void wheel(float lines);
    float rest() const { return rest_; }
    // Lines of plain wheel events gathered and not yet applied.
    double pendingLines() const { return pending_; }
    // A wheel event with no horizontal part and none of Shift, Control, Alt
    // and Meta held.
    static bool plainWheel(const QWheelEvent& event);
    // The lines a wheel event asks for: a notch is one line, pixel deltas
    // count by points.
    double linesOf(const QWheelEvent& event) const;

  protected:
    // Keeps the board as wide as the visible area.
    bool viewportEvent(QEvent* event) override;
    // Plain events are gathered and applied together on the next loop turn,
    // after every event already queued, so a burst is one scroll and one
    // redraw; others scroll the toolkit's way.
    void wheelEvent(QWheelEvent* event) override;

  private:
    void applyPending();

    float rest_ = 0;
    double pending_ = 0;
    bool applyPosted_ = false;
};
