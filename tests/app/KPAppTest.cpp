// The application over a store that talks to the scripted daemon on the test
// loop's virtual clock: its menus, its start with and without an address,
// and quitting through its one path.
#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "KPApp.h"
#include "KPPrefs.h"
#include "KTHTTP.h"
#include "KTLog.h"
#include "KTPreferences.h"
#include "KTShownTitle.h"
#include "WindowFixture.h"

namespace {

class AppTest : public WindowTest {
  protected:
    void TearDown() override {
        app.reset();
        WindowTest::TearDown();
    }

    // The application, made as main makes it, with a loader of the anchors
    // that counts its calls unless one is given; start() runs its start sequence.
    void make(std::function<void()> loadAnchors = {}) {
        KPApp::Setup setup;
        setup.store = std::shared_ptr<KPStore>(std::shared_ptr<KPStore>(), store.get());
        setup.ark = ark;
        setup.defaults = &defaults;
        setup.notify = &center;
        setup.loop = &loop;
        setup.work = &work;
        setup.window.beep = [this] { ++beeps; };
        setup.window.confirm = [](const QString&, const QString&, const QString&) { return true; };
        setup.window.zoom.now = [this] { return zoomClock; };
        setup.window.zoom.sleep = [this](int64_t micros) { zoomClock += double(micros) / 1e6; };
        setup.loadAnchors = loadAnchors ? loadAnchors : [this] { ++anchorLoads; };
        setup.makeEmoji = [] {};
        setup.closeIdle = [this] { ++idleClosed; };
        setup.exit = [this](int status) { exits.push_back(status); };
        // Answered from the window fixture's list, as the window's alerts are.
        setup.confirmQuit = [this](const QString& title, const QString& message,
                                   const QString& button) {
            return answer(title + "|" + message + "|" + button);
        };
        app = std::make_unique<KPApp>(std::move(setup));
    }
    void start() {
        make();
        app->start();
        settle();
    }

    KPWindow& notes() const { return *app->notes(); }
    std::string shownId() const { return notes().selectedId().value_or("<none>"); }
    QString padText() const { return notes().editor()->toPlainText(); }
    QMenu* menu(const QString& title) const {
        for (QMenu* m : app->menus())
            if (QString(m->title()).remove('&') == title) return m;
        return nullptr;
    }
    static QAction* find(QMenu* in, const QString& text) {
        for (QAction* a : in->actions())
            if (KTShownTitle(a) == text) return a;
        return nullptr;
    }
    static QMenu* sub(QMenu* in, const QString& text) {
        QAction* a = find(in, text);
        return a ? a->menu() : nullptr;
    }
    // The main window paints (as it does once shown on a screen) and what
    // waited for that runs.
    void painted() {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(notes().window()));
        notes().window()->repaint();
        settle();
    }
    // The work kept for after the paint has not run a virtual millisecond
    // before a second after the start, and runs at the second.
    void expectTheAnchorsLoadAtTheSecond() {
        run(999);
        KTHTTP::awaitAnchors();
        EXPECT_EQ(anchorLoads, 0);
        run(1);
        KTHTTP::awaitAnchors();
        EXPECT_EQ(anchorLoads, 1);
    }
    // Opens a menu as a click would, so that it fills and checks itself.
    static void open(QMenu* m) { emit m->aboutToShow(); }
    // The main window shown and active, the keyboard in the pad's text: keys
    // typed reach the menu bar's shortcuts.
    QMainWindow* typingOnThePad() {
        QMainWindow* w = notes().window();
        w->show();
        QApplication::setActiveWindow(w);
        notes().editor()->setFocus();
        return w;
    }
    // Types at the end of the note on the pad.
    void typeAtEnd(const QString& keys) {
        notes().editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(notes().editor(), keys);
    }
    std::string daemonNoteText(const std::string& id) const {
        const auto doc = daemon.doc(KPStore::kNotesPath);
        const KTObject parsed = doc ? KTJSON::parse(*doc).object() : nullptr;
        const KTArray list = parsed ? parsed->ktArray("notes") : nullptr;
        if (list)
            for (const KTValue& v : *list)
                if (const KTObject n = v.object();
                    n && n->ktString("id") && *n->ktString("id") == id)
                    return n->ktString("text") ? *n->ktString("text") : "";
        return "<none>";
    }

    std::unique_ptr<KPApp> app;
    std::atomic<int> anchorLoads = 0;  // counted on the loader's thread
    int idleClosed = 0;
    std::vector<int> exits;
};

// --- Menus ---

