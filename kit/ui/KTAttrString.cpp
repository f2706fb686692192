/*
 * Keeps text with its formats and lays it out, measures it and paints it through a QTextDocument.
 * KTAttrString holds the characters and a list of runs over them; KTTextFrame copies both into a
 * document of its own when it is made, so later edits of the string do not reach it. lines and
 * draw walk the same blocks and lines, and with a lead above 0 they take line edges from it
 * instead of the laid-out heights. Pictures are characters whose format has the type
 * KTPictureObjectType, which the document passes to the one shared KTPictureObject.
 */
#include "KTAttrString.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <algorithm>

namespace {

// Draws the inline pictures of drawn text; one instance serves every frame.
class KTPictureObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

  public:
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const qreal size = format.doubleProperty(KTPictureSizeProperty);
        return QSizeF(size, size);
    }

    void drawObject(QPainter* p, const QRectF& rect, QTextDocument*, int,
                    const QTextFormat& format) override {
        const QImage image = format.property(KTPictureProperty).value<QImage>();
        if (image.isNull()) return;
        const qreal size = format.doubleProperty(KTPictureSizeProperty);
        // The layout stands the picture on the baseline; its offset lowers it.
        const qreal lower = -format.doubleProperty(KTPictureBaselineProperty);
        // An offset of -3 makes lower 3, which draws the picture 3 units further down, as y grows
        // downward. Saving and restoring keeps the render hint from reaching what is painted next.
        p->save();
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->drawImage(QRectF(rect.x(), rect.y() + lower, size, size), image);
        p->restore();
    }
};

KTPictureObject& pictureObject() {
    static KTPictureObject* object = new KTPictureObject;  // kept for the process
    return *object;
}

}  // namespace

KTTextAttributes KTTextAttributes::of(const QFont& font, const QColor& color, qreal lead) {
    KTTextAttributes a;
    a.format.setFont(font);
    a.format.setForeground(color);
    a.lead = lead;
    return a;
}

qreal KTFontPoints(const QFont& font) {
    // pixelSize is -1 for a font whose size was set in points; QFontInfo then tells the pixel size
    // of the font really used.
    if (font.pixelSize() > 0) return font.pixelSize();
    return QFontInfo(font).pixelSize();
}

KTAttrString::KTAttrString(const QString& text, const KTTextAttributes& attributes)
    : text_(text), lead_(attributes.lead) {
    // Empty text gets no run, so of the attributes only the lead is kept.
    if (!text_.isEmpty()) runs_.push_back(Run{0, int(text_.size()), attributes.format});
}

QTextCharFormat KTAttrString::formatAt(int pos) const {
    for (const Run& run : runs_)
        if (pos >= run.start && pos < run.start + run.length) return run.format;
    // A position outside the runs, such as the end of the text, takes the format of the last run.
    return runs_.empty() ? QTextCharFormat() : runs_.back().format;
}

bool KTAttrString::isPictureAt(int pos) const {
    // Both tests are needed: a replacement character in ordinary text has no picture format.
    return pos >= 0 && pos < text_.size() && text_[pos] == QChar::ObjectReplacementCharacter &&
           formatAt(pos).objectType() == KTPictureObjectType;
}

void KTAttrString::replace(int start, int length, const QString& with,
                           const QTextCharFormat& format) {
    // The range is cut to the text first, so the runs built below stay in order and without gaps.
    // Replacing 2 characters at 3 by 5 new ones, in one run of 10, gives runs at 0, 3 and 8 with
    // lengths 3, 5 and 5, together the new size 13.
    start = std::clamp(start, 0, int(text_.size()));
    length = std::clamp(length, 0, int(text_.size()) - start);
    const int end = start + length;
    const int delta = int(with.size()) - length;
    std::vector<Run> runs;
    for (const Run& run : runs_)  // what lies before the cut
        if (run.start < start)
            runs.push_back(Run{run.start, std::min(run.length, start - run.start), run.format});
    // An empty replacement adds no run, so a plain deletion leaves none of length 0.
    if (!with.isEmpty()) runs.push_back(Run{start, int(with.size()), format});
    for (const Run& run : runs_) {  // what lies after it, moved
        const int rEnd = run.start + run.length;
        if (rEnd <= end) continue;
        const int from = std::max(run.start, end);
        runs.push_back(Run{from + delta, rEnd - from, run.format});
    }
    text_.replace(start, length, with);
    runs_ = std::move(runs);
}

