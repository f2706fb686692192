#include "KTEmojiMarker.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "KTEmoji.h"

KTEmojiMarker::KTEmojiMarker(QTextDocument* document, KTEmoji* emoji)
    : QObject(document), document_(document), emoji_(emoji ? emoji : &KTEmoji::shared()) {
    connect(document, &QTextDocument::contentsChange, this, &KTEmojiMarker::changed);
}

void KTEmojiMarker::markAll(QStringView plain) {
    if (marking_) return;
    marking_ = true;
    const int steps = document_->availableUndoSteps();
    emoji_->markEmojiIn(document_, plain);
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
    // Marked before the edit is laid out; an edit that changes no mark
    // touches nothing, so it costs no layout of its own.
    marking_ = true;
    emoji_->markEmojiIn(document_, position, added, true);
    marking_ = false;
}
