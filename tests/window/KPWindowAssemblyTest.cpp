// The window's assembly: frame, views above the status bar, the toolbar's
// items in order, their enabling, the text settings and the format controls.
#include <QAccessible>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>

#include "KPFormat.h"
#include "KPSegmentedControl.h"
#include "KPStatusBar.h"
#include "WindowFixture.h"

TEST_F(WindowTest, TheWindowHoldsThePadAndTheHiddenBoardAboveTheStatusBar) {
    open();
    QMainWindow* w = window->window();
    EXPECT_EQ(w->minimumSize(), QSize(300, 240));
    w->resize(560, 520);
    QWidget* content = w->centralWidget();
    const int h = content->height();
    EXPECT_EQ(window->pad()->geometry(), QRect(0, 0, content->width(), h - 20));
    EXPECT_EQ(window->boardScroll()->geometry(), window->pad()->geometry());
    EXPECT_FALSE(window->boardScroll()->isVisibleTo(w));
    const QLabel* status = window->statusLabel();
    EXPECT_EQ(status->parentWidget()->geometry(), QRect(0, h - 20, content->width(), 20));
    EXPECT_EQ(status->geometry(), QRect(8, 3, content->width() - 24, 14));
    EXPECT_EQ(window->boardScroll()->lineScroll(), 24);
    EXPECT_FALSE(window->toolbar()->isMovable());
    EXPECT_EQ(window->toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

TEST_F(WindowTest, TheToolbarHoldsItsItemsInOrder) {
    open();
    QStringList names;
    for (QAction* a : window->toolbar()->actions()) {
        if (a->isSeparator()) {
            names << "|";
        } else if (QWidget* w = window->toolbar()->widgetForAction(a);
                   w && !qobject_cast<QToolButton*>(w)) {
            // The flexible space carries the search item at its right end.
            const auto* inner = w->accessibleName().isEmpty() ? w->findChild<QWidget*>() : nullptr;
            names << (inner ? "<space>" : "") +
                         (inner ? inner->accessibleName() : w->accessibleName());
        } else {
            names << a->text();
        }
    }
    EXPECT_EQ(names.join(", ").toStdString(),
              "Corkboard, New Note, Delete, |, Size, Font, <space>Search");
    EXPECT_EQ(window->boardItem()->label(), "Corkboard");
    EXPECT_EQ(window->searchField()->minimumWidth(), 110);
    EXPECT_EQ(window->searchField()->maximumWidth(), 240);
}

// At the default width and a wider one, every item shows on the toolbar
// itself (none behind its overflow button), and the search field ends at the
// toolbar's right end. A board name too long for the default width is cut
// short there, its whole in the tooltip, rather than push the search field
// out; with room it shows whole.
TEST_F(WindowTest, EveryToolbarItemFitsAtTheDefaultWidth) {
    struct Case {
        const char* board;  // the name of the board up; none for the first board
        bool cutAt560;
    } cases[] = {{nullptr, false}, {"Kitchen renovation", true}, {"WWWWWWWWWWWWWWWWWW", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board ? c.board : "Corkboard");
        window.reset();
        if (c.board) {
            daemon.setDoc(KPStore::kBoardsPath, std::string(R"({"items":[{"id":"w","name":")") +
                                                    c.board + R"(","created":1,"updated":1}]})");
            defaults.set("Board", KTValue(std::string("w")));
        }
        open();
        const QString label = window->boardItem()->label();
        ASSERT_EQ(label, c.board ? QString(c.board) : QString("Corkboard"));
        QMainWindow* w = window->window();
        w->show();
        for (const int width : {560, 760}) {
            SCOPED_TRACE(width);
            w->resize(width, 520);
            QCoreApplication::processEvents();
            for (QAction* a : window->toolbar()->actions()) {
                if (QWidget* item = window->toolbar()->widgetForAction(a)) {
                    EXPECT_TRUE(item->isVisible()) << a->text().toStdString();
                }
            }
            QWidget* search = window->searchField();
            EXPECT_TRUE(search->isVisible());
            EXPECT_GE(search->width(), 110);
            const int right = search->mapTo(window->toolbar(), QPoint(search->width(), 0)).x();
            EXPECT_GT(right, window->toolbar()->width() - 16);
            const QString shown = window->boardItem()->shownLabel();
            if (width == 560 && c.cutAt560) {
                EXPECT_TRUE(shown.endsWith(u'\u2026')) << shown.toStdString();
                EXPECT_TRUE(label.startsWith(shown.chopped(1))) << shown.toStdString();
                EXPECT_GE(shown.size(), 6) << "cut to less than a word";
                EXPECT_EQ(window->boardItem()->toolTip(), label);
                for (QLabel* l : window->boardItem()->findChildren<QLabel*>())
                    EXPECT_EQ(QAccessible::queryAccessibleInterface(l)->text(QAccessible::Name),
                              label);
            } else {
                EXPECT_EQ(shown, label);
                EXPECT_TRUE(window->boardItem()->toolTip().isEmpty());
            }
        }
    }
}

