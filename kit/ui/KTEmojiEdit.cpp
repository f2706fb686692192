#include "KTEmojiEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <cmath>

#include "KTEmoji.h"
#include "KTLayoutHold.h"
#include "KTLayoutSteps.h"

KTEmojiEdit::KTEmojiEdit(KTEmoji* emoji, QWidget* parent)
    : QTextEdit(parent), emoji_(emoji ? emoji : &KTEmoji::shared()), hold_(new KTLayoutHold(this)) {
    setAcceptRichText(false);
    // An edit while a long text is still laid out in steps would end the
    // steps at the edit, with the paragraphs after it never laid out: the
    // rest is laid out first. Connected before anything else that watches
    // the text, it runs first. A whole new text starts the steps afresh.
    QTextDocument* doc = document();
    connect(doc, &QTextDocument::contentsChange, this, [doc](int position, int, int added) {
        if (position == 0 && added >= doc->characterCount() - 1) return;
        KTFinishLayoutSteps(*doc);
    });
}

KTEmojiEdit::~KTEmojiEdit() {
    // A held text's filter watches every event of the application, and the
    // widget's own teardown sends some after this editor is gone: it ends here.
    hold_->drop();
}

QMimeData* KTEmojiEdit::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(textCursor().selection().toPlainText());
    return data;
}

QTextBlock KTEmojiEdit::firstBlockAt(qreal y) const {
    QTextDocument* doc = document();
    // The paragraph at the top of the rectangle and the one before it, whose
    // pictures may reach down into it; not the document's first.
    const int top =
        doc->documentLayout()->hitTest(QPointF(0, y + verticalScrollBar()->value()), Qt::FuzzyHit);
    QTextBlock first = top > 0 ? doc->findBlock(top) : doc->begin();
    if (first.isValid() && first.previous().isValid()) first = first.previous();
    return first.isValid() ? first : doc->begin();
}

void KTEmojiEdit::keepShapes(const QRectF& within) const {
    // Qt drops a paragraph's shaped glyphs once it is laid out, then shapes
    // its lines again for every paint and every cursor position asked for
    // (each emoji glyph costs a decoded picture of the colour font). The
    // paragraphs painted keep them until their text or layout changes.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const qreal dy = verticalScrollBar()->value();
    for (QTextBlock b = firstBlockAt(within.top()); b.isValid(); b = b.next()) {
        if (layout->blockBoundingRect(b).top() - dy > within.bottom()) break;
        if (QTextLayout* tl = b.layout()) tl->setCacheEnabled(true);
    }
}

