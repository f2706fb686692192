// The corkboard: the notes of one board as a grid of 120 x 100 paper cards on
// cork, each a little off the grid by its id's hash. Lays the cards out for its
// width, keeps ready-made card pictures and makes them ahead in idle time,
// turns clicks, card menus and keys into requests to its host, and measures
// its own scrolling. Each card is an accessible list item. The document view
// of a KPBoardScroll, owned by it; it sends requests to its host, which it does
// not own. Main thread only; the pictures of the cards in sight are drawn on a
// thread of their own (KPCardsAside) as soon as the board is laid out.
#pragma once

#include <QFont>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KPCardPicture.h"
#include "KPCardSheet.h"
#include "KTJSON.h"
#include "KTLoop.h"

class KPBoardHost;
class KPBoardScroll;
class KTDefaults;
class KPCardsAside;
class KTEmoji;

// The board's collaborators; each may be left out: the main loop
// (KTLoop::main()), no defaults (every default unset), the shared emoji index.
struct KPBoardSetup {
    KTLoop* loop = nullptr;
    KTDefaults* defaults = nullptr;
    KTEmoji* emoji = nullptr;
};

// The topmost of the first `count` rectangles containing a point (the last
// one drawn), or -1. Rectangles hold their top and left edges, not their
// bottom and right ones.
int KPCardAt(const std::vector<QRectF>& rects, size_t count, const QPointF& point);

class KPBoardView : public QWidget {
  public:
    using Setup = KPBoardSetup;

    // Grid constants, in points.
    static constexpr int CardWidth = 120, CardHeight = 100;
    static constexpr int ColumnPitch = 134, RowPitch = 124;
    static constexpr int TopMargin = 20, BottomMargin = 26, SideMargins = 24;
    // How many card pictures are kept at most, and the largest board whose
    // pictures are made ahead of time.
    static constexpr size_t PictureLimit = 300;
    static constexpr size_t AheadLimit = 200;
    // The most cards of the shown part whose pictures are drawn aside at a time.
    static constexpr size_t AsideLimit = 48;

    // An empty board; "KPBoardPlain" is read here, once.
    KPBoardView(const QRect& frame, KPBoardHost* host, const Setup& setup = Setup(),
                QWidget* parent = nullptr);
    // Cancels pending pre-rendering.
    ~KPBoardView() override;
    KPBoardView(const KPBoardView&) = delete;
    KPBoardView& operator=(const KPBoardView&) = delete;

    // Keeps the list (display order) and lays it out again, even at the same width.
    void setNotes(std::vector<KTObject> notes);
    // Resizes, then lays out when the width differs from the last layout's.
    void setFrameSize(const QSize& size);
    // Recomputes the card rectangles and the board's size for its width.
    void relayout();
    // The rectangle of the first card whose note has that id; empty when none.
    QRectF cardRectOf(std::string_view noteId) const;
    // Makes up to two card pictures and, while notes remain, runs again on the
    // next loop turn.
    void drawAhead();
    // The scrolling benchmark; logs its figures. Needs an enclosing KPBoardScroll.
    void bench();

    // The card's picture, reused while still valid or drawn anew.
    std::shared_ptr<KPCardPicture> pictureOf(int index, int32_t today);
    // What the card at `index` shows, taken from its note now.
    KPCardSheet sheetOf(int index) const;
    // Starts drawing, on a thread of its own, the pictures of the cards in
    // sight that have none valid; done at each layout, the last batch dropped.
    void drawShownAside();
    // The cards being drawn aside, if any.
    KPCardsAside* aside() const { return aside_.get(); }
    // Draws shadow, card and pin with the card's top-left at `at`.
    void drawSheet(QPainter& p, int index, const QPointF& at, bool down);
    // Draws the card itself in card coordinates (0, 0, 120, 100).
    void drawPaper(QPainter& p, int index, bool down);

    KPBoardHost* host() const { return host_; }
    const std::vector<KTObject>& notes() const { return notes_; }
    const std::vector<QRectF>& rects() const { return rects_; }
    const std::unordered_map<std::string, std::shared_ptr<KPCardPicture>>& pictures() const {
        return pictures_;
    }
    uint32_t ahead() const { return ahead_; }
    bool plain() const { return plain_; }
    float laidOutWidth() const { return laidOutWidth_; }
    bool aheadScheduled() const { return aheadTimer_ != 0; }
    // The card drawn pressed (-1 for none); mouse handling sets it.
    int pressed() const { return pressed_; }
    void setPressed(int index);
    // The timestamp of the event that last opened a card menu.
    double menuAt() const { return menuAt_; }
    void setMenuAt(double timestamp) { menuAt_ = timestamp; }

