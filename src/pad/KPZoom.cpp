#include "KPZoom.h"

#include <QPainter>
#include <QScreen>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "KTDefaults.h"

namespace {

QRectF scaled(const QRectF& r, const QPointF& c, qreal s) {
    return QRectF(c.x() + (r.x() - c.x()) * s, c.y() + (r.y() - c.y()) * s, r.width() * s,
                  r.height() * s);
}

QRectF lerp(const QRectF& a, const QRectF& b, qreal s) {
    return QRectF(a.x() + (b.x() - a.x()) * s, a.y() + (b.y() - a.y()) * s,
                  a.width() + (b.width() - a.width()) * s,
                  a.height() + (b.height() - a.height()) * s);
}

// The view as it is drawn now, at its device pixel ratio; none when it cannot
// be drawn (not in a window) or the picture comes out empty.
QPixmap picture(QWidget* view) {
    if (!view || !view->window() || !view->window()->isVisible()) return QPixmap();
    QPixmap p = view->grab();
    return p.isNull() || p.width() == 0 || p.height() == 0 ? QPixmap() : p;
}

// The shorter of the zoom's frame interval and the screen's refresh interval.
double frameInterval(double fps, const QWidget* view) {
    const QScreen* screen = view->screen();
    const double hz = screen && screen->refreshRate() > 0 ? screen->refreshRate() : 60;
    return std::min(1 / fps, 1 / hz);
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double KPZoom::bez(double p1, double p2, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

float KPZoom::eased(double r) {
    if (!(r > 0)) return 0;
    if (r >= 1) return 1;
    double lo = 0, hi = 1, mid = 0.5;
    for (int i = 0; i < 24; ++i) {
        mid = (lo + hi) / 2;
        if (r > bez(0.4, 0.2, mid))
            lo = mid;
        else
            hi = mid;
    }
    return float(bez(0, 1, mid));
}

KPZoom::KPZoom(QWidget* parent, const QRect& frame, bool toPad) : QWidget(parent), toPad_(toPad) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(frame);
    full_ = QRectF(0, 0, frame.width(), frame.height());
}

void KPZoom::setPictures(const QPixmap& sheet, const QPixmap& behind) {
    sheet_ = sheet;
    behind_ = behind;
}

void KPZoom::setCard(const QRectF& card) {
    hasCard_ = !card.isEmpty();
    card_ = hasCard_ ? card : QRectF(0, 0, 0, 0);
}

KPZoom::Frame KPZoom::frameAt(float t) const {
    Frame f{};
    if (toPad_) {
        f.sheetOpacity = t < 0.5f ? 2 * t : 1;
        f.boardOpacity = 1 - t;
        f.boardScale = 1 + 0.08 * t;
    } else {
        f.sheetOpacity = t < 0.5f ? 1 : 1 - 2 * (t - 0.5);
        f.boardOpacity = t;
        f.boardScale = 1.08 - 0.08 * t;
    }
    const QPointF c = hasCard_ ? card_.center() : full_.center();
    const QRectF small = hasCard_ ? card_ : scaled(full_, c, 0.92);
    f.sheet = toPad_ ? lerp(small, full_, t) : lerp(full_, small, t);
    f.board = scaled(full_, c, f.boardScale);
    return f;
}

void KPZoom::paintEvent(QPaintEvent*) {
    const Frame f = frameAt(t_);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // An opaque page hides what lies under it: the ground and the board are
    // painted only around it (a point inside its edges, which are blended).
    if (f.sheetOpacity >= 1) {
        const QRect under = f.sheet.adjusted(1, 1, -1, -1).toRect();
        if (under.isValid()) p.setClipRegion(QRegion(rect()).subtracted(QRegion(under)));
    }
    p.fillRect(full_, QColor(0xee, 0xee, 0xee));
    // A layer at opacity 0 (the first and last frames) costs nothing.
    if (f.boardOpacity > 0) {
        p.setOpacity(f.boardOpacity);
        p.drawPixmap(f.board, behind_, QRectF(behind_.rect()));
    }
    if (f.sheetOpacity > 0) {
        p.setClipping(false);
        p.setOpacity(f.sheetOpacity);
        p.drawPixmap(f.sheet, sheet_, QRectF(sheet_.rect()));
    }
    ++painted_;
}

KPZoomRun KPZoom::runToPad(bool toPad, QWidget* pad, QWidget* board, const QRectF& card,
                           const Setup& setup) {
    KPZoomRun run;
    const std::function<double()> now = setup.now ? setup.now : steadySeconds;
    const std::function<void(int64_t)> sleep = setup.sleep ? setup.sleep : [](int64_t us) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    };

    // A typo in the settings must not freeze the window for minutes.
    double seconds = setup.defaults ? setup.defaults->real("KPZoomSeconds") : 0;
    if (!(seconds > 0)) seconds = DefaultSeconds;
    seconds = std::min(seconds, MaxSeconds);
    double fps = setup.defaults ? setup.defaults->real("KPZoomFPS") : 0;
    if (!(fps > 0)) fps = DefaultFPS;
    fps = std::min(fps, MaxFPS);
    run.seconds = seconds;
    run.fps = fps;

    QWidget* parent = pad ? pad->parentWidget() : nullptr;
    if (!parent || !board || !pad->window()->isVisible() || pad->width() < MinSide ||
        pad->height() < MinSide)
        return run;

    QWidget* source = toPad ? board : pad;
    QWidget* target = toPad ? pad : board;
    // A zoom over before its second frame is due, and before the screen can
    // show a frame between, draws the source again and then the target: only
    // the target is ever seen, so it is shown without pictures or frames.
    if (seconds < frameInterval(fps, pad)) {
        target->show();
        return run;
    }

    // Both pictures are taken offscreen before anything changes on screen.
    const double took = now();
    const QPixmap sourcePicture = picture(source);
    target->show();
    const QPixmap targetPicture = picture(target);
    run.pictureSeconds = now() - took;
    const QPixmap& sheet = toPad ? targetPicture : sourcePicture;
    const QPixmap& behind = toPad ? sourcePicture : targetPicture;
    if (sheet.isNull() || behind.isNull()) return run;

    auto zoom = std::make_unique<KPZoom>(parent, pad->geometry(), toPad);
    zoom->setPictures(sheet, behind);
    zoom->setCard(QRectF(zoom->mapFrom(zoom->window(), card.topLeft()), card.size()));
    zoom->raise();
    zoom->show();
    run.animated = true;
    run.planned = 1 + int(std::ceil(seconds * fps - 1e-9)) + 1;

    const auto frame = [&](float t) {
        const double began = now();
        zoom->setT(t);
        zoom->repaint();  // paints and flushes at once: the loop holds the event loop
        run.frameSeconds.push_back(now() - began);
        run.ts.push_back(t);
        if (setup.frameDrawn) setup.frameDrawn(*zoom);
    };
    frame(0);

    const double start = now();
    for (int64_t k = 0;; ++k) {
        const double elapsed = now() - start;
        frame(eased(elapsed / seconds));
        if (elapsed >= seconds) break;
        // Frame k + 1 is due at start + (k + 1) / fps, never later than the
        // end: a slow frame shortens the next sleep, a low rate cannot stall.
        const double due = std::min(start + double(k + 1) / fps, start + seconds);
        const int64_t us = int64_t(std::ceil((due - now()) * 1e6));
        if (us > 0) sleep(us);
    }
    return run;
}