TEST_F(AppTest, MenusHoldTheirItemsShortcutsAndRoles) {
    start();
    std::vector<QString> titles;
    for (QMenu* m : app->menus()) titles.push_back(QString(m->title()).remove('&'));
    EXPECT_EQ(titles,
              (std::vector<QString>{"File", "Edit", "Note", "Board", "Format", "Window", "Help"}));
    EXPECT_EQ(notes().window()->menuBar()->actions().size(), 7);

    const struct {
        const char* menu;
        std::vector<QString> items;  // "" for a separator
    } layout[] = {
        {"File", {"New Note", "", "Close", "", "Quit Kestrel Notes"}},
        {"Edit",
         {"Undo", "Redo", "", "Cut", "Copy", "Paste", "Select All", "", "Find\u2026", "",
          "Preferences\u2026"}},
        {"Note", {"Delete", "", "Color", "Move to"}},
        {"Format", {"Font", "Size"}},
        {"Window", {"Minimize", "Zoom", "", "Notes"}},
        {"Help", {"About Kestrel Notes"}},
    };
    for (const auto& l : layout) {
        std::vector<QString> items;
        for (QAction* a : menu(l.menu)->actions())
            items.push_back(a->isSeparator() ? "" : KTShownTitle(a));
        EXPECT_EQ(items, l.items) << l.menu;
    }

    const struct {
        const char* menu;
        const char* item;
        QKeySequence keys;
        QAction::MenuRole role;
    } keys[] = {
        {"File", "New Note", QKeySequence("Ctrl+N"), QAction::NoRole},
        {"File", "Close", QKeySequence("Ctrl+W"), QAction::NoRole},
        {"File", "Quit Kestrel Notes", QKeySequence("Ctrl+Q"), QAction::QuitRole},
        {"Edit", "Undo", QKeySequence("Ctrl+Z"), QAction::NoRole},
        {"Edit", "Redo", QKeySequence("Ctrl+Shift+Z"), QAction::NoRole},
        {"Edit", "Cut", QKeySequence("Ctrl+X"), QAction::NoRole},
        {"Edit", "Copy", QKeySequence("Ctrl+C"), QAction::NoRole},
        {"Edit", "Paste", QKeySequence("Ctrl+V"), QAction::NoRole},
        {"Edit", "Select All", QKeySequence("Ctrl+A"), QAction::NoRole},
        {"Edit", "Find\u2026", QKeySequence("Ctrl+F"), QAction::NoRole},
        {"Edit", "Preferences\u2026", QKeySequence("Ctrl+,"), QAction::PreferencesRole},
        {"Note", "Delete", QKeySequence("Ctrl+Shift+Del"), QAction::NoRole},
        {"Window", "Minimize", QKeySequence("Ctrl+M"), QAction::NoRole},
        {"Window", "Zoom", QKeySequence(), QAction::NoRole},
        {"Window", "Notes", QKeySequence("Ctrl+1"), QAction::NoRole},
        {"Help", "About Kestrel Notes", QKeySequence(), QAction::AboutRole},
    };
    for (const auto& k : keys) {
        QAction* a = find(menu(k.menu), k.item);
        ASSERT_NE(a, nullptr) << k.item;
        EXPECT_EQ(a->shortcut(), k.keys) << k.item;
        EXPECT_EQ(a->menuRole(), k.role) << k.item;
        EXPECT_TRUE(a->isEnabled()) << k.item;
    }
}

TEST_F(AppTest, ColorItemsCarryTagsZeroToSixAndColourTheNote) {
    start();
    QMenu* color = sub(menu("Note"), "Color");
    ASSERT_NE(color, nullptr);
    const std::vector<QString> names = {"White", "Yellow", "Blue", "Green",
                                        "Pink",  "Purple", "Gray"};
    ASSERT_EQ(color->actions().size(), int(names.size()));
    for (int tag = 0; tag < int(names.size()); ++tag) {
        EXPECT_EQ(KTShownTitle(color->actions()[tag]), names[size_t(tag)]);
        EXPECT_EQ(color->actions()[tag]->data().toInt(), tag);
    }
    // Open, the menu marks the note's own colour, and only that one.
    const auto checked = [color] {
        open(color);
        QStringList on;
        for (QAction* a : color->actions())
            if (a->isChecked()) on << KTShownTitle(a);
        return on;
    };
    ASSERT_EQ(shownId(), "c");
    EXPECT_EQ(checked(), QStringList{"White"});
    find(color, "Pink")->trigger();
    EXPECT_EQ(*store->noteWithId("c")->ktString("color"), "pink");
    EXPECT_EQ(checked(), QStringList{"Pink"});
    find(color, "White")->trigger();
    EXPECT_FALSE(store->noteWithId("c")->ktString("color"));
    EXPECT_EQ(checked(), QStringList{"White"});
    // A colour this program does not know marks none.
    store->setColor(std::string("teal"), store->noteWithId("c"));
    EXPECT_EQ(checked(), QStringList{});
}

