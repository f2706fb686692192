// The window frame text: parsing, and the start frame from "KPTestFrame", the
// saved "Notes" frame or the default, against the screens' rectangles.
#include <gtest/gtest.h>

#include "KPFrame.h"

namespace {

const std::vector<QRect> kOne = {QRect(0, 0, 1920, 1080)};
// A primary screen and a second one to its left.
const std::vector<QRect> kTwo = {QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024)};

}  // namespace

// At least four numbers parted by blanks are needed. Fractions go to the nearest whole number
// (10.4 to 10, 19.6 to 20, 600.5 to 601). x and y may be negative, but a width or height of zero
// or less, a huge number or "nan" gives no frame.
TEST(FrameText, Parses) {
    const struct {
        const char* text;
        std::optional<QRect> frame;
    } cases[] = {
        {"10 20 600 400", QRect(10, 20, 600, 400)},
        {"  10   20 600 400  ", QRect(10, 20, 600, 400)},
        {"10 20 600 400 0 0 1920 1080", QRect(10, 20, 600, 400)},  // further numbers ignored
        {"-300 5 600 400", QRect(-300, 5, 600, 400)},
        {"10.4 19.6 600.5 400", QRect(10, 20, 601, 400)},
        {"10 20 600", std::nullopt},
        {"", std::nullopt},
        {"a b c d", std::nullopt},
        {"10 20 0 400", std::nullopt},
        {"10 20 600 -1", std::nullopt},
        {"10 20 1e300 400", std::nullopt},
        {"10 20 nan 400", std::nullopt},
        {"10,20,600,400", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KPFrameFromText(c.text), c.frame) << c.text;
    // What is written must read back the same, a negative x included.
    EXPECT_EQ(KPFrameFromText(KPFrameText(QRect(-7, 3, 640, 480))), QRect(-7, 3, 640, 480));
}

TEST(FrameText, OnScreens) {
    EXPECT_TRUE(KPFrameOnScreens(QRect(1900, 1000, 600, 400), kOne));  // partly on
    // The screen's columns run from 0 to 1919, so a frame starting at 1920 only touches its edge
    // and counts as off.
    EXPECT_FALSE(KPFrameOnScreens(QRect(1920, 0, 600, 400), kOne));
    // The frame covers x from -1000 to -401, inside the left screen's -1280 to -1; with kOne
    // nothing is there.
    EXPECT_TRUE(KPFrameOnScreens(QRect(-1000, 100, 600, 400), kTwo));
    EXPECT_FALSE(KPFrameOnScreens(QRect(-1000, 100, 600, 400), kOne));
    EXPECT_FALSE(KPFrameOnScreens(QRect(0, 0, 10, 10), {}));
}

TEST(StartFrame, TestFrameOverridesAndIsNotSaved) {
    // The arguments are the test frame, the saved frame and the screens, primary first.
    const KPStartFrame f = KPStartFrameFor(QString("30 40 500 300"), QString("1 2 700 600"), kOne);
    EXPECT_EQ(f.frame, QRect(30, 40, 500, 300));
    // False although a saved frame was passed in: the flag does not tell where the frame came
    // from. In the next test it is true for the default frame too.
    EXPECT_FALSE(f.saved);
}

TEST(StartFrame, UnusableTestFramesAreIgnored) {
    // Unreadable text, a readable frame off the screen, an empty value and too few numbers all
    // fall through to the saved frame, and without one to the default.
    for (const char* test : {"garbage", "5000 5000 500 300", "", "1 2 3"}) {
        const KPStartFrame saved = KPStartFrameFor(QString(test), QString("1 2 700 600"), kOne);
        EXPECT_EQ(saved.frame, QRect(1, 2, 700, 600)) << test;
        EXPECT_TRUE(saved.saved) << test;
        const KPStartFrame fresh = KPStartFrameFor(QString(test), std::nullopt, kOne);
        EXPECT_EQ(fresh.frame, QRect(140, 140, 560, 520)) << test;
        EXPECT_TRUE(fresh.saved) << test;
    }
}

TEST(StartFrame, SavedFrameOnAnotherScreenStays) {
    EXPECT_EQ(KPStartFrameFor(std::nullopt, QString("-1000 100 600 400"), kTwo).frame,
              QRect(-1000, 100, 600, 400));
}

TEST(StartFrame, SavedFrameOffEveryScreenMovesOntoThePrimary) {
    // The left monitor was unplugged.
    EXPECT_EQ(KPStartFrameFor(std::nullopt, QString("-1000 100 600 400"), kOne).frame,
              QRect(0, 100, 600, 400));
    // Pushed back just far enough to fit with its size kept: 1920-600 is 1320 and 1080-400 is 680.
    EXPECT_EQ(KPStartFrameFor(std::nullopt, QString("5000 5000 600 400"), kOne).frame,
              QRect(1320, 680, 600, 400));
    // Larger than the primary screen: shrunk to it.
    EXPECT_EQ(KPStartFrameFor(std::nullopt, QString("3000 0 2500 1200"), kOne).frame,
              QRect(0, 0, 1920, 1080));
}

TEST(StartFrame, DefaultFromThePrimaryScreensCorner) {
    // A saved text that cannot be read counts as none.
    EXPECT_EQ(KPStartFrameFor(std::nullopt, QString("junk"), kOne).frame,
              QRect(140, 140, 560, 520));
    // The default's 140,140 is added to the screen's corner: 100+140 and 50+140.
    EXPECT_EQ(KPStartFrameFor(std::nullopt, std::nullopt, {QRect(100, 50, 1920, 1080)}).frame,
              QRect(240, 190, 560, 520));
    // With no screen at all the corner counts as 0,0.
    EXPECT_EQ(KPStartFrameFor(std::nullopt, std::nullopt, {}).frame, QRect(140, 140, 560, 520));
}