std::vector<KTEmojiEdit::Placed> KTEmojiEdit::placedEmoji(const QRectF& within) const {
    std::vector<Placed> out;
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QPointF shift(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    for (QTextBlock b = firstBlockAt(within.top()); b.isValid(); b = b.next()) {
        const QRectF blockRect = layout->blockBoundingRect(b).translated(shift);
        if (blockRect.top() > within.bottom()) break;
        if (blockRect.bottom() < within.top() || !b.isVisible()) continue;
        const QTextLayout* tl = b.layout();
        const QPointF origin = tl->position() + shift;

        // Runs of equal marks; a run of two equal emoji side by side holds two
        // sequences, so it is cut into pieces of the sequence's length.
        auto place = [&](int from, int to, const QString& sequence, const QTextCharFormat& format) {
            const int step = std::max(1, int(sequence.size()));
            const float size = format.hasProperty(QTextFormat::FontPixelSize) ||
                                       format.hasProperty(QTextFormat::FontPointSize)
                                   ? std::floor(float(KTFontPoints(format.font())) * 1.25f)
                                   : std::floor(float(KTFontPoints(doc->defaultFont())) * 1.25f);
            for (int p = from; p < to; p += step) {
                const int len = std::min(step, to - p);
                const int rel = p - b.position();
                const QTextLine line = tl->lineForTextPosition(rel);
                if (!line.isValid()) continue;
                const qreal x0 = line.cursorToX(rel);
                const qreal x1 =
                    tl->lineForTextPosition(rel + len).lineNumber() == line.lineNumber()
                        ? line.cursorToX(rel + len)
                        : line.x() + line.naturalTextWidth();
                const qreal top = origin.y() + line.y();
                const qreal baseline = top + line.ascent();
                Placed placed;
                placed.sequence = sequence;
                placed.position = p;
                placed.length = len;
                placed.glyphs =
                    QRectF(origin.x() + std::min(x0, x1), top, std::abs(x1 - x0), line.height());
                placed.picture = QRectF(origin.x() + x0, baseline - 0.82 * size, size, size);
                if (placed.glyphs.intersects(within) || placed.picture.intersects(within))
                    out.push_back(placed);
            }
        };

        int runFrom = -1, runTo = -1;
        QString runSequence;
        QTextCharFormat runFormat;
        for (QTextBlock::iterator f = b.begin(); !f.atEnd(); ++f) {
            const QTextFragment frag = f.fragment();
            if (!frag.isValid()) continue;
            const QTextCharFormat format = frag.charFormat();
            const QString sequence = format.property(KTEmojiProperty).toString();
            const bool marked = format.hasProperty(KTEmojiProperty);
            if (runFrom >= 0 && (!marked || sequence != runSequence || frag.position() != runTo)) {
                place(runFrom, runTo, runSequence, runFormat);
                runFrom = -1;
            }
            if (!marked) continue;
            if (runFrom < 0) {
                runFrom = frag.position();
                runSequence = sequence;
                runFormat = format;
            }
            runTo = frag.position() + frag.length();
        }
        if (runFrom >= 0) place(runFrom, runTo, runSequence, runFormat);
    }
    return out;
}

void KTEmojiEdit::paintEvent(QPaintEvent* event) {
    keepShapes(event->region().boundingRect());
    const std::vector<Placed> placed = placedEmoji(event->region().boundingRect());
    if (placed.empty()) {
        QTextEdit::paintEvent(event);
        return;
    }
    // The editor paints everything but the marked glyphs: the text is drawn
    // once per rectangle of the region that leaves them out. A colour glyph
    // ignores the pen, so clipping is the one sure way to keep it unpainted.
    const QRegion hidden = hiddenGlyphs(placed);
    const QRegion visible = event->region() - hidden;
    for (const QRect& r : visible) {
        QPaintEvent part(r);
        QTextEdit::paintEvent(&part);
    }

    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    drawPictures(painter, placed, hidden);
}

QRegion KTEmojiEdit::hiddenGlyphs(const std::vector<Placed>& placed) const {
    QRegion hidden;
    const int caret = hasFocus() ? textCursor().position() : -1;
    for (const Placed& p : placed) {
        // The caret right before an emoji keeps its pixels at the left edge;
        // elsewhere they would show a sliver of the glyph.
        const int left =
            int(std::lround(p.glyphs.left())) + (caret == p.position ? cursorWidth() : 0);
        const int right = int(std::lround(p.glyphs.right()));
        if (right > left)
            hidden += QRect(left, int(std::floor(p.glyphs.top())), right - left,
                            int(std::ceil(p.glyphs.height())));
    }
    return hidden;
}

void KTEmojiEdit::drawPictures(QPainter& painter, const std::vector<Placed>& placed,
                               const QRegion& hidden) const {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QTextCursor cursor = textCursor();
    for (const Placed& p : placed) {
        if (cursor.hasSelection() && cursor.selectionStart() < p.position + p.length &&
            cursor.selectionEnd() > p.position)
            painter.fillRect(hidden.intersected(p.glyphs.toAlignedRect()).boundingRect(),
                             palette().brush(QPalette::Highlight));
        const QImage image = emoji_->imageForSequence(p.sequence, float(p.picture.width()));
        if (!image.isNull()) painter.drawImage(p.picture, image);
    }
}
