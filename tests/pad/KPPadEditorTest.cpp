// The pad's editor as a person types: emoji marks stay right next to, over
// and between emoji, each typed emoji with its marks is one step to undo, and
// undo and redo bring the marks back with the text; what is on screen after
// typing, scrolling and partial repaints is the pad drawn afresh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <functional>

#include "KPClearScroll.h"
#include "KPPadView.h"
#include "KTEmoji.h"
#include "KTEmojiEdit.h"
#include "KTLayoutHold.h"
#include "KTSpelling.h"

namespace {

class PadEditor : public testing::Test {
  protected:
    void SetUp() override {
        // A picture set of two sequences, the grinning face and the waving
        // hand, each a red square in the top-left quarter of a clear picture.
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(Qt::transparent);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) red.setPixel(x, y, qRgb(255, 0, 0));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "png");
        QFile idx(dir.path() + "/emoji.idx"), pack(dir.path() + "/emoji.pack");
        ASSERT_TRUE(idx.open(QIODevice::WriteOnly) && pack.open(QIODevice::WriteOnly));
        const QByteArray n = QByteArray::number(png.size());
        idx.write("1f600 0 " + n + "\n1f44b " + n + " " + n + "\n");
        pack.write(png + png);
        idx.close();
        pack.close();
        emoji = std::make_unique<KTEmoji>(std::vector<std::string>{dir.path().toStdString()});
        ASSERT_TRUE(emoji->isLoaded());

        static KTSpelling off("zz_ZZ", false);
        KPPadView::Setup setup;
        setup.emoji = emoji.get();
        setup.spelling = &off;
        pad = std::make_unique<KPPadView>(QRect(0, 0, 400, 300), nullptr, setup);
        pad->show();
        editor = pad->editor();
    }

    void type(const QString& text) {
        for (QChar c : text) {
            if (c.isHighSurrogate()) {
                pending = c;
                continue;
            }
            const QString unit = pending.isNull() ? QString(c) : QString(pending) + c;
            pending = QChar();
            QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, unit, Qt::NoModifier);
        }
    }
    void place(int position, int anchorTo = -1) {
        QTextCursor c = editor->textCursor();
        c.setPosition(anchorTo < 0 ? position : anchorTo);
        if (anchorTo >= 0) c.setPosition(position, QTextCursor::KeepAnchor);
        editor->setTextCursor(c);
    }

    // Every unit is marked exactly when it lies in an emoji the index finds,
    // with that emoji's sequence.
    void expectMarksRight(const char* when) {
        QTextDocument* doc = editor->document();
        const QString text = doc->toPlainText();
        std::vector<QString> want(size_t(text.size()));
        for (const KTEmojiMatch& m : emoji->findIn(text, 0, int(text.size())))
            for (int i = m.location; i < m.location + m.length; ++i) want[size_t(i)] = m.sequence;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f) {
                const QTextFragment frag = f.fragment();
                const QString mark = frag.charFormat().property(KTEmojiProperty).toString();
                for (int i = frag.position(); i < frag.position() + frag.length(); ++i) {
                    if (i >= int(want.size())) continue;
                    EXPECT_EQ(mark, want[size_t(i)]) << when << ": unit " << i;
                }
            }
    }

    int marked() const {
        int n = 0;
        for (QTextBlock b = editor->document()->begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f)
                n += f.fragment().charFormat().hasProperty(KTEmojiProperty) ? f.fragment().length()
                                                                            : 0;
        return n;
    }

    // Dark pixels of a picture of the pad inside the editor's cursor.
    int darkAtCaret(const QImage& shot) const {
        const QRect caret =
            editor->cursorRect().translated(editor->viewport()->mapTo(pad.get(), QPoint()));
        int dark = 0;
        for (int y = caret.top(); y <= caret.bottom(); ++y)
            for (int x = caret.left(); x <= caret.right(); ++x)
                dark += qGray(shot.pixel(x, y)) < 80;
        return dark;
    }

    QTemporaryDir dir;
    std::unique_ptr<KTEmoji> emoji;
    std::unique_ptr<KPPadView> pad;
    KTEmojiEdit* editor = nullptr;
    QChar pending;
    const QString grin = QString::fromUcs4(U"\U0001F600");
    const QString wave = QString::fromUcs4(U"\U0001F44B");
};

