// What the user does to the board: the hit test, pressing and opening cards,
// card menus from the mouse and the keyboard, and the focus ring that the
// keyboard moves from card to card.
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

#include "KPBoardAccessible.h"
#include "KPBoardHost.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"

namespace {

// How far around a card its pin, shadow and focus ring reach.
constexpr qreal Reach = 8;

}  // namespace

int KPCardAt(const std::vector<QRectF>& rects, size_t count, const QPointF& p) {
    for (size_t i = std::min(count, rects.size()); i-- > 0;) {
        const QRectF& r = rects[i];
        if (r.x() <= p.x() && p.x() < r.x() + r.width() && r.y() <= p.y() &&
            p.y() < r.y() + r.height())
            return int(i);
    }
    return -1;
}

int KPBoardView::cardAt(const QPointF& p) const {
    return KPCardAt(rects_, notes_.size(), p);
}

std::string KPBoardView::idAt(int index) const {
    if (index < 0 || size_t(index) >= notes_.size() || !notes_[size_t(index)]) return {};
    const std::string* id = notes_[size_t(index)]->ktString("id");
    return id ? *id : std::string();
}

KPBoardScroll* KPBoardView::scrollView() const {
    QWidget* clip = parentWidget();
    auto* sv = clip ? dynamic_cast<KPBoardScroll*>(clip->parentWidget()) : nullptr;
    return sv && sv->viewport() == clip ? sv : nullptr;
}

void KPBoardView::updateCard(int index) {
    if (index >= 0 && size_t(index) < rects_.size())
        update(rects_[size_t(index)].adjusted(-Reach, -Reach, Reach, Reach).toAlignedRect());
}

void KPBoardView::openCard(int index) {
    if (index < 0 || size_t(index) >= notes_.size() || !host_) return;
    host_->boardOpen(idAt(index));
}

void KPBoardView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    const QPointF at = e->position();
    if (e->modifiers() & Qt::ControlModifier) {
        // The platform may already have offered this very event as a context
        // menu; its timestamp tells.
        if (double(e->timestamp()) != menuAt_) menuForEvent(at, e->timestamp());
        return;
    }
    const int hit = cardAt(at);
    updateCard(pressed_);
    pressed_ = hit;
    updateCard(pressed_);
    // A click moves the focus to its card but shows no ring: that is the
    // keyboard's.
    if (ring_) updateCard(focused_);
    ring_ = false;
    if (hit >= 0) setFocused(hit);
}

void KPBoardView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    const int hit = cardAt(e->position());
    const bool opens = hit >= 0 && hit == pressed_;
    updateCard(pressed_);
    pressed_ = -1;
    if (opens) openCard(hit);
}

bool KPBoardView::menuForEvent(const QPointF& point, uint64_t timestamp) {
    const int i = cardAt(point);
    if (i >= 0) popCardMenu(i, mapToGlobal(point).toPoint(), timestamp);
    return false;
}

void KPBoardView::popCardMenu(int index, const QPoint& global, uint64_t timestamp) {
    if (menuOpen_ || !host_ || !host_->offersBoardMenu()) return;
    QMenu* menu = host_->boardMenuFor(idAt(index));
    if (!menu) return;
    menuAt_ = double(timestamp);
    pressed_ = index;
    menuOpen_ = true;
    repaint();  // the card shows pressed while its menu is open
    const QPointer<KPBoardView> self(this);
    menu->exec(global);
    if (!self) return;
    menuOpen_ = false;
    pressed_ = -1;
    update();
}

void KPBoardView::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();
    if (e->reason() == QContextMenuEvent::Keyboard) {
        // The menu key as the platform reports it: the focused card's menu.
        if (focused_ >= 0 && size_t(focused_) < rects_.size()) {
            const QRectF r = rects_[size_t(focused_)];
            popCardMenu(focused_, mapToGlobal(r.center()).toPoint(), e->timestamp());
        }
        return;
    }
    if (double(e->timestamp()) != menuAt_ || e->timestamp() == 0)
        menuForEvent(e->pos(), e->timestamp());
}

