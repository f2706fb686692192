// Card pictures drawn on a thread of their own: the same pixels as the cards
// drawn at once on the main thread (pins, paper, emoji, at pixel ratios 1 and
// 2), only the cards in sight without a valid picture, and a picture taken
// only while it still shows its note. With the build's pictures and emoji.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "KPBoardScroll.h"
#include "KPBoardView.h"
#include "KPCardsAside.h"
#include "KTClock.h"
#include "KTEmoji.h"
#include "KTMemoryDefaults.h"
#include "KTTestLoop.h"

namespace {

class CardsAside : public testing::Test {
  protected:
    void SetUp() override {
        now = QDateTime(QDate(2026, 6, 15), QTime(12, 0)).toMSecsSinceEpoch();
        kt_set_clock([this] { return now; });
    }
    void TearDown() override { kt_set_clock(nullptr); }

    KPBoardView::Setup setup() {
        KPBoardView::Setup s;
        s.loop = &loop;
        s.defaults = &defaults;
        s.emoji = &emoji;
        return s;
    }

    // Notes that show every part of a card: tints, emoji in title and body,
    // a body longer than the card, a title alone, blank text, today's date.
    std::vector<KTObject> notes() const {
        const char* colours[] = {nullptr, "yellow", "blue", "green", "pink", "purple", "gray"};
        const std::string texts[] = {
            "Shopping \xF0\x9F\x98\x80\n\nmilk \xF0\x9F\xA5\x9B and eggs",
            "A title long enough to wrap onto more than four lines of a card, and then some",
            "Title\n" + std::string(600, 'w') + " the rest",
            "",
            "Only a title",
            "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\nline one\nline two\nline "
            "three\nfour\nfive",
            "Plain\nbody text",
        };
        std::vector<KTObject> out;
        for (int i = 0; i < 7; ++i) {
            KTObject n = KTMakeObject({{"id", "c" + std::to_string(i)},
                                       {"text", texts[i]},
                                       {"created", i == 6 ? now - 60000 : int64_t(1.7e12) + i},
                                       {"updated", int64_t(100)}});
            if (colours[i]) n->set("color", colours[i]);
            out.push_back(n);
        }
        return out;
    }

    // The first n cards of the board, to draw aside at the pixel ratio dpr.
    static std::vector<KPCardsAside::Card> cardsOf(const KPBoardView& board, int n, qreal dpr) {
        std::vector<KPCardsAside::Card> cards;
        for (int i = 0; i < n; ++i) {
            KPCardsAside::Card card;
            card.index = i;
            card.id = "c" + std::to_string(i);
            card.sheet = board.sheetOf(i);
            card.facts.dpr = dpr;
            cards.push_back(card);
        }
        return cards;
    }

    int64_t now = 0;
    KTTestLoop loop;
    KTMemoryDefaults defaults;
    KTEmoji emoji{std::vector<std::string>{KT_TEST_RESOURCES "/Emoji"}};
};

}  // namespace

TEST_F(CardsAside, PicturesDrawnAsideAreTheCardsDrawnAtOnce) {
    ASSERT_TRUE(emoji.isLoaded());
    KPBoardView board(QRect(0, 0, 700, 100), nullptr, setup());
    board.setNotes(notes());
    ASSERT_NE(board.aside(), nullptr);
    board.aside()->finish();
    EXPECT_EQ(board.aside()->drawn(), 7u);
    // The board as painted from those pictures, and drawn card by card at once.
    const QImage painted = board.grab().toImage();
    defaults.set("KPBoardPlain", true);
    KPBoardView plain(QRect(0, 0, 700, 100), nullptr, setup());
    plain.setNotes(notes());
    EXPECT_EQ(plain.aside(), nullptr);
    EXPECT_EQ(painted, plain.grab().toImage());
    EXPECT_EQ(board.pictures().size(), 7u);

    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const std::vector<KPCardsAside::Card> cards = cardsOf(board, 7, dpr);
        KPCardsAside aside(cards);
        aside.finish();  // a card not begun yet would be left to the caller
        for (const KPCardsAside::Card& card : cards) {
            SCOPED_TRACE(card.index);
            const auto picture = aside.take(card.index, card.id);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->image.devicePixelRatio(), dpr);
            EXPECT_EQ(picture->image, KPCardImage(card.sheet, dpr));
            EXPECT_EQ(aside.take(card.index, card.id), nullptr);  // taken once
        }
        EXPECT_EQ(aside.drawn(), 7u);
    }
}

