#include "KPBoardScroll.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "KPArt.h"
#include "KPBoardView.h"

KPBoardClip::KPBoardClip(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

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
    setViewport(new KPBoardClip);
    setGeometry(frame);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    verticalScrollBar()->setSingleStep(24);
}

KPBoardClip* KPBoardScroll::clip() const {
    return static_cast<KPBoardClip*>(viewport());
}

int KPBoardScroll::lineScroll() const {
    return verticalScrollBar()->singleStep();
}

void KPBoardScroll::wheel(float lines) {
    QWidget* board = widget();
    if (!board) return;
    const float want = rest_ - float(lineScroll()) * lines;
    const float whole = std::trunc(want);
    const QRectF bounds = clip()->bounds();
    const double most = std::floor(board->height() - bounds.height());
    rest_ = want - whole;
    if (whole == 0) return;
    double y = double(whole) + std::floor(bounds.y() + 0.5);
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
        if (auto* board = dynamic_cast<KPBoardView*>(widget()))
            board->setFrameSize(QSize(viewport()->width(), board->height()));
    }
    return QScrollArea::viewportEvent(event);
}
