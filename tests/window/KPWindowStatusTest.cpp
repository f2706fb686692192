// The window's reactions to the store: the status line's forms as the store's
// state changes, and the board benchmark's start.
#include <QLabel>

#include "KTDefaults.h"
#include "WindowFixture.h"

TEST_F(WindowTest, TheStatusLineFollowsTheStoresState) {
    open(false);
    EXPECT_EQ(window->statusText(), "");
    started();
    EXPECT_EQ(window->statusText(), QString("3 notes \u00b7 Connected"));
    window->editor()->moveCursor(QTextCursor::End);
    type("!");
    EXPECT_EQ(window->statusText(), "Edited");
    run(800);
    EXPECT_EQ(window->statusText(), QString("3 notes \u00b7 Connected"));
    // A new empty draft is listed but not counted.
    window->switchBoard("h");
    window->newNote();
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_EQ(window->statusText(), QString("Home: 1 note \u00b7 Connected"));
    EXPECT_EQ(window->statusLabel()->toolTip(), "");  // a line shown whole has no tip
    // Offline: the store's message alone.
    daemon.failAll({0, "", "connection refused"});
    store->load();
    settle();
    ASSERT_TRUE(store->status());
    EXPECT_EQ(window->statusText(), QString::fromStdString(*store->status()));
    EXPECT_FALSE(window->statusText().contains("note"));
}

TEST_F(WindowTest, ALongStatusIsCutAtItsTailInTheLabel) {
    std::string name(300, 'n');
    daemon.setDoc(KPStore::kBoardsPath,
                  R"({"items":[{"id":"w","name":")" + name + R"(","created":1,"updated":1}]})");
    defaults.set("Board", KTValue(std::string("w")));
    open();
    EXPECT_TRUE(window->statusText().startsWith(QString::fromStdString(name) + ": "));
    const QLabel* label = window->statusLabel();
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    // The whole line is in its tip.
    EXPECT_EQ(label->toolTip(), window->statusText());
}

TEST_F(WindowTest, TheBoardBenchmarkStartsOnlyWhenAskedFor) {
    open();
    EXPECT_FALSE(window->onBoard());
    store->load();
    settle();
    EXPECT_FALSE(window->onBoard());  // without "KPBoardBench" a change only refreshes
}

TEST_F(WindowTest, TheBoardBenchmarkShowsTheBoardOnceInAProcess) {
    defaults.set("KPBoardBench", KTValue(true));
    open();
    EXPECT_TRUE(window->onBoard());
    EXPECT_GT(loop.nextDue(), 0);  // the benchmark itself waits two seconds
    window->setOnBoard(false, false);
    store->load();
    settle();
    EXPECT_FALSE(window->onBoard());  // never a second time, even after a reload
}
