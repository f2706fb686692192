#include "KPSearchField.h"

#include <QAction>
#include <QIcon>
#include <QIconEngine>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

KPSearchField::KPSearchField(std::function<void(const QString&)> searched, QWidget* parent)
    : QLineEdit(parent), searched_(std::move(searched)) {
    // The magnifier's button has a name a screen reader says.
    addAction(magnifier(), QLineEdit::LeadingPosition)->setText(QStringLiteral("Search"));
    setAccessibleName(QStringLiteral("Search"));
    setMinimumSize(110, 22);
    setMaximumSize(240, 22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (searched_) searched_(t);
    });
    // Text that comes without the focus (a drop) brings the button too.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!t.isEmpty()) needClearButton();
    });
}

void KPSearchField::focusInEvent(QFocusEvent* event) {
    // Made before the first key, so it fades in with the first letter as ever.
    needClearButton();
    QLineEdit::focusInEvent(event);
}

void KPSearchField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (goToFound_ && plain &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down)) {
        goToFound_();
        return;
    }
    if (key != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (!text().isEmpty()) {
        empty();
    } else if (leave_) {
        leave_();
    } else {
        QLineEdit::keyPressEvent(event);  // an empty field lets Escape go on to the window
    }
}

void KPSearchField::empty() {
    clear();
    if (searched_) searched_(QString());
}

void KPSearchField::needClearButton() {
    if (isClearButtonEnabled()) return;
    setClearButtonEnabled(true);
    // The style's button has a picture and no name; a screen reader says it.
    if (auto* clear = findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(QStringLiteral("Clear"));
}

namespace {

// Draws the magnifier at whatever size and ratio it is asked for, so it is
// as sharp at 1.25 or 3 as at 1 and 2.
class MagnifierEngine : public QIconEngine {
  public:
    void paint(QPainter* p, const QRect& rect, QIcon::Mode, QIcon::State) override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->translate(rect.topLeft());
        p->scale(rect.width() / 16.0, rect.height() / 16.0);
        QPen pen(QColor(90, 90, 90), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(QRectF(2.5, 2.5, 8, 8));
        pen.setWidthF(2.2);
        p->setPen(pen);
        p->drawLine(QPointF(9.6, 9.6), QPointF(13.5, 13.5));
        p->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new MagnifierEngine; }
};

}  // namespace

QIcon KPSearchField::magnifier() {
    return QIcon(new MagnifierEngine);
}
