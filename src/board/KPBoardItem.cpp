#include "KPBoardItem.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

#include "KPBoardButton.h"

KPBoardItem::KPBoardItem(KPBoardHost* host, QWidget* parent)
    : QWidget(parent), button_(new KPBoardButton(host, this)), label_(new QLabel(this)) {
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabel(QStringLiteral("Corkboard"));
}

void KPBoardItem::setLabel(const QString& text) {
    text_ = text;
    const QFontMetrics fm(label_->font());
    label_->setText(fm.elidedText(text, Qt::ElideMiddle, MaxWidth));
    button_->setAccessibleName(text);
    setFixedSize(sizeHint());
    place();
}

QSize KPBoardItem::sizeHint() const {
    const QFontMetrics fm(label_->font());
    const int w = std::clamp(fm.horizontalAdvance(label_->text()) + 6, int(KPBoardButton::Width),
                             MaxWidth + 6);
    return QSize(w, KPBoardButton::Height + fm.height() + 2);
}

void KPBoardItem::resizeEvent(QResizeEvent*) {
    place();
}

void KPBoardItem::place() {
    button_->move((width() - KPBoardButton::Width) / 2, 0);
    label_->setGeometry(0, KPBoardButton::Height, width(), height() - KPBoardButton::Height);
}

void KPBoardItem::forward(QMouseEvent* e) {
    QMouseEvent moved(e->type(), button_->mapFrom(this, e->position()), e->scenePosition(),
                      e->globalPosition(), e->button(), e->buttons(), e->modifiers(),
                      e->pointingDevice());
    moved.setTimestamp(e->timestamp());
    QCoreApplication::sendEvent(button_, &moved);
}

void KPBoardItem::mousePressEvent(QMouseEvent* e) {
    forwarding_ = button_->hitTest(e->position()) == button_;
    if (forwarding_) forward(e);
}

void KPBoardItem::mouseMoveEvent(QMouseEvent* e) {
    if (forwarding_) forward(e);
}

void KPBoardItem::mouseReleaseEvent(QMouseEvent* e) {
    if (!forwarding_) return;
    forwarding_ = false;
    forward(e);
}
