// A board of test notes in its scroll view, shown as an offscreen window, and
// a host that records what the board asks of it. Its card menu closes itself
// as soon as it is up, noting which card the board showed pressed meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KPBoardHost.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"
#include "KTEmoji.h"
#include "KTMemoryDefaults.h"
#include "KTTestLoop.h"

class TestHost : public KPBoardHost {
  public:
    void boardOpen(const std::string& id) override { opened.push_back(id); }
    bool offersBoardMenu() const override { return offers; }
    QMenu* boardMenuFor(const std::string& id) override {
        asked.push_back(id);
        if (decline) return nullptr;
        if (!menu) {
            menu = std::make_unique<QMenu>();
            menu->addAction("Delete");
            QObject::connect(menu.get(), &QMenu::aboutToShow, [this] {
                ++shown;
                pressedWhileOpen.push_back(board ? board->pressed() : -2);
                if (whileOpen) whileOpen();
                QMetaObject::invokeMethod(menu.get(), &QMenu::close, Qt::QueuedConnection);
            });
        }
        return menu.get();
    }
    void boardDelete(const std::string& id) override { deleted.push_back(id); }

    KPBoardView* board = nullptr;
    bool offers = true, decline = false;
    std::function<void()> whileOpen;
    std::vector<std::string> opened, asked, deleted;
    std::vector<int> pressedWhileOpen;
    int shown = 0;
    std::unique_ptr<QMenu> menu;
};

// The pixel of a widget's grab at a point in points, at any pixel ratio.
inline QRgb pixelAt(const QImage& image, const QPointF& point) {
    return image.pixel((point * image.devicePixelRatio()).toPoint());
}

inline std::vector<KTObject> makeNotes(int n, const std::string& prefix = "n") {
    std::vector<KTObject> notes;
    for (int i = 0; i < n; ++i)
        notes.push_back(KTMakeObject(
            {{"id", prefix + std::to_string(i)},
             {"text", "Note " + std::to_string(i) + "\nline one\nline two\nline three"}}));
    return notes;
}

class BoardFixture : public testing::Test {
  protected:
    // A board of n notes in a scroll view whose visible area is w x h points.
    KPBoardView* make(int n, int w = 700, int h = 500) {
        KPBoardView::Setup setup;
        setup.loop = &loop;
        setup.defaults = &defaults;
        setup.emoji = &emoji;
        scroll = std::make_unique<KPBoardScroll>(QRect(0, 0, 100, 100));
        board = new KPBoardView(QRect(0, 0, w, h), &host, setup);
        host.board = board;
        scroll->setWidget(board);
        scroll->resize(QSize(w, h) + (scroll->size() - scroll->maximumViewportSize()));
        scroll->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(scroll.get()));
        board->setNotes(makeNotes(n));
        QApplication::processEvents();
        return board;
    }

    // The middle of card i, in board coordinates.
    QPoint middle(int i) const { return board->rects()[size_t(i)].center().toPoint(); }
    // A point of the board in the window, where QTest's mouse events go.
    QPoint inWindow(const QPoint& boardPoint) const {
        return board->mapTo(board->window(), boardPoint);
    }
    int offset() const { return scroll->verticalScrollBar()->value(); }

    KTTestLoop loop;
    KTMemoryDefaults defaults;
    KTEmoji emoji{std::vector<std::string>()};
    TestHost host;
    std::unique_ptr<KPBoardScroll> scroll;
    KPBoardView* board = nullptr;
};
