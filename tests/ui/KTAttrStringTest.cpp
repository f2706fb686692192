// Drawn text: runs kept in step with replacements, and frames that wrap at a
// width and draw only the lines that fit.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "KTAttrString.h"

namespace {

KTTextAttributes attrs(int pixels, qreal lead, QColor colour = Qt::black) {
    QFont font;
    font.setPixelSize(pixels);
    return KTTextAttributes::of(font, colour, lead);
}

// Counts the rows from top up to, but not including, bottom that hold at least one pixel not fully
// transparent. Both bounds must lie within the image.
int inkRows(const QImage& image, int top, int bottom) {
    int rows = 0;
    for (int y = top; y < bottom; ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) ink = qAlpha(image.pixel(x, y)) > 0;
        rows += ink;
    }
    return rows;
}

}  // namespace

TEST(KTAttrString, ReplaceKeepsRunsInStep) {
    KTAttrString s("abcdef", attrs(12, 16));
    QTextCharFormat marked;
    marked.setProperty(QTextFormat::UserProperty, 1);
    // Replacing "cd" splits the single run into three: "ab" at 0, "X" at 2 and "ef" at 3, the last
    // one moved back by the character lost.
    s.replace(2, 2, "X", marked);
    EXPECT_EQ(s.text(), "abXef");
    ASSERT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.runs()[0].start, 0);
    EXPECT_EQ(s.runs()[0].length, 2);
    EXPECT_EQ(s.runs()[1].start, 2);
    EXPECT_EQ(s.runs()[1].length, 1);
    EXPECT_EQ(s.runs()[2].start, 3);
    EXPECT_EQ(s.runs()[2].length, 2);
    EXPECT_TRUE(s.formatAt(2).hasProperty(QTextFormat::UserProperty));
    EXPECT_FALSE(s.formatAt(3).hasProperty(QTextFormat::UserProperty));
    s.replace(0, 1, "", marked);  // a removal leaves no empty run
    EXPECT_EQ(s.text(), "bXef");
    // The first run shrinks from "ab" to "b".
    EXPECT_EQ(s.runs().front().length, 1);
    EXPECT_TRUE(KTAttrString(QString(), attrs(12, 16)).runs().empty());
}

TEST(KTTextFrame, WrapsAndDrawsWholeLinesOnly) {
    const KTAttrString text("one two three four five six seven eight nine ten eleven twelve",
                            attrs(12, 16));
    const KTTextFrame frame(text, 60);
    // With at least five lines, the counts below are limited by the height given, not by the text
    // running out.
    ASSERT_GE(frame.lineCount(), 5);
    EXPECT_EQ(frame.height(), 16.0 * frame.lineCount());
    EXPECT_EQ(frame.linesWithin(32), 2);
    EXPECT_EQ(frame.linesWithin(64), 4);
    // Lines are 16 high, so 63 holds three whole ones and 15 pixels of a fourth, which does not
    // count.
    EXPECT_EQ(frame.linesWithin(63), 3);

    QImage image(80, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        frame.draw(p, QPointF(0, 10), 32);
    }
    EXPECT_GT(inkRows(image, 10, 42), 8);
    // Two lines from y 10 end at 42, where a third would begin; the check starts two rows lower.
    EXPECT_EQ(inkRows(image, 44, 120), 0);  // the third line does not fit
    EXPECT_EQ(inkRows(image, 0, 10), 0);
}

TEST(KTTextFrame, LineBreaksAndLongWords) {
    const KTTextFrame lines(KTAttrString("a\n\nb", attrs(10, 13)), 106);
    // The empty line between the two breaks counts and has full height: 3 times 13 is 39.
    EXPECT_EQ(lines.lineCount(), 3);
    EXPECT_EQ(lines.height(), 39.0);
    // A word wider than the frame breaks anywhere rather than running out of it.
    const KTTextFrame word(KTAttrString(QString(60, QChar('m')), attrs(12, 16)), 106);
    EXPECT_GE(word.lineCount(), 4);
    // The baseline is measured from the frame's top, so it must fall inside the first line's 13
    // pixels.
    const qreal baseline = KTTextFrame(KTAttrString("x", attrs(10, 13)), 100).firstBaseline();
    EXPECT_GT(baseline, 6);
    EXPECT_LT(baseline, 13);
}
