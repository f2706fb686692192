// The controller of the one main window: builds the window with the pad, the
// corkboard, the status bar and the toolbar; decides which note is on the pad
// and whether the pad or the board shows; carries typed text into the store;
// switches, makes, renames and deletes boards; follows the store's
// notifications. Its duties are spread over KPWindow.cpp (assembly, toolbar,
// format controls), KPWindowNote.cpp (the note on the pad and editing),
// KPWindowBoards.cpp (boards and their menus) and KPWindowStatus.cpp (store
// reactions and the status line). Owned by the application (or a test); it
// owns the window. Main thread only.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KPBoardHost.h"
#include "KPBoardMenus.h"
#include "KPPadHost.h"
#include "KPZoom.h"
#include "KTJSON.h"

class KPBoardItem;
class KPBoardScroll;
class KPBoardView;
class KPFoundMarks;
class KPNameSheet;
class KPPadView;
class KPSearchField;
class KPSegmentedControl;
class KPStatusBar;
class KPStore;
class KTDefaults;
class KTEmoji;
class KTLoop;
class KTNotify;
class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QTextEdit;
class QToolBar;
class QToolButton;

class KPWindow : public QObject, public KPBoardHost, public KPPadHost {
  public:
    // What the window works with. The store, the defaults, the center and the
    // loop outlive the window; the emoji index may be left out (the shared
    // one), the beep too (the desktop's). `confirm` runs the modal alerts
    // (title, message, confirming button) and answers whether the user
    // confirmed; left out, a message box asks. `zoom` sets up the zoom runs.
    using Confirm =
        std::function<bool(const QString& title, const QString& message, const QString& button)>;
    struct Setup {
        std::shared_ptr<KPStore> store;
        KTDefaults* defaults = nullptr;
        KTNotify* notify = nullptr;
        KTLoop* loop = nullptr;
        KTEmoji* emoji = nullptr;
        std::function<void()> beep;
        Confirm confirm;
        KPZoom::Setup zoom;
    };

    explicit KPWindow(Setup setup);
    ~KPWindow() override;
    KPWindow(const KPWindow&) = delete;
    KPWindow& operator=(const KPWindow&) = delete;

    // --- Assembly, toolbar and format controls (KPWindow.cpp) ---
    QMainWindow* window() const { return window_; }
    void show();
    // Discards an empty draft on the pad and sends pending edits at once.
    void windowWillClose();
    void validateToolbar();
    void settingsChanged();
    void syncFormatControls();
    void stepSize(int segment);
    void pickFace(int segment);

    // --- The note on the pad (KPWindowNote.cpp) ---
    KTObject selectedNote() const;
    bool isSearching() const;
    void refresh();
    void showNote(const KTObject& note);
    void setOnBoard(bool onBoard, bool centred);
    void toggleBoard(KPBoardButton* sender = nullptr) override;
    void boardOpen(const std::string& noteId) override;
    void padTurn(int by) override;
    void padPickTint(const std::string& name) override;
    // The note the Note menu acts on, given the control that had the focus
    // before the menu opened: the note on the pad; on the corkboard, the card
    // the keyboard's ring is on while the board has the focus, else none.
    KTObject menuNote(const QWidget* focus) const;
    // Tags 1 to 6 pick the colours in menu order; any other tag picks white.
    void pickColor(int tag, const QWidget* focus);
    void newNote();
    // The toolbar's Delete: the note on the pad.
    void deleteNote();
    // The Note menu's Delete.
    void deleteMenuNote(const QWidget* focus);
    void deleteCard(const std::string& noteId);
    void boardDelete(const std::string& noteId) override { deleteCard(noteId); }
    // Escape on the corkboard of notes found ends the search there.
    bool boardEscape() override;
    void deleteAsking(const KTObject& note);
    void focusSearch();
    // Find Next and Find Previous: selects the next (or the one before) place
    // on the pad where a word of the search occurs; a beep when none does.
    void findNext(bool backward);
    void textDidChange();

