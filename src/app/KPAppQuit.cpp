// Quitting: one path for Quit, the main window's close, the stop signals and
// the session's end. The windows go at once; the program itself waits for the
// store to send its edits, polling every quarter second, at most 41 times.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMessageBox>

#include "KPApp.h"
#include "KPMessageBox.h"
#include "KPPrefs.h"
#include "KPStore.h"
#include "KTHTTP.h"
#include "KTPreferences.h"

namespace {

constexpr int64_t kQuitPollMs = 250;
constexpr int kQuitPolls = 40;  // the wait ends when the count passes this

}  // namespace

void KPApp::quit() {
    if (quitting_ || finished_) return;
    quitting_ = true;
    // A field being edited in the preferences is applied as they close.
    if (prefs_ && prefs_->prefs().window()->isVisible()) prefs_->prefs().window()->close();
    if (about_) about_->hide();
    if (notes_) {
        notes_->windowWillClose();  // the empty draft goes, the edits are sent
        notes_->window()->hide();
    }
    if (applicationShouldTerminate() == Reply::Now) finish();
}

void KPApp::quitAsked() {
    if (quitting_ || finished_) return;
    KPStore& store = *setup_.store;
    // With ark answering, the wait below sends the edits; the question is
    // only for edits that nothing would keep.
    if (store.away() && store.editsOnlyInMemory() && !store.keepEditsNow()) {
        const QString title = QStringLiteral("Quit and lose your latest edits?");
        const QString message = QStringLiteral(
            "Ark does not answer, and the cache folder cannot be written, so the edits "
            "not yet sent exist only in this window. Keep Kestrel Notes open until ark "
            "answers or the folder can be written again.");
        const QString button = QStringLiteral("Quit Anyway");
        const bool agreed = setup_.confirmQuit ? setup_.confirmQuit(title, message, button)
                                               : KPAskToConfirm(notes_ ? notes_->window() : nullptr,
                                                                title, message, button, true);
        if (!agreed) return;
    }
    quit();
}

KPApp::Reply KPApp::applicationShouldTerminate() {
    setup_.store->flush();
    if (!setup_.store->isBusy()) return Reply::Now;
    quitWaited_ = 0;
    quitTimer_ = setup_.loop->every(kQuitPollMs, [this] { quitTick(); });
    return Reply::Later;
}

void KPApp::quitTick() {
    setup_.store->flush();
    ++quitWaited_;
    if (quitWaited_ > kQuitPolls || !setup_.store->isBusy()) {
        setup_.loop->cancel(quitTimer_);
        quitTimer_ = 0;
        // Edits that ark did not take and the folder would not hold get a
        // last try at the pending file: the disk may have room again.
        setup_.store->keepEditsNow();
        finish();
    }
}

void KPApp::applicationWillTerminate() {
    if (setup_.closeIdle)
        setup_.closeIdle();
    else
        KTHTTP::closeIdle();
}

void KPApp::finish() {
    finished_ = true;
    // The cache files still being written aside reach the disk before the end.
    setup_.store->settleFiles();
    applicationWillTerminate();
    if (setup_.exit)
        setup_.exit(0);
    else
        QCoreApplication::exit(0);
}
