// A window over a store that talks to a scripted daemon on the test loop's
// virtual clock: the daemon holds a few notes on the first board and on the
// boards "Work" and "Home"; beeps are counted and alerts answered from a
// list the test fills. The zoom runs on a virtual clock too.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <deque>

#include "KPBoardItem.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"
#include "KPPadView.h"
#include "KPSearchField.h"
#include "KPSyncFixture.h"
#include "KPWindow.h"
#include "KTEmojiEdit.h"

// 2026-12-16 (a Wednesday) at noon UTC, in milliseconds.
constexpr int64_t kDec16 = 1797422400000;

class WindowTest : public SyncTest {
  protected:
    // The notes listed on the first board, newest first: c, b, a.
    static constexpr const char* kNotes =
        R"({"notes":[)"
        R"({"id":"a","text":"Apples\nred ones","created":1797422400000,"updated":1},)"
        R"({"id":"b","text":"Bread","created":1797422500000,"updated":1,"color":"blue"},)"
        R"({"id":"c","text":"Cheese","created":1797422600000,"updated":1},)"
        R"({"id":"w1","text":"Work one","created":1797422400000,"updated":1,"board":"w"},)"
        R"({"id":"w2","text":"Work two","created":1797422500000,"updated":1,"board":"w"},)"
        R"({"id":"w3","text":"Work three","created":1797422600000,"updated":1,"board":"w"},)"
        R"({"id":"h1","text":"Home","created":1797422400000,"updated":1,"board":"h"}]})";
    static constexpr const char* kBoards =
        R"({"version":1,"items":[{"id":"w","name":"Work","created":1,"updated":1},)"
        R"({"id":"h","name":"Home","created":2,"updated":2}]})";

    void SetUp() override {
        SyncTest::SetUp();
        daemon.setDoc(KPStore::kNotesPath, kNotes);
        daemon.setDoc(KPStore::kBoardsPath, kBoards);
    }
    void TearDown() override {
        window.reset();
        SyncTest::TearDown();
    }

    // The window, built before the store starts as the application builds it.
    void open(bool start = true) {
        KPWindow::Setup setup;
        // Shared without a count: the fixture tells idle from the store's count of
        // owners, which jobs under way raise.
        setup.store = std::shared_ptr<KPStore>(std::shared_ptr<KPStore>(), store.get());
        setup.defaults = &defaults;
        setup.notify = &center;
        setup.loop = &loop;
        setup.beep = [this] { ++beeps; };
        setup.confirm = [this](const QString& title, const QString& message, const QString&) {
            return answer(title + "|" + message);
        };
        setup.zoom.now = [this] { return zoomClock; };
        setup.zoom.sleep = [this](int64_t micros) { zoomClock += double(micros) / 1e6; };
        setup.emoji = emoji;
        window = std::make_unique<KPWindow>(std::move(setup));
        if (start) started();
    }

    std::string shownId() const { return window->selectedId().value_or("<none>"); }
    QString padText() const { return window->editor()->toPlainText(); }
    QString title() const { return window->window()->windowTitle(); }
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (const KTObject& n : window->pages()) out.push_back(*n->ktString("id"));
        return out;
    }
    // Types into the pad's editor with real key events.
    void type(const QString& keys) { QTest::keyClicks(window->editor(), keys); }
    // The window shown and made the active one, so keys reach its shortcuts.
    void showActive() {
        QMainWindow* w = window->window();
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    void search(const QString& text) {
        window->searchField()->setFocus();
        window->searchField()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(window->searchField(), Qt::Key_Backspace);
        else
            QTest::keyClicks(window->searchField(), text);
    }

    // Notes what an alert asked and answers it from the front of `answers`.
    bool answer(const QString& question) {
        asked.push_back(question);
        if (answers.empty()) {
            ADD_FAILURE() << "an alert nobody answers: " << question.toStdString();
            return false;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }

    std::unique_ptr<KPWindow> window;
    int beeps = 0;
    std::deque<bool> answers;
    std::vector<QString> asked;
    double zoomClock = 0;
    KTEmoji* emoji = nullptr;  // the window's emoji index (the shared one when null)
};