TEST_F(PadEditor, MarksStayRightWhileTyping) {
    ASSERT_TRUE(pad->setText(("a" + grin + "b").toStdString()));
    expectMarksRight("opened");
    EXPECT_EQ(marked(), 2);
    EXPECT_FALSE(editor->document()->isUndoAvailable());

    place(3);  // right after the emoji: the typed letter takes no mark
    type("x");
    expectMarksRight("after the emoji");
    place(1);  // right before it
    type("y");
    expectMarksRight("before the emoji");
    EXPECT_EQ(editor->toPlainText(), "ay" + grin + "xb");

    place(4);  // between two emoji
    type(wave);
    type("z");
    EXPECT_EQ(editor->toPlainText(), "ay" + grin + wave + "zxb");
    place(6);
    place(4, 2);  // the first emoji selected, typed over
    type("q");
    EXPECT_EQ(editor->toPlainText(), "ayq" + wave + "zxb");
    expectMarksRight("typed over");
    EXPECT_EQ(marked(), 2);
}

TEST_F(PadEditor, ALongNoteIsMarkedWholeAndLaidOutInSteps) {
    QString text;
    for (int i = 0; i < 1500; ++i) text += "Line " + QString::number(i) + " " + grin + " of many\n";
    text += "The last " + wave;
    ASSERT_TRUE(pad->setText(text.toStdString()));
    QCoreApplication::sendPostedEvents();  // the loop's next turn lays the text out
    QTextDocument* doc = editor->document();
    // What is on screen is laid out, the rest not yet; every emoji is marked.
    EXPECT_GT(doc->firstBlock().layout()->lineCount(), 0);
    EXPECT_EQ(doc->lastBlock().layout()->lineCount(), 0);
    expectMarksRight("shown");
    EXPECT_EQ(marked(), 1501 * 2);
    EXPECT_FALSE(doc->isUndoAvailable());

    ASSERT_TRUE(
        QTest::qWaitFor([doc] { return doc->lastBlock().layout()->lineCount() > 0; }, 10000));
    expectMarksRight("laid out");
    EXPECT_FALSE(doc->isUndoAvailable());
    // The last line's picture stands where its glyphs were laid out.
    editor->moveCursor(QTextCursor::End);
    const std::vector<KTEmojiEdit::Placed> placed = editor->placedEmoji(editor->viewport()->rect());
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(placed.back().sequence, wave);
    EXPECT_EQ(placed.back().position, int(text.size()) - 2);
}

// A second pad like the fixture's, with a note, its layout given at once.
std::unique_ptr<KPPadView> laidOutAtOnce(KTEmoji* emoji, const std::string& text) {
    static KTSpelling off("zz_ZZ", false);
    KPPadView::Setup setup;
    setup.emoji = emoji;
    setup.spelling = &off;
    auto pad = std::make_unique<KPPadView>(QRect(0, 0, 400, 300), nullptr, setup);
    pad->show();
    QApplication::processEvents();
    pad->setText(text);
    pad->scroll()->layoutHold()->release();
    return pad;
}

std::string manyLines(const QString& emoji) {
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QString("Line %1 %2 of a note that wraps at the pad's width, here and there\n")
                    .arg(i)
                    .arg(i % 5 ? "" : emoji);
    return text.toStdString();
}

