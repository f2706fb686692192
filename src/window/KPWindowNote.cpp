// The note on the pad: listing, showing, paging, colouring, making and
// deleting notes, switching between pad and board, carrying typed text into
// the store, and the search.
#include <QApplication>
#include <QMainWindow>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include "KPBoardButton.h"
#include "KPBoardItem.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"
#include "KPClearScroll.h"
#include "KPFoundMarks.h"
#include "KPNote.h"
#include "KPPadView.h"
#include "KPPages.h"
#include "KPSearchField.h"
#include "KPStore.h"
#include "KPWindow.h"
#include "KPWindowText.h"
#include "KTEmojiEdit.h"
#include "KTEmojiMarker.h"
#include "KTLayoutHold.h"

KTObject KPWindow::selectedNote() const {
    return selectedId_ ? store_->noteWithId(*selectedId_) : KTObject();
}

bool KPWindow::isSearching() const {
    return KPIsSearching(search_ ? search_->text() : QString());
}

void KPWindow::refresh() {
    const int was = pageOf(pages_, selectedId_.value_or(std::string()));
    const KTObject sel = selectedNote();
    if (!boardId_.empty() && store_->boardsKnown() && !store_->hasBoard(boardId_)) keepBoard({});
    if (!(moving_ && !isSearching())) followNote(sel);
    pages_ = store_->notesOnBoard(boardUp(), search_->text().toStdString());
    found_->setSearch(search_->text());
    board_->setNotes(pages_);
    nameBoard();
    showNote(KPNoteAfterRefresh(pages_, sel, was));
}

void KPWindow::showNote(const KTObject& note) {
    const std::string* t = note ? note->ktString("text") : nullptr;
    const std::string text = t ? *t : std::string();
    const KPPageOf at = KPPageFor(pages_, note);

    const bool was = filling_;
    filling_ = true;
    const std::string* id = note ? note->ktString("id") : nullptr;
    const bool same = note && selectedId_ && id && *selectedId_ == *id;
    selectedId_ = note ? std::optional<std::string>(id ? *id : std::string()) : std::nullopt;

    QTextEdit* e = editor();
    const QString before = KPNoteText(*e->document());
    const QString after = QString::fromStdString(text);
    if (before != after) {
        // Another client's edit of the note being written keeps the caret
        // in the same words, moved by what was put in or taken out before
        // it. The line with the caret stays where it was on the screen, or,
        // with the caret out of sight, the first line shown: lines put in
        // above do not push the text being read or written down.
        const QTextCursor old = e->textCursor();
        const int anchor = old.anchor(), position = old.position();
        const int scrolled = e->verticalScrollBar() ? e->verticalScrollBar()->value() : 0;
        int held = -1, heldTop = 0;  // the place held still, and its height in the view
        if (same && e->isVisible()) {
            const QRect caret = e->cursorRect();
            const bool caretShown = e->viewport()->rect().intersects(caret);
            const QTextCursor shown = caretShown ? old : e->cursorForPosition(QPoint(0, 0));
            held = shown.position();
            heldTop = caretShown ? caret.top() : e->cursorRect(shown).top();
        }
        {
            // The text and its line heights in one edit: the note is laid out once.
            // The edit reports the whole text as changed when it ends; the new
            // text is already marked, so the marker does not search it again
            // (which would also leave its marks as a step to undo).
            const KTEmojiMarkerPause pause(pad_->scroll()->marker());
            QTextCursor once(e->document());
            once.beginEditBlock();
            pad_->setText(text);
            applySettings();
            once.endEditBlock();
        }
        if (same) {
            // The caret is placed and shown in the new text's lines.
            pad_->scroll()->layoutHold()->release();
            int places[] = {anchor, position, std::max(held, 0)};
            KPPlacesAfterChange(places, before, after);
            const int end = e->document()->characterCount() - 1;
            for (int& place : places) place = std::clamp(place, 0, end);
            QTextCursor c(e->document());
            c.setPosition(places[0]);
            c.setPosition(places[1], QTextCursor::KeepAnchor);
            e->setTextCursor(c);
            pad_->scroll()->scrollTo(scrolled);
            if (held >= 0) {
                QTextCursor now(e->document());
                now.setPosition(places[2]);
                pad_->scroll()->scrollTo(scrolled + e->cursorRect(now).top() - heldTop);
            }
        }
    }
    e->setReadOnly(!note);
    // Blank paper says what typing on it does (once the notes are in).
    const QString hint =
        !note && store_->isLoaded() ? QStringLiteral("Type to start a note.") : QString();
    if (e->placeholderText() != hint) e->setPlaceholderText(hint);
    // Another note found by a search opens where its words are, the caret
    // with them.
    if (!same && note) found_->showFirst(true);

    const QString date = note ? KPDateLine(note) : QString();
    const std::string* tint = note ? note->ktString("color") : nullptr;
    const std::string* nextTint = at.next ? at.next->ktString("color") : nullptr;
    pad_->setTint(tint, nextTint, date, at.page, int(pages_.size()));
    window_->setWindowTitle(KPWindowTitle(note));
    // The note shown is the store's own record (or none): no need to look it up.
    validateToolbar(note);
    filling_ = was;
    followNote(note);
}