TEST_F(CardsAside, ACardChangedMeanwhileIsDrawnAgain) {
    KPBoardView board(QRect(0, 0, 700, 100), nullptr, setup());
    std::vector<KTObject> list = notes();
    board.setNotes(list);
    board.aside()->finish();
    const int32_t day = KPBoardView::dayNumber(now);
    const QImage before = KPCardImage(board.sheetOf(0), 1.0);
    list[0]->set("text", "Changed\nafter it was drawn");
    const QImage after = KPCardImage(board.sheetOf(0), 1.0);
    ASSERT_NE(before, after);
    EXPECT_EQ(board.pictureOf(0, day)->image, after);
    EXPECT_EQ(board.pictureOf(1, day)->image, KPCardImage(board.sheetOf(1), 1.0));
    // Hidden, the board draws a changed card again only when it is asked
    // for it, not aside at each change.
    board.relayout();
    ASSERT_EQ(board.aside(), nullptr);
    list[1]->set("text", "Typed into");
    board.setNotes(list);
    EXPECT_EQ(board.aside(), nullptr);
    EXPECT_EQ(board.pictureOf(1, day)->image, KPCardImage(board.sheetOf(1), 1.0));
    // A day later every date may read otherwise: none drawn aside is taken.
    KPBoardView later(QRect(0, 0, 700, 100), nullptr, setup());
    later.setNotes(list);
    later.aside()->finish();
    now += 86400000;
    EXPECT_EQ(later.pictureOf(6, day + 1)->image, KPCardImage(later.sheetOf(6), 1.0));
    EXPECT_EQ(later.pictureOf(6, day + 1)->day, day + 1);
}

TEST_F(CardsAside, OnlyCardsInSightWithoutAValidPicture) {
    std::vector<KTObject> list;
    for (int i = 0; i < 40; ++i)
        list.push_back(KTMakeObject({{"id", "s" + std::to_string(i)}, {"text", "Card"}}));
    KPBoardScroll scroll(QRect(0, 0, 100, 100));
    auto* board = new KPBoardView(QRect(0, 0, 700, 300), nullptr, setup());
    scroll.setWidget(board);
    scroll.resize(QSize(700, 300) + (scroll.size() - scroll.maximumViewportSize()));
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    board->setNotes(list);
    ASSERT_NE(board->aside(), nullptr);
    board->aside()->finish();
    size_t inSight = 0;
    for (const QRectF& r : board->rects())
        inSight += r.adjusted(-8, -8, 8, 8).intersects(QRectF(0, 0, 700, 300));
    EXPECT_EQ(board->aside()->drawn(), inSight);
    EXPECT_LT(inSight, list.size());

    // A new layout keeps what was drawn aside and draws none of it again.
    board->relayout();
    EXPECT_EQ(board->aside(), nullptr);
    EXPECT_EQ(board->pictures().size(), inSight);
    // Shown, a changed card in sight is drawn aside again.
    list[0]->set("text", "Changed");
    board->setNotes(list);
    ASSERT_NE(board->aside(), nullptr);
    board->aside()->finish();
    EXPECT_EQ(board->aside()->drawn(), 1u);
    board->relayout();
    // Scrolled down: the cards newly in sight only.
    scroll.clip()->scrollToPoint(QPointF(0, 248));
    board->relayout();
    ASSERT_NE(board->aside(), nullptr);
    board->aside()->finish();
    size_t shown = 0;
    for (const QRectF& r : board->rects())
        shown += r.adjusted(-8, -8, 8, 8).intersects(QRectF(0, 248, 700, 300)) &&
                 !r.adjusted(-8, -8, 8, 8).intersects(QRectF(0, 0, 700, 300));
    EXPECT_EQ(board->aside()->drawn(), shown);
}

// A batch holds the cards it was given until each is taken: a layout asking
// for them again keeps it, one asking for another card or other facts does not.
TEST_F(CardsAside, ABatchHoldsItsCardsUntilTheyAreTaken) {
    KPBoardView board(QRect(0, 0, 700, 100), nullptr, setup());
    board.setNotes(notes());
    std::vector<KPCardsAside::Card> cards = cardsOf(board, 4, 1.0);
    for (KPCardsAside::Card& card : cards) card.facts.updated = 100;
    KPCardsAside aside(cards);
    // Whatever the thread has done by now: drawn, drawing or not begun.
    EXPECT_TRUE(aside.holds(cards));
    EXPECT_TRUE(aside.holds({cards[2]}));
    std::vector<KPCardsAside::Card> other = {cards[1]};
    other[0].facts.updated = 101;
    EXPECT_FALSE(aside.holds(other));
    other = {cards[1]};
    other[0].index = 5;
    EXPECT_FALSE(aside.holds(other));
    other = {cards[1]};
    other[0].id = "c9";
    EXPECT_FALSE(aside.holds(other));
    aside.finish();
    EXPECT_TRUE(aside.holds(cards));
    ASSERT_TRUE(aside.take(2, "c2"));
    EXPECT_FALSE(aside.holds(cards));
    EXPECT_TRUE(aside.holds({cards[0], cards[3]}));
    aside.takeDrawn();
    EXPECT_FALSE(aside.holds({cards[0]}));
}