TEST_F(PadEditor, ANoteSetOnAVisiblePadIsInItsFirstPaint) {
    const std::string text = manyLines(grin);
    const auto atOnce = laidOutAtOnce(emoji.get(), text);
    QApplication::processEvents();
    const auto onScreen = [](KPPadView& p) {
        return p.screen()->grabWindow(p.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage empty = onScreen(*pad);
    ASSERT_TRUE(pad->setText(text));
    ASSERT_TRUE(pad->scroll()->layoutHold()->isHeld());
    // No blinking cursor in the pictures.
    editor->setReadOnly(true);
    atOnce->editor()->setReadOnly(true);
    atOnce->repaint();
    pad->repaint();  // the first paint since the text was set
    EXPECT_FALSE(pad->scroll()->layoutHold()->isHeld());
    const QImage shown = onScreen(*pad);
    EXPECT_NE(shown, empty);
    EXPECT_EQ(shown, onScreen(*atOnce));
}

TEST_F(PadEditor, AskedWhileItWaitsForItsLayoutItAnswersAsLaidOutAtOnce) {
    const std::string text = manyLines(grin);
    struct Case {
        const char* name;
        std::function<QVariant(KPPadView&)> ask;
    };
    const Case cases[] = {
        {"the caret's rectangle",
         [](KPPadView& p) {
             QInputMethodQueryEvent query(Qt::ImCursorRectangle);
             QApplication::sendEvent(p.editor(), &query);
             return query.value(Qt::ImCursorRectangle);
         }},
        {"a scroll far down",
         [](KPPadView& p) {
             p.scroll()->scrollTo(3000);
             return QVariant(p.editor()->verticalScrollBar()->value());
         }},
        {"a click's place in the text",
         [](KPPadView& p) {
             QTest::mouseClick(p.editor()->viewport(), Qt::LeftButton, {}, QPoint(150, 120));
             return QVariant(p.editor()->textCursor().position());
         }},
    };
    for (const Case& c : cases) {
        const auto atOnce = laidOutAtOnce(emoji.get(), text);
        const QVariant want = c.ask(*atOnce);
        ASSERT_TRUE(pad->setText("another note"));
        QApplication::processEvents();
        ASSERT_TRUE(pad->setText(text));
        ASSERT_TRUE(pad->scroll()->layoutHold()->isHeld()) << c.name;
        EXPECT_EQ(c.ask(*pad), want) << c.name;
        EXPECT_FALSE(pad->scroll()->layoutHold()->isHeld()) << c.name;
    }
}

// Keys that bring the caret to the first or last line show the page's margin
// beyond it, not the line pressed against the edge.
TEST_F(PadEditor, TheCaretOnTheFirstOrLastLineShowsTheMarginBeyondIt) {
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines << QString("line %1").arg(i);
    ASSERT_TRUE(pad->setText(lines.join('\n').toStdString()));
    editor->setFocus();
    QScrollBar* bar = editor->verticalScrollBar();
    constexpr int kUnchecked = -1;
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int presses;
        int line;  // of the caret after the presses
        bool atTop, atBottom;
    } steps[] = {
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, 1, 199, false, true},
        {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, 1, 0, true, false},
        {"Down", Qt::Key_Down, Qt::NoModifier, 1, 1, true, false},
        {"Ctrl+Shift+End", Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, 1, 199, false,
         true},
        {"Page Up, twice", Qt::Key_PageUp, Qt::NoModifier, 2, kUnchecked, false, false},
        {"Ctrl+Home again", Qt::Key_Home, Qt::ControlModifier, 1, 0, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (int i = 0; i < step.presses; ++i) QTest::keyClick(editor, step.key, step.modifiers);
        if (step.line != kUnchecked) {
            EXPECT_EQ(editor->textCursor().blockNumber(), step.line);
        }
        EXPECT_EQ(bar->value() == bar->minimum(), step.atTop) << bar->value();
        EXPECT_EQ(bar->value() == bar->maximum(), step.atBottom) << bar->value();
    }
    EXPECT_GT(bar->maximum(), 0);

    // Scrolled by the wheel with the caret on the first line, a key that
    // changes nothing leaves the view where it is.
    bar->setValue(bar->maximum() / 2);
    for (const Qt::Key key : {Qt::Key_Shift, Qt::Key_Control}) {
        QTest::keyClick(editor, key);
        EXPECT_EQ(bar->value(), bar->maximum() / 2) << key;
    }
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum() / 2) << "Ctrl+C";
}

TEST_F(PadEditor, ATypedEmojiAndItsMarksAreOneUndoStep) {
    ASSERT_TRUE(pad->setText("note "));
    place(5);
    type(grin);
    EXPECT_EQ(marked(), 2);
    editor->undo();
    EXPECT_EQ(editor->toPlainText(), "note ");
    EXPECT_EQ(marked(), 0);
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    editor->redo();
    EXPECT_EQ(editor->toPlainText(), "note " + grin);
    expectMarksRight("redone");
    EXPECT_EQ(marked(), 2);

    // Typing after it, then undoing twice, walks back through both steps
    // with the marks right at each one.
    type("ok");
    editor->undo();
    expectMarksRight("first undo");
    EXPECT_TRUE(editor->toPlainText().startsWith("note " + grin));
    while (editor->document()->isUndoAvailable()) editor->undo();
    EXPECT_EQ(editor->toPlainText(), "note ");
    EXPECT_EQ(marked(), 0);
}

TEST_F(PadEditor, AWordTypedNearAnEmojiIsOneUndoStep) {
    // Only a key that may change a mark is a step of its own; marks left as
    // they were are not set again. Either would come between the letters of
    // a word, each letter a step to undo.
    for (const int at : {0, 6, 8}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(pad->setText(("ab " + grin + " cd").toStdString()));
        place(at);
        type(" word");
        editor->undo();
        EXPECT_EQ(editor->toPlainText().toStdString(), ("ab " + grin + " cd").toStdString());
        EXPECT_FALSE(editor->document()->isUndoAvailable());
        expectMarksRight("undone");
    }
}