TEST_F(AppTest, SizeShowsTwelveBeforeTheSettingsAreReadAndChoosingThenChangesNothing) {
    make();
    app->showNotes();  // the store has not started: no settings yet
    ASSERT_FALSE(store->isSettingsLoaded());
    QMenu* size = sub(menu("Format"), "Size");
    QMenu* font = sub(menu("Format"), "Font");
    std::vector<QString> titles;
    for (QAction* a : size->actions()) titles.push_back(a->text());
    EXPECT_EQ(titles, (std::vector<QString>{"10", "11", "12", "14", "16", "18", "20", "24"}));
    std::vector<QString> faces;
    for (QAction* a : font->actions())
        faces.push_back(KTShownTitle(a) + "=" + a->data().toString());
    EXPECT_EQ(faces, (std::vector<QString>{"Sans Serif=sans", "Serif=serif", "Monospaced=mono"}));

    auto checked = [](QMenu* m) {
        std::vector<QString> on;
        for (QAction* a : m->actions()) {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
            if (a->isChecked()) on.push_back(KTShownTitle(a));
        }
        return on;
    };
    open(size);
    open(font);
    EXPECT_EQ(checked(size), std::vector<QString>{"12"});
    EXPECT_EQ(checked(font), std::vector<QString>{"Sans Serif"});

    find(size, "16")->trigger();
    find(font, "Serif")->trigger();
    EXPECT_EQ(store->fontSize(), 12);
    EXPECT_EQ(store->fontFace(), "sans");
    EXPECT_EQ(checked(size), std::vector<QString>{"12"});
    EXPECT_EQ(checked(font), std::vector<QString>{"Sans Serif"});
    EXPECT_EQ(daemon.count("PUT"), 0u);

    // Once read, the same choice is taken and sent.
    store->start();
    settle();
    ASSERT_TRUE(store->isSettingsLoaded());
    find(size, "16")->trigger();
    find(font, "Monospaced")->trigger();
    settle();
    EXPECT_EQ(store->fontSize(), 16);
    EXPECT_EQ(checked(size), std::vector<QString>{"16"});
    EXPECT_EQ(checked(font), std::vector<QString>{"Monospaced"});
    EXPECT_EQ(daemon.count("PUT", KPStore::kSettingsPath), 2u);
}

TEST_F(AppTest, BoardAndMoveToAreFilledAsTheyOpen) {
    start();
    EXPECT_TRUE(app->boardsMenu()->actions().isEmpty());
    open(app->boardsMenu());
    std::vector<QString> boards;
    for (QAction* a : app->boardsMenu()->actions())
        if (!a->isSeparator()) boards.push_back(KTShownTitle(a));
    ASSERT_GE(boards.size(), 3u);
    EXPECT_EQ(std::vector<QString>(boards.begin(), boards.begin() + 3),
              (std::vector<QString>{"Corkboard", "Work", "Home"}));

    open(app->moveMenu());
    QAction* work = find(app->moveMenu(), "Work");
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(work->isEnabled());
    work->trigger();
    EXPECT_EQ(store->boardOf(store->noteWithId("c")), "w");
}

