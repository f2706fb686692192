/*
 * Moves the board by whole points and keeps its width equal to the viewport's. Plain wheel events
 * add up in pending_ until one queued applyPending hands the sum to wheel, which turns lines into
 * points and saves the fraction in rest_. The clip then clamps and rounds the target and sets the
 * scroll bars. Those bars hold the only record of the position, which bounds reads back.
 */
#include "KPBoardScroll.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "KPArt.h"
#include "KPBoardView.h"

KPBoardClip::KPBoardClip(QWidget* parent) : QWidget(parent) {
    // Qt does not erase behind an opaque widget, so paintEvent has to cover the whole dirty
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

// Looked up at each call because the clip is made without a parent; null until a scroll area takes
// it.
QScrollArea* KPBoardClip::area() const {
    return qobject_cast<QScrollArea*>(parentWidget());
}

QPointF KPBoardClip::constrainScrollPoint(const QPointF& proposed) const {
    QPointF p = proposed;
    if (const QScrollArea* a = area()) {  // the platform's own constraint: the scroll range
        p.setX(std::clamp<double>(p.x(), a->horizontalScrollBar()->minimum(),
                                  a->horizontalScrollBar()->maximum()));
        p.setY(std::clamp<double>(p.y(), a->verticalScrollBar()->minimum(),
                                  a->verticalScrollBar()->maximum()));
    }
    // Halves go up: 10.5 becomes 11. The range's ends are integers, so rounding after the clamp
    // cannot leave it.
    return QPointF(std::floor(p.x() + 0.5), std::floor(p.y() + 0.5));
}

void KPBoardClip::scrollToPoint(const QPointF& point) {
    const QPointF p = constrainScrollPoint(point);
    if (QScrollArea* a = area()) {
        a->horizontalScrollBar()->setValue(int(p.x()));
        a->verticalScrollBar()->setValue(int(p.y()));
    }
}

QRectF KPBoardClip::bounds() const {
    const QScrollArea* a = area();
    const int x = a ? a->horizontalScrollBar()->value() : 0;
    const int y = a ? a->verticalScrollBar()->value() : 0;
    return QRectF(x, y, width(), height());
}

void KPBoardClip::paintEvent(QPaintEvent* event) {
    // In board coordinates, so the cork lines up with the board's own.
    const QPointF origin = bounds().topLeft();
    QPainter p(this);
    p.translate(-origin);
    KPFillCork(p, QRectF(event->rect()).translated(origin));
}

KPBoardScroll::KPBoardScroll(const QRect& frame, QWidget* parent) : QScrollArea(parent) {
    // clip() casts the viewport without a check, so the viewport must remain a KPBoardClip.
    setViewport(new KPBoardClip);
    setGeometry(frame);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);  // Tab goes to the board itself
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The board sets its own height in its layout; the scroll area must not stretch it.
    setWidgetResizable(false);
    verticalScrollBar()->setSingleStep(24);
}

KPBoardClip* KPBoardScroll::clip() const {
    return static_cast<KPBoardClip*>(viewport());
}

int KPBoardScroll::lineScroll() const {
    return verticalScrollBar()->singleStep();
}

// With a line of 24, calls of -0.1 each want 2.4 points: the first moves 2 and keeps 0.4, the
// second moves 2 and keeps 0.8, the third moves 3 and keeps 0.2.
void KPBoardScroll::wheel(float lines) {
    QWidget* board = widget();
    if (!board || !std::isfinite(lines)) return;
    const float want = rest_ - float(lineScroll()) * lines;
    const float whole = std::trunc(want);
    const QRectF bounds = clip()->bounds();
    const double most = std::floor(board->height() - bounds.height());
    rest_ = want - whole;
    if (whole == 0) return;
    double y = double(whole) + std::floor(bounds.y() + 0.5);
    // A board of 300 in a clip of 500 gives most = -200, so the top is tested second and lifts y
    // back to 0. At either end the fraction is dropped, so turning back starts without a leftover.
    if (y >= most) {
        rest_ = 0;
        y = most;
    }
    if (y <= 0) {
        rest_ = 0;
        y = 0;
    }
    clip()->scrollToPoint(clip()->constrainScrollPoint(QPointF(bounds.x(), y)));
}

bool KPBoardScroll::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) {
        // The board takes its new width, and perhaps a new height from its layout, before the
        // scroll area handles the resize.
        if (auto* board = dynamic_cast<KPBoardView*>(widget()))
            board->setFrameSize(QSize(viewport()->width(), board->height()));
    }
    return QScrollArea::viewportEvent(event);
}

bool KPBoardScroll::plainWheel(const QWheelEvent& e) {
    const Qt::KeyboardModifiers held =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return e.angleDelta().x() == 0 && e.pixelDelta().x() == 0 && !(e.modifiers() & held);
}

double KPBoardScroll::linesOf(const QWheelEvent& e) const {
    // Pixel deltas win when present: 48 pixels are 2 lines of 24, which wheel multiplies back to
    // 48 points.
    if (!e.pixelDelta().isNull()) return double(e.pixelDelta().y()) / lineScroll();
    return e.angleDelta().y() / double(QWheelEvent::DefaultDeltasPerStep);
}

void KPBoardScroll::wheelEvent(QWheelEvent* e) {
    if (!plainWheel(*e) || !widget()) {
        QScrollArea::wheelEvent(e);
        return;
    }
    e->accept();
    const double lines = linesOf(*e);
    if (!std::isfinite(lines)) return;
    pending_ += lines;
    // One queued call serves the whole burst: three notches up before it runs make one scroll of
    // 72 points.
    if (applyPosted_) return;
    applyPosted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { applyPending(); }, Qt::QueuedConnection);
}

void KPBoardScroll::applyPending() {
    // A sum beyond any board still scrolls to an end instead of overflowing.
    const double lines = std::clamp(pending_, -1e6, 1e6);
    // Both are reset before scrolling, so a wheel event that arrives during it starts a new sum
    // and queues its own call.
    pending_ = 0;
    applyPosted_ = false;
    wheel(float(lines));
}
