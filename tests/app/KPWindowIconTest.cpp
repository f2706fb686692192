// The windows' icon keeps the sizes up to 128 pixels of the program's icon,
// each the picture it was; an icon with nothing that small is kept whole.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <vector>

#include "KPWindowIcon.h"

namespace {

QPixmap square(int pixels, QColor colour) {
    QPixmap p(pixels, pixels);
    p.fill(colour);
    return p;
}

QIcon iconOf(const std::vector<int>& sizes) {
    QIcon icon;
    for (int pixels : sizes) icon.addPixmap(square(pixels, QColor(pixels % 256, 40, 90)));
    return icon;
}

std::vector<int> widths(const QIcon& icon) {
    std::vector<int> out;
    for (const QSize& size : icon.availableSizes()) out.push_back(size.width());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WindowIcon, KeepsTheSizesUpTo128PixelsAndNothingLarger) {
    struct Case {
        std::vector<int> given;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {{16, 24, 32, 48, 64, 128, 256, 512}, {16, 24, 32, 48, 64, 128}},
        {{16, 32}, {16, 32}},
        {{256, 512}, {256, 512}},  // nothing that small: the icon stays as it was
    };
    for (const Case& c : cases) EXPECT_EQ(widths(KPWindowIcon(iconOf(c.given))), c.kept);
}

TEST(WindowIcon, EachKeptSizeIsThePictureOfThatSize) {
    const QIcon small = KPWindowIcon(iconOf({16, 48, 512}));
    for (int pixels : {16, 48}) {
        const QImage image = small.pixmap(QSize(pixels, pixels)).toImage();
        EXPECT_EQ(image.size(), QSize(pixels, pixels));
        EXPECT_EQ(image.pixelColor(pixels / 2, pixels / 2), QColor(pixels % 256, 40, 90));
    }
}

}  // namespace