    // The topmost card containing a board point (the last one drawn), or -1.
    int cardAt(const QPointF& point) const;
    // Shows the card menu for a press, secondary click or menu key at `point`
    // (board coordinates) whose event has this timestamp; always answers
    // false: the board shows no menu of its own.
    bool menuForEvent(const QPointF& point, uint64_t timestamp);
    // The card whose focus ring the keyboard moves (-1 for none) and whether
    // the ring is shown (the board has focus and the keyboard moved it).
    int focused() const { return focused_; }
    void setFocused(int index);
    bool ringShown() const;
    // The note of the card the keyboard put the ring on, kept while a menu
    // has the focus; none when a click took the ring away.
    KTObject ringedNote() const;
    // Moves the focus ring to a card, shows it and brings the card into sight.
    void moveFocus(int index);
    // Scrolls the enclosing scroll view so the card, pin and shadow included,
    // is in sight.
    void scrollCardIntoView(int index);
    // The number of columns of the last layout.
    int columns() const { return cols_; }

    // The day number (days of the common era in the local calendar) of a time.
    static int32_t dayNumber(int64_t ms);
    // What a card shows of a note's text below its title: the lines after the
    // first non-blank one, leading blank lines dropped, cut to 400 units.
    static QString bodyOf(const QString& text);
    // The same of a note's UTF-8 text, reading a long one only as far as needed.
    static QString bodyOfUtf8(std::string_view text);
    // The most lines of body a card shows (52 points of 13-point lines), and
    // the part of a body that can reach them: its first BodyLines paragraphs.
    static constexpr int BodyLines = 4;
    static QString shownBodyOf(const QString& body);
    // The date line of a card: the time for today, month and day for this
    // year, month, day and year otherwise.
    static QString dateText(int64_t createdMs, int64_t nowMs);
    // The card fonts: 12-point bold for titles, 10-point for the rest.
    static const QFont& boldFont();
    static const QFont& smallFont();
    // Their text attributes with colour and line height: title, then body.
    static const KTTextAttributes& titleAttrs();
    static const KTTextAttributes& bodyAttrs();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    // The scroll view the board is the document of, or none.
    KPBoardScroll* scrollView() const;
    // Marks a card's area (grown to cover pin, shadow and ring) for redrawing.
    void updateCard(int index);
    // The id of a card's note; empty when the index is not a card.
    std::string idAt(int index) const;
    // Opens a card: tells the host, with the index checked against the list.
    void openCard(int index);
    // Pops up the host's menu of card `index` at a global point.
    void popCardMenu(int index, const QPoint& global, uint64_t timestamp);
    // Page Up (-1) and Page Down (+1): scrolls by a page and keeps the ring
    // on a card in sight.
    void page(int direction);
    // Whether a card lies in the first or the last row, which come into
    // sight with the board's margin beyond them.
    bool inFirstRow(const QRectF& card) const { return card.top() < RowPitch; }
    bool inLastRow(const QRectF& card) const { return card.bottom() + RowPitch > height(); }
    void paintRing(QPainter& p);
    void endMenuFocus();

    // The visible size of the enclosing scroll view, or none outside one.
    std::optional<QSize> visibleSize() const;
    // Draws the whole window now, the board included.
    void redrawWindow();
    // The facts a card's picture is valid for, drawn today (no image), and
    // whether the kept picture of a note id was drawn from the same.
    KPCardPicture factsOf(int index, int32_t today) const;
    bool pictureValid(const std::string& id, const KPCardPicture& facts) const;
    // Keeps a card picture under its note's id; a full cache is emptied first.
    void keep(const std::string& id, std::shared_ptr<KPCardPicture> picture);
    void scheduleAhead(int64_t ms);
    void cancelAhead();

    KPBoardHost* host_;
    KTLoop* loop_;
    KTDefaults* defaults_;
    KTEmoji* emoji_;

    std::vector<KTObject> notes_;
    std::vector<QRectF> rects_;
    std::unordered_map<std::string, std::shared_ptr<KPCardPicture>> pictures_;
    std::unique_ptr<KPCardsAside> aside_;
    uint32_t ahead_ = 0;
    bool plain_ = false;
    float laidOutWidth_ = 0;
    int32_t pressed_ = -1;
    double menuAt_ = 0;
    KTLoop::TimerId aheadTimer_ = 0;
    int cols_ = 1;
    int focused_ = -1;
    bool ring_ = false;          // the keyboard moved the focus; the ring shows while focused
    bool menuHasFocus_ = false;  // a menu took the focus from the board for a while
    QMetaObject::Connection menuWatch_;  // ends menuHasFocus_ when the focus moves on
    bool menuOpen_ = false;              // a card menu is up; no second one opens over it
};
