// Boards: the board up and its remembering, following the note on the pad,
// switching boards, the board menus, and making, renaming, deleting and
// moving with the store's board operations.
#include <QAction>
#include <QMainWindow>
#include <QMenu>

#include "KPBoardItem.h"
#include "KPBoardScroll.h"
#include "KPNameSheet.h"
#include "KPPages.h"
#include "KPSearchField.h"
#include "KPStore.h"
#include "KPWindow.h"
#include "KPWindowText.h"
#include "KTDefaults.h"
#include "KTIsolated.h"

// Non-null only while a name sheet is open: newBoard and renameBoard refuse on it, so a second
// sheet never replaces the first in sheet_.
KPNameSheet* KPWindow::sheet() const {
    // A sheet that has closed waits for its deletion; it is attached no more.
    auto* sheet = static_cast<KPNameSheet*>(sheet_.data());
    return sheet && sheet->isVisible() ? sheet : nullptr;
}

// An id the store does not know counts as no board, but boardId_ itself is kept. So a remembered
// board survives until the store knows its boards; only then does refresh drop an id that is still
// missing.
std::string KPWindow::boardUp() const {
    return !boardId_.empty() && store_->hasBoard(boardId_) ? boardId_ : std::string();
}

// An empty id means no board and removes the default instead of storing an empty one. The notes
// are not listed again here; a caller that needs the new board's cards calls refresh afterwards.
void KPWindow::keepBoard(const std::string& id) {
    boardId_ = id;
    if (id.empty())
        defaults_.remove("Board");
    else
        defaults_.set("Board", KTValue(id));
    nameBoard();
}

void KPWindow::nameBoard() {
    const QString name = QString::fromStdString(store_->nameOfBoard(boardUp()));
    if (boardItem_) {
        const QString shown = KPShortBoardName(name);
        if (boardItem_->label() != shown) boardItem_->setLabel(shown);
    }
    showStatus();
}

void KPWindow::followNote() {
    followNote(selectedNote());
}

// No answer from KPBoardToFollow leaves the board as it is, so keepBoard writes the defaults only
// when there is a board to go to.
void KPWindow::followNote(const KTObject& selected) {
    if (const auto board = KPBoardToFollow(*store_, selected, onBoard_, boardUp()))
        keepBoard(*board);
}

void KPWindow::switchBoard(const std::string& id) {
    const bool other = id != boardUp();
    if (other || isSearching()) {
        // The draft goes first, while selectedId_ still names it; after the reset below
        // selectedNote would return nothing to discard.
        store_->discardIfEmptyDraft(selectedNote());
        search_->setText(QString());
        if (other) {
            keepBoard(id);
            // Cleared before refresh, which follows the selected note: with the old one still
            // selected, it could lead back to the board just left.
            selectedId_.reset();
        }
        refresh();
        if (other) boardScroll_->clip()->scrollToPoint(QPointF(0, 0));
    }
    if (!onBoard_) setOnBoard(true, false);
}

void KPWindow::fillBoardsMenu(QMenu& menu) {
    ::fillBoardsMenu(menu, *store_, boardUp(), actions_);
}

void KPWindow::fillMoveMenu(QMenu& menu, const QWidget* focus) {
    ::fillMoveMenu(menu, *store_, menuNote(focus), onBoard_, actions_);
}

// Refilled at each call, so the entries match the store at that moment; the window keeps ownership
// of the menu.
QMenu* KPWindow::boardsMenu() {
    fillBoardsMenu(*boardsMenu_);
    return boardsMenu_.get();
}

QMenu* KPWindow::boardMenuFor(const std::string& noteId) {
    // One card menu at a time; the last one is kept until the next is asked for.
    cardMenu_.reset(::boardMenuFor(*store_, noteId, actions_));
    return cardMenu_.get();
}

void KPWindow::pickBoard(QAction* item) {
    const std::optional<std::string> id = KPPickedBoard(*store_, item ? item->data() : QVariant());
    // Only a missing id is refused; an empty one passes and means no board.
    if (!id) {
        beep();
        return;
    }
    show();
    switchBoard(*id);
}

void KPWindow::newBoard() {
    if (!store_->canChangeBoards() || sheet()) {
        beep();
        return;
    }
    show();
    sheet_ = KPNameSheet::askOn(window_, QStringLiteral("Name of the new board:"), QString(),
                                QStringLiteral("Create"),
                                [this](const QString& name, const QVariant&) { madeBoard(name); });
}

void KPWindow::madeBoard(const QString& name) {
    if (const std::optional<std::string> id = store_->newBoardNamed(name.toStdString()))
        switchBoard(*id);
    else
        beep();
}

void KPWindow::renameBoard() {
    const std::string up = boardUp();
    if (up.empty() || !store_->canChangeBoards() || sheet()) {
        beep();
        return;
    }
    show();
    const QString name = QString::fromStdString(store_->nameOfBoard(up));
    // The board's id travels with the sheet as its context, so the new name goes to the board the
    // sheet asked about, even if another one is up when it is confirmed.
    sheet_ = KPNameSheet::askOn(
        window_, QStringLiteral("Rename the board “%1” to:").arg(KTIsolated(name)), name,
        QStringLiteral("Rename"),
        [this](const QString& to, const QVariant& context) {
            renamedBoard(to, context.toString().toStdString());
        },
        QString::fromStdString(up));
}

void KPWindow::renamedBoard(const QString& name, const std::string& id) {
    // Checked again because the sheet does not block: the board may have gone, or changes may have
    // become impossible, while it was open.
    if (!store_->hasBoard(id) || id.empty() || !store_->canChangeBoards()) {
        beep();
        return;
    }
    store_->renameBoard(id, name.toStdString());
}

void KPWindow::deleteBoard() {
    // The board is fixed here, before the alert; the steps after it use this id and not boardUp,
    // which may differ by then.
    const std::optional<KPBoardDeletion> deletion =
        KPBoardDeletionOf(*store_, boardUp(), sheet() != nullptr);
    if (!deletion) {
        beep();
        return;
    }
    if (!confirm(deletion->title, deletion->message, QStringLiteral("Delete"))) return;
    // The alert ran the event loop: the board may have gone meanwhile.
    if (!store_->hasBoard(deletion->board) || !store_->canChangeBoards()) {
        beep();
        return;
    }
    store_->deleteBoard(deletion->board);
    switchBoard({});
}

void KPWindow::moveToBoard(QAction* item) {
    const std::optional<KPMove> move =
        KPMoveOf(*store_, item ? item->data() : QVariant(), selectedNote());
    if (!move) {
        beep();
        return;
    }
    // A refresh that runs inside moveNote sees this and, unless a search is on, lists the board
    // still up instead of following the note to its new board.
    moving_ = true;
    store_->moveNote(move->note, move->board);
    moving_ = false;
}