TEST_F(PadEditor, PicturesStandOnThePaperWithoutTheGlyphsUnderThem) {
    QFont font = editor->font();
    font.setPixelSize(24);
    editor->setFont(font);
    editor->document()->setDefaultFont(font);
    ASSERT_TRUE(pad->setText(("ab " + grin + " cd").toStdString()));
    pad->setTint(nullptr, nullptr, QString(), 0, 0);
    editor->clearFocus();  // no blinking cursor in the picture
    const QImage shot = pad->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto placed = editor->placedEmoji(QRectF(editor->viewport()->rect()));
    ASSERT_EQ(placed.size(), 1u);
    const QPoint shift = editor->viewport()->mapTo(pad.get(), QPoint());
    const QRect glyphs = placed[0].glyphs.toAlignedRect().translated(shift).adjusted(2, 1, -1, -1);
    // Paper is white and the picture red on clear: every pixel there is a
    // blend of white and red; a glyph's ink would be anything else.
    int red = 0, ink = 0;
    for (int y = glyphs.top(); y <= glyphs.bottom(); ++y)
        for (int x = glyphs.left(); x <= glyphs.right(); ++x) {
            const QColor c(shot.pixel(x, y));
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            ink += c.red() < 250 || std::abs(c.green() - c.blue()) > 3;
        }
    EXPECT_GT(red, 20);
    EXPECT_EQ(ink, 0);
}

TEST_F(PadEditor, WhatIsOnScreenAfterTypingAndScrollingIsAWholeNewPicture) {
    // The window's pixels, repainted piece by piece as the text changes and
    // scrolls, are those of the pad drawn afresh at each step.
    QString text;
    for (int line = 0; line < 60; ++line)
        text += QString("line %1 of the note %2 with words\n").arg(line).arg(line % 4 ? "" : grin);
    ASSERT_TRUE(pad->setText(text.toStdString()));
    const std::string blue = "blue", yellow = "yellow";
    pad->setTint(&blue, &yellow, "Monday", 3, 12);
    editor->clearFocus();  // no blinking cursor in the pictures
    place(int(text.indexOf("line 14 ")));
    editor->ensureCursorVisible();
    QApplication::processEvents();
    const auto expectSame = [this](const char* when) {
        QApplication::processEvents();
        const QImage onScreen =
            pad->screen()->grabWindow(pad->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = pad->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(onScreen.size(), fresh.size()) << when;
        int differ = 0;
        for (int y = 0; y < fresh.height(); ++y)
            for (int x = 0; x < fresh.width(); ++x)
                differ += onScreen.pixel(x, y) != fresh.pixel(x, y);
        EXPECT_EQ(differ, 0) << when;
    };
    expectSame("opened");
    type("some more words, enough of them to need a second line here " + grin + " and on");
    expectSame("typed past the line's end");
    editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->value() + 7);
    expectSame("scrolled down");
    editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->value() - 20);
    expectSame("scrolled up");
    type("\n");
    expectSame("a new paragraph");
    // A piece of the view with half an emoji in it, as a cursor or a
    // selection repaints it.
    const auto placed = editor->placedEmoji(QRectF(editor->viewport()->rect()));
    ASSERT_FALSE(placed.empty());
    const QRectF half = placed[0].picture.adjusted(-30, 0, -placed[0].picture.width() / 2, 0);
    editor->viewport()->update(half.toAlignedRect());
    expectSame("half an emoji repainted");
}

