// The scroll view around the corkboard and its clip view (the viewport). The
// clip keeps every scroll position on whole points, so the cork texture and
// the card pictures stay aligned to pixels; the scroll view keeps the board as
// wide as the visible area and scrolls it by wheel lines. Owned by the window;
// it owns the board once the board is set as its widget. Main thread only.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QScrollArea>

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
    void wheel(float lines);
    float rest() const { return rest_; }

  protected:
    // Keeps the board as wide as the visible area.
    bool viewportEvent(QEvent* event) override;

  private:
    float rest_ = 0;
};