void KPWindow::setOnBoard(bool b, bool centred) {
    const bool old = onBoard_;
    onBoard_ = b;
    boardItem_->button()->setOn(b);
    if (b) {
        store_->discardIfEmptyDraft(selectedNote());
        // A hidden scroll area keeps the range and size it had when last
        // shown; shown under the pad (nothing paints before the zoom), its
        // card is scrolled into view against the board as it is now.
        if (!old && window_->isVisible()) boardScroll_->show();
        board_->relayout();
    }
    followNote();
    if (old != b && window_->isVisible()) {
        QRectF card;
        if (!centred && selectedId_) {
            card = board_->cardRectOf(*selectedId_);
            if (!card.isEmpty()) {
                if (b) {
                    const auto& listed = board_->notes();
                    for (size_t i = 0; i < listed.size(); ++i)
                        if (const std::string* id = listed[i]->ktString("id");
                            id && *id == *selectedId_) {
                            board_->scrollCardIntoView(int(i));
                            break;
                        }
                }
                card = QRectF(board_->mapTo(window_, card.topLeft()), card.size());
            }
        }
        KPZoom::runToPad(!b, pad_, boardScroll_, card, zoom_);
    }
    // The target takes the focus before the source hides, so the focus does
    // not pass on as if tabbed (which would show the board's focus ring).
    if (b) {
        boardScroll_->show();
        board_->setFocus();
        pad_->hide();
    } else {
        pad_->show();
        editor()->setFocus();
        boardScroll_->hide();
    }
    validateToolbar();
    syncFormatControls();
}

void KPWindow::toggleBoard(KPBoardButton*) {
    setOnBoard(!onBoard_, false);
}

void KPWindow::boardOpen(const std::string& noteId) {
    const KTObject note = store_->noteWithId(noteId);
    if (!note) return;
    showNote(note);
    setOnBoard(false, false);
}

void KPWindow::padTurn(int by) {
    const std::optional<int> target = KPTurnTarget(pages_, selectedId_.value_or(""), by);
    if (!target) {
        beep();
        return;
    }
    store_->discardIfEmptyDraft(selectedNote());
    refresh();
    if (*target >= 0 && size_t(*target) < pages_.size()) showNote(pages_[size_t(*target)]);
}

void KPWindow::padPickTint(const std::string& name) {
    tint(selectedNote(), name);
}

void KPWindow::tint(const KTObject& note, const std::string& name) {
    if (!note) return;
    if (name == "white")
        store_->setColor(std::nullopt, note);
    else
        store_->setColor(name, note);
}

KTObject KPWindow::menuNote(const QWidget* focus) const {
    if (!onBoard_) return selectedNote();
    // On the corkboard the note on the pad is out of sight: the menu acts on
    // the card the keyboard chose, never on a note the user cannot see.
    if (focus != board_) return KTObject();
    const KTObject card = board_->ringedNote();
    const std::string* id = card ? card->ktString("id") : nullptr;
    return id ? store_->noteWithId(*id) : KTObject();
}

void KPWindow::pickColor(int tag, const QWidget* focus) {
    const auto& names = KPColorNames();
    tint(menuNote(focus),
         tag >= 1 && size_t(tag) <= names.size() ? names[size_t(tag - 1)] : std::string("white"));
}

void KPWindow::newNote() {
    if (!store_->isLoaded()) {
        beep();
        return;
    }
    store_->discardIfEmptyDraft(selectedNote());
    const KTObject note = store_->newNoteOnBoard(boardUp());
    show();
    refresh();
    showNote(note);
    setOnBoard(false, true);
}

void KPWindow::deleteNote() {
    deleteAsking(selectedNote());
}

void KPWindow::deleteMenuNote(const QWidget* focus) {
    deleteAsking(menuNote(focus));
}

void KPWindow::deleteCard(const std::string& noteId) {
    deleteAsking(store_->noteWithId(noteId));
}

void KPWindow::deleteAsking(const KTObject& note) {
    switch (KPDeleteKindOf(note)) {
        case KPDeleteKind::Refuse:
            beep();
            return;
        case KPDeleteKind::Ask:
            if (!confirm(QStringLiteral("Delete this note?"), KPDeleteNoteMessage(note),
                         QStringLiteral("Delete")))
                return;
            break;
        case KPDeleteKind::Delete:
            break;
    }
    store_->deleteNote(note);
}

void KPWindow::findNext(bool backward) {
    QTextEdit* e = editor();
    const QTextCursor at =
        onBoard_ || !selectedNote() ? QTextCursor() : found_->next(e->textCursor(), backward);
    if (at.isNull()) {
        beep();
        return;
    }
    e->setTextCursor(at);
    e->ensureCursorVisible();
}

void KPWindow::focusSearch() {
    show();
    // In a window too narrow for it the search field waits behind the
    // toolbar's overflow button: the toolbar opens out to show it, and folds
    // back once the focus goes elsewhere than the toolbar (not when the
    // window only loses the focus for a while).
    if (!search_->isVisible() && more_ && more_->isVisible() && !more_->isChecked()) {
        more_->click();
        auto fold = std::make_shared<QMetaObject::Connection>();
        *fold =
            connect(qApp, &QApplication::focusChanged, this, [this, fold](QWidget*, QWidget* now) {
                if (!now || toolbar_->isAncestorOf(now)) return;
                disconnect(*fold);
                if (more_ && more_->isChecked()) more_->click();
            });
    }
    search_->setFocus();
    search_->selectAll();
}

bool KPWindow::boardEscape() {
    // The cards found are the search's: Escape gives the board's own cards
    // back, where the board was, and the keyboard stays on the board.
    if (!isSearching()) return false;
    search_->empty();
    return true;
}

void KPWindow::textDidChange() {
    if (filling_) return;
    const KTObject note = selectedNote();
    if (!note) return;
    // The editor marks emoji in what was edited itself (KPClearScroll).
    const QString text = KPNoteText(*editor()->document());
    const std::string* had = note->ktString("text");
    const std::string now = text.toStdString();
    if (had && *had == now) return;  // a change of marks or formats only
    store_->setText(now, note);
    window_->setWindowTitle(KPWindowTitle(note));
    // The date line comes with the first character and goes with the last.
    if (text.size() <= 1 || KPDateLine(note) != pad_->date()) showNote(note);
}
