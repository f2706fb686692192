// The window frame kept in the user defaults: restored at start, written on
// every move and resize, and left alone while "KPTestFrame" overrides it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QWidget>

#include "KPFrameKeeper.h"
#include "KTMemoryDefaults.h"

namespace {

std::string notes(const KTDefaults& d) {
    return d.string("Notes").value_or("<none>");
}

class FrameKeeper : public testing::Test {
  protected:
    // The primary screen's usable corner, where frames are counted from.
    QPoint origin() const { return KPFrameKeeper::screens().front().topLeft(); }
    // Counts from the primary screen's usable corner, as text() does, so the tests hold where that
    // corner is not 0,0. With the corner at 0,25, at(30, 40, 500, 400) is the rectangle 30,65
    // 500x400.
    QRect at(int x, int y, int w, int h) const {
        return QRect(origin() + QPoint(x, y), QSize(w, h));
    }
    // The same frame in the stored form, "x y width height" with single spaces.
    std::string text(int x, int y, int w, int h) const {
        const QPoint o = origin();
        return std::to_string(o.x() + x) + " " + std::to_string(o.y() + y) + " " +
               std::to_string(w) + " " + std::to_string(h);
    }
    // Declared before the window so that it outlives it: members are destroyed in reverse order,
    // and the keepers made on the window are given these defaults.
    KTMemoryDefaults defaults;
    QWidget window;
};

}  // namespace

TEST_F(FrameKeeper, DefaultFrameThenEveryChangeSaved) {
    auto* keeper = new KPFrameKeeper(&window, defaults);
    EXPECT_TRUE(keeper->saves());
    window.show();
    EXPECT_EQ(window.geometry(), at(140, 140, 560, 520));
    window.resize(600, 500);
    // Lets pending move and resize events arrive before the defaults are read.
    QApplication::processEvents();
    EXPECT_EQ(notes(defaults), text(140, 140, 600, 500));
    // pos() counts any window decoration while geometry() does not, so the move is relative:
    // 140+10 and 140+20 give 150,160 whatever the decoration's size.
    window.move(window.pos() + QPoint(10, 20));
    QApplication::processEvents();
    EXPECT_EQ(notes(defaults), text(150, 160, 600, 500));
}

// The default size is the content's: a window with a menu bar and a toolbar
// grows by their height, a saved frame is the window's as it was.
TEST_F(FrameKeeper, TheDefaultSizeIsTheContentsBelowTheBars) {
    for (const bool saved : {false, true}) {
        // Fresh defaults for each pass, or the frame written in the first would be in the second's
        // way.
        KTMemoryDefaults kept;
        if (saved) kept.set("Notes", text(30, 40, 500, 400));
        QMainWindow main;
        main.menuBar()->addMenu("File");
        main.addToolBar("Notes")->addAction("New Note");
        main.setCentralWidget(new QWidget);
        new KPFrameKeeper(&main, kept);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        if (saved) {
            EXPECT_EQ(main.geometry(), at(30, 40, 500, 400));
        } else {
            EXPECT_EQ(main.centralWidget()->size(), QSize(560, 520));
            // Only the corner is compared; the 1x1 size is a filler.
            EXPECT_EQ(main.geometry().topLeft(), at(140, 140, 1, 1).topLeft());
            // The height written is the whole window's, bars included, so it is read from the
            // window: how tall the bars are depends on the style.
            EXPECT_EQ(notes(kept), text(140, 140, 560, main.height()));
        }
    }
}

TEST_F(FrameKeeper, SavedFrameRestored) {
    defaults.set("Notes", text(30, 40, 500, 400));
    new KPFrameKeeper(&window, defaults);
    window.show();
    EXPECT_EQ(window.geometry(), at(30, 40, 500, 400));
}

TEST_F(FrameKeeper, SavedFrameOffTheScreensComesBack) {
    defaults.set("Notes", text(-9000, 40, 500, 400));
    new KPFrameKeeper(&window, defaults);
    window.show();
    // Only x is moved, from -9000 to the screen's edge; y and the size are kept.
    EXPECT_EQ(window.geometry(), at(0, 40, 500, 400));
}

TEST_F(FrameKeeper, TestFrameUsedAndNothingSaved) {
    defaults.set("Notes", text(30, 40, 500, 400));
    // The four numbers after the frame must not keep it from being read.
    defaults.set("KPTestFrame", text(50, 60, 400, 300) + " 0 0 800 600");
    auto* keeper = new KPFrameKeeper(&window, defaults);
    EXPECT_FALSE(keeper->saves());
    window.show();
    EXPECT_EQ(window.geometry(), at(50, 60, 400, 300));
    window.resize(450, 350);
    QApplication::processEvents();
    // Still the frame set above: neither the override nor the resize was written over it.
    EXPECT_EQ(notes(defaults), text(30, 40, 500, 400));
}

TEST_F(FrameKeeper, UnusableTestFrameIgnored) {
    defaults.set("Notes", text(30, 40, 500, 400));
    // Text that is no frame, a readable frame far off the screens, and an empty value.
    for (const char* test : {"junk", "90000 90000 400 300", ""}) {
        QWidget w;
        defaults.set("KPTestFrame", test);
        auto* keeper = new KPFrameKeeper(&w, defaults);
        EXPECT_TRUE(keeper->saves()) << test;
        // Checked without show(): the frame is already set when the keeper has been made.
        EXPECT_EQ(w.geometry(), at(30, 40, 500, 400)) << test;
    }
}
