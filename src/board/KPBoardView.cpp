// The board as an object: its fields, the grid layout, the picture cache, the
// pre-rendering chain and the scrolling benchmark. Drawing is in
// KPBoardViewDraw.cpp.
#include "KPBoardView.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>

#include "KPArt.h"
#include "KPBoardAccessible.h"
#include "KPBoardScroll.h"
#include "KPCardsAside.h"
#include "KTClock.h"
#include "KTDefaults.h"
#include "KTEmoji.h"
#include "KTLog.h"

namespace {

std::string idOf(const KTObject& note) {
    const std::string* id = note ? note->ktString("id") : nullptr;
    return id ? *id : std::string();
}

// A stable 32-bit hash of a text field; 0 when the field is absent.
uint32_t fieldHash(const KTObject& note, std::string_view key) {
    const std::string* s = note ? note->ktString(key) : nullptr;
    return s ? KPIdHash(std::string_view(*s)) : 0;
}

}  // namespace

KPBoardView::KPBoardView(const QRect& frame, KPBoardHost* host, const Setup& setup, QWidget* parent)
    : QWidget(parent),
      host_(host),
      loop_(setup.loop ? setup.loop : KTLoop::main()),
      defaults_(setup.defaults),
      emoji_(setup.emoji ? setup.emoji : &KTEmoji::shared()) {
    // The factory first: naming the board already makes its interface.
    KPInstallAccessibleFactory();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Corkboard"));
    setGeometry(frame);
    plain_ = defaults_ && defaults_->boolean("KPBoardPlain");
}

KPBoardView::~KPBoardView() {
    cancelAhead();
    aside_.reset();
}

void KPBoardView::setNotes(std::vector<KTObject> notes) {
    // The focus ring follows its note; when the note went (deleted, moved to
    // another board) it goes to the card that followed it, else the one
    // before, so the keyboard goes on from where it was. A press or a menu
    // from the old list points at nothing now.
    const bool hadFocus = focused_ >= 0 && size_t(focused_) < notes_.size();
    const std::string wanted[] = {idAt(focused_), idAt(focused_ + 1), idAt(focused_ - 1)};
    notes_ = std::move(notes);
    pressed_ = -1;
    focused_ = -1;
    for (size_t w = 0; hadFocus && focused_ < 0 && w < std::size(wanted); ++w)
        for (size_t i = 0; !wanted[w].empty() && focused_ < 0 && i < notes_.size(); ++i)
            if (idOf(notes_[i]) == wanted[w]) focused_ = int(i);
    laidOutWidth_ = 0;
    relayout();
    KPBoardAccessibleChanged(this);
}

void KPBoardView::setFrameSize(const QSize& size) {
    if (size != this->size()) resize(size);
    if (float(size.width()) != laidOutWidth_) relayout();
}

void KPBoardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (float(event->size().width()) != laidOutWidth_) relayout();
}

std::optional<QSize> KPBoardView::visibleSize() const {
    QWidget* clip = parentWidget();
    auto* area = clip ? qobject_cast<QAbstractScrollArea*>(clip->parentWidget()) : nullptr;
    if (!area || area->viewport() != clip) return std::nullopt;
    // Before the scroll view is first shown its viewport has no size yet; the
    // size it will have is known all the same.
    return area->isVisible() ? clip->size() : area->maximumViewportSize();
}

