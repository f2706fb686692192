#include "KPTextLayer.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>
#include <cmath>
#include <cstring>

KPTextLayer::KPTextLayer(QWidget* parent) : QWidget(parent) {}

QImage& KPTextLayer::image() {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (image_.size() != pixels || image_.devicePixelRatio() != dpr) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(dpr);
        invalidate();
    }
    return image_;
}

QRegion KPTextLayer::takeStale(const QRegion& shown) {
    QRegion stale = scrolled_ ? stale_ : stale_ + shown;
    stale_ = QRegion();
    scrolled_ = false;
    return stale & rect();
}

void KPTextLayer::invalidate() {
    stale_ = rect();
}

void KPTextLayer::scrolled(int dx, int dy) {
    const QRect all = rect();
    const qreal dpr = image_.devicePixelRatio();
    scrolled_ = true;
    // Pixels move by whole device pixels only at a whole ratio.
    if (image_.isNull() || dx != 0 || std::abs(dy) >= all.height() || dpr != std::floor(dpr) ||
        image_.size() != (QSizeF(all.size()) * dpr).toSize()) {
        invalidate();
        return;
    }
    const qsizetype line = image_.bytesPerLine();
    const int rows = std::abs(dy) * int(dpr), keep = image_.height() - rows;
    uchar* bits = image_.bits();
    if (dy < 0)
        std::memmove(bits, bits + rows * line, size_t(keep * line));
    else
        std::memmove(bits + rows * line, bits, size_t(keep * line));
    stale_.translate(0, dy);
    stale_ += dy < 0 ? QRect(0, all.height() + dy, all.width(), -dy) : QRect(0, 0, all.width(), dy);
    stale_ &= all;
}

void KPTextLayer::contentsDamaged(const QRectF& rect) {
    const auto* area = qobject_cast<QAbstractScrollArea*>(parentWidget());
    if (!rect.isValid() || !area) {
        invalidate();
        return;
    }
    const QPointF offset(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    // Cut to the layer in floating point: the editor asks for "all of it" with
    // a rectangle as tall as the largest int, which the reach would overflow.
    const QRect r =
        (rect.translated(-offset).adjusted(0, -reach_, 0, reach_) & QRectF(this->rect()))
            .toAlignedRect();
    stale_ += r;
    // The editor asks for the line alone; what reaches out of it is shown again too.
    if (reach_ > 0) update(r);
}

qreal KPTextLayer::targetRatio() const {
    if (QPainter* shared = QWidget::sharedPainter()) return shared->device()->devicePixelRatioF();
    if (QPaintDevice* to = QWidget::redirected(nullptr)) return to->devicePixelRatioF();
    return devicePixelRatioF();
}

QPaintDevice* KPTextLayer::redirected(QPoint* offset) const {
    if (!target_) return QWidget::redirected(offset);
    if (offset) *offset = QPoint();
    return target_;
}

QPainter* KPTextLayer::sharedPainter() const {
    return target_ ? nullptr : QWidget::sharedPainter();
}
