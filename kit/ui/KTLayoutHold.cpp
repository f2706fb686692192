#include "KTLayoutHold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputMethodQueryEvent>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>

#include "KTLayoutSteps.h"
#include "KTLoop.h"

namespace {

// Events whose handling reads the lines of the widget they are sent to.
bool readsLines(const QEvent* event) {
    if (event->isInputEvent()) return true;  // keys, mouse, wheel, touch, context menu
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Paint:
        case QEvent::FocusIn:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::ToolTip:
        case QEvent::WhatsThis:
            return true;
        case QEvent::InputMethodQuery:
            // Every change of the text asks whether input methods are on;
            // only the caret's place needs the lines.
            return static_cast<const QInputMethodQueryEvent*>(event)->queries() &
                   (Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
        default:
            return false;
    }
}

}  // namespace

KTLayoutHold::KTLayoutHold(QTextEdit* edit) : QObject(edit), edit_(edit) {}

bool KTLayoutHold::isHeld() const {
    return held_ && edit_->document()->pageSize().isNull();
}

void KTLayoutHold::hold() {
    QTextDocument* doc = edit_->document();
    if (!isHeld()) {
        release();
        if (doc->pageSize().width() <= 0 || KTLayoutStepping(*doc)) return;
        page_ = doc->pageSize();
        held_ = true;
        // The events that need the lines may be sent to the editor's widgets
        // or caught by filters of their own first: the whole application's
        // events are looked at, while a text is held only.
        QCoreApplication::instance()->installEventFilter(this);
        // Exactly 0x0: Qt's layout returns at once then, while an invalid
        // size (-1x-1) would lay the text out at no width.
        doc->setPageSize(QSizeF(0, 0));
    }
    if (!edit_->isVisible()) return;
    const auto turn = [self = QPointer<KTLayoutHold>(this)] {
        if (self && self->edit_->isVisible()) self->release();
    };
    if (loop_)
        loop_->post(turn);
    else
        QMetaObject::invokeMethod(this, turn, Qt::QueuedConnection);
}

void KTLayoutHold::release() {
    if (!held_) return;
    held_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
    // Unless Qt laid the text out meanwhile (at a new width).
    QTextDocument* doc = edit_->document();
    if (doc->pageSize().isNull()) doc->setPageSize(page_);
}

void KTLayoutHold::drop() {
    if (!held_) return;
    held_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
}

bool KTLayoutHold::eventFilter(QObject* watched, QEvent* event) {
    if (!isHeld()) {
        release();
    } else if (readsLines(event) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == edit_ || edit_->isAncestorOf(widget)) release();
    }
    return QObject::eventFilter(watched, event);
}
