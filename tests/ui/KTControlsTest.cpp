// The kit's controls and drawn icons: the shading's bands, each icon's main
// features by pixels, the blank icon, the icon's two pictures, and the
// settings of labels, buttons and the text area.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextEdit>
#include <cmath>

#include "KTControls.h"

namespace {

// The mean position of the picked pixels and their number. With none picked, n is 0 and x and y
// stay 0, so a position means something only when n is above 0.
struct Centroid {
    double x = 0, y = 0;
    int n = 0;
};

// The centre of the pixels the test picks, in image pixels (y down).
template <typename Pick>
Centroid centroid(const QImage& image, Pick pick) {
    Centroid c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pick(image.pixelColor(x, y))) {
                c.x += x;
                c.y += y;
                ++c.n;
            }
    if (c.n) {
        c.x /= c.n;
        c.y /= c.n;
    }
    return c;
}

// True for a fully opaque pixel whose channels each lie within slack of the given ones; a
// half-covered edge pixel never matches.
bool near(const QColor& c, int r, int g, int b, int slack = 6) {
    return c.alpha() == 255 && std::abs(c.red() - r) <= slack && std::abs(c.green() - g) <= slack &&
           std::abs(c.blue() - b) <= slack;
}

TEST(KTControls, FillShadedPaintsTwentyFourBandsFromTopToBottom) {
    QImage image(10, 96, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRect(0, 0, 10, 96);
        fill_shaded(p, path, Qt::black, Qt::white);
    }
    // Each band is 4 pixels; its middle rows are its own colour alone.
    for (int k = 0; k < 24; ++k) {
        const QColor c = image.pixelColor(5, 4 * k + 2);
        // The first band is pure black and the last pure white, so the steps divide by 23, not 24:
        // band 1 is 255 / 23, about 11.
        const int want = int(std::lround(255.0 * k / 23));
        EXPECT_NEAR(c.red(), want, 1) << "band " << k;
        EXPECT_EQ(c.red(), c.blue()) << "band " << k;
        EXPECT_EQ(c.alpha(), 255) << "band " << k;
    }
}

TEST(KTControls, FillShadedStaysInsideItsPath) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        // The slanted side runs along x + y = 40, so (1, 38) lies just inside and (35, 35) well
        // outside.
        QPainterPath triangle;
        triangle.moveTo(0, 0);
        triangle.lineTo(40, 0);
        triangle.lineTo(0, 40);
        triangle.closeSubpath();
        fill_shaded(p, triangle, Qt::red, QColor(0, 0, 255, 128));
    }
    EXPECT_EQ(image.pixelColor(2, 0), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(35, 35).alpha(), 0);
    // Alpha blends too: the bottom band is half transparent blue.
    EXPECT_NEAR(image.pixelColor(1, 38).alpha(), 128, 8);
}

TEST(KTControls, UnknownOrEmptyKindIsABlankImage) {
    for (const QString& kind : {QString("sparkle"), QString(), QString("")}) {
        for (qreal dpr : {1.0, 2.0}) {
            const QImage image = KTToolbarImage(kind, dpr);
            ASSERT_FALSE(image.isNull());
            // The pixel size grows with the ratio, 64 by 64 at 2.0, while the size in
            // device-independent units stays 32 by 32.
            EXPECT_EQ(image.size(), QSize(int(32 * dpr), int(32 * dpr)));
            EXPECT_EQ(image.deviceIndependentSize(), QSizeF(32, 32));
            EXPECT_EQ(centroid(image, [](const QColor& c) { return c.alpha() > 0; }).n, 0);
        }
        EXPECT_FALSE(KTToolbarImage(kind).isNull());
    }
}

TEST(KTControls, EveryKindDrawsAtBothRatiosAndTheIconCarriesBoth) {
    for (const char* kind : {"compose", "trash", "reload", "bookmark", "bell", "star"}) {
        const QImage one = KTToolbarImage(kind, 1.0), two = KTToolbarImage(kind, 2.0);
        // Counting nearly opaque pixels alone leaves out most of the soft edges, whose share of
        // the drawing differs between the ratios.
        const auto opaque = [](const QColor& c) { return c.alpha() > 200; };
        const Centroid a = centroid(one, opaque), b = centroid(two, opaque);
        EXPECT_GT(a.n, 60) << kind;
        // The same drawing, four times the pixels, in the same place.
        EXPECT_NEAR(double(b.n) / a.n, 4.0, 0.6) << kind;
        // Column x at ratio 1 becomes columns 2x and 2x + 1 at ratio 2; their mean halves to x +
        // 0.25, inside the 0.6 allowed.
        EXPECT_NEAR(b.x / 2, a.x, 0.6) << kind;
        EXPECT_NEAR(b.y / 2, a.y, 0.6) << kind;

        const QIcon icon = KTToolbarImage(QString(kind));
        EXPECT_EQ(icon.pixmap(QSize(32, 32), 1.0).size(), QSize(32, 32)) << kind;
        // QIcon does not enlarge a pixmap, so 64 pixels come back only if the icon holds the
        // larger picture too.
        EXPECT_EQ(icon.pixmap(QSize(32, 32), 2.0).size(), QSize(64, 64)) << kind;
    }
}

