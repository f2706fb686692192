// The status bar's drawing: a light grey band under a one-point darker line,
// sharp at a device pixel ratio of 2.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "KPStatusBar.h"

namespace {

QImage drawn(KPStatusBar& bar, qreal dpr) {
    QImage image(bar.size() * dpr, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::red);
    bar.render(&image);
    return image;
}

}  // namespace

TEST(StatusBar, BandAndTopLine) {
    KPStatusBar bar;
    bar.resize(200, 20);
    EXPECT_EQ(bar.sizeHint().height(), 20);
    for (qreal dpr : {1.0, 2.0}) {
        const QImage image = drawn(bar, dpr);
        const int d = int(dpr);
        for (int x : {0, 100 * d, 200 * d - 1}) {
            for (int y = 0; y < d; ++y) EXPECT_EQ(image.pixel(x, y), qRgb(158, 158, 158)) << dpr;
            for (int y : {d, 10 * d, 20 * d - 1})
                EXPECT_EQ(image.pixel(x, y), qRgb(232, 232, 232)) << dpr << " " << y;
        }
    }
}
