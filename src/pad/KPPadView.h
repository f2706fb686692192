// The pad: one note as the top page of a paper pad in the note's tint, with
// the edges of the pages below, a folded corner that turns to the next or
// previous note (Ctrl+Page Down and Ctrl+Page Up too), the note's date, the
// page number and seven tint swatches.
// The text is edited in `editor`, which lies on the paper without a
// background of its own. The pad knows nothing of notes: its host tells it
// what the footer shows and fills the editor; clicks on the corner and the
// swatches become requests to the host, which the pad does not own. Owned by
// the window; main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

class KPClearScroll;
class KPPadHost;
class KTEmoji;
class KTEmojiEdit;
class KTLoop;
class KTSpelling;

// The pad's collaborators; each may be left out: the shared emoji index, the
// shared spelling dictionary, the loop whose next turn lays out a new text
// set on a visible pad (Qt's own event loop).
struct KPPadSetup {
    KTEmoji* emoji = nullptr;
    KTSpelling* spelling = nullptr;
    KTLoop* loop = nullptr;
};

class KPPadView : public QWidget {
  public:
    using Setup = KPPadSetup;

    // A pad showing white paper, no date, page 0 of 0.
    KPPadView(const QRect& frame, KPPadHost* host, const Setup& setup = Setup(),
              QWidget* parent = nullptr);

    // The note's text, in plain-text mode with undo and spell checking.
    KTEmojiEdit* editor() const;
    KPClearScroll* scroll() const { return scroll_; }

    // What the footer shows: the paper's tint name (none or an unknown name:
    // white), the next page's tint name for the folded corner, the date text,
    // the page and the number of pages (below 1: no corner, date, number or
    // swatches; negative numbers count as 0).
    void setTint(const std::string* name, const std::string* nextTint, const QString& date,
                 int page, int of);
    // Puts a note's text into the editor with its emoji marked and nothing to
    // undo. Text that is not valid UTF-8 is refused (false) and the editor
    // keeps what it had.
    bool setText(std::string_view utf8);

    const QColor& tint() const { return tint_; }
    const QColor& under() const { return under_; }
    const QString& tintName() const { return tintName_; }
    const QString& date() const { return date_; }
    int page() const { return page_; }
    int pages() const { return pages_; }
    // Where the corner and the swatches were last drawn (empty when not).
    const QRectF& cornerRect() const { return cornerRect_; }
    const QRectF& tintsRect() const { return tintsRect_; }

    // The vertical offsets that centre 11-point and 12-point text in a
    // 16-point band; -1 until the first drawing.
    static float dateLead();
    static float numLead();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Draws the whole pad (paper, band, edges, footer) for its size.
    void drawPad(QPainter& p) const;

    KPPadHost* host_;
    KPClearScroll* scroll_;
    QColor tint_;
    QColor under_;
    QString tintName_ = QStringLiteral("white");
    QString date_;
    int page_ = 0;
    int pages_ = 0;
    QRectF cornerRect_;
    QRectF tintsRect_;
    // The pad's picture at the screen's pixel ratio, drawn again only when
    // the size, the ratio or the footer changes: the editor on top repaints
    // the paper under every change of its text, and every scroll repaints
    // all of it, so a repaint copies pixels instead of drawing.
    QImage picture_;
    bool pictureStale_ = true;
    bool footerStale_ = false;  // only the footer's strip of the picture is out of date
};
