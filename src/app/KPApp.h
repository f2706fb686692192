// The application: builds the menu bar, starts the program (trust anchors,
// emoji, main window, store or preferences), shows the window again when a
// later launch asks, and quits through one path that holds back until the
// store has sent its edits or about 10 seconds have passed. Its duties are
// spread over KPApp.cpp (start, window, preferences, about), KPAppMenus.cpp
// (the menu bar) and KPAppQuit.cpp (quitting). Made once by main (or a test)
// and kept for the run; main thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KPWindow.h"
#include "KTLoop.h"

class KPArk;
class KPPrefs;
class KPStore;
class KTDefaults;
class KTNotify;
class KTWork;
class QAction;
class QMenu;
class QMessageBox;
class QWidget;

class KPApp : public QObject {
  public:
    // What the application works with; all of it outlives the application.
    // `window` is handed to the main window as it is, with the store, the
    // defaults, the center, the loop and the emoji index filled in from here.
    struct Setup {
        std::shared_ptr<KPStore> store;
        std::shared_ptr<KPArk> ark;
        KTDefaults* defaults = nullptr;
        KTNotify* notify = nullptr;
        KTLoop* loop = nullptr;
        KTWork* work = nullptr;                     // the api queue, for the preferences' check
        KPWindow::Setup window = {};                // beep, alerts and zoom of the main window
        std::function<void()> loadAnchors = {};     // none: the system's bundle (KPLoadAnchors)
        std::function<void()> makeEmoji = {};       // none: the shared emoji index
        std::function<void()> closeIdle = {};       // none: the HTTP client's idle connections
        std::function<void(int status)> exit = {};  // none: the Qt event loop ends
        // Asks before a quit that would lose edits; none: an alert asks, with
        // "Cancel" as its default.
        KPWindow::Confirm confirmQuit = {};
    };

    // The Font menu's rows: title and the settings value.
    struct Face {
        const char* title;
        const char* value;
    };
    static const std::vector<Face> faces;
    static const std::vector<int> sizes;

    explicit KPApp(Setup setup);
    ~KPApp() override;
    KPApp(const KPApp&) = delete;
    KPApp& operator=(const KPApp&) = delete;

    // --- Start, window and preferences (KPApp.cpp) ---
    // The start: trust anchors, the emoji index, the main window, then the
    // store's start when the daemon client has an address, else the preferences.
    void start();
    // Makes the main window (and its menu bar) once and shows it.
    void showNotes();
    // Makes the preferences once and shows them.
    void showPreferences();
    // A later launch asked for the window: a quit under way is called off and
    // the window shows again, raised.
    void reopen();
    // Help > About: name, version, icon and the daemon address in use.
    void showAbout();
    // Logs when the store's cache folder cannot be written: the store then
    // keeps its edits in memory only. Checked on the store's work queue.
    void checkCacheFolder() const;

    // --- The menu bar (KPAppMenus.cpp) ---
    // Installs the menu bar on the main window.
    void buildMenus();
    // The Font and Size items' check marks from the store's settings; every
    // item stays enabled, so choosing one before the settings are read does nothing.
    void validateFormatItems();
    // The Edit menu's Undo to Select All on for what the focused control can do.
    void validateEditItems();
    void setFontSize(QAction* item);
    void setFontFace(QAction* item);

    // --- Quitting (KPAppQuit.cpp) ---
    // The one way out: Quit, closing the main window, SIGTERM and SIGINT, the
    // session's end. The empty draft goes, the edits are sent, the windows are
    // hidden at once, and the program ends when the store is idle or after 41
    // polls a quarter of a second apart.
    void quit();
    // Quit as a person asks it, from the menu or by closing the main window:
    // when ark does not answer and edits could not be written to the cache
    // folder either, the pending file is tried once more, and if it still
    // fails the person is asked whether to quit and lose those edits.
    void quitAsked();
    enum class Reply { Now, Later };
    // Sends what waits for the save timer; Later starts the polls.
    Reply applicationShouldTerminate();
    // One poll: sends again, and ends the wait when the store is idle or the
    // polls are used up.
    void quitTick();
    // Last thing before the program ends: closes the idle connections.
    void applicationWillTerminate();

    // State and parts, for main and for tests.
    KPWindow* notes() const { return notes_.get(); }
    KPPrefs* prefs() const { return prefs_.get(); }
    QMenu* boardsMenu() const { return boardsMenu_; }
    QMenu* moveMenu() const { return moveMenu_; }
    QMessageBox* aboutBox() const { return about_; }
    // The menu bar's menus in order (File, Edit, Note, Board, Format, Window, Help).
    const std::vector<QMenu*>& menus() const { return menus_; }
    bool isQuitting() const { return quitting_; }
    bool isWaitingToQuit() const { return quitTimer_ != 0; }
    int quitWaited() const { return quitWaited_; }

  private:
    friend class KPAppCloseWatch;
    // Starts loading the trust anchors aside when the daemon's address is https.
    void loadAnchorsIfSecure() const;
    // Runs `then` on the loop after the window's first paint of the notes
    // (or of no notes, without an address), a second after the start at the
    // latest.
    void afterFirstPaint(QWidget* window, std::function<void()> then);
    // The last step of quitting: idle connections closed, the loop told to end.
    void finish();
    // The action that the Edit menu's item runs on the focused text control.
    void editCommand(const char* slot);
    // The control the Edit menu acts on: the focused one, or while the menu
    // bar holds the focus (opened from the keyboard) the one it took it from.
    QWidget* editFocus() const;
    void focusMoved(QWidget* old, QWidget* now);
    // The window Close and Minimize act on: the preferences or the About box
    // when it is the active window, else the main window.
    QWidget* frontWindow() const;
    void closeActive();
    void minimizeActive();

    Setup setup_;
    std::unique_ptr<KPWindow> notes_;
    std::shared_ptr<KPPrefs> prefs_;
    std::vector<QMenu*> menus_;
    std::vector<std::pair<QAction*, const char*>> editItems_;  // with their controls' slots
    QMenu* boardsMenu_ = nullptr;
    QMenu* moveMenu_ = nullptr;
    std::vector<QAction*> faceItems_;
    std::vector<QAction*> sizeItems_;
    QMessageBox* about_ = nullptr;
    QPointer<QWidget> lastFocus_;  // the last focused control outside the menus
    KTLoop::TimerId quitTimer_ = 0;
    int quitWaited_ = 0;
    bool quitting_ = false;
    bool finished_ = false;
};

// The program's icon: the desktop theme's "kestrel-notes", else the pictures
// of it in the resource folder.
QIcon KPAppIcon();

// Whether the Edit menu's command `slot` ("undo", "redo", "cut", "copy",
// "paste", "selectAll") can do anything for the focused control: a text
// control answers as its own menu would, another one when it has the slot.
bool KPCanEdit(const QWidget* focus, std::string_view slot);