TEST(KTControls, ComposePencilTipPointsDownAndLeftOfItsBody) {
    const QImage image = KTToolbarImage("compose", 2.0);
    const Centroid tip = centroid(image, [](const QColor& c) { return near(c, 242, 217, 179); });
    // The body is picked by a range of colours, not a single one. The blue limit of 90 keeps out
    // both the tip, with 179, and the white sheet.
    const Centroid body = centroid(image, [](const QColor& c) {
        return c.alpha() == 255 && c.red() > 220 && c.green() > 140 && c.green() < 225 &&
               c.blue() < 90;
    });
    ASSERT_GT(tip.n, 10);
    ASSERT_GT(body.n, 60);
    // At ratio 2 these 6 pixels are 3 units of the 32-unit icon.
    EXPECT_LT(tip.x, body.x - 6);  // left
    EXPECT_GT(tip.y, body.y + 6);  // below, y down
    // The sheet is white at its top, a little darker at its bottom.
    EXPECT_TRUE(near(image.pixelColor(14, 12), 255, 255, 255, 3));
    EXPECT_TRUE(near(image.pixelColor(14, 54), 226, 226, 226, 4));
}

TEST(KTControls, TrashHasThreeRibs) {
    const QImage image = KTToolbarImage("trash", 1.0);
    // Row 18 from the top is 13.5 from the bottom, across the ribs.
    QString dark;
    // Twelve columns, 10 to 21, become one character each, so the expected string puts the ribs at
    // x 12, 16 and 20.
    for (int x = 10; x < 22; ++x) dark += image.pixelColor(x, 18).red() < 100 ? '#' : '.';
    EXPECT_EQ(dark, "..#...#...#.");
    // The handle is an outline: its inside stays clear.
    EXPECT_EQ(image.pixelColor(16, 4).alpha(), 0);
    // The outline itself is there, so the clear pixel inside it does not come from a missing
    // handle.
    EXPECT_TRUE(near(image.pixelColor(13, 4), 64, 64, 64, 8));
}

TEST(KTControls, ReloadLeavesItsGapAtTheTopRight) {
    const QImage image = KTToolbarImage("reload", 1.0);
    // Degrees run counter-clockwise from the right on a circle of radius 9 around (16, 15), with y
    // up; subtracting from 32 turns y down. At 90 degrees the pixel is (16, 8).
    const auto at = [&](double degrees) {
        const double a = degrees * M_PI / 180;
        return image.pixelColor(int(16 + 9 * std::cos(a)), int(32 - (15 + 9 * std::sin(a))));
    };
    for (double d : {0.0, 180.0, 200.0, 270.0, 350.0})
        EXPECT_TRUE(near(at(d), 51, 115, 217, 40)) << d << " degrees";
    // 75 degrees falls on pixel (18, 8), just right of the top.
    EXPECT_EQ(at(75).alpha(), 0);
}

TEST(KTControls, FlippedTurnsBottomUpFramesTopDown) {
    struct Case {
        QRectF up;
        double height;
        QRectF down;
    } cases[] = {
        {{20, 85, 340, 17}, 122, {20, 20, 340, 17}},
        {{276, 12, 90, 32}, 122, {276, 78, 90, 32}},
        {{0, 0, 10, 10}, 10, {0, 0, 10, 10}},
    };
    // The new y is height - y - rectangle height: 122 - 85 - 17 = 20 and 122 - 12 - 32 = 78. A
    // rectangle that fills the height stays where it is.
    for (const Case& c : cases) EXPECT_EQ(KTFlipped(c.up, c.height), c.down);
}

TEST(KTControls, LabelButtonAndTextAreaSettings) {
    QWidget parent;
    parent.resize(400, 300);
    QLabel* empty = KTLabel(QRectF(10, 10, 100, 17), QString(), 11, false, &parent);
    EXPECT_EQ(empty->parentWidget(), &parent);
    EXPECT_TRUE(empty->text().isEmpty());
    EXPECT_TRUE(empty->wordWrap());
    EXPECT_EQ(empty->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_EQ(empty->geometry(), QRect(10, 10, 100, 17));
    EXPECT_EQ(empty->font().pixelSize(), 11);
    // The tags must appear as typed, hence the check for plain text format below.
    QLabel* selectable = KTLabel(QRectF(10, 30, 100, 17), "<b>x</b>", 13, true, &parent);
    EXPECT_TRUE(selectable->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(selectable->textFormat(), Qt::PlainText);

    int clicks = 0;
    QPushButton* button = KTButton(
        QRectF(276, 78, 90, 32), "Create", [&] { ++clicks; }, &parent);
    EXPECT_EQ(button->geometry(), QRect(276, 78, 90, 32));
    EXPECT_EQ(button->font().pixelSize(), 13);
    // click runs the handler before it returns, so the counter can be checked at once.
    button->click();
    EXPECT_EQ(clicks, 1);

    QTextEdit* area = KTTextArea(&parent, QRectF(20, 20, 360, 200), 12);
    EXPECT_FALSE(area->acceptRichText());
    EXPECT_TRUE(area->isUndoRedoEnabled());
    EXPECT_EQ(area->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(area->font().pixelSize(), 12);
    // It keeps its margins as the parent grows.
    parent.show();
    parent.resize(500, 400);
    // In the 400 by 300 parent the area leaves 20 on the right and 80 at the bottom. At 500 by 400
    // that gives 500 - 20 - 20 = 460 wide and 400 - 20 - 80 = 300 high.
    EXPECT_EQ(area->geometry(), QRect(20, 20, 460, 300));
}

}  // namespace