void KPBoardView::setFocused(int index) {
    if (index < -1 || (index >= 0 && size_t(index) >= notes_.size())) index = -1;
    if (index == focused_) return;
    updateCard(focused_);
    focused_ = index;
    updateCard(focused_);
    if (hasFocus() && focused_ >= 0) KPBoardAccessibleFocus(this, focused_);
}

bool KPBoardView::ringShown() const {
    return (hasFocus() || menuHasFocus_) && ring_ && focused_ >= 0 &&
           size_t(focused_) < rects_.size();
}

KTObject KPBoardView::ringedNote() const {
    if (!ring_ || focused_ < 0 || size_t(focused_) >= std::min(notes_.size(), rects_.size()))
        return KTObject();
    return notes_[size_t(focused_)];
}

void KPBoardView::scrollCardIntoView(int index) {
    KPBoardScroll* sv = scrollView();
    if (!sv || index < 0 || size_t(index) >= rects_.size()) return;
    // The first and last rows come with the board's margins, so Home and End
    // reach its very ends.
    const QRectF card = rects_[size_t(index)];
    const double top = inFirstRow(card) ? 0 : card.top() - Reach;
    const double bottom = inLastRow(card) ? height() : card.bottom() + Reach;
    const QRectF seen = sv->clip()->bounds();
    double y = seen.y();
    if (top < seen.top())
        y = top;
    else if (bottom > seen.bottom())
        y = bottom - seen.height();
    if (y != seen.y()) sv->clip()->scrollToPoint(QPointF(seen.x(), y));
}

void KPBoardView::moveFocus(int index) {
    if (notes_.empty()) return;
    index = std::clamp(index, 0, int(std::min(notes_.size(), rects_.size())) - 1);
    ring_ = true;
    updateCard(index);
    setFocused(index);
    scrollCardIntoView(index);
}

namespace {

// The first card lying wholly in `seen`, else the first reaching into it.
int firstInSight(const std::vector<QRectF>& rects, const QRectF& seen) {
    for (size_t i = 0; i < rects.size(); ++i)
        if (seen.contains(rects[i])) return int(i);
    for (size_t i = 0; i < rects.size(); ++i)
        if (seen.intersects(rects[i])) return int(i);
    return rects.empty() ? -1 : 0;
}

}  // namespace

void KPBoardView::page(int direction) {
    KPBoardScroll* sv = scrollView();
    if (!sv) return;
    KPBoardClip* clip = sv->clip();
    const QRectF before = clip->bounds();
    clip->scrollToPoint(QPointF(before.x(), before.y() + direction * before.height()));
    const QRectF seen = clip->bounds();
    const bool inSight = focused_ >= 0 && size_t(focused_) < rects_.size() &&
                         seen.contains(rects_[size_t(focused_)]);
    ring_ = true;
    updateCard(focused_);
    if (!inSight) setFocused(firstInSight(rects_, seen));
    // A page that ends a few points short of the board's end takes the ring
    // to the first or last row with its margin, its pin and its ring cut off:
    // as Home and End do, it shows that end whole.
    if (focused_ >= 0 && size_t(focused_) < rects_.size() &&
        (inFirstRow(rects_[size_t(focused_)]) || inLastRow(rects_[size_t(focused_)])))
        scrollCardIntoView(focused_);
}

