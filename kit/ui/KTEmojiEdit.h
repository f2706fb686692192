// A plain-text editor that shows emoji as pictures: runs of its document
// marked by KTEmoji::markEmojiIn keep their characters, but their glyphs are
// not painted; the sequence's picture stands on the baseline in their place.
// A long text is laid out in steps, and an edit made before they end lays out
// the rest first (see KTLayoutSteps.h); a whole new text may wait for its
// layout until something needs it (see KTLayoutHold.h).
// A Qt widget: main thread; owned by its parent widget.
#pragma once

#include <QRectF>
#include <QRegion>
#include <QString>
#include <QTextBlock>
#include <QTextEdit>
#include <vector>

class KTEmoji;
class KTLayoutHold;
class QMimeData;
class QPainter;

class KTEmojiEdit : public QTextEdit {
  public:
    // emoji: the index whose pictures are painted (the shared one when null);
    // not owned, it must outlive the editor.
    explicit KTEmojiEdit(KTEmoji* emoji = nullptr, QWidget* parent = nullptr);
    ~KTEmojiEdit() override;

    // One marked emoji as laid out now, in viewport coordinates.
    struct Placed {
        QString sequence;
        int position = 0;  // first unit in the document
        int length = 0;    // units
        QRectF glyphs;     // the run's glyphs on their line: not painted
        QRectF picture;    // where its picture goes: size x size on the baseline
    };
    // The marked runs that reach into the rectangle (viewport coordinates).
    std::vector<Placed> placedEmoji(const QRectF& within) const;

    // Holds back the layout of a whole new text until it is needed.
    KTLayoutHold* layoutHold() const { return hold_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    // A copy or a drag carries the plain text alone: the marks and the room
    // they give the pictures are for this editor's layout, not for others.
    QMimeData* createMimeDataFromSelection() const override;
    // Lets the paragraphs reaching into the rectangle (viewport coordinates)
    // keep their shaped glyphs, so painting them again shapes nothing.
    void keepShapes(const QRectF& within) const;
    KTEmoji* emoji() const { return emoji_; }
    // Where the marked glyphs lie, less the caret's pixels at the left of the
    // emoji it stands before.
    QRegion hiddenGlyphs(const std::vector<Placed>& placed) const;
    // Draws each picture in its place, on the selection colour when selected.
    void drawPictures(QPainter& painter, const std::vector<Placed>& placed,
                      const QRegion& hidden) const;

  private:
    // The first paragraph whose pictures may reach a viewport height y.
    QTextBlock firstBlockAt(qreal y) const;

    KTEmoji* emoji_;
    KTLayoutHold* hold_;
};