    // --- Boards and their menus (KPWindowBoards.cpp) ---
    std::string boardUp() const;
    void keepBoard(const std::string& id);
    void nameBoard();
    void followNote();
    void switchBoard(const std::string& id);
    QMenu* boardsMenu() override;
    bool offersBoardMenu() const override { return true; }
    QMenu* boardMenuFor(const std::string& noteId) override;
    // The application's menus are refilled with these just before they open.
    void fillBoardsMenu(QMenu& menu);
    void fillMoveMenu(QMenu& menu, const QWidget* focus);
    void pickBoard(QAction* item);
    void newBoard();
    void madeBoard(const QString& name);
    void renameBoard();
    void renamedBoard(const QString& name, const std::string& id);
    void deleteBoard();
    void moveToBoard(QAction* item);

    // --- Store reactions and the status line (KPWindowStatus.cpp) ---
    void storeChanged();
    void stateChanged();
    void showStatus();

    // Views and state, for the application's menus and for tests.
    KPPadView* pad() const { return pad_; }
    QTextEdit* editor() const;
    KPBoardScroll* boardScroll() const { return boardScroll_; }
    KPBoardView* board() const { return board_; }
    KPBoardItem* boardItem() const { return boardItem_; }
    QToolBar* toolbar() const { return toolbar_; }
    QAction* newNoteAction() const { return newNoteAction_; }
    QAction* deleteAction() const { return deleteAction_; }
    KPSegmentedControl* sizeControl() const { return sizeControl_; }
    KPSegmentedControl* faceControl() const { return faceControl_; }
    KPSearchField* searchField() const { return search_; }
    QLabel* statusLabel() const { return status_; }
    // The whole status text; the label may show it cut at its tail.
    const QString& statusText() const { return statusText_; }
    const std::vector<KTObject>& pages() const { return pages_; }
    const std::optional<std::string>& selectedId() const { return selectedId_; }
    bool onBoard() const { return onBoard_; }
    // The name sheet now open on the window, if any.
    KPNameSheet* sheet() const;

  private:
    friend class KPWindowContent;

    // The window's parts, built in order by the constructor.
    void buildViews();
    void buildToolbar();
    // The content's children placed for its size: pad and board above the
    // status bar.
    void layoutContent();
    // The status label's text cut at its tail to fit.
    void fitStatus();
    // The same with the selected note given, when the caller has it at hand:
    // the store finds a note by id in a walk over all notes.
    void validateToolbar(const KTObject& selected);
    void followNote(const KTObject& selected);
    void beep() const;
    // Gives a note a colour by name; "white" takes its colour away.
    void tint(const KTObject& note, const std::string& name);
    bool confirm(const QString& title, const QString& message, const QString& button);
    // The editor's text and formats after the store's settings, without
    // reporting the change as an edit.
    void applySettings();

    std::shared_ptr<KPStore> store_;
    KTDefaults& defaults_;
    KTNotify& notify_;
    KTLoop& loop_;
    KTEmoji* emoji_;
    std::function<void()> beep_;
    Confirm confirm_;
    KPZoom::Setup zoom_;

    QMainWindow* window_ = nullptr;
    QWidget* content_ = nullptr;
    KPPadView* pad_ = nullptr;
    KPBoardScroll* boardScroll_ = nullptr;
    KPBoardView* board_ = nullptr;
    KPStatusBar* statusBar_ = nullptr;
    QLabel* status_ = nullptr;
    QString statusText_;
    QToolBar* toolbar_ = nullptr;
    QPointer<QToolButton> more_;  // the toolbar's overflow button; the toolbar owns it
    KPBoardItem* boardItem_ = nullptr;
    QAction* newNoteAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    KPSegmentedControl* sizeControl_ = nullptr;
    KPSegmentedControl* faceControl_ = nullptr;
    KPSearchField* search_ = nullptr;
    KPFoundMarks* found_ = nullptr;  // the search words marked on the pad; the editor owns it
    std::unique_ptr<QMenu> boardsMenu_;
    std::unique_ptr<QMenu> cardMenu_;
    QPointer<QObject> sheet_;  // a KPNameSheet
    KPBoardActions actions_;

    std::string boardId_;
    std::vector<KTObject> pages_;
    std::optional<std::string> selectedId_;
    // Where the corkboard was scrolled when a search began: the cards found
    // show from the first, and clearing the search goes back there.
    std::optional<QPointF> scrolledBeforeSearch_;
    bool onBoard_ = false;
    bool filling_ = false;
    bool moving_ = false;
};
