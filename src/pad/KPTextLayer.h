// The pad editor's viewport, holding what the editor paints (text, cursor,
// selection, underlines, emoji pictures) in an image with a clear background
// at the screen's pixel ratio. The paper under the text does not move with
// it, so the viewport is not opaque and Qt repaints all of it on every
// scroll; with the image a scroll moves its pixels and only the lines that
// came into view or changed are painted again. The layer keeps track of
// which parts are out of date: the editor's repaint requests, scrolls, and
// anything else that repaints it. Owned by the editor (KPClearScroll), which
// paints it; main thread only.
#pragma once

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QWidget>

class KPTextLayer : public QWidget {
    Q_OBJECT

  public:
    explicit KPTextLayer(QWidget* parent = nullptr);

    // The image, in viewport coordinates at the viewport's pixel ratio; made
    // anew (and wholly out of date) when its size or ratio no longer fit.
    QImage& image();
    // The part of the image to paint again before `shown` (viewport
    // coordinates) is shown from it. After a scroll only what the scroll and
    // the editor's requests left out of date; otherwise also all of `shown`,
    // since something other than the editor may have asked for it. The image
    // counts as up to date from then on.
    QRegion takeStale(const QRegion& shown);
    // The whole image, or a part of it, is out of date.
    void invalidate();
    void invalidate(const QRegion& part) { stale_ += part; }
    // The editor's contents moved by (dx, dy): the pixels move with them.
    void scrolled(int dx, int dy);

    // The pixel ratio of what is being painted now: the screen's, or that
    // of a picture the widget is rendered into.
    qreal targetRatio() const;

    // How far beyond its line's top or bottom anything on a line may be
    // painted (the emoji pictures stand taller than the text): a request
    // for a line repaints that much more.
    void setReach(int points) { reach_ = points; }

    // While set, painting on this widget lands in `into` (the image, or
    // another of the viewport's size at its ratio) instead of the screen.
    void setTarget(QImage* into) { target_ = into; }

  public slots:
    // A repaint request of the editor's text control, in document
    // coordinates (an invalid rectangle: all of it).
    void contentsDamaged(const QRectF& rect);

  protected:
    QPaintDevice* redirected(QPoint* offset) const override;
    QPainter* sharedPainter() const override;

  private:
    QImage image_;
    QRegion stale_;
    bool scrolled_ = false;
    QImage* target_ = nullptr;
    int reach_ = 0;
};
