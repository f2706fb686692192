#include "KTEmojiMarker.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "KTEmoji.h"

KTEmojiMarker::KTEmojiMarker(QTextDocument* document, KTEmoji* emoji)
    : QObject(document), document_(document), emoji_(emoji ? emoji : &KTEmoji::shared()) {
    connect(document, &QTextDocument::contentsChange, this, &KTEmojiMarker::changed);
    connect(document, &QTextDocument::contentsChanged, this, &KTEmojiMarker::settled);
}

void KTEmojiMarker::markAll() {
    if (marking_) return;
    marking_ = true;
    const int steps = document_->availableUndoSteps();
    emoji_->markEmojiIn(document_, 0, document_->characterCount());
    // Marks made on a freshly filled document are no step to undo.
    if (steps == 0) document_->clearUndoRedoStacks(QTextDocument::UndoStack);
    marking_ = false;
}

void KTEmojiMarker::changed(int position, int /*removed*/, int added) {
    if (marking_ || paused_) return;
    // Undo and redo bring back the marks their step carried; marking again
    // there would start a new step and throw the rest of the redo away. A
    // new edit has already cleared the redo steps when it reports itself.
    if (document_->availableRedoSteps() > 0) return;
    // Marked once the edit is laid out: marking inside the edit's report
    // would lay the paragraph out a second time even when no mark changes.
    if (from_ < 0) {
        from_ = position;
        to_ = position + added;
    } else {
        from_ = std::min(from_, position);
        to_ = std::max(to_, position + added);
    }
}

void KTEmojiMarker::settled() {
    if (marking_ || from_ < 0) return;
    const int from = from_, to = to_;
    from_ = to_ = -1;
    marking_ = true;
    QTextCursor join(document_);
    join.joinPreviousEditBlock();
    emoji_->markEmojiIn(document_, from, std::max(0, to - from));
    join.endEditBlock();
    marking_ = false;
}
