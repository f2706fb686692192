// The zoom between board and pad: the note's page grows out of its card to
// fill the window while the board zooms in a little and fades (or the
// reverse), played on two still pictures taken just before it starts. One run
// blocks the main thread for its duration (0.24 seconds unless the defaults
// say otherwise) and paints every frame synchronously. A KPZoom exists only
// during one run, as a child of the pad's parent; main thread only.
#pragma once

#include <QPixmap>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class KTDefaults;

// What a run may be given; each may be left out: no defaults (both settings
// unset), the steady clock in seconds and a real sleep in microseconds.
// Tests give a virtual clock whose sleep moves it forward.
struct KPZoomSetup {
    KTDefaults* defaults = nullptr;
    std::function<double()> now;
    std::function<void(int64_t micros)> sleep;
    // Called after each frame has been painted and flushed.
    std::function<void(const class KPZoom&)> frameDrawn;
};

// What one run did, measured on its clock.
struct KPZoomRun {
    // false: too small, not in a window, no pictures, or over within one frame
    bool animated = false;
    double seconds = 0, fps = 0;  // the settings as used
    double pictureSeconds = 0;    // taking both pictures
    int planned = 0;              // frames the pace plans: the first, then one per tick to the end
    std::vector<float> ts;        // the eased progress of each frame drawn, in order
    std::vector<double> frameSeconds;  // painting and flushing each frame
};

class KPZoom : public QWidget {
  public:
    using Setup = KPZoomSetup;

    // The smallest pad, in points, that is animated.
    static constexpr int MinSide = 40;
    // Duration and frame rate when unset or not above 0, and their caps.
    static constexpr double DefaultSeconds = 0.24, MaxSeconds = 2;
    static constexpr double DefaultFPS = 60, MaxFPS = 240;

    // Plays the zoom from board to pad (toPad) or back. pad and board have the
    // same frame in the same parent; card is the card's rectangle in window
    // coordinates, or an empty rectangle for none (the page then grows from
    // 92 % of the window about its centre). Shows the target view; the caller
    // hides the source one afterwards. A zoom shorter than one frame, of its
    // own rate and of the screen's, shows only its last frame, the target
    // itself: it takes no pictures and draws no frames.
    static KPZoomRun runToPad(bool toPad, QWidget* pad, QWidget* board, const QRectF& card,
                              const Setup& setup = Setup());

    // cubic Bezier coordinate from 0 to 1 with inner control values p1 and p2.
    static double bez(double p1, double p2, double s);
    // The eased progress at the raw progress r: 0 up to 0, 1 from 1 on.
    static float eased(double r);

    // What a frame shows at progress t, in the zoom's coordinates.
    struct Frame {
        qreal sheetOpacity, boardOpacity, boardScale;
        QRectF sheet;  // where the page is drawn
        QRectF board;  // where the board's picture is drawn
    };
    Frame frameAt(float t) const;

    KPZoom(QWidget* parent, const QRect& frame, bool toPad);
    void setPictures(const QPixmap& sheet, const QPixmap& behind);
    void setCard(const QRectF& card);  // in this view's coordinates; empty for none
    void setT(float t) { t_ = t; }
    float t() const { return t_; }
    QRectF full() const { return full_; }
    QRectF card() const { return card_; }
    bool hasCard() const { return hasCard_; }
    // Frames painted so far.
    int painted() const { return painted_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap sheet_, behind_;
    QRectF full_, card_;
    bool hasCard_ = false;
    bool toPad_ = true;
    float t_ = 0;
    int painted_ = 0;
};
