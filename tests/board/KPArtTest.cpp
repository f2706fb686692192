// The drawing vocabulary: tints, multiply, the id hash, the flap, tiling and
// the flat fills that stand in when pictures are missing.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <string>

#include "KPArt.h"

namespace {

// The default transparent fill lets a test tell painted pixels from untouched ones by alpha. A new
// QImage holds uninitialised memory, so the fill can't be left out.
QImage canvas(int w, int h, QColor fill = Qt::transparent) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

}  // namespace

TEST(KPArt, TintsAndEdgesByName) {
    struct Case {
        const char* name;  // nullptr: no colour
        QRgb tint, edge;
    };
    // No colour, an unlisted name such as "orange" and the wrongly capitalised "Yellow" all fall
    // back to white's pair, so names match by exact case.
    const Case cases[] = {
        {nullptr, 0xffffff, 0x999999},  {"white", 0xffffff, 0x999999},
        {"orange", 0xffffff, 0x999999}, {"Yellow", 0xffffff, 0x999999},
        {"yellow", 0xffffcc, 0xffcc00}, {"blue", 0xccffff, 0x00ccff},
        {"green", 0xccffcc, 0x66ff66},  {"pink", 0xffcccc, 0xff9999},
        {"purple", 0xccccff, 0x9999ff}, {"gray", 0xeeeeee, 0xbbbbbb},
    };
    for (const Case& c : cases) {
        // A std::string can't be built from nullptr, so the no-colour case is traced as "". The
        // pointer overloads still get a real nullptr, while the QString overload gets an empty
        // name and must also give white.
        const std::string name = c.name ? c.name : "";
        const std::string* arg = c.name ? &name : nullptr;
        SCOPED_TRACE(name);
        // rgb() carries alpha in its top byte. The mask drops it so that the table can be written
        // as plain RRGGBB.
        EXPECT_EQ(KPTint(arg).rgb() & 0xffffff, c.tint);
        EXPECT_EQ(KPEdge(arg).rgb() & 0xffffff, c.edge);
        EXPECT_EQ(KPTint(QString::fromStdString(name)).rgb() & 0xffffff, c.tint);
        EXPECT_EQ(KPTint(arg).alphaF(), 1.0f);
    }
}

TEST(KPArt, TintNames) {
    // List equality is order-sensitive, so this fixes the order of the names as well as the set.
    EXPECT_EQ(KPTintNames(),
              QStringList({"white", "yellow", "blue", "green", "pink", "purple", "gray"}));
    EXPECT_EQ(KPTintName(KTMakeObject({{"color", "pink"}})), "pink");
    EXPECT_EQ(KPTintName(KTMakeObject({{"color", "orange"}})), "white");
    EXPECT_EQ(KPTintName(KTMakeObject({{"color", 4}})), "white");  // not a string: absent
    EXPECT_EQ(KPTintName(KTMakeObject()), "white");
    EXPECT_EQ(KPTintName(nullptr), "white");
}

TEST(KPArt, Multiply) {
    const QColor c = KPTint(QString("purple"));
    // White is the identity on either side, and black turns anything black.
    EXPECT_EQ(KPMultiply(Qt::white, c).rgb(), c.rgb());
    EXPECT_EQ(KPMultiply(c, Qt::white).rgb(), c.rgb());
    EXPECT_EQ(KPMultiply(Qt::black, c).rgb(), QColor(Qt::black).rgb());
    // Green is 0.5 * 204/255 = 0.5 * 0.8 = 0.4. The tolerance is needed because QColor keeps 16
    // bits a channel, so 0.5 itself isn't stored exactly.
    const QColor half = KPMultiply(QColor::fromRgbF(0.5f, 0.5f, 0.5f), QColor(0xff, 0xcc, 0x00));
    EXPECT_NEAR(half.redF(), 0.5, 1e-4);
    EXPECT_NEAR(half.greenF(), 0.4, 1e-4);
    EXPECT_NEAR(half.blueF(), 0.0, 1e-4);
    // The first colour's alpha of 40 is dropped: the product comes out opaque.
    EXPECT_EQ(KPMultiply(QColor(10, 20, 30, 40), Qt::white).alphaF(), 1.0f);
}

TEST(KPArt, IdHashIsFnv1aOverUtf16Units) {
    // With no units to combine, the hash is the bare FNV offset basis.
    EXPECT_EQ(KPIdHash(u""), 2166136261u);
    EXPECT_EQ(KPIdHash(u"a"), 0xE40C292Cu);
    EXPECT_EQ(KPIdHash(u"abc"), 0x1A47E90Bu);
    EXPECT_EQ(KPIdHash(std::string_view("abc")), 0x1A47E90Bu);
    // Non-ASCII: the UTF-16 unit is combined whole, not its UTF-8 bytes.
    uint32_t h = 2166136261u;
    // Three rounds: é is one unit and the emoji a surrogate pair. The arithmetic is unsigned, so
    // it wraps modulo 2^32.
    for (const char16_t u : std::u16string(u"é😀")) h = (h ^ u) * 16777619u;
    EXPECT_EQ(KPIdHash(u"é😀"), h);
    // The narrow overload takes UTF-8 and must arrive at the same hash as the UTF-16 one, so it
    // can't hash its bytes directly. Below, the two bytes C3 A9 count as the one unit 00E9.
    EXPECT_EQ(KPIdHash(std::string_view("é😀")), h);
    EXPECT_EQ(KPIdHash(std::string_view("ab\xC3\xA9")), KPIdHash(u"ab\u00E9"));
}

