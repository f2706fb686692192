// Drawing the cards: the picture cache's validity keys and its bound, the
// pressed and plain rules, what a card shows of its note, the date forms, and
// pixel checks on offscreen renders (pictures are left out: flat colours).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>

#include "KPArt.h"
#include "KPBoardView.h"
#include "KTAttrString.h"
#include "KTClock.h"
#include "KTEmoji.h"
#include "KTMemoryDefaults.h"
#include "KTTestLoop.h"

namespace {

// The CardDrawing tests put notes on a KPBoardView without opening a window, then either ask
// pictureOf for one card or grab the whole board and read pixels at offsets from rects(). The
// CardText tests call the board's static text and date functions and need no board. The installed
// clock reads the fixture's now, so assigning now moves the day for later drawings. Notes are
// shared handles, so changing one after make reaches the board without another setNotes. A setting
// must be in defaults before make builds the board it is meant for.
int64_t localMs(int y, int m, int d, int h = 12, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch();
}

class CardDrawing : public testing::Test {
  protected:
    void SetUp() override {
        now = localMs(2026, 6, 15, 12, 0);
        kt_set_clock([this] { return now; });
    }
    // The clock's callback holds the fixture's address, so it has to be taken out before the
    // fixture goes.
    void TearDown() override { kt_set_clock(nullptr); }

    std::unique_ptr<KPBoardView> make(std::vector<KTObject> notes, int width = 700) {
        KPBoardView::Setup setup;
        setup.loop = &loop;
        setup.defaults = &defaults;
        setup.emoji = &emoji;
        auto board = std::make_unique<KPBoardView>(QRect(0, 0, width, 100), nullptr, setup);
        board->setNotes(std::move(notes));
        return board;
    }

    // The creation time is 09:05 on the day SetUp sets, so a card is dated today. Without a colour
    // the key is left out altogether.
    static KTObject note(const std::string& id, const std::string& text,
                         const char* color = nullptr) {
        KTObject n = KTMakeObject({{"id", id},
                                   {"text", text},
                                   {"created", localMs(2026, 6, 15, 9, 5)},
                                   {"updated", int64_t(100)}});
        if (color) n->set("color", color);
        return n;
    }

