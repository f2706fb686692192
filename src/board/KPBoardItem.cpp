#include "KPBoardItem.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

#include "KPBoardButton.h"

KPBoardItem::KPBoardItem(KPBoardHost* host, QWidget* parent)
    : QWidget(parent), button_(new KPBoardButton(host, this)), label_(new QLabel(this)) {
    label_->setTextFormat(Qt::PlainText);  // a board's name is never markup
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabel(QStringLiteral("Corkboard"));
}

void KPBoardItem::setLabel(const QString& text) {
    text_ = text;
    label_->setText(text);
    button_->setAccessibleName(text);
    // Only the width is fixed: the toolbar gives the item its row's height,
    // and the button and label sit at the same heights as the other items'.
    setFixedWidth(sizeHint().width());
    setMinimumHeight(sizeHint().height());
    place();
}

QSize KPBoardItem::sizeHint() const {
    const QFontMetrics fm(label_->font());
    const int w = std::max(fm.horizontalAdvance(label_->text()) + 6, int(KPBoardButton::Width));
    return QSize(w, Top + KPBoardButton::Height + fm.height() + 2);
}

void KPBoardItem::resizeEvent(QResizeEvent*) {
    place();
}

void KPBoardItem::place() {
    button_->move((width() - KPBoardButton::Width) / 2, Top);
    const int under = Top + KPBoardButton::Height;
    label_->setGeometry(0, under, width(), QFontMetrics(label_->font()).height() + 2);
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
