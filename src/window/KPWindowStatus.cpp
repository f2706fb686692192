// Reactions to the store's notifications and the status line.
#include <QLabel>
#include <QPointer>

#include "KPBoardView.h"
#include "KPStore.h"
#include "KPWindow.h"
#include "KPWindowText.h"
#include "KTDefaults.h"
#include "KTLoop.h"

namespace {
// The board benchmark starts at most once in a process, even over reloads.
bool benched = false;
}  // namespace

void KPWindow::storeChanged() {
    refresh();
    if (!benched && store_->isLoaded() && defaults_.boolean("KPBoardBench")) {
        benched = true;
        setOnBoard(true, true);
        QPointer<KPBoardView> board = board_;
        loop_.after(2000, [board] {
            if (board) board->bench();
        });
    }
}

void KPWindow::stateChanged() {
    showStatus();
    validateToolbar();
    syncFormatControls();
}

void KPWindow::showStatus() {
    if (!status_ || !search_) return;
    statusText_ = KPStatusLine(KPStatusInputOf(*store_, pages_, isSearching(), boardUp()));
    fitStatus();
}

void KPWindow::fitStatus() {
    if (!status_) return;
    const QString shown =
        status_->fontMetrics().elidedText(statusText_, Qt::ElideRight, status_->width());
    if (status_->text() != shown) status_->setText(shown);
    status_->setAccessibleName(statusText_);
    // A line cut at its tail is read whole by resting the pointer on it.
    status_->setToolTip(shown == statusText_ ? QString() : statusText_);
}