void KPBoardView::relayout() {
    const std::optional<QSize> visible = visibleSize();
    const double w = visible ? visible->width() : width();
    int cols = int((w - SideMargins + (ColumnPitch - CardWidth)) / ColumnPitch);
    if (cols < 1) cols = 1;
    cols_ = cols;
    const double left =
        std::floor((w - (cols * CardWidth + (cols - 1) * (ColumnPitch - CardWidth))) * 0.5);
    const size_t n = notes_.size();
    const size_t rows = (size_t(cols) + n - 1) / size_t(cols);

    rects_.clear();
    rects_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t h = KPIdHash(std::string_view(idOf(notes_[i])));
        const size_t row = i / size_t(cols), col = i % size_t(cols);
        const double x = left + double(col) * ColumnPitch + (double(h % 7) - 3);
        const double y = double(row) * RowPitch + TopMargin + (double((h >> 3) % 7) - 3);
        rects_.emplace_back(float(x), float(y), float(CardWidth), float(CardHeight));
    }

    double H = rows >= 1 ? double(rows) * CardHeight + TopMargin +
                               double(rows - 1) * (RowPitch - CardHeight) + BottomMargin
                         : double(TopMargin + BottomMargin);
    if (visible && visible->height() > H) H = visible->height();
    laidOutWidth_ = float(w);
    if (height() != int(H) || width() != int(w)) resize(int(w), int(H));
    update();

    ahead_ = 0;
    cancelAhead();
    drawShownAside();
    if (!plain_ && n <= AheadLimit) scheduleAhead(300);
}

QRectF KPBoardView::cardRectOf(std::string_view noteId) const {
    for (size_t i = 0; i < notes_.size() && i < rects_.size(); ++i) {
        const std::string* id = notes_[i] ? notes_[i]->ktString("id") : nullptr;
        if (id && *id == noteId) return rects_[i];
    }
    return QRectF(0, 0, 0, 0);
}

void KPBoardView::scheduleAhead(int64_t ms) {
    if (!loop_) return;
    aheadTimer_ = loop_->after(ms, [this] {
        aheadTimer_ = 0;
        drawAhead();
    });
}

void KPBoardView::cancelAhead() {
    if (loop_ && aheadTimer_) loop_->cancel(aheadTimer_);
    aheadTimer_ = 0;
}

void KPBoardView::drawAhead() {
    cancelAhead();  // this is the turn a pending request was waiting for
    const int32_t today = dayNumber(kt_now_ms());
    int made = 0;
    while (ahead_ < notes_.size() && made <= 1) {
        const auto it = pictures_.find(idOf(notes_[ahead_]));
        const std::shared_ptr<KPCardPicture> cached = it == pictures_.end() ? nullptr : it->second;
        if (pictureOf(int(ahead_), today) != cached) ++made;
        ++ahead_;
    }
    if (ahead_ < notes_.size()) scheduleAhead(0);
}

KPCardPicture KPBoardView::factsOf(int index, int32_t today) const {
    const KTObject& note = notes_[size_t(index)];
    KPCardPicture facts;
    facts.updated = note ? note->ktLong("updated") : 0;
    facts.words = fieldHash(note, "text") ^ (fieldHash(note, "color") * 2u);
    facts.number = uint32_t(index) + 1;
    facts.day = today;
    facts.dpr = devicePixelRatioF();
    return facts;
}

bool KPBoardView::pictureValid(const std::string& id, const KPCardPicture& facts) const {
    const auto it = pictures_.find(id);
    if (it == pictures_.end()) return false;
    return it->second->sameFacts(facts);
}

std::shared_ptr<KPCardPicture> KPBoardView::pictureOf(int index, int32_t today) {
    if (index < 0 || size_t(index) >= notes_.size()) return nullptr;
    const std::string key = idOf(notes_[size_t(index)]);
    const KPCardPicture facts = factsOf(index, today);
    if (pictureValid(key, facts)) return pictures_.at(key);

    // Drawn aside already (or being drawn: waited for), when still what the note shows.
    std::shared_ptr<KPCardPicture> picture = aside_ ? aside_->take(index, key) : nullptr;
    if (picture && !picture->sameFacts(facts)) picture = nullptr;
    if (!picture) {
        QImage image = KPCardImage(sheetOf(index), facts.dpr);
        if (image.isNull()) return nullptr;
        picture = std::make_shared<KPCardPicture>(facts);
        picture->image = std::move(image);
    }
    keep(key, picture);
    return picture;
}

void KPBoardView::keep(const std::string& id, std::shared_ptr<KPCardPicture> picture) {
    if (pictures_.size() > PictureLimit - 1) pictures_.clear();
    pictures_[id] = std::move(picture);
}

