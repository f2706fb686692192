// The pictures the build draws, as the board loads them: their sizes, the
// sharp variants, seamless textures and a pin on a drawn card.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "KPArt.h"
#include "KPBoardView.h"
#include "KTEmoji.h"
#include "KTFiles.h"
#include "KTLog.h"

// Loads the built pins, icons and textures through KPPin and KPResource and checks their size,
// transparency and edges, then checks that a card's picture and the cork and paper fills really
// use them. The tests share no fixture and each loads what it needs. A picture once found missing
// is remembered between calls, though, so the missing-picture test needs a name that nothing has
// asked for earlier in the same process.
TEST(KPResources, PinsAreFifteenPointsWithASharpVariant) {
    for (const char* colour : {"red", "blue", "green", "yellow"}) {
        SCOPED_TRACE(colour);
        const QImage one = KPPin(colour, 1.0);
        const QImage two = KPPin(colour, 2.0);
        EXPECT_EQ(one.size(), QSize(15, 15));
        EXPECT_EQ(two.size(), QSize(30, 30));
        EXPECT_EQ(two.deviceIndependentSize(), QSizeF(15, 15));
        EXPECT_GT(qAlpha(one.pixel(7, 6)), 200);  // the head is opaque
        EXPECT_EQ(qAlpha(one.pixel(0, 14)), 0);   // the corners are not
    }
    // Compares cache keys and not pixels: equal keys mean that both calls share one loaded image,
    // as two loaded separately would have different keys.
    EXPECT_EQ(KPPin("", 1.0).cacheKey(), KPPin("red", 1.0).cacheKey());
}

TEST(KPResources, TexturesAndIcons) {
    for (const char* name : {"cork", "grain"}) {
        SCOPED_TRACE(name);
        const QImage tile = KPResource(name);
        EXPECT_GE(tile.width(), 32);
        // Both variants must cover the same area in points, or the texture's scale would change
        // with the pixel ratio.
        EXPECT_EQ(KPResource(name, 2.0).deviceIndependentSize(), tile.deviceIndependentSize());
    }
    // Grain lets the tint through: nearly every pixel is mostly transparent.
    const QImage grain = KPResource("grain");
    int clear = 0;
    for (int y = 0; y < grain.height(); ++y)
        for (int x = 0; x < grain.width(); ++x) clear += qAlpha(grain.pixel(x, y)) < 64;
    // In a tile of 32 by 32 this asks for at least 922 of the 1024 pixels to be about a quarter
    // opaque or less.
    EXPECT_GT(clear, grain.width() * grain.height() * 9 / 10);
    for (const char* name : {"corkboard", "corkboard-on", "prefs-desk"})
        EXPECT_EQ(KPResource(name).size(), QSize(32, 32)) << name;
}

TEST(KPResources, AMissingPictureIsNamedOnceAndDrawsNothing) {
    const std::optional<std::string> dir = KTFiles::resourceDir();
    ASSERT_TRUE(dir);
    std::vector<std::string> log;
    KTLogSetSink([&](std::string_view line) { log.emplace_back(line); });
    const QImage one = KPResource("no-such-picture");
    const QImage again = KPResource("no-such-picture");
    const QImage sharp = KPResource("no-such-picture", 2.0);  // its own file, then the 1x miss
    // The sink writes into the local log, so it must be taken out before the test ends.
    KTLogSetSink(nullptr);
    const std::vector<std::string> expected = {
        "Kestrel Notes: cannot find the resource " + *dir + "/no-such-picture.png",
        "Kestrel Notes: cannot find the resource " + *dir + "/no-such-picture@2x.png",
    };
    EXPECT_EQ(log, expected);
    for (const QImage& image : {one, again, sharp}) {
        EXPECT_EQ(image.size(), QSize(1, 1));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

TEST(KPResources, CorkIsSeamless) {
    // Neighbouring pixels across the tile's edges differ no more than pixels
    // inside it do on average.
    const QImage cork = KPResource("cork").convertToFormat(QImage::Format_ARGB32);
    const int w = cork.width(), h = cork.height();
    auto diff = [&](int x0, int y0, int x1, int y1) {
        const QRgb a = cork.pixel(x0, y0), b = cork.pixel(x1, y1);
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
    };
    double edge = 0, inner = 0;
    for (int y = 0; y < h; ++y) {
        edge += diff(w - 1, y, 0, y);
        inner += diff(w / 2 - 1, y, w / 2, y);
    }
    // The last column meets the first when the tile repeats sideways. The added h allows a
    // difference of 1 per row, so a very even tile, with inner near 0, does not fail over tiny
    // steps.
    EXPECT_LT(edge, inner * 1.5 + h);
}

TEST(KPResources, CardHasItsPin) {
    KTEmoji noEmoji{std::vector<std::string>()};
    KPBoardView::Setup setup;
    setup.emoji = &noEmoji;
    KPBoardView board(QRect(0, 0, 300, 200), nullptr, setup);
    board.setNotes({KTMakeObject({{"id", "pin"}, {"text", "Pinned"}, {"color", "yellow"}})});
    const auto picture = board.pictureOf(0, KPBoardView::dayNumber(0));
    ASSERT_TRUE(picture);
    const uint32_t h = KPIdHash(u"pin");
    // A pin 15 wide centred on a card 120 wide starts at 60 - 7 = 53, and the id's hash moves it
    // by -5 to 5, so it starts between 48 and 58. Its column 7, row 6 lies on the head.
    const int pinX = 60 - 7 + int((h >> 9) % 11) - 5;
    const QImage image = picture->image.convertToFormat(QImage::Format_ARGB32);
    const QRgb head = image.pixel(pinX + 7, 6);
    EXPECT_GT(qAlpha(head), 200);
    EXPECT_NE(head & 0xffffff, 0xffffccu);  // not the paper
}

TEST(KPResources, CorkAndPaperAreTheColourUnderTheTexture) {
    // What the fills draw equals filling with the colour and tiling the
    // texture over it, at both pixel ratios.
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        auto canvas = [dpr] {
            QImage image(int(300 * dpr), int(200 * dpr), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            return image;
        };
        QImage ours = canvas(), theirs = canvas();
        const QColor tint = KPTint(QString("pink"));
        {
            // The inner block ends the painter before the images are compared.
            QPainter p(&ours);
            KPFillCork(p, QRectF(3, 5, 190, 150));
            // The paper overlaps the cork from x 150 to 193, so the order of the two fills matters
            // and must be the same in both images.
            KPFillPaper(p, QRectF(150, 40, 120, 100), tint);
        }
        {
            QPainter p(&theirs);
            p.fillRect(QRectF(3, 5, 190, 150), QColor(0xcc, 0x99, 0x66));
            KPTile(p, KPResource("cork", dpr), QRectF(3, 5, 190, 150));
            p.fillRect(QRectF(150, 40, 120, 100), tint);
            KPTile(p, KPResource("grain", dpr), QRectF(150, 40, 120, 100));
        }
        EXPECT_EQ(ours, theirs);
    }
}
