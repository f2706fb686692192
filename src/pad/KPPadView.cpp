#include "KPPadView.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include "KPArt.h"
#include "KPClearScroll.h"
#include "KPPadHost.h"
#include "KTEmojiMarker.h"
#include "KTLayoutHold.h"

namespace {

QColor grey(double w) {
    return QColor::fromRgbF(float(w), float(w), float(w));
}

}  // namespace

KPPadView::KPPadView(const QRect& frame, KPPadHost* host, const Setup& setup, QWidget* parent)
    : QWidget(parent),
      host_(host),
      tint_(KPTint(static_cast<const std::string*>(nullptr))),
      under_(grey(14.0 / 15)) {
    setGeometry(frame);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Note pad"));
    scroll_ = new KPClearScroll(setup.emoji, setup.spelling, this);
    scroll_->layoutHold()->setLoop(setup.loop);
    scroll_->setGeometry(rect());
    scroll_->setUnder([this](QPainter& p, const QRectF& r) { KPFillPaper(p, r, tint_); });
    setFocusProxy(scroll_);
    // The keys that turn the page as the corner does, while the text has the focus.
    const auto turnKey = [this](const QKeySequence& keys, int by) {
        auto* key = new QAction(this);
        key->setShortcut(keys);
        key->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QAction::triggered, this, [this, by] {
            if (host_ && pages_ > 0) host_->padTurn(by);
        });
        addAction(key);
    };
    turnKey(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    turnKey(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
}

KTEmojiEdit* KPPadView::editor() const {
    return scroll_;
}

void KPPadView::setTint(const std::string* name, const std::string* nextTint, const QString& date,
                        int page, int of) {
    const QColor tint = KPTint(name);
    // The same paper with another footer (a page of the same colour, a new
    // neighbour or count): only the footer's strip is drawn again.
    if (!pictureStale_ && tint == tint_)
        footerStale_ = true;
    else
        pictureStale_ = true;
    tint_ = tint;
    under_ = KPMultiply(KPTint(nextTint), grey(14.0 / 15));
    tintName_ = name ? QString::fromStdString(*name) : QStringLiteral("white");
    date_ = date;
    page_ = std::max(0, page);
    pages_ = std::max(0, of);
    // A screen reader hears the page and the paper's colour, which the
    // footer shows to the eye.
    QStringList about;
    if (pages_ > 0) about << tr("Page %1 of %2").arg(page_).arg(pages_);
    if (pages_ > 0 && KPTintNames().contains(tintName_)) about << tr("%1 paper").arg(tintName_);
    setAccessibleDescription(about.join(QStringLiteral(", ")));
    scroll_->viewport()->update();
    update();
}

bool KPPadView::setText(std::string_view utf8) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    if (decode.hasError()) return false;
    // Filled and marked outside the undo history, marked once as a whole.
    // Both in one edit, so the note is laid out (and its emoji glyphs
    // measured) once, not again for the marks.
    QTextDocument* doc = scroll_->document();
    // Laid out when something needs it: a pad covered by the board right
    // after never lays out a note nobody sees.
    scroll_->layoutHold()->hold();
    doc->setUndoRedoEnabled(false);
    const KTEmojiMarkerPause pause(scroll_->marker());
    QTextCursor fill(doc);
    fill.beginEditBlock();
    scroll_->setPlainText(text);
    scroll_->marker()->markAll(text);
    fill.endEditBlock();
    doc->setUndoRedoEnabled(true);
    return true;
}

void KPPadView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    const auto inside = [&p](const QRectF& r) {
        return !r.isEmpty() && p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() &&
               p.y() < r.bottom();
    };
    if (inside(cornerRect_)) {
        // The upper-right half, where the flap is drawn, turns forward.
        const double dx = p.x() - cornerRect_.x(), dy = p.y() - cornerRect_.y();
        if (host_) host_->padTurn(dx > dy ? 1 : -1);
        return;
    }
    if (inside(tintsRect_)) {
        // The 2-point gap after each swatch counts as that swatch.
        const int k = int((p.x() - tintsRect_.x()) * 0.0625);
        const QStringList names = KPTintNames();
        if (k >= 0 && k < names.size() && host_) host_->padPickTint(names[k].toStdString());
        return;
    }
    if (!scroll_->isReadOnly()) scroll_->setFocus(Qt::MouseFocusReason);
}

void KPPadView::wheelEvent(QWheelEvent* event) {
    // Anywhere over the pad, the wheel scrolls the text.
    QWheelEvent pass(event->position(), event->globalPosition(), event->pixelDelta(),
                     event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                     event->inverted(), event->source());
    QApplication::sendEvent(scroll_->viewport(), &pass);
    event->setAccepted(pass.isAccepted());
}

void KPPadView::resizeEvent(QResizeEvent* event) {
    scroll_->setGeometry(rect());
    QWidget::resizeEvent(event);
}
