// The zoom between board and pad on a virtual clock: the settings and their
// caps, the pace of the frames, the eased curve's ends, what a frame shows at
// its midpoint and without a card, the runs that do not animate, and those over
// within one frame, which show the target without pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <cmath>
#include <memory>

#include "KPZoom.h"
#include "KTMemoryDefaults.h"

namespace {

class Zoom : public testing::Test {
  protected:
    // A window holding a "board" and a "pad" of the same frame: flat colours,
    // so a frame's pixels tell where each picture went.
    void SetUp() override { build(560, 500); }

    void build(int w, int h) {
        window = std::make_unique<QWidget>();
        window->resize(w + 20, h + 20);
        board = new QWidget(window.get());
        pad = new QWidget(window.get());
        for (auto [view, colour] :
             {std::pair{board, QColor(200, 0, 0)}, {pad, QColor(0, 0, 200)}}) {
            view->setGeometry(10, 10, w, h);
            view->setAutoFillBackground(true);
            QPalette p = view->palette();
            p.setColor(QPalette::Window, colour);
            view->setPalette(p);
        }
        pad->hide();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    KPZoom::Setup setup() {
        KPZoom::Setup s;
        s.defaults = &defaults;
        s.now = [this] { return clock; };
        s.sleep = [this](int64_t us) {
            sleeps.push_back(us);
            clock += double(us) * 1e-6;
        };
        s.frameDrawn = [this](const KPZoom& z) {
            clock += frameCost;
            if (grabAt >= 0 && std::fabs(z.t() - grabAt) < 0.02 && midFrame.isNull())
                midFrame = const_cast<KPZoom&>(z).grab().toImage();
        };
        return s;
    }

    KTMemoryDefaults defaults;
    double clock = 1000;
    double frameCost = 0;
    double grabAt = -1;
    QImage midFrame;
    std::vector<int64_t> sleeps;
    std::unique_ptr<QWidget> window;
    QWidget* board = nullptr;
    QWidget* pad = nullptr;
};

}  // namespace

TEST(ZoomCurve, EasedEndsAndShape) {
    EXPECT_EQ(KPZoom::eased(0), 0.0f);
    EXPECT_EQ(KPZoom::eased(-1), 0.0f);
    EXPECT_EQ(KPZoom::eased(std::nan("")), 0.0f);
    EXPECT_EQ(KPZoom::eased(1), 1.0f);
    EXPECT_EQ(KPZoom::eased(7), 1.0f);
    // At s = 0.5 the curve's time is bez(0.4, 0.2, 0.5) = 0.35 and its value
    // 0.5: half the way in 35 % of the time, a quick start.
    EXPECT_NEAR(KPZoom::eased(0.35), 0.5, 1e-5);
    EXPECT_GT(KPZoom::eased(0.5), 0.7f);
    float last = 0;
    for (int i = 1; i < 100; ++i) {
        const float e = KPZoom::eased(i / 100.0);
        EXPECT_GE(e, last);
        last = e;
    }
    EXPECT_DOUBLE_EQ(KPZoom::bez(0.4, 0.2, 1), 1);
    EXPECT_DOUBLE_EQ(KPZoom::bez(0.4, 0.2, 0.5), 3 * 0.125 * 0.4 + 3 * 0.125 * 0.2 + 0.125);
}

TEST_F(Zoom, SettingsTable) {
    struct Case {
        const char* what;
        std::optional<double> seconds, fps;
        double usedSeconds, usedFps;
        int frames;
    };
    const Case cases[] = {
        // The first frame, then frames 0 to 15 of the loop at 1/60 s.
        {"unset", {}, {}, 0.24, 60, 17},
        {"zero seconds", 0.0, {}, 0.24, 60, 17},
        {"negative seconds", -3.0, -1.0, 0.24, 60, 17},
        {"half a second at 20", 0.5, 20.0, 0.5, 20, 12},
        {"a typo of 240 seconds is 2", 240.0, 10.0, 2, 10, 22},
        {"1000 fps is 240", 0.1, 1000.0, 0.1, 240, 26},
        {"a rate too low to reach a second frame", 0.24, 0.01, 0.24, 0.01, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        defaults.remove("KPZoomSeconds");
        defaults.remove("KPZoomFPS");
        if (c.seconds) defaults.set("KPZoomSeconds", *c.seconds);
        if (c.fps) defaults.set("KPZoomFPS", *c.fps);
        pad->hide();
        const double began = clock;
        const KPZoomRun run = KPZoom::runToPad(true, pad, board, QRectF(30, 40, 120, 100), setup());
        ASSERT_TRUE(run.animated);
        EXPECT_DOUBLE_EQ(run.seconds, c.usedSeconds);
        EXPECT_DOUBLE_EQ(run.fps, c.usedFps);
        EXPECT_EQ(int(run.ts.size()), c.frames);
        EXPECT_EQ(run.planned, c.frames);
        EXPECT_EQ(run.ts.front(), 0.0f);
        EXPECT_EQ(run.ts.back(), 1.0f);  // exactly
        // Ends on the duration, never past it.
        EXPECT_NEAR(clock - began, c.usedSeconds, 2e-6);
        for (size_t i = 1; i < run.ts.size(); ++i) EXPECT_GE(run.ts[i], run.ts[i - 1]);
    }
}

TEST_F(Zoom, SlowFramesShortenTheNextSleep) {
    // Each frame costs 10 ms of the 16.7 ms tick: the sleeps make up the rest,
    // so frame k still starts at start + k / 60.
    frameCost = 0.010;
    const KPZoomRun run = KPZoom::runToPad(true, pad, board, QRectF(), setup());
    ASSERT_GE(sleeps.size(), 3u);
    EXPECT_NEAR(double(sleeps[1]), 1e6 / 60 - 10000, 2);
    // Frames costing more than a tick: no sleeping, fewer frames.
    sleeps.clear();
    frameCost = 0.05;
    pad->hide();
    const KPZoomRun slow = KPZoom::runToPad(true, pad, board, QRectF(), setup());
    EXPECT_TRUE(sleeps.empty());
    EXPECT_LT(slow.ts.size(), run.ts.size());
    EXPECT_EQ(slow.ts.back(), 1.0f);
}

TEST_F(Zoom, MidwayToThePad) {
    KPZoom zoom(window.get(), QRect(10, 10, 560, 500), true);
    zoom.setCard(QRectF(100, 60, 120, 100));
    const KPZoom::Frame f = zoom.frameAt(0.5f);
    EXPECT_DOUBLE_EQ(f.sheetOpacity, 1);
    EXPECT_DOUBLE_EQ(f.boardOpacity, 0.5);
    EXPECT_NEAR(f.boardScale, 1.04, 1e-6);
    // Scaled about the card's centre (160, 110).
    EXPECT_NEAR(f.board.x(), 160 - 160 * 1.04, 1e-4);
    EXPECT_NEAR(f.board.y(), 110 - 110 * 1.04, 1e-4);
    EXPECT_NEAR(f.board.width(), 560 * 1.04, 1e-4);
    // Halfway between the card and the whole window.
    EXPECT_EQ(f.sheet, QRectF(50, 30, 340, 300));

    // The same frame as drawn: page opaque; the board red at half opacity
    // over the grey ground outside it.
    grabAt = 0.5;
    KPZoom::runToPad(true, pad, board, QRectF(110, 70, 120, 100), setup());
    ASSERT_FALSE(midFrame.isNull());
    const QImage frame = midFrame.convertToFormat(QImage::Format_RGB32);
    const qreal dpr = midFrame.devicePixelRatio();
    const auto pixel = [&](int x, int y) { return frame.pixel(int(x * dpr), int(y * dpr)); };
    const QRgb sheet = pixel(200, 150);  // in the sheet, nearly opaque
    EXPECT_LE(qRed(sheet), 8);
    EXPECT_GE(qBlue(sheet), 195);
    const QRgb boardHalf = pixel(540, 480);  // board only
    EXPECT_NEAR(qRed(boardHalf), 0.5 * 200 + 0.5 * 0xee, 40);
    EXPECT_LT(qBlue(boardHalf), 0xee);
}

TEST_F(Zoom, FramesTable) {
    struct Case {
        const char* what;
        bool toPad;
        QRectF card;  // in the zoom's coordinates; empty for none
        float t;
        double sheetOpacity, boardOpacity, boardScale;
        QRectF sheet;
    };
    const QRectF full(0, 0, 560, 500);
    const QRectF ninetyTwo(22.4, 20, 515.2, 460);
    const Case cases[] = {
        {"to the pad, no card, first frame: 92 % centred", true, {}, 0, 0, 1, 1, ninetyTwo},
        {"to the pad, last frame", true, {}, 1, 1, 0, 1.08, full},
        {"to the pad from a card, first frame",
         true,
         {10, 20, 120, 100},
         0,
         0,
         1,
         1,
         {10, 20, 120, 100}},
        {"to the pad, a quarter", true, {}, 0.25f, 0.5, 0.75, 1.02, {}},
        {"to the board, first frame", false, {10, 20, 120, 100}, 0, 1, 0, 1.08, full},
        {"to the board, midway", false, {}, 0.5f, 1, 0.5, 1.04, {}},
        {"to the board, three quarters", false, {}, 0.75f, 0.5, 0.75, 1.02, {}},
        {"to the board, last frame, into the card",
         false,
         {10, 20, 120, 100},
         1,
         0,
         1,
         1,
         {10, 20, 120, 100}},
        {"a card outside the window still ends on the full page",
         true,
         {900, -400, 120, 100},
         1,
         1,
         0,
         1.08,
         full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KPZoom zoom(window.get(), QRect(10, 10, 560, 500), c.toPad);
        zoom.setCard(c.card);
        EXPECT_EQ(zoom.hasCard(), !c.card.isEmpty());
        const KPZoom::Frame f = zoom.frameAt(c.t);
        EXPECT_NEAR(f.sheetOpacity, c.sheetOpacity, 1e-6);
        EXPECT_NEAR(f.boardOpacity, c.boardOpacity, 1e-6);
        EXPECT_NEAR(f.boardScale, c.boardScale, 1e-6);
        if (!c.sheet.isNull()) {
            EXPECT_NEAR(f.sheet.x(), c.sheet.x(), 1e-3);
            EXPECT_NEAR(f.sheet.y(), c.sheet.y(), 1e-3);
            EXPECT_NEAR(f.sheet.width(), c.sheet.width(), 1e-3);
            EXPECT_NEAR(f.sheet.height(), c.sheet.height(), 1e-3);
        }
    }
}

TEST_F(Zoom, RunsWithoutAnimation) {
    // A pad of 39 points: the switch happens at once.
    build(560, 39);
    KPZoomRun run = KPZoom::runToPad(true, pad, board, QRectF(), setup());
    EXPECT_FALSE(run.animated);
    EXPECT_TRUE(run.ts.empty());
    EXPECT_TRUE(sleeps.empty());
    build(39, 300);
    EXPECT_FALSE(KPZoom::runToPad(true, pad, board, QRectF(), setup()).animated);
    build(40, 40);
    EXPECT_TRUE(KPZoom::runToPad(true, pad, board, QRectF(), setup()).animated);

    // Not in a shown window.
    build(560, 500);
    window->hide();
    EXPECT_FALSE(KPZoom::runToPad(true, pad, board, QRectF(), setup()).animated);
    // No parent.
    QWidget orphan;
    EXPECT_FALSE(KPZoom::runToPad(true, &orphan, board, QRectF(), setup()).animated);
}

TEST_F(Zoom, LeavesTheTargetShownAndNoZoomBehind) {
    for (const bool toPad : {true, false}) {
        SCOPED_TRACE(toPad);
        (toPad ? pad : board)->hide();
        (toPad ? board : pad)->show();
        const KPZoomRun run =
            KPZoom::runToPad(toPad, pad, board, QRectF(50, 50, 120, 100), setup());
        EXPECT_TRUE(run.animated);
        EXPECT_TRUE(pad->isVisible());
        EXPECT_TRUE(board->isVisible());
        for (QWidget* child : window->findChildren<QWidget*>())
            EXPECT_EQ(dynamic_cast<KPZoom*>(child), nullptr);
    }
}

TEST_F(Zoom, PicturesAreTakenAtThePixelRatio) {
    // Both pictures as drawn, whatever the screen's ratio; the frames paint
    // from them without resampling at t = 1.
    const qreal dpr = window->devicePixelRatioF();
    grabAt = 1;
    KPZoom::runToPad(true, pad, board, QRectF(), setup());
    ASSERT_FALSE(midFrame.isNull());
    EXPECT_EQ(midFrame.devicePixelRatio(), dpr);
    EXPECT_EQ(midFrame.size(), QSize(int(560 * dpr), int(500 * dpr)));
    EXPECT_EQ(midFrame.convertToFormat(QImage::Format_RGB32).pixel(5, 5), qRgb(0, 0, 200));
}

namespace {

// Counts the paint events of the views it watches: taking a picture paints.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

TEST_F(Zoom, ShorterThanAFrameShowsTheTargetWithoutPictures) {
    struct Case {
        const char* what;
        double seconds, fps;
        bool animated;
    };
    // The screen refreshes 60 times a second.
    const Case cases[] = {
        {"a millisecond at 60", 0.001, 60, false},
        {"just under a frame at 60", 0.016, 60, false},
        {"two frames at 60", 0.034, 60, true},
        {"under a screen frame but past a zoom frame at 240", 0.01, 240, true},
        {"under a screen frame at a low rate", 0.01, 20, false},
    };
    PaintCounter counter;
    pad->installEventFilter(&counter);
    board->installEventFilter(&counter);
    for (const Case& c : cases) {
        for (const bool toPad : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (toPad ? ", to the pad" : ", to the board"));
            defaults.set("KPZoomSeconds", c.seconds);
            defaults.set("KPZoomFPS", c.fps);
            QWidget* target = toPad ? pad : board;
            target->hide();
            (toPad ? board : pad)->show();
            QApplication::processEvents();
            counter.paints = 0;
            const double began = clock;
            const KPZoomRun run =
                KPZoom::runToPad(toPad, pad, board, QRectF(50, 50, 120, 100), setup());
            EXPECT_EQ(run.animated, c.animated);
            EXPECT_DOUBLE_EQ(run.seconds, c.seconds);
            EXPECT_TRUE(target->isVisible());
            for (QWidget* child : window->findChildren<QWidget*>())
                EXPECT_EQ(dynamic_cast<KPZoom*>(child), nullptr);
            if (c.animated) {
                EXPECT_GE(counter.paints, 2);  // both pictures
                EXPECT_EQ(run.ts.back(), 1.0f);
            } else {
                // Nothing drawn, nothing waited for: the window paints the target next.
                EXPECT_EQ(counter.paints, 0);
                EXPECT_TRUE(run.ts.empty());
                EXPECT_EQ(run.pictureSeconds, 0);
                EXPECT_EQ(clock, began);
            }
        }
    }
}
