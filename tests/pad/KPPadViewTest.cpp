// The pad: its footer drawn by pixels (paper, band, edges, corner and flap,
// date, swatches), the corner's halves and the swatch picks, clicks and wheel
// turns over the footer band falling through to the pad, and the editor's
// settings. Pictures are flat: the test resource folder is empty.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>

#include "KPArt.h"
#include "KPClearScroll.h"
#include "KPPadHost.h"
#include "KPPadView.h"
#include "KTEmojiEdit.h"
#include "KTSpelling.h"

namespace {

struct Host : KPPadHost {
    std::vector<std::string> calls;
    void padTurn(int by) override { calls.push_back("turn " + std::to_string(by)); }
    void padPickTint(const std::string& name) override { calls.push_back("tint " + name); }
};

constexpr int W = 300, H = 200;

class Pad : public testing::Test {
  protected:
    void SetUp() override {
        KPPadView::Setup setup;
        setup.spelling = &spellingOff();
        pad = std::make_unique<KPPadView>(QRect(0, 0, W, H), &host, setup);
    }

    static KTSpelling& spellingOff() {
        static KTSpelling off("zz_ZZ", false);
        return off;
    }

    void tint(const char* name, const char* next, const QString& date, int page, int of) {
        std::string n = name ? name : "", x = next ? next : "";
        pad->setTint(name ? &n : nullptr, next ? &x : nullptr, date, page, of);
    }

    // The pad's own drawing, without the editor and its scroller on top.
    QImage own() {
        QImage image(W, H, QImage::Format_RGB32);
        pad->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return image;
    }

    Host host;
    std::unique_ptr<KPPadView> pad;
};

// A pixel, as the 8-bit colour it was drawn with.
QColor at(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y));
}
QColor rgb8(const QColor& c) {
    return QColor(c.rgb());
}

TEST_F(Pad, FooterGeometryByPixels) {
    tint("blue", "yellow", "Monday", 3, 12);
    const QImage image = own();
    const QColor blue = KPTint(QString("blue")), ink(38, 38, 38), band(0xee, 0xee, 0xee),
                 edges(0x44, 0x44, 0x44);
    const QColor under = KPMultiply(KPTint(QString("yellow")), band);
    struct Pixel {
        int x, y;
        QColor want;
        const char* what;
    } pixels[] = {
        {150, 100, blue, "paper"},
        {W - 1, H - 7, blue, "paper's last row"},
        {100, H - 6, ink, "edge of this page"},
        {W - 16, H - 6, ink, "edge's last point"},
        {W - 15, H - 6, band, "edge stops 15 short"},
        {100, H - 5, band, "band"},
        {100, H - 4, edges, "first edge below"},
        {W - 15, H - 4, band, "first edge stops 15 short"},
        {100, H - 2, edges, "second edge below"},
        {W - 15, H - 2, band, "second edge stops 15 short"},
        {100, H - 1, band, "band's last row"},
        {5, H - 30, ink, "corner's top edge"},
        {23, H - 20, ink, "corner's right edge"},
        {2, H - 10, under, "corner under the flap"},
        {22, H - 29, blue, "flap's tint"},
        {1, H - 29, KPFlapShades(blue)[4], "flap's dark fold"},
        {24, H - 20, blue, "paper right of the corner"},
        {W - 130 + 32, H - 25, QColor(51, 51, 153), "selection frame on blue"},
        {W - 130 + 33, H - 24, QColor(51, 51, 153), "frame is 2 points wide"},
        {W - 130 + 34, H - 23, KPEdge(QString("blue")), "blue swatch's edge"},
        {W - 130 + 38, H - 19, blue, "blue swatch"},
        {W - 130, H - 25, blue, "no frame on white"},
        {W - 130 + 2, H - 23, KPEdge(QString("white")), "white swatch's edge"},
        {W - 130 + 6 * 16 + 6, H - 19, KPTint(QString("gray")), "gray swatch"},
    };
    for (const Pixel& p : pixels) EXPECT_EQ(at(image, p.x, p.y), rgb8(p.want)) << p.what;
    EXPECT_EQ(pad->cornerRect(), QRectF(0, H - 30, 24, 25));
    EXPECT_EQ(pad->tintsRect(), QRectF(W - 130, H - 25, 110, 14));
    EXPECT_GE(KPPadView::dateLead(), 0);
    EXPECT_GE(KPPadView::numLead(), 0);

    // The date and the page number: ink in their rows, and nothing else of it.
    int dark = 0, number = 0;
    for (int y = H - 26; y < H - 10; ++y) {
        for (int x = 30; x < 90; ++x) dark += at(image, x, y) != blue;
        for (int x = W / 2 - 8; x < W / 2 + 8; ++x) number += at(image, x, y).lightness() < 100;
    }
    EXPECT_GT(dark, 20);
    EXPECT_GT(number, 5);
}