    // RGB32 has no transparency and reads back with full alpha, so a pixel can be compared
    // directly with qRgb, whose alpha is 255 too.
    static QImage render(KPBoardView& board) {
        return board.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    int64_t now = 0;
    KTTestLoop loop;
    KTMemoryDefaults defaults;
    KTEmoji emoji{std::vector<std::string>()};
};

bool near(QRgb a, QRgb b, int tolerance = 1) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace

TEST_F(CardDrawing, PictureIsRemadeOnlyWhenWhatItShowsChanged) {
    struct Case {
        const char* what;
        bool remade;
        std::function<void(KPBoardView&, KTObject&, int32_t&, int&)> change;
    };
    // A picture is valid for the text, colour, updated value, day and list index it was drawn
    // with. The created value is not among them, though the card's date comes from it: changed
    // alone it leaves the old picture in use, and it takes a change to something on that list,
    // such as updated from 100 to 101, to bring a new one.
    const Case cases[] = {
        {"nothing", false, [](KPBoardView&, KTObject&, int32_t&, int&) {}},
        {"text", true, [](KPBoardView&, KTObject& n, int32_t&, int&) { n->set("text", "Other"); }},
        {"colour", true,
         [](KPBoardView&, KTObject& n, int32_t&, int&) { n->set("color", "pink"); }},
        {"colour removed", true,
         [](KPBoardView&, KTObject& n, int32_t&, int&) { n->remove("color"); }},
        {"updated", true,
         [](KPBoardView&, KTObject& n, int32_t&, int&) { n->set("updated", int64_t(101)); }},
        {"day", true, [](KPBoardView&, KTObject&, int32_t& day, int&) { day += 1; }},
        {"position in the list", true,
         [](KPBoardView& b, KTObject& n, int32_t&, int& index) {
             // The note moves from index 0 to 1 with no change of its own. The new first note's
             // picture is never asked for, so the cache still ends with one entry.
             b.setNotes({note("first", "First"), n});
             index = 1;
         }},
        {"place on the board", false,
         [](KPBoardView& b, KTObject&, int32_t&, int&) { b.setFrameSize(QSize(300, 400)); }},
        {"another key", false,
         [](KPBoardView&, KTObject& n, int32_t&, int&) { n->set("board", "b1"); }},
        {"created alone", false,
         [](KPBoardView&, KTObject& n, int32_t&, int&) { n->set("created", 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KTObject n = note("a1", "Hello\nworld", "blue");
        auto board = make({n});
        int32_t day = KPBoardView::dayNumber(now);
        int index = 0;
        const auto before = board->pictureOf(0, day);
        ASSERT_TRUE(before);
        c.change(*board, n, day, index);
        const auto after = board->pictureOf(index, day);
        // Compares which picture object came back, not its pixels: a new updated value must give a
        // new picture even if it looks the same.
        EXPECT_EQ(after != before, c.remade);
        EXPECT_EQ(board->pictures().size(), 1u);  // one picture per note id
    }
}

TEST_F(CardDrawing, PictureSizeAndCacheBound) {
    std::vector<KTObject> notes;
    for (int i = 0; i < 301; ++i) notes.push_back(note("p" + std::to_string(i), "Card"));
    auto board = make(notes);
    const int32_t day = KPBoardView::dayNumber(now);
    const auto first = board->pictureOf(0, day);
    // The outline's last column is at 119 and the shadow ends at 122, so the picture is wider than
    // the card to hold the shadow.
    EXPECT_EQ(first->image.deviceIndependentSize(), QSizeF(122, 106));
    // With card 0 already drawn, cards 1 to 299 fill the cache to exactly 300 and nothing is
    // dropped yet.
    for (int i = 1; i < 300; ++i) board->pictureOf(i, day);
    EXPECT_EQ(board->pictures().size(), 300u);
    board->pictureOf(300, day);  // at 300 the next new picture empties the cache first
    EXPECT_EQ(board->pictures().size(), 1u);
    EXPECT_NE(board->pictureOf(0, day), first);
    EXPECT_EQ(board->pictures().size(), 2u);
}

TEST_F(CardDrawing, PressedCardIsDrawnDarkerAndNeverCached) {
    auto board = make({note("a", "", "yellow"), note("b", "", "yellow"), note("c", "", "yellow")});
    board->setPressed(1);
    const QImage image = render(*board);
    // The cards on either side of the pressed one go through the cache as usual. The pressed one
    // leaves no entry, so its darker look cannot be reused once it is released.
    EXPECT_EQ(board->pictures().count("a"), 1u);
    EXPECT_EQ(board->pictures().count("b"), 0u);
    EXPECT_EQ(board->pictures().count("c"), 1u);
    const QRectF up = board->rects()[0], down = board->rects()[1];
    const QRgb paper = image.pixel(int(up.x()) + 100, int(up.y()) + 60);
    const QRgb pressed = image.pixel(int(down.x()) + 100, int(down.y()) + 60);
    EXPECT_EQ(paper, qRgb(0xff, 0xff, 0xcc));
    EXPECT_TRUE(near(pressed, qRgb(209, 209, 167))) << std::hex << pressed;  // 82 % of the tint
}

TEST_F(CardDrawing, PlainDrawingKeepsNoPicturesAndLooksTheSame) {
    std::vector<KTObject> notes;
    const char* colours[] = {nullptr, "yellow", "blue", "green", "pink", "purple", "gray"};
    for (int i = 0; i < 9; ++i)
        notes.push_back(note("q" + std::to_string(i), "Title " + std::to_string(i) + "\nbody text",
                             colours[i % 7]));
    auto pictured = make(notes);
    // The first board is rendered only after this line and must still keep nine pictures, so the
    // setting is taken up while a board is being made, not looked up at each drawing.
    defaults.set("KPBoardPlain", true);
    auto plain = make(notes);
    const QImage a = render(*pictured), b = render(*plain);
    EXPECT_TRUE(plain->pictures().empty());
    EXPECT_EQ(pictured->pictures().size(), 9u);
    EXPECT_EQ(a, b);
}

TEST_F(CardDrawing, CorkPaperShadowAndOutline) {
    auto board = make({note("x1", "", "green")});
    const QImage image = render(*board);
    const QRectF r = board->rects()[0];
    const int x = int(r.x()), y = int(r.y());
    EXPECT_EQ(image.pixel(2, 2), qRgb(0xcc, 0x99, 0x66));  // cork where no card is
    EXPECT_EQ(image.pixel(600, board->height() - 3), qRgb(0xcc, 0x99, 0x66));
    EXPECT_EQ(image.pixel(x + 100, y + 60), qRgb(0xcc, 0xff, 0xcc));  // the tint inside
    EXPECT_EQ(image.pixel(x, y + 50), qRgb(38, 38, 38));              // outline
    EXPECT_EQ(image.pixel(x + 119, y + 50), qRgb(38, 38, 38));
    // Cork's 204, 153 and 102 times 0.65 come to 132.6, 99.45 and 66.3. Rounding may fall either
    // way, hence near and not an exact match.
    const QRgb shadow = qRgb(133, 99, 66);  // cork under black at 0.35
    EXPECT_TRUE(near(image.pixel(x + 121, y + 50), shadow))
        << std::hex << image.pixel(x + 121, y + 50);
    EXPECT_TRUE(near(image.pixel(x + 50, y + 101), shadow));
    EXPECT_EQ(image.pixel(x + 123, y + 50), qRgb(0xcc, 0x99, 0x66));  // the shadow ends at 122
    EXPECT_EQ(image.pixel(x + 1, y + 101), qRgb(0xcc, 0x99, 0x66));   // and starts at 2
}

TEST_F(CardDrawing, NumberEndsAtOneHundredThirteen) {
    auto board = make({note("n", "", "yellow")});
    const QImage image = render(*board);
    const QRectF r = board->rects()[0];
    // Stays -1 when no ink is found, which then fails the lower bound instead of slipping through
    // under the upper one.
    int rightmost = -1;
    // Ink darkens the yellow paper's red of 255 below 0xd0, while pale edge pixels are ignored.
    // The scan stops at column 118, as the dark outline at 119 would otherwise be taken for the
    // number's end.
    for (int y = 82; y < 98; ++y)
        for (int x = 90; x < 119; ++x)
            if (qRed(image.pixel(int(r.x()) + x, int(r.y()) + y)) < 0xd0)
                rightmost = std::max(rightmost, x);
    EXPECT_GE(rightmost, 109);
    EXPECT_LT(rightmost, 113);
}

// Title lines are 16 high and start at 8. Alone, a title may run to four lines, the fourth from 56
// to 72; with a body it stops after two, at 40, and leaves the rest to the body.
TEST_F(CardDrawing, TitleTakesFourLinesOnlyWithoutABody) {
    const std::string title =
        "A title that is long enough to wrap onto more than four lines of a card";
    auto board = make({note("t1", title, "yellow"), note("t2", title + "\nwith a body", "yellow")});
    const QImage image = render(*board);
    // Black ink (the title; the body is dark grey) in the band of the fourth title line.
    auto blackIn = [&](int card, int top, int bottom) {
        const QRectF r = board->rects()[size_t(card)];
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 7; x < 113; ++x) {
                const QRgb px = image.pixel(int(r.x()) + x, int(r.y()) + y);
                n += qRed(px) < 24 && qGreen(px) < 24 && qBlue(px) < 24;
            }
        return n;
    };
    // Each band starts 2 below its line's top, so the tails of letters in the line above do not
    // count.
    EXPECT_GT(blackIn(0, 8 + 48 + 2, 8 + 64), 0);
    EXPECT_EQ(blackIn(1, 8 + 32 + 2, 8 + 64), 0);
    EXPECT_GT(blackIn(1, 8 + 16 + 2, 8 + 32), 0);
}

// The title is the first line that is not blank, and the body starts at the next line that is not
// blank. Tabs, no-break spaces and ideographic spaces count as blank too. Blank lines further down
// and a final line feed belong to the body and stay.
TEST(CardText, BodyOf) {
    struct Case {
        const char* text;
        const char* body;
    };
    const Case cases[] = {
        {"  \n\nShopping\n\n\nmilk\neggs", "milk\neggs"},
        {"", ""},
        {"Only a title", ""},
        {"Title\n\t \n\u00a0\u3000\nBody\n\nmore", "Body\n\nmore"},
        {"\n\n \t", ""},
        {"Title\nline one\n", "line one\n"},
        {"Title\n", ""},
        {"Title\n\n \n", ""},
        {"\n \nTitle\n\nB\n\n", "B\n\n"},
        {"Title\n\n\nB\nC", "B\nC"},
        {"Title\nB", "B"},
        // Line ends of CR LF, or CR alone, end lines as LF does.
        {"Title\r\nline two\r\nline three\r\n", "line two\nline three\n"},
        {"\r\n \r\nTitle\r\n\r\nB\rC", "B\nC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KPBoardView::bodyOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.body))
            << c.text;
    const QString body = KPBoardView::bodyOf("Title\n" + QString(1000, QChar('x')));
    EXPECT_EQ(body.size(), 400);
    // A long note of many lines: its first 400 units after the title.
    QString lines = "Title\n";
    for (int i = 0; i < 20000; ++i) lines += "line " + QString::number(i) + "\n";
    // The title and its line feed take 6 units, so the body starts at 6.
    EXPECT_EQ(KPBoardView::bodyOf(lines), lines.mid(6, 400));
}

TEST(CardText, BodyOfALongNoteReadOnlyAsFarAsNeeded) {
    // The same as the whole text's body: long and short notes, blank lines
    // past the part read first, and two-, three- and four-byte characters and
    // a broken sequence across the place where that part ends.
    const std::string big(5000, 'b');
    const auto repeated = [](const char* unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // The sizes lie around 4096 bytes. After the 2 bytes of title and line feed, 4094 are left up
    // to there: 1364 three-byte characters and 2 bytes over, or 1023 four-byte ones and 2 over, so
    // both are split at that place. In the broken case 2 + 4093 bytes put the incomplete sequence
    // across it.
    const Case cases[] = {
        {"short", "Title\n\nbody"},
        {"long body", "Title\n\n" + big},
        {"long title", std::string(4500, 't') + "\nbody " + big},
        {"title alone, long", std::string(9000, 't')},
        {"blank lines past the part", "Title" + std::string(4200, '\n') + "body " + big},
        {"body starting near the end of the part", "Title\n" + std::string(3900, ' ') + "\n" + big},
        {"short body after a long title", std::string(4095, 't') + "\nbody\n"},
        {"two-byte", "T\n" + repeated("\xc3\xa9", 3000)},
        {"three-byte", "T\n" + repeated("\xe3\x80\x81", 2000)},
        {"four-byte", "T\n" + repeated("\xf0\x9f\x98\x80", 2000)},
        {"broken", "T\n" + std::string(4093, 'x') + "\xe3\x80" + "\xff\xfe" + big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KPBoardView::bodyOfUtf8(c.text),
                  KPBoardView::bodyOf(QString::fromUtf8(c.text.data(), qsizetype(c.text.size()))));
    }
}

TEST(CardText, OnlyTheParagraphsThatCanShowAreLaidOut) {
    struct Case {
        const char* body;
        const char* shown;
    };
    // At most four paragraphs are kept, without the line feed after the fourth: five line feeds
    // alone are six empty paragraphs and become three line feeds, which is four. Wrapping is not
    // counted, so a long first paragraph still keeps three more.
    const Case cases[] = {
        {"", ""},
        {"one", "one"},
        {"a\nb\nc\nd", "a\nb\nc\nd"},
        {"a\nb\nc\nd\ne\nf", "a\nb\nc\nd"},
        {"\n\n\n\n\n", "\n\n\n"},
        {"a long first paragraph that wraps over several lines of the card\nb\nc\nd\ne",
         "a long first paragraph that wraps over several lines of the card\nb\nc\nd"},
    };
    KTEmoji emoji{std::vector<std::string>()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const QString body = QString::fromUtf8(c.body);
        const QString shown = KPBoardView::shownBodyOf(body);
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        // Drawn in the four lines a card has at most, the cut body and the
        // whole one give the same pixels.
        const auto drawn = [&](const QString& text) {
            QImage image(120, 60, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            const KTTextAttributes a =
                KTTextAttributes::of(KPBoardView::smallFont(), Qt::black, 13);
            KTTextFrame(emoji.string(text, a), 106).draw(p, QPointF(7, 2), 52);
            return image;
        };
        EXPECT_EQ(drawn(shown), drawn(body));
    }
}

// A note made today shows its time, one from this year its month and day, and one from another
// year the year as well. Today means the calendar day, not the hours between: 21:05 is still ahead
// of now and shows a time, while 23:59 yesterday, twelve hours back, shows Jun 14.
TEST(CardText, DateForms) {
    const int64_t now = localMs(2026, 6, 15, 12, 0);
    struct Case {
        int64_t created;
        const char* text;
    };
    const Case cases[] = {
        {localMs(2026, 6, 15, 21, 5), "09:05 PM"}, {localMs(2026, 6, 15, 0, 30), "12:30 AM"},
        {localMs(2026, 6, 15, 12, 0), "12:00 PM"}, {localMs(2026, 3, 7), "Mar 7"},
        {localMs(2026, 12, 31), "Dec 31"},         {localMs(2021, 3, 7), "Mar 7, 2021"},
        {localMs(2027, 1, 2), "Jan 2, 2027"},      {localMs(2026, 6, 14, 23, 59), "Jun 14"},
        {0, ""},  // never set, or set below 0 by another writer: no date
        {-5, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(KPBoardView::dateText(c.created, now), c.text) << c.text;
}

// Days count from 1 for the first of January of year 1, and the number changes at local midnight:
// 00:00 and 23:59 of one date agree, and the next 00:00 is one more.
TEST(CardText, DayNumbers) {
    EXPECT_EQ(KPBoardView::dayNumber(QDateTime(QDate(1, 1, 1), QTime(12, 0)).toMSecsSinceEpoch()),
              1);
    const int32_t day = KPBoardView::dayNumber(localMs(2026, 6, 15, 23, 59));
    EXPECT_EQ(KPBoardView::dayNumber(localMs(2026, 6, 15, 0, 0)), day);
    EXPECT_EQ(KPBoardView::dayNumber(localMs(2026, 6, 16, 0, 0)), day + 1);
}

// Notes and board stay as they are; only the clock moves past midnight. The second render, still
// on the first day, shows that drawing again does not by itself remake a picture.
TEST_F(CardDrawing, AfterMidnightEveryPictureIsRemade) {
    auto board = make({note("m1", "One"), note("m2", "Two")});
    render(*board);
    const auto one = board->pictures().at("m1"), two = board->pictures().at("m2");
    render(*board);
    EXPECT_EQ(board->pictures().at("m1"), one);
    now = localMs(2026, 6, 16, 0, 1);
    render(*board);
    EXPECT_NE(board->pictures().at("m1"), one);
    EXPECT_NE(board->pictures().at("m2"), two);
}