TEST(KPArt, FlapShades) {
    const QColor tint = KPTint(QString("yellow"));
    // Held by reference, not copied, because the last check compares addresses.
    const auto& shades = KPFlapShades(tint);
    EXPECT_EQ(shades[15].rgb(), tint.rgb());
    EXPECT_EQ(shades[0].rgb(), QColor(Qt::black).rgb());
    // Shade n is the grey n * 17 multiplied by the tint: 4 gives 68, 0 gives black, and 15 gives
    // 255, which leaves the tint as it is.
    EXPECT_EQ(shades[4].rgb(), KPMultiply(QColor(68, 68, 68), tint).rgb());
    EXPECT_EQ(&KPFlapShades(tint), &shades);  // computed once per tint
}

TEST(KPArt, FlapRowsTwentyOneAndTwentyTwo) {
    const QColor tint = KPTint(QString("blue"));
    QImage image = canvas(30, 30);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&image);
        KPDrawFlap(p, QPointF(3, 2), tint);
    }
    // The flap is drawn at (3, 2), so its column c and row r land on pixel (3 + c, 2 + r). Row 22
    // must be blank, and row 21 holds a single pixel, in column 22.
    for (int x = 0; x < 30; ++x)
        EXPECT_EQ(qAlpha(image.pixel(x, 2 + 22)), 0) << "row 22, column " << x;
    for (int x = 0; x < 30; ++x) {
        const QRgb px = image.pixel(x, 2 + 21);
        if (x == 3 + 22)
            EXPECT_EQ(px, KPFlapShades(tint)[4].rgb());
        else
            EXPECT_EQ(qAlpha(px), 0) << "row 21, column " << x;
    }
    // Row 0: column 0 is transparent, then shades 4, 8, 9.
    EXPECT_EQ(qAlpha(image.pixel(3, 2)), 0);
    EXPECT_EQ(image.pixel(4, 2), KPFlapShades(tint)[4].rgb());
    EXPECT_EQ(image.pixel(6, 2), KPFlapShades(tint)[9].rgb());
    EXPECT_EQ(image.pixel(25, 2), tint.rgb());  // "f" is the tint itself
}

TEST(KPArt, TileSitsOnAGridAnchoredAtTheOrigin) {
    // A 64 x 64 picture whose every pixel is different.
    QImage picture = canvas(64, 64);
    // 63 * 4 = 252 still fits in a byte, so no two pixels share a colour and a tile shifted by
    // even one pixel is caught. The pixels are opaque, so the premultiplied format keeps them
    // exactly.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb(x * 4, y * 4, 128));
    QImage image = canvas(160, 160);
    {
        QPainter p(&image);
        KPTile(p, picture, QRectF(5, 5, 10, 10));
        // This rectangle crosses tile edges both ways, at x = 128 and y = 64. Pixel (128, 64) has
        // to show the picture's (0, 0) again.
        KPTile(p, picture, QRectF(120, 60, 10, 10));  // across a tile edge
    }
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 160; ++x) {
            const bool first = x >= 5 && x < 15 && y >= 5 && y < 15;
            const bool second = x >= 120 && x < 130 && y >= 60 && y < 70;
            // The remainder is taken of the canvas position, not of the position within the
            // rectangle: the fill at (5, 5) starts with the picture's pixel (5, 5). ASSERT stops
            // at the first mismatch instead of reporting up to 25,600 of them.
            if (first || second)
                ASSERT_EQ(image.pixel(x, y), picture.pixel(x % 64, y % 64)) << x << "," << y;
            else
                ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
        }
    }
}

TEST(KPArt, MissingPictureIsACachedBlankPixel) {
    const QImage a = KPResource("no-such-picture");
    EXPECT_EQ(a.size(), QSize(1, 1));
    EXPECT_EQ(qAlpha(a.pixel(0, 0)), 0);
    // Copies of a QImage share a cache key, while a newly made blank would have its own, so equal
    // keys show that the second lookup returned the stored image.
    EXPECT_EQ(KPResource("no-such-picture").cacheKey(), a.cacheKey());
    EXPECT_EQ(KPPin("").size(), QSize(1, 1));  // no pictures in this run
}

TEST(KPArt, WithoutPicturesCorkAndPaperAreFlat) {
    QImage image = canvas(40, 20);
    {
        QPainter p(&image);
        // Cork takes the left half of the canvas and paper the right, so each pixel sampled below
        // lies well inside one fill. Paper without a picture is exactly its tint.
        KPFillCork(p, QRectF(0, 0, 20, 20));
        KPFillPaper(p, QRectF(20, 0, 20, 20), KPTint(QString("green")));
    }
    EXPECT_EQ(image.pixel(3, 17), qRgb(0xcc, 0x99, 0x66));
    EXPECT_EQ(image.pixel(33, 4), qRgb(0xcc, 0xff, 0xcc));
}
