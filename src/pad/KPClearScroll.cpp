#include "KPClearScroll.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <cmath>

#include "KPCopyImage.h"
#include "KPTextLayer.h"
#include "KTAttrString.h"
#include "KTEmoji.h"
#include "KTEmojiMarker.h"
#include "KTLayoutHold.h"
#include "KTLayoutSteps.h"
#include "KTSpellCheck.h"

KPClearScroll::KPClearScroll(KTEmoji* emoji, KTSpelling* spelling, QWidget* parent)
    : KTEmojiEdit(emoji, parent) {
    // The viewport that keeps the text's layer takes over from Qt's own,
    // with what the editor had set on it; the document measures its text on
    // it.
    QWidget* plain = viewport();
    layer_ = new KPTextLayer;
    layer_->setBackgroundRole(plain->backgroundRole());
    layer_->setMouseTracking(plain->hasMouseTracking());
    layer_->setCursor(plain->cursor());
    setViewport(layer_);
    document()->documentLayout()->setPaintDevice(layer_);
    // Every repaint the text control asks for also marks the layer's pixels
    // there out of date; without word of them the layer is not used.
    bool tracked = false;
    for (QObject* child : children())
        if (child->inherits("QWidgetTextControl"))
            tracked = connect(child, SIGNAL(updateRequest(QRectF)), layer_,
                              SLOT(contentsDamaged(QRectF)));
    if (!tracked) layered_ = 0;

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
    const auto ofEmoji = [this](QChar c) { return c.isSurrogate() || emoji()->holds(c.unicode()); };
    for (QChar c : typed)
        if (ofEmoji(c)) return true;
    const QTextCursor cursor = textCursor();
    const QTextBlock block = document()->findBlock(cursor.selectionStart());
    if (block != document()->findBlock(cursor.selectionEnd())) return true;
    // Text typed beside units of no emoji joins no sequence: it goes without
    // a step of its own, so a word typed near an emoji is one step to undo.
    // A deletion may bring units from farther away together.
    const bool printable = !typed.isEmpty() && typed.front().isPrint();
    const QString text = block.text();
    const int reach = printable ? 1 : int(emoji()->maxLength()) + 1;
    const int from = std::max(0, cursor.selectionStart() - block.position() - reach);
    const int to = std::min(int(text.size()), cursor.selectionEnd() - block.position() + reach);
    for (int i = from; i < to; ++i)
        if (ofEmoji(text[i])) return true;
    return false;
}

void KPClearScroll::keyPressEvent(QKeyEvent* event) {
    // What a key may change, so that one that changes nothing (a modifier
    // alone, a copy) leaves the view where the wheel put it.
    const QTextCursor before = textCursor();
    const int scrolled = verticalScrollBar()->value();
    const int revision = document()->revision();
    // Undo and redo must not run inside an edit block of their own.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        !touchesEmoji(event->text())) {
        KTEmojiEdit::keyPressEvent(event);
    } else {
        QTextCursor block(document());
        block.beginEditBlock();
        KTEmojiEdit::keyPressEvent(event);
        block.endEditBlock();
    }
    const QTextCursor after = textCursor();
    if (after.position() != before.position() || after.anchor() != before.anchor() ||
        verticalScrollBar()->value() != scrolled || document()->revision() != revision)
        revealEdge();
}

