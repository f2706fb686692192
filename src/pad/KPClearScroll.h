// The pad's editor and the transparent scroll view around it; in Qt a text
// editor is its own scroll area, so both are this one widget. It draws no
// background (the pad's paper shows through), its text area stops 36 points
// above the bottom so the text never runs under the pad's footer while the
// scroller keeps its full height, and clicks and wheel turns over that footer
// band fall through to the pad. It keeps the emoji marks of its text and
// checks its spelling as it is edited. Its text is kept in a layer over the
// paper (KPTextLayer, its viewport), so a scroll moves pixels rather than
// painting every line again. A child of the pad; main thread only.
#pragma once

#include <functional>

#include "KTEmojiEdit.h"

class KTEmojiMarker;
class QMimeData;
class KTSpellCheck;
class KTSpelling;
class KPTextLayer;

class KPClearScroll : public KTEmojiEdit {
  public:
    // Height of the footer band kept free under the text.
    static constexpr int Footer = 36;
    // Inset of the text from the editor's edges.
    static constexpr int Inset = 10;

    // emoji and spelling: the shared ones when null; not owned.
    KPClearScroll(KTEmoji* emoji, KTSpelling* spelling, QWidget* parent);

    // What lies under the text, painted into a rectangle of the pad (the
    // painter in pad coordinates). Once set, the text is painted as a layer
    // over it (see `layered`) or in one pass straight on it.
    using Under = std::function<void(QPainter&, const QRectF&)>;
    void setUnder(Under under) { under_ = std::move(under); }

    // Whether the text is kept in its layer once `under` is set: on by
    // default, except where text is drawn with colour fringes for the
    // screen's subpixels, which need the paper under them as they are drawn,
    // or where this Qt's text control does not tell what it repaints. Off,
    // or while something is dragged over it, or when rendered at another
    // pixel ratio, the text is painted straight on the paper (covering the
    // emoji glyphs with `under`).
    bool layered() const;
    void setLayered(bool on);

    // Scrolls the text to y (as far as it reaches). While a new text is
    // laid out in steps its scroll range is a guess from the part laid out
    // so far: the text is laid out as far as y shows, and the range reaches it.
    void scrollTo(int y);

    KTEmojiMarker* marker() const { return marker_; }
    KTSpellCheck* spellCheck() const { return spellCheck_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Edits near emoji run inside one edit block, so the marks that follow
    // them join the same step to undo; other typing merges as usual.
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    // After a key: a caret on the text's first line shows the margin above it,
    // one on the last line the margin below it.
    void revealEdge();
    // Keeps the text area 36 points short of the bottom, and the band below
    // it (left of the scroller) out of the widget's reach.
    void tile();
    // Whether typing `typed` over the selection may change emoji marks: the
    // text, the selection or the units beside it hold a unit of an emoji (for
    // a key that deletes, the units within an emoji's length).
    bool touchesEmoji(const QString& typed) const;
    // Paints the text of `region` into the layer, over a clear background.
    void paintLayer(const QRegion& region);
    // Paints the text as it lies directly over the paper, covering the emoji
    // glyphs with the paper.
    void paintOverPaper(QPaintEvent* event);

    Under under_;
    KPTextLayer* layer_;
    void endDrag();

    bool dragging_ = false;
    // -1: not known yet (whether the screen's text has colour fringes).
    mutable int layered_ = -1;

    KTEmojiMarker* marker_;
    KTSpellCheck* spellCheck_;
};