void KPBoardView::drawShownAside() {
    // What the last batch has drawn is kept where no picture newer is: it may
    // still be what its notes show (pictureOf checks it at each use).
    if (aside_)
        for (auto& [id, picture] : aside_->takeDrawn())
            if (!pictures_.count(id)) keep(id, std::move(picture));
    if (plain_) {
        aside_.reset();
        return;
    }
    const int32_t today = dayNumber(kt_now_ms());
    const std::optional<QSize> visible = visibleSize();
    // What the scroll view shows of the board, or all of it outside one.
    const QRectF shown = visible ? QRectF(QPointF(0, -y()), QSizeF(*visible)) : QRectF(rect());
    const bool hidden = !isVisible();
    std::vector<KPCardsAside::Card> cards;
    for (size_t i = 0; i < notes_.size() && i < rects_.size() && cards.size() < AsideLimit; ++i) {
        if (!rects_[i].adjusted(-8, -8, 8, 8).intersects(shown) || int(i) == pressed_) continue;
        KPCardsAside::Card card;
        card.index = int(i);
        card.id = idOf(notes_[i]);
        card.facts = factsOf(int(i), today);
        if (pictureValid(card.id, card.facts)) continue;
        // Hidden behind the pad, the board sends aside only cards never drawn:
        // one changed since (a reload, a colour) is drawn when it is needed.
        if (hidden && pictures_.count(card.id)) continue;
        cards.push_back(std::move(card));
    }
    // A batch still at work on these very cards goes on (the board laid out
    // again when it was shown, say): a new thread would make its fonts anew.
    if (!cards.empty() && aside_ && aside_->holds(cards)) return;
    aside_.reset();
    for (KPCardsAside::Card& card : cards) {
        card.sheet = sheetOf(card.index);
        KPLoadCardResources(card.sheet, card.facts.dpr);
    }
    if (!cards.empty()) aside_ = std::make_unique<KPCardsAside>(std::move(cards));
}

void KPBoardView::setPressed(int index) {
    if (index == pressed_) return;
    pressed_ = index;
    update();
}

int32_t KPBoardView::dayNumber(int64_t ms) {
    // Julian day 1721426 is 1 January of the year 1, day 1 of the common era.
    return int32_t(QDateTime::fromMSecsSinceEpoch(ms).date().toJulianDay() - 1721425);
}

void KPBoardView::redrawWindow() {
    // Qt repaints only what is marked dirty, and a window's repaint leaves its
    // opaque children alone: the board is marked first, so all of it is drawn.
    update();
    window()->repaint();
}

void KPBoardView::bench() {
    QWidget* clipWidget = parentWidget();
    auto* sv = clipWidget ? dynamic_cast<KPBoardScroll*>(clipWidget->parentWidget()) : nullptr;
    if (!sv) return;
    KPBoardClip* clip = sv->clip();
    const double most = height() - clip->bounds().height();
    const int step = sv->lineScroll();

    const int64_t wheels = defaults_ ? defaults_->integer("KPBoardWheel") : 0;
    if (wheels >= 1) {
        const double by = defaults_->real("KPBoardWheelBy");
        for (int64_t i = 0; i < wheels; ++i) {
            sv->wheel(by == 0 ? -0.1f : -float(by));
            redrawWindow();
        }
        KTLogf("Kestrel Notes: board wheel: at %.2f", clip->bounds().y());
        return;
    }
    for (int pass = 1; pass <= 3; ++pass) {
        QElapsedTimer timer;
        timer.start();
        int steps = 0;
        double ms = 0;
        if (most >= 0) {
            double y = 0;
            do {
                clip->scrollToPoint(QPointF(0, y));
                redrawWindow();
                y += step;
                ++steps;
            } while (y <= most);
            ms = double(timer.nsecsElapsed()) / 1e6 / steps;
        }
        KTLogf("Kestrel Notes: board pass %d: %u notes, %d steps of %.0f, %.1f ms a step", pass,
               unsigned(notes_.size()), steps, double(step), ms);
    }
}
