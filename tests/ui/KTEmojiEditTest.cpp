// The editor drawing: marked runs show their picture on the baseline and none
// of their own glyphs, in room as wide as the picture; unmarked emoji stay
// text; equal emoji side by side each get a picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "KTEmoji.h"
#include "KTEmojiEdit.h"

namespace {

// A picture set of one sequence, the grinning face, drawn as a red square in
// the top-left quarter of a clear picture, so that whatever lies under the
// rest of it would show.
class EmojiEdit : public testing::Test {
  protected:
    void SetUp() override {
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(Qt::transparent);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) red.setPixel(x, y, qRgb(255, 0, 0));
        QByteArray pack;
        QBuffer buffer(&pack);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "png");
        QFile idx(dir.path() + "/emoji.idx"), pk(dir.path() + "/emoji.pack");
        ASSERT_TRUE(idx.open(QIODevice::WriteOnly) && pk.open(QIODevice::WriteOnly));
        // The same picture for a few more sequences, whose glyphs in the
        // fonts are narrower or wider than their pictures.
        for (const char* sequence : {"1f600", "2764-fe0f", "2615", "23-fe0f-20e3"})
            idx.write(sequence + (" 0 " + QByteArray::number(pack.size()) + "\n"));
        pk.write(pack);
        idx.close();
        pk.close();
        emoji = std::make_unique<KTEmoji>(std::vector<std::string>{dir.path().toStdString()});
        ASSERT_TRUE(emoji->isLoaded());
    }

    std::unique_ptr<KTEmojiEdit> editor(const QString& text, bool mark) {
        auto edit = std::make_unique<KTEmojiEdit>(emoji.get());
        QFont font;
        font.setPixelSize(16);
        edit->setFont(font);
        edit->resize(300, 120);
        edit->setPlainText(text);
        if (mark) emoji->markEmojiIn(edit->document(), 0, int(text.size()));
        edit->show();
        QApplication::processEvents();
        return edit;
    }

    static QImage shot(KTEmojiEdit& edit) {
        return edit.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Pixels that are clearly red (the picture), or dark (glyph ink), in a rectangle.
    static int count(const QImage& image, const QRect& r, bool red) {
        int n = 0;
        for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
            for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x) {
                const QColor c(image.pixel(x, y));
                if (red)
                    n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
                else
                    n += c.red() < 128 && c.green() < 128 && c.blue() < 128;
            }
        return n;
    }

    QTemporaryDir dir;
    std::unique_ptr<KTEmoji> emoji;
    const QString grin = QString::fromUcs4(U"\U0001F600");
};

}  // namespace

TEST_F(EmojiEdit, MarkedRunShowsItsPictureOnTheBaseline) {
    auto edit = editor("ab" + grin + "cd", true);
    const auto placed = edit->placedEmoji(edit->viewport()->rect());
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].position, 2);
    EXPECT_EQ(placed[0].length, 2);
    EXPECT_EQ(placed[0].picture.size(), QSizeF(20, 20));  // 1.25 times the 16-point font
    // 0.82 of the picture above the baseline, 0.18 below it.
    const QTextLine line = edit->document()->begin().layout()->lineAt(0);
    const qreal baseline = edit->document()->begin().layout()->position().y() + line.y() +
                           line.ascent() - edit->verticalScrollBar()->value();
    EXPECT_NEAR(placed[0].picture.top(), baseline - 0.82 * 20, 1e-3);

    const QImage image = shot(*edit);
    const QRect picture = placed[0].picture.toAlignedRect();
    EXPECT_GT(count(image, picture, true), 60);
    // None of the run's own glyph ink (the font has a face of its own there).
    EXPECT_EQ(count(image, placed[0].glyphs.toAlignedRect().adjusted(1, 0, 0, 0), false), 0);
    EXPECT_EQ(count(image, image.rect(), true), count(image, picture, true));
}

TEST_F(EmojiEdit, UnmarkedEmojiStayText) {
    auto edit = editor("ab" + grin + "cd", false);
    EXPECT_TRUE(edit->placedEmoji(edit->viewport()->rect()).empty());
    const QImage image = shot(*edit);
    EXPECT_EQ(count(image, edit->viewport()->rect(), true), 0);
    QTextCursor from(edit->document()), to(edit->document());
    from.setPosition(2);
    to.setPosition(4);
    const QRect glyphs = edit->cursorRect(from).united(edit->cursorRect(to)).adjusted(1, 0, 0, 0);
    EXPECT_GT(count(image, glyphs, false), 20);  // drawn by the font
}