// In the narrowest window the search field waits behind the overflow button;
// Find opens the toolbar out to show it with the focus, and it folds back
// once the focus goes to the text.
TEST_F(WindowTest, FindShowsTheSearchFieldOfANarrowWindow) {
    open();
    QMainWindow* w = window->window();
    w->show();
    w->resize(300, 400);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QCoreApplication::processEvents();
    QWidget* search = window->searchField();
    ASSERT_FALSE(search->isVisible()) << "the window is wide enough for the search field";
    auto* more = window->toolbar()->findChild<QToolButton*>("qt_toolbar_ext_button");
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Name), "More");

    window->focusSearch();
    QCoreApplication::processEvents();
    EXPECT_TRUE(search->isVisible());
    EXPECT_TRUE(search->hasFocus());
    QTest::keyClicks(search, "zzz");
    EXPECT_TRUE(window->statusText().startsWith("No notes found"))
        << window->statusText().toStdString();
    // Shift+Tab to the font's segments that it shows keeps it open.
    QTest::keyClick(search, Qt::Key_Backtab, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->faceControl()->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(search->isVisible());

    // Escape empties the field, a second one goes back to the text: the
    // toolbar folds.
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->property("text").toString(), "");
    EXPECT_TRUE(search->isVisible());
    QTest::keyClick(search, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->editor()->hasFocus());
    EXPECT_FALSE(search->isVisible());
    EXPECT_EQ(window->toolbar()->height(), window->toolbar()->sizeHint().height());
}

// From the search field, Return or Down goes to what was found: on the
// corkboard the first card, with the ring, so one more Return opens it.
TEST_F(WindowTest, ReturnInTheSearchFieldGoesToTheNotesFound) {
    open();
    showActive();
    QWidget* field = window->searchField();
    const struct {
        const char* what;
        bool onBoard;
        Qt::Key key;
    } cases[] = {
        {"Return on the board", true, Qt::Key_Return},
        {"Down on the board", true, Qt::Key_Down},
        {"Return on the pad", false, Qt::Key_Return},
        {"Enter on the pad", false, Qt::Key_Enter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->setOnBoard(c.onBoard, false);
        search("e");
        ASSERT_GE(listed().size(), 3u);
        // Away from the first card first, so the ring must move there.
        if (c.onBoard) window->board()->setFocused(2);
        QTest::keyClick(field, c.key);
        EXPECT_EQ(window->searchField()->text(), "e");
        if (c.onBoard) {
            ASSERT_TRUE(window->board()->hasFocus());
            EXPECT_TRUE(window->board()->ringShown());
            EXPECT_EQ(window->board()->focused(), 0);
            QTest::keyClick(window->board(), Qt::Key_Return);
            EXPECT_FALSE(window->onBoard());
            EXPECT_EQ(shownId(), listed()[0]);
        } else {
            EXPECT_TRUE(window->editor()->hasFocus());
        }
    }
    // Nothing found: a beep, and the field keeps the focus for the next try.
    search("zzz");
    const int before = beeps;
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(beeps, before + 1);
    EXPECT_TRUE(field->hasFocus());
}

// F3 and Ctrl+G (with Shift, backwards) select the search words on the pad one
// after another, going round the end, while the search field keeps the focus.
TEST_F(WindowTest, FindNextStepsThroughTheSearchWordsOnThePad) {
    open();
    showActive();
    store->setText("alpha beta\ngamma alpha\ndelta ALPHA", store->noteWithId("c"));
    search("alpha");
    ASSERT_EQ(shownId(), "c");
    QTextEdit* pad = window->editor();
    pad->moveCursor(QTextCursor::Start);
    QWidget* field = window->searchField();
    field->setFocus();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int from;
    } steps[] = {
        {Qt::Key_F3, {}, 0},
        {Qt::Key_F3, {}, 17},
        {Qt::Key_G, Qt::ControlModifier, 29},  // in any case
        {Qt::Key_F3, {}, 0},                   // round the end
        {Qt::Key_F3, Qt::ShiftModifier, 29},   // and back
        {Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier, 17},
    };
    for (const auto& s : steps) {
        QTest::keyClick(field, s.key, s.mods);
        EXPECT_EQ(pad->textCursor().selectionStart(), s.from);
        EXPECT_EQ(pad->textCursor().selectedText().toLower(), "alpha");
    }
    EXPECT_TRUE(field->hasFocus());
    // Nothing to find: a beep.
    const int before = beeps;
    search("");
    QTest::keyClick(field, Qt::Key_F3);
    EXPECT_EQ(beeps, before + 1);
    search("alpha");
    window->setOnBoard(true, false);
    QTest::keyClick(window->board(), Qt::Key_F3);
    EXPECT_EQ(beeps, before + 2);
}

