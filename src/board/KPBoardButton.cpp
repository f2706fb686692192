/*
 * Turns mouse and key input into requests to the host, either to switch the board or to supply the
 * boards menu, and paints the state that input leaves. Pointer positions go through toButton to
 * partAt, whose answer picks the action; shapes to paint come back through toWidget. The handlers
 * share pressed_, which paintEvent reads, and tracking_, which ties moves and the release to the
 * press that began them.
 */
#include "KPBoardButton.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "KPArt.h"
#include "KPBoardAccessible.h"
#include "KPBoardHost.h"

KPBoardButton::KPBoardButton(KPBoardHost* host, QWidget* parent) : QWidget(parent), host_(host) {
    KPInstallAccessibleFactory();  // before naming makes the interface
    setFixedSize(Width, Height);
    // Focus comes by Tab and not by clicking, so a click leaves the keyboard where it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Corkboard"));
}

QPointF KPBoardButton::toButton(const QPointF& w) {
    return QPointF(w.x(), Height - w.y());
}

QPointF KPBoardButton::toWidget(const QPointF& b) {
    return QPointF(b.x(), Height - b.y());
}

// A rectangle's y is its bottom edge in button coordinates but its top edge in Qt's, so the height
// comes off too: one 30 high at y 0 lands at y 2.
QRectF KPBoardButton::toWidget(const QRectF& b) {
    return QRectF(b.x(), Height - b.y() - b.height(), b.width(), b.height());
}

void KPBoardButton::setOn(bool on) {
    on_ = on;
    update();
}

int KPBoardButton::partAt(const QPointF& p) const {
    // Half-open rectangles, as the pointer's cells are.
    const auto in = [&p](const QRectF& r) {
        return r.x() <= p.x() && p.x() < r.x() + r.width() && r.y() <= p.y() &&
               p.y() < r.y() + r.height();
    };
    // The arrow strip lies inside the button's rectangle, so it is tested first: at mid-height x
    // 31 is Button, x 32 is Arrow.
    if (in(QRectF(32, 0, 13, 32))) return Arrow;
    if (in(QRectF(0, 0, Width, Height))) return Button;
    // The label area is as wide as the parent and has no arrow part: (40, -5) is Button although
    // it lies under the strip.
    if (p.y() < 0 && parentWidget() &&
        parentWidget()->rect().contains(mapToParent(toWidget(p)).toPoint()))
        return Button;
    return Outside;
}

QWidget* KPBoardButton::hitTest(const QPointF& inParent) {
    const QPointF local = inParent - QPointF(pos());
    if (rect().contains(local.toPoint())) return this;
    return parentWidget() && partAt(toButton(local)) == Button ? this : nullptr;
}

void KPBoardButton::click() {
    if (host_) host_->toggleBoard(this);
}

void KPBoardButton::showMenu() {
    // exec runs its own event loop, so another request can arrive while the menu is open; it is
    // dropped here.
    if (!host_ || pressed_ == 2) return;
    QMenu* menu = host_->boardsMenu();
    if (!menu) return;
    // Just below the button's bottom-left corner, so it opens as a pull-down.
    const QPoint anchor = mapToGlobal(toWidget(QPointF(0, -2))).toPoint();
    pressed_ = 2;
    // Painted at once, so the strip is dark before exec takes over.
    repaint();
    // The button may be destroyed while the menu runs; after that no member may be touched.
    const QPointer<KPBoardButton> self(this);
    menu->exec(anchor);
    if (!self) return;
    pressed_ = 0;
    update();
}

void KPBoardButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // The arrow acts on the press and is not tracked, while the button only arms here and clicks
    // on release.
    switch (partAt(toButton(e->position()))) {
        case Arrow:
            showMenu();
            break;
        case Button:
            tracking_ = true;
            pressed_ = 1;
            repaint();
            break;
        default:
            break;
    }
}

void KPBoardButton::mouseMoveEvent(QMouseEvent* e) {
    if (!tracking_) return;
    // Sliding onto the arrow strip counts as leaving the button; sliding onto the label does not.
    const bool inside = partAt(toButton(e->position())) == Button;
    if (inside != (pressed_ == 1)) {
        pressed_ = inside ? 1 : 0;
        repaint();
    }
}

void KPBoardButton::mouseReleaseEvent(QMouseEvent* e) {
    if (!tracking_ || e->button() != Qt::LeftButton) return;
    tracking_ = false;
    const bool inside = partAt(toButton(e->position())) == Button;
    pressed_ = 0;
    update();
    // Comes last, so the host finds the button idle when toggleBoard runs.
    if (inside) click();
}

void KPBoardButton::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            click();
            break;
        case Qt::Key_Down:
        case Qt::Key_F4:
        case Qt::Key_Menu:
            showMenu();
            break;
        default:
            QWidget::keyPressEvent(e);
            // Leaves before accept below, so the base class decides whether an unused key travels
            // on to the parent.
            return;
    }
    e->accept();
}

void KPBoardButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal dpr = p.device()->devicePixelRatioF();
    QImage icon =
        KPResource(on_ ? QStringLiteral("corkboard-on") : QStringLiteral("corkboard"), dpr);
    if (pressed_ == 1) {
        // Black at 0.45 over the icon's own pixels only.
        QImage dark(icon.size(), QImage::Format_ARGB32_Premultiplied);
        // Set before the painter opens, so the drawing below is measured in the icon's logical
        // size on dense screens too.
        dark.setDevicePixelRatio(icon.devicePixelRatio());
        dark.fill(Qt::transparent);
        QPainter d(&dark);
        d.drawImage(QPointF(0, 0), icon);
        // Keeps the alpha already in the image, so clear pixels stay clear; an opaque channel of
        // 200 becomes 110.
        d.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        d.fillRect(QRectF(QPointF(0, 0), icon.deviceIndependentSize()),
                   QColor::fromRgbF(0, 0, 0, 0.45f));
        d.end();
        icon = dark;
    }
    // The icon's bottom-left corner at the button's origin.
    p.drawImage(toWidget(QRectF(QPointF(0, 0), icon.deviceIndependentSize())), icon);

    p.setRenderHint(QPainter::Antialiasing);
    if (pressed_ == 2) {
        QPainterPath strip;
        strip.addRoundedRect(toWidget(QRectF(33, 0, 12, 32)), 5, 5);
        p.fillPath(strip, QColor(0, 0, 0, 70));
    }
    // With y upwards the tip at 14 is below the base at 18, so the arrow points down.
    QPainterPath arrow;
    arrow.moveTo(toWidget(QPointF(36, 18)));
    arrow.lineTo(toWidget(QPointF(43, 18)));
    arrow.lineTo(toWidget(QPointF(39.5, 14)));
    arrow.closeSubpath();
    p.fillPath(arrow, pressed_ == 2 ? QColor(Qt::black) : QColor::fromRgbF(0.25f, 0.25f, 0.25f));
    if (hasFocus() && keyFocus_) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        // Drawn one unit in, so the pen of width 2 is not cut at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void KPBoardButton::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // The ring is the keyboard's: a window that hands its first focus to the
    // button shows none.
    keyFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                e->reason() == Qt::ShortcutFocusReason;
    update();
}

// keyFocus_ may stay set: the ring also needs hasFocus, and the next focusInEvent decides it anew.
void KPBoardButton::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}
