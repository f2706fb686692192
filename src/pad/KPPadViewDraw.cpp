// The pad's drawing: paper, the pages' edges and the footer.
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "KPArt.h"
#include "KPCopyImage.h"
#include "KPPadView.h"

namespace {

float dateLead_ = -1, numLead_ = -1;

// The bottom of the pad that holds all the footer draws (its corner, date,
// page number and swatches start 30 points up), with room for glyphs that
// stand above their lines.
constexpr double FooterStrip = 36;

QColor grey(double w) {
    return QColor::fromRgbF(float(w), float(w), float(w));
}
const QColor ink(38, 38, 38);

// "Geneva" at the size in points (device-independent pixels), or the
// desktop's interface font when Geneva is not installed.
QFont footerFont(int size) {
    QFont font = QFontDatabase::hasFamily(QStringLiteral("Geneva"))
                     ? QFont(QStringLiteral("Geneva"))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(size);
    return font;
}

// A frame of the given width drawn inside the rectangle.
void frame(QPainter& p, const QRectF& r, double width, const QColor& colour) {
    p.fillRect(QRectF(r.left(), r.top(), r.width(), width), colour);
    p.fillRect(QRectF(r.left(), r.bottom() - width, r.width(), width), colour);
    p.fillRect(QRectF(r.left(), r.top() + width, width, r.height() - 2 * width), colour);
    p.fillRect(QRectF(r.right() - width, r.top() + width, width, r.height() - 2 * width), colour);
}

}  // namespace

float KPPadView::dateLead() {
    return dateLead_;
}
float KPPadView::numLead() {
    return numLead_;
}

void KPPadView::paintEvent(QPaintEvent* event) {
    const double w = width(), h = height();
    if (dateLead_ < 0) {
        dateLead_ = std::floor(float(16 - QFontMetricsF(footerFont(11)).lineSpacing()) * 0.5f);
        numLead_ = std::floor(float(16 - QFontMetricsF(footerFont(12)).lineSpacing()) * 0.5f);
    }
    cornerRect_ = pages_ < 1 ? QRectF() : QRectF(0, h - 30, 24, 25);
    tintsRect_ = pages_ < 1 ? QRectF() : QRectF(w - 130, h - 25, 110, 14);

    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (pictureStale_ || picture_.size() != pixels || picture_.devicePixelRatio() != dpr) {
        // Opaque, so that drawing it is a plain copy of pixels. Drawn again
        // into the same pixels while the size holds (the drawing covers all
        // of them): fresh memory costs a page fault per 4 KB.
        if (picture_.size() != pixels || picture_.devicePixelRatio() != dpr) {
            picture_ = QImage(pixels, QImage::Format_RGB32);
            picture_.setDevicePixelRatio(dpr);
        }
        QPainter p(&picture_);
        drawPad(p);
        pictureStale_ = false;
        footerStale_ = false;
    } else if (footerStale_) {
        // Everything the footer shows lies in its strip; clipped to it, the
        // same drawing gives the same pixels there and leaves the rest.
        QPainter p(&picture_);
        p.setClipRect(QRectF(0, height() - FooterStrip, width(), FooterStrip));
        drawPad(p);
        footerStale_ = false;
    }
    // Only the part asked for is copied.
    QPainter p(this);
    KPCopyImage(p, picture_, event->region());
}

void KPPadView::drawPad(QPainter& p) const {
    const double w = width(), h = height();
    static const QFont font12 = footerFont(12), font11 = footerFont(11);

    KPFillPaper(p, QRectF(0, 0, w, h - 6), tint_);
    p.fillRect(QRectF(0, h - 6, w, 6), grey(14.0 / 15));
    p.fillRect(QRectF(0, h - 6, w - 15, 1), ink);
    p.fillRect(QRectF(0, h - 4, w - 15, 1), grey(4.0 / 15));
    p.fillRect(QRectF(0, h - 2, w - 15, 1), grey(4.0 / 15));
    if (pages_ < 1) return;

    const QRectF corner(0, h - 30, 24, 25), tints(w - 130, h - 25, 110, 14);
    p.fillRect(corner, under_);
    KPDrawFlap(p, QPointF(0, h - 29), tint_);
    p.fillRect(QRectF(0, h - 30, 24, 1), ink);
    p.fillRect(QRectF(23, h - 29, 1, 23), ink);

    const QString number = QString::number(page_);
    if (!date_.isEmpty()) {
        // However long, the date stops short of the page number and the
        // swatches (a narrow window), and then ends in an ellipsis.
        const qreal numberLeft = (w - QFontMetricsF(font12).horizontalAdvance(number)) / 2;
        const QRectF room(30, h - 26 + dateLead_, std::min(tints.x() - 2, numberLeft - 8) - 30, 16);
        if (room.width() > 0) {
            p.save();
            p.setClipRect(room);
            p.setFont(font11);
            p.setPen(grey(7.0 / 15));
            p.drawText(QRectF(room.x(), room.y(), 100000, room.height()),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       QFontMetricsF(font11).elidedText(date_, Qt::ElideRight, room.width()));
            p.restore();
        }
    }

    p.setFont(font12);
    p.setPen(Qt::black);
    p.drawText(QRectF(0, h - 26 + numLead_, w, 16), Qt::AlignHCenter | Qt::AlignTop, number);

    const QStringList names = KPTintNames();
    for (int k = 0; k < names.size(); ++k) {
        const QRectF swatch(tints.x() + 16 * k, h - 25, 14, 14);
        if (names[k] == tintName_) frame(p, swatch, 2, QColor::fromRgbF(0.2f, 0.2f, 0.6f));
        const QRectF inner = swatch.adjusted(2, 2, -2, -2);
        frame(p, inner, 1, KPEdge(names[k]));
        p.fillRect(inner.adjusted(1, 1, -1, -1), KPTint(names[k]));
    }
}
