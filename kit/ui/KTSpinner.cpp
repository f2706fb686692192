#include "KTSpinner.h"

#include <QPainter>
#include <QTimer>
#include <cmath>

namespace {

constexpr int kSpokes = 12;
constexpr int kStepMs = 83;  // one turn a second

}  // namespace

KTSpinner::KTSpinner(const QRectF& frame, QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this)) {
    setGeometry(frame.toAlignedRect());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(kStepMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
    hide();
}

void KTSpinner::start() {
    if (spinning_) return;
    spinning_ = true;
    show();
    timer_->start();
}

void KTSpinner::stop() {
    spinning_ = false;
    timer_->stop();
    hide();
}

void KTSpinner::paintEvent(QPaintEvent*) {
    // Drawn in points; the painter carries the device pixel ratio, so the
    // spokes stay sharp on HiDPI screens.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double outer = side / 2 - 0.5, inner = outer * 0.5;
    const double thick = std::max(1.5, side / 9);
    p.translate(width() / 2.0, height() / 2.0);
    const QColor ink = palette().color(QPalette::WindowText);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke of this step is darkest; those behind it fade.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor c = ink;
        c.setAlphaF(1.0 - 0.75 * age / (kSpokes - 1));
        p.setPen(QPen(c, thick, Qt::SolidLine, Qt::RoundCap));
        const double a = 2 * M_PI * i / kSpokes;
        p.drawLine(QPointF(std::sin(a) * inner, -std::cos(a) * inner),
                   QPointF(std::sin(a) * outer, -std::cos(a) * outer));
    }
}