TEST_F(EmojiEdit, EqualEmojiSideBySideEachGetAPicture) {
    // Their marks merge into one run; it still holds two sequences.
    auto edit = editor(grin + grin, true);
    const auto placed = edit->placedEmoji(edit->viewport()->rect());
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].position, 0);
    EXPECT_EQ(placed[1].position, 2);
    EXPECT_GT(placed[1].picture.left(), placed[0].picture.left());
    const QImage image = shot(*edit);
    EXPECT_GT(count(image, placed[1].picture.toAlignedRect(), true), 60);
}

TEST_F(EmojiEdit, NoSliverOfTheGlyphShowsBesideThePicture) {
    // Only a caret right before the emoji needs the first pixel of its run.
    // A caret that does not blink is on in every picture.
    struct KeepFlash {
        const int was = QApplication::cursorFlashTime();
        ~KeepFlash() { QApplication::setCursorFlashTime(was); }
    } keep;
    QApplication::setCursorFlashTime(0);
    auto edit = editor("ab" + grin + "cd", true);
    edit->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(edit.get()));
    edit->setFocus();
    edit->setCursorWidth(2);
    edit->moveCursor(QTextCursor::End);
    QApplication::processEvents();
    const auto placed = edit->placedEmoji(edit->viewport()->rect());
    ASSERT_EQ(placed.size(), 1u);
    const QRect glyphs = placed[0].glyphs.toAlignedRect();
    const QRect firstColumns(glyphs.left(), glyphs.top(), 2, glyphs.height());
    // Pixels that are neither the white page nor the picture's red, smoothed
    // at its edges: full red with equal green and blue.
    const auto marks = [](const QImage& image, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c(image.pixel(x, y));
                n += c.red() < 240 || std::abs(c.green() - c.blue()) > 8;
            }
        return n;
    };
    EXPECT_EQ(marks(shot(*edit), glyphs), 0);
    QTextCursor before(edit->document());
    before.setPosition(2);
    edit->setTextCursor(before);
    QApplication::processEvents();
    EXPECT_GT(marks(shot(*edit), firstColumns), 0);
}

TEST_F(EmojiEdit, EachPictureHasRoomAsWideAsItself) {
    // A heart and a cup whose text glyphs are narrow, a keycap that the fonts
    // together draw as two wide glyphs, and a face: none overlaps the letter
    // after it, and none leaves a gap, at two sizes; a letter typed over a
    // picture is plain text again.
    const QString heart = QString::fromUcs4(U"\u2764\uFE0F"), cup = QString::fromUcs4(U"\u2615"),
                  keycap = QString::fromUcs4(U"#\uFE0F\u20E3");
    const QString text = "I " + heart + " you " + cup + " tea " + keycap + " key " + grin + " x";
    auto edit = editor(text, true);
    edit->resize(700, 120);  // one line at either size
    // Marked at 16 pixels; a new size keeps the marks as they are, and their
    // room scales with the text.
    for (const int px : {16, 23}) {
        QFont font;
        font.setPixelSize(px);
        edit->setFont(font);
        QApplication::processEvents();
        const auto placed = edit->placedEmoji(edit->viewport()->rect());
        ASSERT_EQ(placed.size(), 4u);
        for (const auto& p : placed) {
            SCOPED_TRACE(p.sequence.toStdString() + " at " + std::to_string(px));
            EXPECT_NEAR(p.glyphs.width(), p.picture.width(), 1.0);
            QTextCursor after(edit->document());
            after.setPosition(p.position + p.length + 1);  // past the space after it
            const qreal spaceWidth = QFontMetricsF(font).horizontalAdvance(u' ');
            EXPECT_NEAR(edit->cursorRect(after).left() - p.picture.right(), spaceWidth, 1.5);
        }
    }
    // The heart typed over: the letter that takes its place is plain text again.
    QTextCursor c(edit->document());
    c.setPosition(2);
    c.setPosition(2 + int(heart.size()), QTextCursor::KeepAnchor);
    c.insertText("h");
    emoji->markEmojiIn(edit->document(), 2, 1);
    const QTextCharFormat plain = edit->document()->begin().begin().fragment().charFormat();
    c.setPosition(3);
    EXPECT_EQ(c.charFormat().fontFamilies(), plain.fontFamilies());
    EXPECT_EQ(c.charFormat().fontStyleStrategy(), plain.fontStyleStrategy());
    EXPECT_EQ(c.charFormat().fontLetterSpacing(), plain.fontLetterSpacing());
    EXPECT_FALSE(c.charFormat().hasProperty(KTEmojiProperty));
}

TEST_F(EmojiEdit, ACopyCarriesThePlainTextAlone) {
    auto edit = editor("ab " + grin + " cd\nef", true);
    edit->selectAll();
    edit->copy();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"});
    EXPECT_EQ(copied->text(), "ab " + grin + " cd\nef");
}