TEST_F(Pad, DrawnAgainItKeepsNothingOfTheLastPicture) {
    // A changed footer is drawn over the last picture: nothing of the blue
    // page, its corner, date or swatches is left once it is white and bare.
    tint("blue", "yellow", "Monday", 3, 12);
    const QImage blue = own();
    tint(nullptr, nullptr, QString(), 0, 0);
    const QImage white = own();
    KPPadView::Setup setup;
    setup.spelling = &spellingOff();
    pad = std::make_unique<KPPadView>(QRect(0, 0, W, H), &host, setup);
    EXPECT_EQ(white, own());
    EXPECT_NE(blue, white);
}

TEST_F(Pad, AScreenReaderHearsThePageAndThePapersColour) {
    struct Case {
        const char* tint;
        int page, of;
        QString said;
    } cases[] = {
        {"yellow", 2, 5, "Page 2 of 5, yellow paper"},
        {nullptr, 1, 1, "Page 1 of 1, white paper"},
        {"mauve", 1, 2, "Page 1 of 2"},  // a colour the program does not know
        {"blue", 0, 0, ""},              // no note
    };
    for (const Case& c : cases) {
        tint(c.tint, nullptr, "", c.page, c.of);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(pad.get())->text(QAccessible::Description),
                  c.said);
    }
}