TEST_F(PadEditor, TheTextLayerShowsWhatTextPaintedOnThePaperShows) {
    // The text kept in its layer and blended over the paper, scrolled and
    // repainted in pieces, against the text painted straight on the paper:
    // the same pixels (give or take a level of rounding in the blended edges
    // of the pictures), with the text cursor, a selection and an underline.
    QString text;
    for (int line = 0; line < 40; ++line)
        text += QString("line %1 with words %2 and more\n").arg(line).arg(line % 3 ? "" : grin);
    if (!pad->scroll()->layered()) GTEST_SKIP() << "text drawn with colour fringes: no layer";
    const std::string blue = "blue";
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);  // a steady cursor
    struct Case {
        const char* name;
        const char* typeAt;  // typing there, then a scroll up by 5 points
        bool scrolls;
        bool select;
    };
    for (const Case& c : {Case{"typing on the last line", " and more\nline 18 ", true, false},
                          Case{"typing before an emoji's line", "line 12 ", false, false},
                          Case{"a selection over an emoji", " and more\nline 18 ", true, true}}) {
        auto* scroll = pad->scroll();
        scroll->setLayered(true);
        ASSERT_TRUE(pad->setText(text.toStdString()));
        pad->setTint(&blue, nullptr, "Monday", 1, 2);
        QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(editor, &in);
        QTextEdit::ExtraSelection wavy;
        wavy.cursor = QTextCursor(editor->document());
        wavy.cursor.setPosition(int(text.indexOf("words")));
        wavy.cursor.setPosition(int(text.indexOf("words")) + 5, QTextCursor::KeepAnchor);
        wavy.format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        wavy.format.setUnderlineColor(QColor(230, 0, 0));
        editor->setExtraSelections({wavy});
        // Typing at the last line on screen scrolls the text line by line.
        place(int(text.indexOf(c.typeAt)));
        editor->ensureCursorVisible();
        QApplication::processEvents();
        type("enough words here to wrap the line twice over, and a few more on top");
        ASSERT_EQ(editor->verticalScrollBar()->value() > 0, c.scrolls) << c.name;
        editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->value() - 5);
        QApplication::processEvents();
        if (c.select) {
            const int at = int(editor->toPlainText().indexOf(grin));
            place(at + 4, at - 3);
            QApplication::processEvents();
        }
        const QImage onScreen =
            pad->screen()->grabWindow(pad->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        scroll->setLayered(false);
        const QImage direct = pad->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(onScreen.size(), direct.size()) << c.name;
        int differ = 0;
        for (int y = 0; y < direct.height(); ++y)
            for (int x = 0; x < direct.width(); ++x) {
                const QRgb a = onScreen.pixel(x, y), b = direct.pixel(x, y);
                differ += std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
                          std::abs(qBlue(a) - qBlue(b)) > 1;
            }
        EXPECT_EQ(differ, 0) << c.name;
        if (c.select) continue;
        // The cursor is there, dark on the light paper.
        EXPECT_GT(darkAtCaret(onScreen), 5) << c.name;
    }
    hints->setCursorFlashTime(flash);
}

TEST_F(PadEditor, APictureAtTwiceTheScreensRatioHasTheTextAtThatRatio) {
    QString text;
    for (int line = 0; line < 10; ++line)
        text += QString("line %1 %2 of words\n").arg(line).arg(grin);
    ASSERT_TRUE(pad->setText(text.toStdString()));
    editor->clearFocus();
    QApplication::processEvents();
    const auto render = [this] {
        QImage image(pad->size() * 2, QImage::Format_RGB32);
        image.setDevicePixelRatio(2);
        pad->render(&image);
        return image;
    };
    const QImage layered = render();
    pad->scroll()->setLayered(false);
    const QImage direct = render();
    pad->scroll()->setLayered(true);
    int differ = 0;
    for (int y = 0; y < direct.height(); ++y)
        for (int x = 0; x < direct.width(); ++x)
            differ += layered.pixel(x, y) != direct.pixel(x, y);
    EXPECT_EQ(differ, 0);
}

TEST_F(PadEditor, AnInputMethodsCompositionShowsItsCursor) {
    if (!pad->scroll()->layered()) GTEST_SKIP() << "text drawn with colour fringes: no layer";
    ASSERT_TRUE(pad->setText("a few words on the pad"));
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(editor, &in);
    place(7);
    QApplication::processEvents();
    // A composition of four letters with its cursor after the second.
    QInputMethodEvent compose("kana", {{QInputMethodEvent::Cursor, 2, 1, QVariant()}});
    QApplication::sendEvent(editor, &compose);
    QApplication::processEvents();
    const QImage onScreen =
        pad->screen()->grabWindow(pad->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    pad->scroll()->setLayered(false);
    const QImage direct = pad->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int differ = 0;
    for (int y = 0; y < direct.height(); ++y)
        for (int x = 0; x < direct.width(); ++x)
            differ += onScreen.pixel(x, y) != direct.pixel(x, y);
    EXPECT_EQ(differ, 0);
    // The composition's cursor, dark on the white paper.
    EXPECT_GT(darkAtCaret(onScreen), 5);
    QInputMethodEvent done(QString(), {});
    done.setCommitString("kana");
    QApplication::sendEvent(editor, &done);
    EXPECT_EQ(editor->toPlainText(), "a few wkanaords on the pad");
    hints->setCursorFlashTime(flash);
}

}  // namespace
