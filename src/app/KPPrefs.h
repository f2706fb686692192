// The application's preferences: one KTPreferences window with the "ark Desk"
// pane, where the user types the daemon's address and, when the daemon asks
// for one, an API token. Leaving a field applies both to the daemon client; a
// new address starts the note store over. "Check" asks the daemon on the api
// queue whether address and token are accepted and shows the answer as a
// sentence. Made once by the application and kept for the run (a check's job
// holds it too); main thread, but for checkOnWorker.
#pragma once

#include <QString>
#include <any>
#include <functional>
#include <memory>

class KPArk;
class KTDefaults;
class KTJob;
class KTPreferences;
class KTSpinner;
class KTWork;
class QLabel;
class QLineEdit;
class QPushButton;

class KPPrefs : public std::enable_shared_from_this<KPPrefs> {
  public:
    struct Setup {
        std::shared_ptr<KPArk> ark;          // the daemon client the fields edit
        KTDefaults* defaults = nullptr;      // where the window keeps its pane and corner
        KTWork* work = nullptr;              // the api queue, for the check
        std::function<void()> restartStore;  // the store's start, against a new address
    };

    // Builds the pane and the window (not shown yet).
    static std::shared_ptr<KPPrefs> make(Setup setup);
    ~KPPrefs();
    KPPrefs(const KPPrefs&) = delete;
    KPPrefs& operator=(const KPPrefs&) = delete;

    // Fills the fields from the daemon client, shows the window and puts the
    // keyboard in the address field; asks for an address when none is set.
    void show();
    // Stores both fields through the daemon client; restarts the store when the
    // address changed. Nothing before the first show. An address that is not a
    // URL or a token that cannot be sent is refused and said why, and the field
    // keeps what was typed.
    void apply();
    // The Check button: applies what the fields show, then asks the daemon.
    void check();
    // Worker: the client's check; its message, or "" when it passed.
    std::any checkOnWorker(KTJob& job);
    // Main thread: the check's outcome as a sentence.
    void checked(KTJob& job);

    // The window and its controls, for the application and for tests.
    KTPreferences& prefs() const { return *prefs_; }
    QLineEdit* address() const { return address_; }
    QLineEdit* token() const { return token_; }
    QLabel* result() const { return result_; }
    QPushButton* checkButton() const { return check_; }
    KTSpinner* spinner() const { return spinner_; }

  private:
    explicit KPPrefs(Setup setup);
    void init();
    // The result line's text, also as what a screen reader reads.
    void say(const QString& text);

    Setup setup_;
    std::unique_ptr<KTPreferences> prefs_;
    QLineEdit* address_ = nullptr;
    QLabel* result_ = nullptr;
    QLineEdit* token_ = nullptr;
    QPushButton* check_ = nullptr;
    KTSpinner* spinner_ = nullptr;
    bool filled_ = false;
    bool refused_ = false;  // the result line shows why the last apply refused a field
};
