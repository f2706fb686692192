// Copies the part of a picture drawn at its own pixel ratio that a region
// covers, for the pad's paper and its text layer. Main thread.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRegion>

// A rectangle at a time, each under a clip of its own rectangle: under a clip
// of several rectangles Qt copies through its general path, spread over its
// thread pool, and the painting thread waits for it.
inline void KPCopyImage(QPainter& painter, const QImage& image, const QRegion& region) {
    const qreal dpr = image.devicePixelRatio();
    for (const QRect& r : region) {
        painter.setClipRect(r);
        painter.drawImage(r, image,
                          QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
    }
}