KTTextFrame::KTTextFrame(const KTAttrString& text, qreal width)
    : doc_(std::make_unique<QTextDocument>()), lead_(text.lead()) {
    // The handler must be known before text goes in, since the layout asks it for the size of each
    // picture.
    doc_->documentLayout()->registerHandler(KTPictureObjectType, &pictureObject());
    doc_->setDocumentMargin(0);
    doc_->setUndoRedoEnabled(false);
    QTextOption option = doc_->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc_->setDefaultTextOption(option);
    if (!text.runs().empty()) doc_->setDefaultFont(text.runs().front().format.font());
    doc_->setTextWidth(width);

    QTextBlockFormat block;
    // A fixed height gives each line exactly the lead, even one with a larger font or a picture,
    // which the sums in lines and draw rely on.
    if (lead_ > 0) block.setLineHeight(lead_, QTextBlockFormat::FixedHeight);
    // One edit, so the text is laid out once rather than after every insertion.
    QTextCursor cursor(doc_.get());
    cursor.beginEditBlock();
    cursor.setBlockFormat(block);
    for (const KTAttrString::Run& run : text.runs()) {
        const QString piece = text.text().mid(run.start, run.length);
        qsizetype from = 0;
        for (;;) {
            // Each line feed starts a new block with the same block format, so the fixed height
            // holds in all of them. "a\nb" gives two blocks; "a\n" gives two as well, the second
            // empty.
            const qsizetype lf = piece.indexOf(QLatin1Char('\n'), from);
            cursor.insertText(piece.mid(from, lf < 0 ? -1 : lf - from), run.format);
            if (lf < 0) break;
            cursor.insertBlock(block, run.format);
            from = lf + 1;
        }
    }
    cursor.endEditBlock();
}

KTTextFrame::~KTTextFrame() = default;

std::vector<KTTextFrame::Line> KTTextFrame::lines() const {
    std::vector<Line> out;
    QAbstractTextDocumentLayout* layout = doc_->documentLayout();
    for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
        const QRectF rect = layout->blockBoundingRect(b);
        const QTextLayout* tl = b.layout();
        for (int i = 0; i < tl->lineCount(); ++i) {
            const QTextLine line = tl->lineAt(i);
            // With a lead of 20, the third line of a block (i = 2) runs from 40 to 60 below the
            // block's top.
            if (lead_ > 0)
                out.push_back(Line{rect.top() + i * lead_, rect.top() + (i + 1) * lead_});
            else
                out.push_back(Line{rect.top() + line.y(), rect.top() + line.y() + line.height()});
        }
    }
    return out;
}

qreal KTTextFrame::height() const {
    return doc_->documentLayout()->documentSize().height();
}

int KTTextFrame::lineCount() const {
    return int(lines().size());
}

int KTTextFrame::linesWithin(qreal height) const {
    int n = 0;
    for (const Line& line : lines())
        if (line.bottom <= height + 0.001) ++n;
    return n;
}

qreal KTTextFrame::firstBaseline() const {
    const QTextLayout* tl = doc_->begin().layout();
    if (!tl || tl->lineCount() == 0) return 0;
    // Measured from the top of the document: the block's position, the line's place in it, then
    // the ascent down to the baseline.
    return tl->position().y() + tl->lineAt(0).y() + tl->lineAt(0).ascent();
}

void KTTextFrame::draw(QPainter& p, const QPointF& topLeft, qreal maxHeight) const {
    QAbstractTextDocumentLayout* layout = doc_->documentLayout();
    for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
        const QRectF rect = layout->blockBoundingRect(b);
        const QTextLayout* tl = b.layout();
        for (int i = 0; i < tl->lineCount(); ++i) {
            // The bottom is worked out as in lines, so the lines painted agree with the count from
            // linesWithin.
            const qreal bottom = lead_ > 0
                                     ? rect.top() + (i + 1) * lead_
                                     : rect.top() + tl->lineAt(i).y() + tl->lineAt(i).height();
            if (bottom > maxHeight + 0.001) return;  // this line and all below it do not fit
            // A line knows its place only within its block's layout, so the layout's own position
            // is added to topLeft.
            tl->lineAt(i).draw(&p, topLeft + tl->position());
        }
    }
}

#include "KTAttrString.moc"
