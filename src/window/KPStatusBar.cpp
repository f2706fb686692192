/*
 * Fills the exposed area grey, then draws the top line over it.
 */
#include "KPStatusBar.h"

#include <QPaintEvent>
#include <QPainter>

KPStatusBar::KPStatusBar(QWidget* parent) : QWidget(parent) {
    // paintEvent covers the whole exposed area, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KPStatusBar::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), QColor::fromRgbF(0.91f, 0.91f, 0.91f));
    p.fillRect(QRectF(0, 0, width(), 1), QColor::fromRgbF(0.62f, 0.62f, 0.62f));
}