// The lowest row of dark pixels in the band under an item's icon: where its
// label's letters stand (none of the labels has a descender).
int baselineIn(const QImage& bar, const QRect& item) {
    int lowest = -1;
    for (int y = item.top() + 6 + 32; y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            if (qGray(bar.pixel(x, y)) < 140) lowest = y;
    return lowest;
}

// Every item's label stands on one line, the board item's like the others.
TEST_F(WindowTest, TheToolbarsLabelsShareOneLine) {
    open();
    QMainWindow* w = window->window();
    w->resize(560, 520);
    w->show();
    QCoreApplication::processEvents();
    QToolBar* bar = window->toolbar();
    const QImage shot = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<int> lines;
    for (QAction* a : bar->actions()) {
        QWidget* item = bar->widgetForAction(a);
        if (!item || a->isSeparator() || !item->isVisible()) continue;
        const QRect r(item->mapTo(bar, QPoint(0, 0)), item->size());
        lines.push_back(baselineIn(shot, r.intersected(shot.rect())));
        EXPECT_GT(lines.back(), 0) << "no label seen at " << r.x();
    }
    ASSERT_GE(lines.size(), 6u);  // board, New Note, Delete, Size, Font, Search
    for (const int line : lines) EXPECT_NEAR(line, lines.front(), 1);
}

TEST_F(WindowTest, NewNoteWaitsForTheLoadAndDeleteForANoteOnThePad) {
    open(false);
    EXPECT_FALSE(window->newNoteAction()->isEnabled());
    EXPECT_FALSE(window->deleteAction()->isEnabled());
    window->newNote();
    EXPECT_EQ(beeps, 1);
    started();
    EXPECT_TRUE(window->newNoteAction()->isEnabled());
    EXPECT_TRUE(window->deleteAction()->isEnabled());
    // On the board Delete is off even with a note selected.
    window->setOnBoard(true, false);
    ASSERT_TRUE(window->selectedNote());
    EXPECT_FALSE(window->deleteAction()->isEnabled());
    window->setOnBoard(false, false);
    EXPECT_TRUE(window->deleteAction()->isEnabled());
}

TEST_F(WindowTest, FormatControlsAreLiveOnlyOnTheLoadedPad) {
    daemon.setDoc(KPStore::kSettingsPath, R"({"size":24,"face":"mono"})");
    open(false);
    KPSegmentedControl* size = window->sizeControl();
    KPSegmentedControl* face = window->faceControl();
    EXPECT_FALSE(size->isEnabled());
    EXPECT_FALSE(face->isEnabled());
    started();
    EXPECT_TRUE(size->isEnabled());
    EXPECT_TRUE(size->isSegmentEnabled(0));
    EXPECT_FALSE(size->isSegmentEnabled(1));  // 24 is the largest
    EXPECT_EQ(face->selectedSegment(), 2);
    EXPECT_EQ(window->editor()->font().pixelSize(), 24);
    window->stepSize(1);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(store->fontSize(), 24);
    window->setOnBoard(true, false);
    EXPECT_FALSE(size->isEnabled());
    EXPECT_FALSE(face->isEnabled());
    EXPECT_FALSE(size->isSegmentEnabled(0));
    window->setOnBoard(false, false);
    EXPECT_TRUE(face->isEnabled());
}

TEST_F(WindowTest, SizeAndFaceClicksReachTheStoreAndComeBackToTheEditor) {
    // 13 is not a size the store keeps: it reads as 12, and steps go to 11 and 14.
    daemon.setDoc(KPStore::kSettingsPath, R"({"size":13})");
    open();
    EXPECT_EQ(store->fontSize(), 12);
    EXPECT_EQ(window->editor()->font().pixelSize(), 12);
    QTest::mouseClick(window->sizeControl()->segment(0), Qt::LeftButton);
    EXPECT_EQ(store->fontSize(), 11);
    EXPECT_EQ(window->editor()->font().pixelSize(), 11);
    QTest::mouseClick(window->sizeControl()->segment(1), Qt::LeftButton);
    QTest::mouseClick(window->sizeControl()->segment(1), Qt::LeftButton);
    EXPECT_EQ(store->fontSize(), 14);
    EXPECT_EQ(window->editor()->font().pixelSize(), 14);
    QTest::mouseClick(window->faceControl()->segment(1), Qt::LeftButton);
    EXPECT_EQ(store->fontFace(), "serif");
    EXPECT_EQ(window->faceControl()->selectedSegment(), 1);
    EXPECT_EQ(window->editor()->font(), KPFormat::font("serif", 14));
    // Settings changes are no edits of the note.
    EXPECT_EQ(*window->selectedNote()->ktString("text"), "Cheese");
    EXPECT_EQ(store->status(), std::nullopt);
}

// Ctrl+Plus, Ctrl+= and Ctrl+Minus step the size as the toolbar's + and −
// do, from the text and from the search field; on the board they only beep.
TEST_F(WindowTest, SizeKeysStepTheTextSize) {
    open();
    showActive();
    EXPECT_EQ(store->fontSize(), 12);
    const struct {
        QWidget* at;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int size;
    } steps[] = {
        {window->editor(), Qt::Key_Plus, Qt::ControlModifier, 14},
        {window->editor(), Qt::Key_Equal, Qt::ControlModifier, 16},
        {window->editor(), Qt::Key_Minus, Qt::ControlModifier, 14},
        {window->searchField(), Qt::Key_Minus, Qt::ControlModifier, 12},
    };
    for (const auto& s : steps) {
        s.at->setFocus();
        QTest::keyClick(s.at, s.key, s.mods);
        EXPECT_EQ(store->fontSize(), s.size) << s.key;
        EXPECT_EQ(window->editor()->font().pixelSize(), s.size) << s.key;
    }
    EXPECT_EQ(*window->selectedNote()->ktString("text"), "Cheese");
    EXPECT_EQ(beeps, 0);
    window->setOnBoard(true, false);
    QTest::keyClick(window->board(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(store->fontSize(), 12);
    EXPECT_EQ(beeps, 1);
}

TEST_F(WindowTest, ClosingDropsAnEmptyDraftAndSendsPendingEditsAtOnce) {
    open();
    window->editor()->moveCursor(QTextCursor::End);
    type("!");
    const size_t before = daemon.count("PUT", KPStore::kNotesPath);
    window->window()->close();
    settle();
    EXPECT_EQ(daemon.count("PUT", KPStore::kNotesPath), before + 1);
    window->newNote();
    const std::string draft = shownId();
    window->window()->close();
    EXPECT_FALSE(store->noteWithId(draft));
}