void KPBoardView::keyPressEvent(QKeyEvent* e) {
    const int n = int(std::min(notes_.size(), rects_.size()));
    const int key = e->key();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    if (n == 0 || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QWidget::keyPressEvent(e);
        return;
    }
    // Without a ring the keyboard starts on the focused card when it is in
    // sight, else on the first card in sight.
    KPBoardScroll* sv = scrollView();
    const QRectF seen = sv ? sv->clip()->bounds() : QRectF(rect());
    const bool ringed = ring_ && focused_ >= 0 && focused_ < n;
    int at = focused_;
    if (at < 0 || at >= n || (!ringed && !seen.intersects(rects_[size_t(at)])))
        at = firstInSight(rects_, seen);
    const int cols = std::max(1, cols_);
    // With no ring (after a click, or the focus given without the keyboard)
    // the first arrow, Return, Space or Delete shows where the keyboard is
    // instead of acting on a card nobody sees as chosen.
    const bool onCard = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up ||
                        key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter ||
                        key == Qt::Key_Space || key == Qt::Key_Delete;
    if (onCard && !ringed) {
        moveFocus(at);
        e->accept();
        return;
    }
    switch (key) {
        case Qt::Key_Left:
            moveFocus(at - 1);
            break;
        case Qt::Key_Right:
            moveFocus(at + 1);
            break;
        case Qt::Key_Up:
            moveFocus(at - cols < 0 ? at : at - cols);
            break;
        case Qt::Key_Down:
            // From the row above a short last row, down goes to its last card.
            moveFocus(at + cols < n ? at + cols : at / cols < (n - 1) / cols ? n - 1 : at);
            break;
        case Qt::Key_Home:
            moveFocus(0);
            break;
        case Qt::Key_End:
            moveFocus(n - 1);
            break;
        case Qt::Key_PageUp:
            page(-1);
            break;
        case Qt::Key_PageDown:
            page(+1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (focused_ >= 0) openCard(focused_);
            break;
        case Qt::Key_Delete:
            if (focused_ >= 0 && host_) host_->boardDelete(idAt(focused_));
            break;
        case Qt::Key_Escape:
            if (!host_ || !host_->boardEscape()) {
                QWidget::keyPressEvent(e);
                return;
            }
            break;
        case Qt::Key_Menu:
        case Qt::Key_F10:
            if (key == Qt::Key_F10 && !shift) {
                QWidget::keyPressEvent(e);
                return;
            }
            if (!ringed) moveFocus(at);
            popCardMenu(focused_, mapToGlobal(rects_[size_t(focused_)].center()).toPoint(),
                        e->timestamp());
            break;
        default:
            QWidget::keyPressEvent(e);
            return;
    }
    e->accept();
}

void KPBoardView::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    endMenuFocus();
    const Qt::FocusReason why = e->reason();
    if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason ||
        why == Qt::ShortcutFocusReason)
        ring_ = true;
    if (focused_ < 0 && !rects_.empty()) {
        KPBoardScroll* sv = scrollView();
        setFocused(firstInSight(rects_, sv ? sv->clip()->bounds() : QRectF(rect())));
    } else if (focused_ >= 0) {
        KPBoardAccessibleFocus(this, focused_);
    }
    updateCard(focused_);
}

void KPBoardView::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    // While a menu has the focus the ring stays, showing the card the Note
    // menu acts on, until the focus comes back or goes on elsewhere.
    endMenuFocus();
    if (e->reason() == Qt::MenuBarFocusReason || e->reason() == Qt::PopupFocusReason) {
        menuHasFocus_ = true;
        menuWatch_ =
            connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
                if (!qobject_cast<QMenuBar*>(now) && !qobject_cast<QMenu*>(now)) {
                    endMenuFocus();
                    updateCard(focused_);
                }
            });
    }
    updateCard(focused_);
}

void KPBoardView::endMenuFocus() {
    menuHasFocus_ = false;
    disconnect(menuWatch_);
}

void KPBoardView::paintRing(QPainter& p) {
    if (!ringShown()) return;
    // Over the card's picture, never into it: the cache keeps plain cards.
    const QRectF r = rects_[size_t(focused_)];
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette().color(QPalette::Highlight), 3));
    p.drawRoundedRect(r.adjusted(-4.5, -4.5, 4.5, 4.5), 5, 5);
    p.setPen(QPen(Qt::white, 1));
    p.drawRoundedRect(r.adjusted(-2.5, -2.5, 2.5, 2.5), 3, 3);
    p.restore();
}