// The note on the pad is out of sight on the corkboard: the Note menu acts on
// the card the keyboard chose there, and on nothing before it chose one.
TEST_F(AppTest, OnTheCorkboardTheNoteMenuActsOnTheCardTheKeyboardChose) {
    start();
    QMainWindow* w = notes().window();
    QApplication::setActiveWindow(w);
    ASSERT_EQ(shownId(), "c");
    notes().setOnBoard(true, true);
    run(1000);  // the zoom to the board
    KPBoardView* board = notes().board();
    board->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), board);
    QMenu* note = menu("Note");
    QAction* del = find(note, "Delete");
    QAction* color = find(note, "Color");
    const auto colorOf = [this](const char* id) {
        const std::string* c = store->noteWithId(id)->ktString("color");
        return c ? *c : std::string("none");
    };

    // No ring yet: nothing to act on, and the keys only beep.
    open(note);
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(color->isEnabled());
    emit note->aboutToHide();
    EXPECT_TRUE(del->isEnabled());
    const int beepsBefore = beeps;
    QTest::keyClick(board, Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(beeps, beepsBefore + 1);
    EXPECT_EQ(KPStore::stamp(store->noteWithId("c"), "deleted"), 0);
    open(app->moveMenu());
    for (QAction* a : app->moveMenu()->actions()) EXPECT_FALSE(a->isEnabled());

    // The keyboard puts the ring on the second card.
    QTest::keyClick(board, Qt::Key_Right);
    QTest::keyClick(board, Qt::Key_Right);
    const KTObject ringed = board->ringedNote();
    ASSERT_TRUE(ringed);
    const std::string id = *ringed->ktString("id");
    ASSERT_NE(id, "c");
    open(note);
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(color->isEnabled());
    emit note->aboutToHide();
    find(color->menu(), "Pink")->trigger();
    EXPECT_EQ(colorOf(id.c_str()), "pink");
    EXPECT_EQ(colorOf("c"), "none");

    open(app->moveMenu());
    QAction* work = find(app->moveMenu(), "Work");
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(work->isEnabled());
    work->trigger();
    EXPECT_EQ(store->boardOf(store->noteWithId(id)), "w");
    EXPECT_EQ(store->boardOf(store->noteWithId("c")), "");

    // With the ring on the last card, the menu's keys delete that card.
    QTest::keyClick(board, Qt::Key_End);
    const KTObject last = board->ringedNote();
    ASSERT_TRUE(last);
    const std::string lastId = *last->ktString("id");
    ASSERT_NE(lastId, "c");
    QTest::keyClick(board, Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_GT(KPStore::stamp(store->noteWithId(lastId), "deleted"), 0);
    EXPECT_EQ(KPStore::stamp(store->noteWithId("c"), "deleted"), 0);
}

// Open, the Edit menu offers what the focused text can do; closed, every item
// is on again, so its keys still reach the text.
TEST_F(AppTest, TheEditMenuOffersWhatTheFocusedTextCanDo) {
    start();
    QApplication::setActiveWindow(notes().window());
    QMenu* edit = menu("Edit");
    const auto offered = [this, edit] {
        open(edit);
        std::vector<QString> on;
        for (const char* title : {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"})
            if (find(edit, title)->isEnabled()) on.emplace_back(title);
        return on;
    };
    using Items = std::vector<QString>;
    QGuiApplication::clipboard()->clear();

    notes().setOnBoard(true, true);
    run(1000);  // the zoom to the board
    notes().board()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), notes().board());
    EXPECT_EQ(offered(), Items{});
    emit edit->aboutToHide();
    for (const char* title : {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"})
        EXPECT_TRUE(find(edit, title)->isEnabled()) << title;

    notes().setOnBoard(false, true);
    run(1000);
    QTextEdit* pad = notes().editor();
    pad->setFocus();
    pad->moveCursor(QTextCursor::End);
    EXPECT_EQ(offered(), Items{"Select All"});
    pad->selectAll();
    EXPECT_EQ(offered(), (Items{"Cut", "Copy", "Select All"}));
    pad->copy();
    pad->moveCursor(QTextCursor::End);
    QTest::keyClicks(pad, "s");
    EXPECT_EQ(offered(), (Items{"Undo", "Paste", "Select All"}));
    pad->undo();
    EXPECT_EQ(offered(), (Items{"Redo", "Paste", "Select All"}));
    pad->setReadOnly(true);
    pad->selectAll();
    EXPECT_EQ(offered(), (Items{"Copy", "Select All"}));
    pad->setReadOnly(false);

    QLineEdit* search = notes().searchField();
    search->setFocus();
    EXPECT_EQ(offered(), Items{"Paste"});
    QTest::keyClicks(search, "ch");
    search->selectAll();
    EXPECT_EQ(offered(), (Items{"Undo", "Cut", "Copy", "Paste", "Select All"}));
}

TEST_F(AppTest, MenuCommandsReachTheWindowAndTheFocusedText) {
    start();
    QApplication::setActiveWindow(notes().window());
    find(menu("Edit"), "Find\u2026")->trigger();
    EXPECT_EQ(QApplication::focusWidget(), notes().searchField());

    notes().editor()->setFocus();
    notes().editor()->moveCursor(QTextCursor::End);
    find(menu("Edit"), "Select All")->trigger();
    EXPECT_EQ(notes().editor()->textCursor().selectedText(), "Cheese");
    find(menu("Edit"), "Cut")->trigger();
    EXPECT_EQ(padText(), "");
    find(menu("Edit"), "Undo")->trigger();
    EXPECT_EQ(padText(), "Cheese");

    const size_t before = store->notesOnBoard("", "").size();
    find(menu("File"), "New Note")->trigger();
    EXPECT_EQ(store->notesOnBoard("", "").size(), before + 1);

    find(menu("Help"), "About Kestrel Notes")->trigger();
    ASSERT_NE(app->aboutBox(), nullptr);
    EXPECT_EQ(app->aboutBox()->text(), "Kestrel Notes");
    const auto* name = app->aboutBox()->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->font().bold());
    ASSERT_EQ(app->aboutBox()->buttons().size(), 1);
    EXPECT_EQ(app->aboutBox()->buttons()[0]->text(), "OK");
    // Not the style's standard button, which on some desktops carries an icon.
    EXPECT_EQ(app->aboutBox()->standardButton(app->aboutBox()->buttons()[0]),
              QMessageBox::NoButton);
    EXPECT_TRUE(app->aboutBox()->informativeText().contains("Version "));
    EXPECT_TRUE(app->aboutBox()->informativeText().contains("http://127.0.0.1:7777"));
    EXPECT_FALSE(app->aboutBox()->iconPixmap().isNull());

    // Close closes the preferences when they are in front, the program otherwise.
    find(menu("Edit"), "Preferences\u2026")->trigger();
    QWidget* prefs = app->prefs()->prefs().window();
    ASSERT_TRUE(prefs->isVisible());
    QApplication::setActiveWindow(prefs);
    // Minimize takes the window in front; the preferences come back from it.
    find(menu("Window"), "Minimize")->trigger();
    EXPECT_TRUE(prefs->isMinimized());
    EXPECT_FALSE(notes().window()->isMinimized());
    find(menu("Edit"), "Preferences\u2026")->trigger();
    EXPECT_FALSE(prefs->isMinimized());
    QApplication::setActiveWindow(prefs);
    find(menu("File"), "Close")->trigger();
    EXPECT_FALSE(prefs->isVisible());
    EXPECT_FALSE(app->isQuitting());
    notes().window()->showMinimized();
    ASSERT_TRUE(notes().window()->isMinimized());
    find(menu("Window"), "Notes")->trigger();
    EXPECT_TRUE(notes().window()->isVisible());
    EXPECT_FALSE(notes().window()->isMinimized());
    QApplication::setActiveWindow(notes().window());
    find(menu("File"), "Close")->trigger();
    EXPECT_TRUE(app->isQuitting());
}

TEST_F(AppTest, ShortcutsWorkWhileTypingInThePad) {
    start();
    QMainWindow* w = notes().window();
    QApplication::setActiveWindow(w);
    notes().editor()->setFocus();
    ASSERT_EQ(shownId(), "c");
    // Ctrl+Backspace deletes a word in the text, not the note.
    typeAtEnd(" cake");
    QTest::keyClick(notes().editor(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(padText(), "Cheese ");
    QTest::keyClick(notes().editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(padText(), "Cheese cake");
    // Ctrl+Shift+Delete deletes the note (the alert is answered yes).
    QTest::keyClick(notes().editor(), Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    for (const KTObject& n : store->notesOnBoard("", "")) EXPECT_NE(*n->ktString("id"), "c");
    EXPECT_NE(shownId(), "c");
    // Ctrl+N a new note, Ctrl+F the search field, Ctrl+Q quits.
    QTest::keyClick(notes().editor(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(store->isDraft(notes().selectedNote()));
    QTest::keyClick(notes().editor(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), notes().searchField());
    QTest::keyClick(notes().searchField(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(app->isQuitting());
    EXPECT_FALSE(w->isVisible());
    run(250);  // the edits above were sent at once; their answers end the wait
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(AppTest, TheMenuBarOpensFromTheKeyboard) {
    start();
    QMainWindow* w = typingOnThePad();
    QMenuBar* bar = w->menuBar();
    // Each title has its own Alt key.
    std::vector<QKeySequence> mnemonics;
    for (QMenu* m : app->menus()) mnemonics.push_back(QKeySequence::mnemonic(m->title()));
    EXPECT_EQ(mnemonics, (std::vector<QKeySequence>{QKeySequence("Alt+F"), QKeySequence("Alt+E"),
                                                    QKeySequence("Alt+N"), QKeySequence("Alt+B"),
                                                    QKeySequence("Alt+O"), QKeySequence("Alt+W"),
                                                    QKeySequence("Alt+H")}));
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* opens;
    } cases[] = {
        {"F10 opens the first menu", Qt::Key_F10, Qt::NoModifier, "File"},
        {"Alt+B the board menu, filled", Qt::Key_B, Qt::AltModifier, "Board"},
        {"Alt+O the format menu", Qt::Key_O, Qt::AltModifier, "Format"},
    };
    for (const auto& c : cases) {
        QTest::keyClick(notes().editor(), c.key, c.modifiers);
        QMenu* open = menu(c.opens);
        ASSERT_NE(open, nullptr) << c.what;
        EXPECT_EQ(bar->activeAction(), open->menuAction()) << c.what;
        EXPECT_TRUE(QTest::qWaitFor([open] { return open->isVisible(); }, 1000)) << c.what;
        open->close();
        bar->setActiveAction(nullptr);
    }
    EXPECT_FALSE(menu("Board")->actions().isEmpty());
    // Nothing was typed into the note on the way.
    EXPECT_EQ(padText(), "Cheese");

    // Walked to from the first menu, the Edit menu still acts on the pad,
    // though the menu bar holds the focus meanwhile.
    QTest::keyClick(notes().editor(), Qt::Key_F10);
    QTest::keyClick(menu("File"), Qt::Key_Right);
    QMenu* edit = menu("Edit");
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->isVisible(); }, 1000));
    EXPECT_TRUE(find(edit, "Select All")->isEnabled());
    find(edit, "Select All")->trigger();
    edit->close();
    EXPECT_EQ(notes().editor()->textCursor().selectedText(), "Cheese");
}

// From the pad, Alt+B and Return show the board up: the menu opens on it.
TEST_F(AppTest, TheBoardMenuOpensOnTheBoardUp) {
    start();
    notes().switchBoard("w");
    notes().toggleBoard();  // the pad, on Work
    ASSERT_FALSE(notes().onBoard());
    typingOnThePad();
    QTest::keyClick(notes().editor(), Qt::Key_B, Qt::AltModifier);
    QMenu* boards = menu("Board");
    ASSERT_TRUE(QTest::qWaitFor([boards] { return boards->isVisible(); }, 1000));
    EXPECT_TRUE(QTest::qWaitFor(
        [boards] {
            return boards->activeAction() && KTShownTitle(boards->activeAction()) == "Work";
        },
        1000));
    QTest::keyClick(boards, Qt::Key_Return);
    EXPECT_TRUE(notes().onBoard());
    EXPECT_EQ(notes().boardUp(), "w");
    // Opened by the pointer, no item is lit.
    boards->popup(QPoint(0, 0));
    QCoreApplication::sendPostedEvents(boards, QEvent::MetaCall);
    EXPECT_EQ(boards->activeAction(), nullptr);
    boards->close();
}

TEST_F(AppTest, EveryItemHasAnAccessKeyOfItsOwn) {
    start();
    open(app->boardsMenu());
    // Each item of a menu has a letter to choose it by, unlike its neighbours';
    // the board names and the font sizes are the user's and numbers.
    std::vector<QMenu*> menus(app->menus().begin(), app->menus().end());
    for (size_t i = 0; i < menus.size(); ++i) {
        QMenu* m = menus[i];
        if (KTShownTitle(m->title()) == "Size") continue;
        QStringList keys;
        for (QAction* a : m->actions()) {
            if (a->isSeparator() || (m == app->boardsMenu() && a->isCheckable())) continue;
            if (a->menu()) menus.push_back(a->menu());
            const QKeySequence key = QKeySequence::mnemonic(a->text());
            EXPECT_FALSE(key.isEmpty()) << KTShownTitle(a).toStdString();
            EXPECT_FALSE(keys.contains(key.toString()))
                << KTShownTitle(a).toStdString()
                << " has the key of another item: " << keys.join(' ').toStdString();
            keys << key.toString();
        }
    }

    // Typed into the open menus, the keys choose: Note, Color, Purple.
    typingOnThePad();
    ASSERT_EQ(shownId(), "c");
    QTest::keyClick(notes().editor(), Qt::Key_N, Qt::AltModifier);
    QMenu* note = menu("Note");
    ASSERT_TRUE(QTest::qWaitFor([note] { return note->isVisible(); }, 1000));
    QTest::keyClick(note, Qt::Key_C);
    QMenu* color = sub(note, "Color");
    ASSERT_TRUE(QTest::qWaitFor([color] { return color->isVisible(); }, 1000));
    QTest::keyClick(color, Qt::Key_U);
    EXPECT_EQ(*store->noteWithId("c")->ktString("color"), "purple");
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(padText(), "Cheese");
}

// --- The start ---

TEST_F(AppTest, StartWithAnAddressShowsTheWindowAndLoads) {
    std::vector<std::string> logged;
    KTLogSetSink([&](std::string_view line) {
        if (line.rfind("Kestrel Notes: ", 0) == 0) logged.emplace_back(line);
    });
    start();
    KTLogSetSink(nullptr);
    EXPECT_TRUE(logged.empty()) << logged[0];
    EXPECT_FALSE(KTFiles::exists(file(".writable")));
    EXPECT_TRUE(notes().window()->isVisible());
    EXPECT_EQ(app->prefs(), nullptr);
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(shownId(), "c");
}

TEST_F(AppTest, TheStartDoesNotWaitForTheAnchors) {
    // A bundle that takes as long as it likes: the window shows and the store
    // loads while it is still being read.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> loaded = false;
    ark->setBase("https://ark.example");
    make([released, &loaded] {
        released.wait();
        loaded = true;
    });
    app->start();
    settle();
    painted();
    EXPECT_TRUE(notes().window()->isVisible());
    EXPECT_TRUE(store->isLoaded());
    EXPECT_FALSE(loaded);
    release.set_value();
    KTHTTP::awaitAnchors();
    EXPECT_TRUE(loaded);
}

TEST_F(AppTest, TheAnchorsLoadAfterTheFirstPaintOnlyForAnHTTPSDaemon) {
    const struct {
        const char* address;
        int loads;
    } cases[] = {{"http://127.0.0.1:7777", 0}, {"https://ark.example", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ark->setBase(c.address);
        anchorLoads = 0;
        start();
        KTHTTP::awaitAnchors();
        EXPECT_EQ(anchorLoads, 0);  // nothing before the window has painted
        EXPECT_TRUE(store->isLoaded());
        painted();
        KTHTTP::awaitAnchors();
        EXPECT_EQ(anchorLoads, c.loads);
        app.reset();
    }
}

TEST_F(AppTest, WorkKeptForAfterThePaintWaitsForTheNotesASecondAtMost) {
    // The daemon does not answer and nothing is cached: no notes to show;
    // the window paints without them, or is never painted at all.
    daemon.failAll({});
    ark->setBase("https://ark.example");
    start();
    ASSERT_FALSE(store->isLoaded());
    painted();
    KTHTTP::awaitAnchors();
    EXPECT_EQ(anchorLoads, 0);
    expectTheAnchorsLoadAtTheSecond();
}

TEST_F(AppTest, AWindowNeverPaintedGetsTheWorkKeptForLaterASecondAfterTheStart) {
    ark->setBase("https://ark.example");
    start();
    EXPECT_TRUE(store->isLoaded());
    expectTheAnchorsLoadAtTheSecond();
}

TEST_F(AppTest, AnHTTPSAddressInThePreferencesLoadsTheAnchors) {
    ark->setBase("");
    start();
    painted();
    KTHTTP::awaitAnchors();
    EXPECT_EQ(anchorLoads, 0);
    app->prefs()->address()->setText("https://ark.example");
    app->prefs()->apply();
    settle();
    KTHTTP::awaitAnchors();
    EXPECT_EQ(anchorLoads, 1);
}

TEST_F(AppTest, StartWithoutAnAddressAsksForOneInThePreferences) {
    ark->setBase("");
    start();
    EXPECT_TRUE(notes().window()->isVisible());
    ASSERT_NE(app->prefs(), nullptr);
    EXPECT_TRUE(app->prefs()->prefs().window()->isVisible());
    EXPECT_EQ(app->prefs()->result()->text(), "Enter your ark's address to begin.");
    EXPECT_EQ(daemon.count(), 0u);  // the store waits for an address

    // An address typed there starts the store once.
    app->prefs()->address()->setText("127.0.0.1:7777/");
    app->prefs()->apply();
    settle();
    EXPECT_EQ(app->prefs()->address()->text(), "http://127.0.0.1:7777");
    EXPECT_EQ(daemon.count("GET", KPStore::kNotesPath), 1u);
    EXPECT_TRUE(store->isLoaded());
    app->prefs()->apply();
    settle();
    EXPECT_EQ(daemon.count("GET", KPStore::kNotesPath), 1u);
}

// --- Quitting ---

TEST_F(AppTest, QuittingWithNothingUnsavedEndsAtOnce) {
    start();
    find(menu("File"), "Quit Kestrel Notes")->trigger();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(idleClosed, 1);
    EXPECT_FALSE(app->isWaitingToQuit());
    EXPECT_FALSE(notes().window()->isVisible());
    app->quit();  // a second request changes nothing
    EXPECT_EQ(exits.size(), 1u);
}

TEST_F(AppTest, ClosingTheMainWindowQuitsThroughTheSamePath) {
    start();
    notes().newNote();  // an empty draft on the pad
    ASSERT_TRUE(store->isDraft(notes().selectedNote()));
    const size_t listed = store->allNotes().size();
    EXPECT_FALSE(notes().window()->close());  // refused: the quit hides it
    EXPECT_FALSE(notes().window()->isVisible());
    EXPECT_EQ(store->allNotes().size(), listed - 1);  // the draft is gone
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(AppTest, QuittingRightAfterTypingSendsTheEditAndEndsWhenItIsAnswered) {
    start();
    typeAtEnd(" and more");
    ASSERT_TRUE(store->isBusy());
    daemon.hold("PUT", std::string(KPStore::kNotesPath));
    app->quit();
    // Sent at once, not after the save delay; the window went at once.
    ASSERT_TRUE(daemon.waitHeld());
    EXPECT_FALSE(notes().window()->isVisible());
    EXPECT_TRUE(app->isWaitingToQuit());
    EXPECT_TRUE(exits.empty());
    daemon.release();
    run(250);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_LE(app->quitWaited(), 1);
    EXPECT_EQ(daemonNoteText("c"), "Cheese and more");
    EXPECT_EQ(daemon.count("PUT", KPStore::kNotesPath), 1u);
}

TEST_F(AppTest, QuittingWhileTheDaemonIsAwayWaitsAboutTenSecondsAndKeepsTheEditForTheNextStart) {
    start();
    daemon.failAll({});
    typeAtEnd(" offline");
    app->quit();
    run(10000);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(app->isWaitingToQuit());
    run(250);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(app->quitWaited(), 41);
    ASSERT_TRUE(fileText("pending.json"));
    EXPECT_NE(fileText("pending.json")->find("Cheese offline"), std::string::npos);

    // The next start, over the same folder, sends it.
    app.reset();
    daemon.heal();
    others.push_back(makeStore(root.path()));
    others.back()->start();
    run(2000);
    EXPECT_EQ(daemonNoteText("c"), "Cheese offline");
    EXPECT_FALSE(KTFiles::exists(file("pending.json")));
}

TEST_F(AppTest, ALaterLaunchDuringTheWaitCallsTheQuitOffAndShowsTheWindow) {
    start();
    daemon.failAll({});
    typeAtEnd("!");
    app->quit();
    run(2000);
    ASSERT_TRUE(app->isWaitingToQuit());
    EXPECT_FALSE(notes().window()->isVisible());
    KPWindow* same = app->notes();
    app->reopen();
    EXPECT_FALSE(app->isWaitingToQuit());
    EXPECT_FALSE(app->isQuitting());
    EXPECT_EQ(app->notes(), same);
    EXPECT_TRUE(notes().window()->isVisible());
    run(20000);
    EXPECT_TRUE(exits.empty());
    // A new quit waits afresh.
    app->quit();
    run(10000);
    EXPECT_TRUE(exits.empty());
    run(250);
    EXPECT_EQ(exits, std::vector<int>{0});
}

// The application over a store that writes its files on the writer's thread.
class AppAsideTest : public AppTest {
  protected:
    void SetUp() override {
        writeAside = true;
        AppTest::SetUp();
    }
    // Whether the notes cache appears within a fifth of a second.
    bool cacheAppears() {
        return loop.runUntil([this] { return KTFiles::exists(file("notes.json")); }, 200);
    }
};

// The window shows the loaded notes before the cache file of that load is
// written: the file waits for the first paint, or a second at the latest.
TEST_F(AppAsideTest, TheCacheOfTheFirstLoadWaitsForTheFirstPaint) {
    for (const bool paints : {true, false}) {
        SCOPED_TRACE(paints);
        start();
        ASSERT_TRUE(store->isLoaded());
        EXPECT_EQ(shownId(), "c");
        EXPECT_FALSE(cacheAppears());
        if (paints)
            painted();
        else
            run(1000);
        EXPECT_TRUE(cacheAppears());
        EXPECT_EQ(fileText("notes.json"), KTJSON::dataWithObject(KTJSON::parse(kNotes)));
        app.reset();
        ASSERT_TRUE(KTFiles::removeFile(file("notes.json")));
    }
}

TEST_F(AppTest, AnUnwritableCacheFolderKeepsEditsInMemoryAndStillSends) {
    // A file where the folder should be stops every write, for root too.
    const std::string folder = root.path() + "/Kestrel Notes";
    ASSERT_TRUE(KTFiles::writeAtomic(folder, "not a folder"));
    std::vector<std::string> logged;
    KTLogSetSink([&](std::string_view line) {
        if (line.rfind("Kestrel Notes: ", 0) == 0) logged.emplace_back(line);
    });
    make();
    app->start();
    // The folder is tried on the work queue: the start does not wait for it.
    EXPECT_TRUE(logged.empty());
    settle();
    KTLogSetSink(nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(
        logged[0].rfind("Kestrel Notes: the cache folder " + root.path() + "/Kestrel Notes/", 0),
        0u)
        << logged[0];
    EXPECT_NE(logged[0].find("edits are kept in memory"), std::string::npos);
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(shownId(), "c");
    const QString cannot = "Cannot save to the cache folder; edits are kept until it can.";
    EXPECT_EQ(notes().statusText(), cannot);
    typeAtEnd(" kept");
    EXPECT_EQ(notes().statusText(), cannot);
    EXPECT_EQ(*store->noteWithId("c")->ktString("text"), "Cheese kept");
    EXPECT_FALSE(KTFiles::exists(file("pending.json")));
    daemon.failAll({});
    run(1000);
    EXPECT_EQ(*store->noteWithId("c")->ktString("text"), "Cheese kept");
    EXPECT_TRUE(notes().statusText().startsWith("Offline: ")) << notes().statusText().toStdString();
    daemon.heal();
    run(6000);
    EXPECT_EQ(daemonNoteText("c"), "Cheese kept");
    EXPECT_EQ(notes().statusText(), cannot);
}

// Edits that neither ark nor the cache folder takes: a folder where the
// pending file should be stops its writes (for root too), and ark refuses.
class AppUnkeptTest : public AppAsideTest {
  protected:
    static constexpr const char* kQuestion = "Quit and lose your latest edits?";

    void editOffline() {
        start();
        run(1000);  // the first load's cache files are written
        ASSERT_TRUE(KTFiles::makeDirs(file("pending.json")));
        daemon.failAll({});
        typeAtEnd(" unkept");
        run(1000);
        ASSERT_TRUE(store->away());
        until([this] { return store->editsOnlyInMemory(); });
    }
    // The quit ran its course: the wait for ark, then the end.
    void quitsAfterTheWait() {
        EXPECT_TRUE(app->isQuitting());
        EXPECT_FALSE(notes().window()->isVisible());
        run(10250);
        EXPECT_EQ(exits, std::vector<int>{0});
    }
    size_t questions() const {
        return size_t(std::count_if(asked.begin(), asked.end(), [](const QString& a) {
            return a.startsWith(QString(kQuestion) + "|");
        }));
    }
};

TEST_F(AppUnkeptTest, QuittingAsksFirstAndCancelKeepsTheWindowAndTheEdits) {
    editOffline();
    typingOnThePad();
    answers = {false, false};
    find(menu("File"), "Quit Kestrel Notes")->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QString(kQuestion) +
                            "|Ark does not answer, and the cache folder cannot be written, so "
                            "the edits not yet sent exist only in this window. Keep Kestrel "
                            "Notes open until ark answers or the folder can be written again."
                            "|Quit Anyway");
    EXPECT_FALSE(notes().window()->close());  // the window's close asks the same
    EXPECT_EQ(questions(), 2u);
    EXPECT_FALSE(app->isQuitting());
    EXPECT_TRUE(notes().window()->isVisible());
    run(20000);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(padText(), "Cheese unkept");

    // The folder can take the file again: it is written as the quit begins,
    // and the quit asks nothing.
    ASSERT_TRUE(std::filesystem::remove(file("pending.json")));
    find(menu("File"), "Quit Kestrel Notes")->trigger();
    EXPECT_EQ(questions(), 2u);
    EXPECT_NE(fileText("pending.json").value_or("").find("Cheese unkept"), std::string::npos);
    quitsAfterTheWait();
}

TEST_F(AppUnkeptTest, QuitAnywayQuits) {
    editOffline();
    answers = {true};
    find(menu("File"), "Quit Kestrel Notes")->trigger();
    EXPECT_EQ(questions(), 1u);
    quitsAfterTheWait();
}

// The folder takes the file again during the wait: the end of the wait
// writes it, whichever way the quit came.
TEST_F(AppUnkeptTest, AFolderWritableAgainDuringTheWaitGetsTheEditsAtItsEnd) {
    editOffline();
    app->quit();
    run(5000);
    ASSERT_TRUE(std::filesystem::remove(file("pending.json")));
    quitsAfterTheWait();
    EXPECT_NE(fileText("pending.json").value_or("").find("Cheese unkept"), std::string::npos);
}

// A stop signal or the session's end has nobody to ask.
TEST_F(AppUnkeptTest, AQuitNobodyAskedForGoesWithoutAQuestion) {
    editOffline();
    app->quit();
    EXPECT_EQ(questions(), 0u);
    quitsAfterTheWait();
}

// With ark answering, the quit's wait sends the edits: nothing to ask.
TEST_F(AppUnkeptTest, WithArkAnsweringTheQuitSendsTheEditsWithoutAsking) {
    start();
    run(1000);
    ASSERT_TRUE(KTFiles::makeDirs(file("pending.json")));
    typeAtEnd(" unkept");
    until([this] { return store->editsOnlyInMemory(); });
    daemon.hold("PUT", std::string(KPStore::kNotesPath));
    find(menu("File"), "Quit Kestrel Notes")->trigger();
    EXPECT_EQ(questions(), 0u);
    ASSERT_TRUE(daemon.waitHeld());  // sent at once, as any quit sends
    EXPECT_TRUE(app->isWaitingToQuit());
    daemon.release();
    run(250);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(daemonNoteText("c"), "Cheese unkept");
}

}  // namespace
