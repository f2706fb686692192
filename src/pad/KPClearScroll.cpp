#include "KPClearScroll.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <cmath>

#include "KTEmoji.h"
#include "KTEmojiMarker.h"
#include "KTSpellCheck.h"

KPClearScroll::KPClearScroll(KTEmoji* emoji, KTSpelling* spelling, QWidget* parent)
    : KTEmojiEdit(emoji, parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setAccessibleName(tr("Note text"));

    // No background anywhere: the pad paints the paper behind the text, and
    // since the viewport is not opaque every scroll repaints it whole.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);
    document()->setDocumentMargin(Inset);
    // The window sets the note's font later; until then the interface font
    // at 12 points.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    setFont(font);
    document()->setDefaultFont(font);

    marker_ = new KTEmojiMarker(document(), this->emoji());
    spellCheck_ = new KTSpellCheck(this, spelling);
}

void KPClearScroll::resizeEvent(QResizeEvent* event) {
    tile();
    KTEmojiEdit::resizeEvent(event);
}

void KPClearScroll::tile() {
    const bool room = height() > Footer + 1;
    setViewportMargins(0, 0, 0, room ? Footer : 0);
    // The band under the text belongs to the pad: clicks and wheel turns
    // there reach the pad, which passes the wheel back to this view.
    if (room) {
        const int scroller = verticalScrollBar()->sizeHint().width();
        setMask(QRegion(rect()) -
                QRegion(0, height() - Footer, std::max(0, width() - scroller), Footer));
    } else {
        clearMask();
    }
}

bool KPClearScroll::touchesEmoji(const QString& typed) const {
    const auto starts = [this](QChar c) {
        return c.isSurrogate() || emoji()->startsWith(c.unicode());
    };
    for (QChar c : typed)
        if (starts(c)) return true;
    const QTextCursor cursor = textCursor();
    const QTextBlock block = document()->findBlock(cursor.selectionStart());
    if (block != document()->findBlock(cursor.selectionEnd())) return true;
    const QString text = block.text();
    const int reach = int(emoji()->maxLength()) + 1;
    const int from = std::max(0, cursor.selectionStart() - block.position() - reach);
    const int to = std::min(int(text.size()), cursor.selectionEnd() - block.position() + reach);
    for (int i = from; i < to; ++i)
        if (starts(text[i])) return true;
    return false;
}

void KPClearScroll::keyPressEvent(QKeyEvent* event) {
    // Undo and redo must not run inside an edit block of their own.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        !touchesEmoji(event->text())) {
        KTEmojiEdit::keyPressEvent(event);
        return;
    }
    QTextCursor block(document());
    block.beginEditBlock();
    KTEmojiEdit::keyPressEvent(event);
    block.endEditBlock();
}

void KPClearScroll::inputMethodEvent(QInputMethodEvent* event) {
    QTextCursor block(document());
    block.beginEditBlock();
    KTEmojiEdit::inputMethodEvent(event);
    block.endEditBlock();
}

void KPClearScroll::insertFromMimeData(const QMimeData* source) {
    QTextCursor block(document());
    block.beginEditBlock();
    KTEmojiEdit::insertFromMimeData(source);
    block.endEditBlock();
}

void KPClearScroll::paintEvent(QPaintEvent* event) {
    if (!under_) {
        KTEmojiEdit::paintEvent(event);
        return;
    }
    keepShapes(event->region().boundingRect());
    const std::vector<Placed> placed = placedEmoji(event->region().boundingRect());
    // One pass for the text, emoji glyphs and all: a pass per rectangle
    // around the glyphs costs several times more when much is repainted.
    QTextEdit::paintEvent(event);
    if (placed.empty()) return;

    const QRegion hidden = hiddenGlyphs(placed) & event->region();

    // The glyphs are covered with the paper, then the pictures drawn on it.
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    const QPoint shift = viewport()->mapTo(parentWidget() ? parentWidget() : this, QPoint());
    painter.save();
    painter.translate(-shift);
    for (const QRect& r : hidden) under_(painter, QRectF(r.translated(shift)));
    painter.restore();

    drawPictures(painter, placed, hidden);
}
