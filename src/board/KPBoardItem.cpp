#include "KPBoardItem.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QToolBar>
#include <algorithm>

#include "KPBoardButton.h"

KPBoardItem::KPBoardItem(KPBoardHost* host, QWidget* parent)
    : QWidget(parent), button_(new KPBoardButton(host, this)), label_(new QLabel(this)) {
    label_->setTextFormat(Qt::PlainText);  // a board's name is never markup
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The toolbar's width decides how much of the label fits.
    if (qobject_cast<QToolBar*>(parent)) parent->installEventFilter(this);
    setLabel(QStringLiteral("Corkboard"));
}

void KPBoardItem::setLabel(const QString& text) {
    text_ = text;
    button_->setAccessibleName(text);
    fit();
}

QString KPBoardItem::shownLabel() const {
    return label_->text();
}

bool KPBoardItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) fit();
    return false;
}

void KPBoardItem::fit() {
    const QFontMetrics fm(label_->font());
    int room = QWIDGETSIZE_MAX;
    auto* bar = qobject_cast<QToolBar*>(parentWidget());
    if (QLayout* layout = bar ? bar->layout() : nullptr) {
        // As the toolbar lays out: every item at its least width, with the
        // spacing between them, inside the margins.
        const QMargins margins = layout->contentsMargins();
        room = bar->width() - margins.left() - margins.right();
        for (int i = 0; i < layout->count(); ++i) {
            const QLayoutItem* item = layout->itemAt(i);
            if (!item || item->isEmpty() || item->widget() == this) continue;
            room -= item->minimumSize().width() + layout->spacing();
        }
    }
    const int most = std::max(room, int(KPBoardButton::Width)) - 6;
    const QString shown =
        fm.horizontalAdvance(text_) <= most ? text_ : fm.elidedText(text_, Qt::ElideRight, most);
    label_->setText(shown);
    label_->setAccessibleName(text_);  // a screen reader says the whole name
    setToolTip(shown == text_ ? QString() : text_);
    // Only the width is fixed: the toolbar gives the item its row's height,
    // and the button and label sit at the same heights as the other items'.
    const QSize hint = sizeHint();
    if (minimumWidth() != hint.width() || maximumWidth() != hint.width())
        setFixedWidth(hint.width());
    setMinimumHeight(hint.height());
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