TEST_F(Pad, UnknownTintNoneAndEmptyPages) {
    // Unknown: white paper, no swatch framed.
    tint("mauve", nullptr, "", 1, 2);
    QImage image = own();
    EXPECT_EQ(at(image, 150, 100), QColor(Qt::white));
    EXPECT_EQ(pad->tintName(), "mauve");
    for (int k = 0; k < 7; ++k)
        EXPECT_NE(at(image, W - 130 + 16 * k, H - 25), QColor(51, 51, 153)) << k;
    // No next tint: the corner shows the band's grey.
    EXPECT_EQ(at(image, 2, H - 10), QColor(0xee, 0xee, 0xee));

    // None: white, and the white swatch framed.
    tint(nullptr, nullptr, "", 1, 2);
    image = own();
    EXPECT_EQ(pad->tintName(), "white");
    EXPECT_EQ(at(image, W - 130, H - 25), QColor(51, 51, 153));

    // Pages 0 (and negative ones): paper, band and edges only.
    for (int of : {0, -4}) {
        tint("green", "blue", "Monday", 3, of);
        image = own();
        EXPECT_EQ(pad->pages(), 0);
        EXPECT_TRUE(pad->cornerRect().isEmpty());
        EXPECT_TRUE(pad->tintsRect().isEmpty());
        const QColor green = rgb8(KPTint(QString("green")));
        for (int y = H - 30; y < H - 6; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(at(image, x, y), green) << x << "," << y;
        EXPECT_EQ(at(image, 100, H - 6), QColor(38, 38, 38));
    }
}

TEST_F(Pad, NegativePageDrawsAsZeroAndALongDateStopsShortOfTheNumberAndTheSwatches) {
    tint("pink", nullptr, "", 0, 5);
    const QImage zero = own();
    tint("pink", nullptr, "", -7, 5);
    EXPECT_EQ(pad->page(), 0);
    EXPECT_EQ(own(), zero);

    tint("pink", nullptr, QString(400, QChar('W')), 0, 5);
    const QImage long_ = own();
    for (int y = H - 30; y < H; ++y)
        for (int x = W - 132; x < W; ++x)
            ASSERT_EQ(at(long_, x, y), at(zero, x, y)) << x << "," << y;
    // The middle, where the page number stands, is left clear of the date.
    for (int y = H - 30; y < H - 6; ++y)
        for (int x = W / 2 - 12; x < W / 2 + 12; ++x)
            ASSERT_EQ(at(long_, x, y), at(zero, x, y)) << x << "," << y;
    int drawn = 0;
    for (int x = 30; x < W / 2 - 12; ++x) drawn += at(long_, x, H - 18) != at(zero, x, H - 18);
    EXPECT_GT(drawn, 20);
}

TEST_F(Pad, CornerHalvesAndSwatchPicks) {
    tint("blue", nullptr, "", 2, 4);
    own();  // clicks act on what was drawn
    const double x0 = W - 130;
    struct Click {
        QPointF at;
        const char* want;
    } clicks[] = {
        {{2, H - 20}, "turn -1"},   // dx 2, dy 10
        {{20, H - 28}, "turn 1"},   // dx 20, dy 2
        {{10, H - 20}, "turn -1"},  // on the diagonal: dx = dy
        {{x0 + 15, H - 20}, "tint white"}, {{x0 + 0, H - 25}, "tint white"},
        {{x0 + 46, H - 20}, "tint blue"},  // the gap after the third swatch
        {{x0 + 100, H - 20}, "tint gray"}, {{x0 + 109.5, H - 12}, "tint gray"},
    };
    for (const Click& c : clicks) {
        host.calls.clear();
        QMouseEvent press(QEvent::MouseButtonPress, c.at, c.at, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(pad.get(), &press);
        EXPECT_EQ(host.calls, std::vector<std::string>{c.want}) << c.at.x() << "," << c.at.y();
    }
    // Outside both, nothing is asked of the host.
    host.calls.clear();
    for (QPointF p : {QPointF(24, H - 20), QPointF(x0 - 1, H - 20), QPointF(x0 + 110, H - 20),
                      QPointF(x0 + 50, H - 26), QPointF(x0 + 50, H - 11)}) {
        QMouseEvent press(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(pad.get(), &press);
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Pad, CtrlPageKeysTurnLikeTheCornerWhileTheTextHasTheFocus) {
    pad->show();
    QApplication::setActiveWindow(pad.get());
    pad->editor()->setPlainText("one\ntwo");
    pad->editor()->setFocus();
    const struct {
        const char* what;
        int page, of;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> want;
    } cases[] = {
        {"Ctrl+Page Down", 2, 4, Qt::Key_PageDown, Qt::ControlModifier, {"turn 1"}},
        {"Ctrl+Page Up", 2, 4, Qt::Key_PageUp, Qt::ControlModifier, {"turn -1"}},
        {"Page Down alone scrolls the text", 2, 4, Qt::Key_PageDown, Qt::NoModifier, {}},
        {"no page, no turn", 0, 0, Qt::Key_PageDown, Qt::ControlModifier, {}},
    };
    for (const auto& c : cases) {
        tint("blue", nullptr, "", c.page, c.of);
        host.calls.clear();
        QTest::keyClick(pad->editor(), c.key, c.modifiers);
        EXPECT_EQ(host.calls, c.want) << c.what;
    }
    EXPECT_EQ(pad->editor()->toPlainText(), "one\ntwo");
}

TEST_F(Pad, FooterBandFallsThroughToThePadAndItsWheelScrollsTheText) {
    QString text;
    for (int i = 0; i < 200; ++i) text += QString("line %1\n").arg(i);
    ASSERT_TRUE(pad->setText(text.toStdString()));
    tint("yellow", nullptr, "Monday", 1, 1);
    pad->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pad.get()));

    // The footer band is the pad's; the text above it and the scroller's
    // full height are the editor's.
    EXPECT_EQ(pad->childAt(QPoint(100, H - 20)), nullptr);
    EXPECT_EQ(pad->childAt(QPoint(100, 50)), pad->editor()->viewport());
    EXPECT_EQ(pad->childAt(QPoint(W - 5, H - 10)), pad->editor()->verticalScrollBar());
    EXPECT_EQ(pad->editor()->viewport()->height(), H - KPClearScroll::Footer);

    // A click through the window on the corner reaches the pad.
    QTest::mouseClick(pad->windowHandle(), Qt::LeftButton, {}, QPoint(20, H - 28));
    EXPECT_EQ(host.calls, std::vector<std::string>{"turn 1"});

    // The wheel over the band scrolls the text.
    QScrollBar* bar = pad->editor()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    const QPointF band(100, H - 20);
    QWheelEvent wheel(band, pad->mapToGlobal(band), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pad.get(), &wheel);
    EXPECT_GT(bar->value(), 0);

    // With no footer, a click on the band focuses the editor.
    tint("yellow", nullptr, "", 0, 0);
    pad->repaint();
    pad->editor()->clearFocus();
    host.calls.clear();
    QTest::mouseClick(pad->windowHandle(), Qt::LeftButton, {}, QPoint(10, H - 20));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(pad->editor()->hasFocus());
}

TEST_F(Pad, EditorSettingsAndTransparency) {
    KTEmojiEdit* editor = pad->editor();
    EXPECT_EQ(editor->parentWidget(), pad.get());
    EXPECT_FALSE(editor->acceptRichText());
    EXPECT_TRUE(editor->isUndoRedoEnabled());
    EXPECT_EQ(editor->document()->documentMargin(), 10);
    EXPECT_EQ(editor->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(editor->geometry(), pad->rect());
    pad->show();
    pad->resize(400, 300);
    EXPECT_EQ(editor->geometry(), QRect(0, 0, 400, 300));

    // The paper shows through the editor.
    tint("purple", nullptr, "", 0, 0);
    ASSERT_TRUE(pad->setText("Some words"));
    const QImage whole = pad->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(at(whole, 200, 150), rgb8(KPTint(QString("purple"))));
}

TEST_F(Pad, TextThatIsNotUtf8NeverReachesTheEditor) {
    ASSERT_TRUE(pad->setText("kept \xC3\xA9"));
    EXPECT_EQ(pad->editor()->toPlainText(), QString::fromUtf8("kept \xC3\xA9"));
    for (const char* bad : {"\xFF\xFE bad", "cut \xC3", "\xED\xA0\x80 surrogate", "\xC0\xAF"})
        EXPECT_FALSE(pad->setText(bad)) << bad;
    EXPECT_EQ(pad->editor()->toPlainText(), QString::fromUtf8("kept \xC3\xA9"));
    EXPECT_FALSE(pad->editor()->document()->isUndoAvailable());
}

}  // namespace

TEST_F(Pad, AFooterChangeOnTheSamePaperLooksAsIfDrawnAfresh) {
    struct Footer {
        const char* what;
        const char* tint;
        const char* next;
        const char* date;
        int page, of;
    };
    const Footer steps[] = {
        {"the first note", "blue", "yellow", "Monday", 3, 12},
        {"another neighbour", "blue", "pink", "Monday", 3, 12},
        {"another date and page", "blue", "pink", "Tuesday, 9 June 2026", 11, 12},
        {"no pages", "blue", nullptr, "", 0, 0},
        {"pages again", "blue", "green", "Friday", 1, 2},
        {"another paper", "yellow", "green", "Friday", 2, 2},
        {"white paper", nullptr, "gray", "Sunday", 120, 999},
    };
    for (const Footer& step : steps) {
        SCOPED_TRACE(step.what);
        tint(step.tint, step.next, QString::fromUtf8(step.date), step.page, step.of);
        const QImage changed = own();
        // A new pad, drawn once with this footer, goes on to the next step.
        SetUp();
        tint(step.tint, step.next, QString::fromUtf8(step.date), step.page, step.of);
        EXPECT_EQ(changed, own());
    }
}