void KPClearScroll::revealEdge() {
    // The caret is kept in sight by its line alone, which leaves the page's
    // margin above the first line (or below the last) scrolled away.
    const QTextCursor caret = textCursor();
    const QTextBlock block = caret.block();
    const QTextLayout* layout = block.layout();
    if (!layout) return;
    const QTextLine line = layout->lineForTextPosition(caret.positionInBlock());
    if (!line.isValid()) return;
    QScrollBar* bar = verticalScrollBar();
    if (block == document()->firstBlock() && line.lineNumber() == 0)
        bar->setValue(bar->minimum());
    else if (block == document()->lastBlock() && line.lineNumber() == layout->lineCount() - 1)
        bar->setValue(bar->maximum());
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

void KPClearScroll::scrollTo(int y) {
    layoutHold()->release();
    QScrollBar* bar = verticalScrollBar();
    if (y > bar->maximum()) {
        // The range is measured again as the steps go, never short of what
        // is laid out; once they end, the whole height is known.
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        const int shown = viewport()->height();
        layout->hitTest(QPointF(0, y + shown), Qt::FuzzyHit);
        const qreal height =
            KTLayoutStepping(*document()) ? y + shown : layout->documentSize().height();
        bar->setMaximum(std::max(bar->maximum(), int(height) - shown));
    }
    bar->setValue(y);
}

void KPClearScroll::paintEvent(QPaintEvent* event) {
    if (!under_) {
        KTEmojiEdit::paintEvent(event);
        return;
    }
    // Pictures stand out of their lines: a picture is 1.25 times the
    // font's size on the baseline. Room for one in the note's font, and a
    // pixel of rounding.
    layer_->setReach(int(std::ceil(KTFontPoints(document()->defaultFont()) * 0.25)) + 1);
    // Rendered into a picture at another ratio than the screen's, the text
    // is drawn at that ratio, straight on the paper.
    if (dragging_ || !layered() || layer_->targetRatio() != layer_->devicePixelRatioF()) {
        paintOverPaper(event);
        return;
    }
    const QImage& image = layer_->image();
    const QRegion stale = layer_->takeStale(event->region());
    if (!stale.isEmpty()) paintLayer(stale);
    // The text cursor inverts the pixels under it, which on the clear layer
    // would give white, not the paper's inverse: around the cursor the text
    // is painted straight over the paper, and the layer there (which may
    // hold such a cursor) stays out of date.
    const QRect caret = cursorRect().adjusted(-1, 0, 1, 0) & viewport()->rect();
    if (stale.intersects(caret)) layer_->invalidate(caret);

    // The paper is already under the viewport (it is not opaque): the layer
    // is blended over it.
    {
        QPainter painter(viewport());
        KPCopyImage(painter, image, event->region() - caret);
    }
    const QRegion direct = event->region() & caret;
    if (!direct.isEmpty()) {
        QPaintEvent part(direct);
        paintOverPaper(&part);
    }
}

void KPClearScroll::paintLayer(const QRegion& region) {
    QImage& image = layer_->image();
    // A few rectangles are painted one by one; a scattered region as its
    // bounding rectangle (each pass walks the paragraphs it crosses).
    const QRegion parts = region.rectCount() <= 4 ? region : QRegion(region.boundingRect());
    const QRect bounds = parts.boundingRect();
    {
        QPainter clear(&image);
        clear.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : parts) clear.fillRect(r, Qt::transparent);
    }
    keepShapes(bounds);
    const std::vector<Placed> placed = placedEmoji(bounds);
    // The editor paints on its viewport as ever; the viewport hands the
    // painting to the layer.
    layer_->setTarget(&image);
    for (const QRect& r : parts) {
        QPaintEvent part(r);
        QTextEdit::paintEvent(&part);
    }
    layer_->setTarget(nullptr);
    if (placed.empty()) return;

    // The glyphs are cleared away, then the pictures drawn in their place.
    QPainter painter(&image);
    painter.setClipRegion(parts);
    const QRegion hidden = hiddenGlyphs(placed) & parts;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : hidden) painter.fillRect(r, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawPictures(painter, placed, hidden);
}

void KPClearScroll::paintOverPaper(QPaintEvent* event) {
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

bool KPClearScroll::layered() const {
    if (layered_ < 0) {
        // Black text drawn for this viewport on white: grey levels only, or
        // colour fringes for the subpixels, which a clear layer cannot keep.
        QImage probe(QSize(48, 24) * layer_->devicePixelRatioF(), QImage::Format_RGB32);
        probe.setDevicePixelRatio(layer_->devicePixelRatioF());
        probe.fill(Qt::white);
        layer_->setTarget(&probe);
        {
            QPainter p(layer_);
            p.setFont(document()->defaultFont());
            p.setPen(Qt::black);
            p.drawText(QPointF(2, 16), QStringLiteral("Wxg"));
        }
        layer_->setTarget(nullptr);
        layered_ = 1;
        for (int y = 0; y < probe.height() && layered_; ++y)
            for (int x = 0; x < probe.width(); ++x) {
                const QRgb c = probe.pixel(x, y);
                if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) {
                    layered_ = 0;
                    break;
                }
            }
    }
    return layered_ == 1;
}

void KPClearScroll::setLayered(bool on) {
    layered_ = on ? 1 : 0;
    layer_->invalidate();
    viewport()->update();
}

void KPClearScroll::scrollContentsBy(int dx, int dy) {
    layer_->scrolled(isRightToLeft() ? -dx : dx, dy);
    KTEmojiEdit::scrollContentsBy(dx, dy);
}

// Changes that repaint the editor without a request of its text control.
void KPClearScroll::changeEvent(QEvent* event) {
    layer_->invalidate();
    KTEmojiEdit::changeEvent(event);
}

void KPClearScroll::focusInEvent(QFocusEvent* event) {
    layer_->invalidate();
    KTEmojiEdit::focusInEvent(event);
}

void KPClearScroll::focusOutEvent(QFocusEvent* event) {
    layer_->invalidate();
    KTEmojiEdit::focusOutEvent(event);
}

void KPClearScroll::hideEvent(QHideEvent* event) {
    layer_->invalidate();
    KTEmojiEdit::hideEvent(event);
}

// While something is dragged over the editor, its drop position is shown by
// a second text cursor; the text is painted straight over the paper then.
void KPClearScroll::dragEnterEvent(QDragEnterEvent* event) {
    dragging_ = true;
    KTEmojiEdit::dragEnterEvent(event);
}

void KPClearScroll::dragLeaveEvent(QDragLeaveEvent* event) {
    KTEmojiEdit::dragLeaveEvent(event);
    endDrag();
}

void KPClearScroll::dropEvent(QDropEvent* event) {
    KTEmojiEdit::dropEvent(event);
    endDrag();
}

void KPClearScroll::endDrag() {
    dragging_ = false;
    layer_->invalidate();
    viewport()->update();
}
