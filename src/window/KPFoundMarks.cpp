#include "KPFoundMarks.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

#include "KTLayoutHold.h"
#include "KTLoop.h"

namespace {

// A highlighter's orange, light enough for the text and visible on every paper.
QColor markColour() {
    return QColor(255, 160, 0, 110);
}

// Enough for any screen of text; a word of one letter in a wall of them stops here.
constexpr qsizetype kMostMarks = 2000;

}  // namespace

KPFoundMarks::KPFoundMarks(QTextEdit* editor, KTLayoutHold* hold, KTLoop* loop)
    : QObject(editor), editor_(editor), viewport_(editor->viewport()), hold_(hold), loop_(loop) {
    // Edits, scrolls and new sizes move the words; the marks follow on the
    // next loop turn, once the text is laid out. Without words nothing runs.
    const auto later = [this] {
        if (!words_.isEmpty()) updateLater();
    };
    connect(editor_->document(), &QTextDocument::contentsChanged, this, later);
    // A long text is laid out in steps after it is set: lines in sight late.
    connect(editor_->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, this, later);
    connect(editor_->verticalScrollBar(), &QScrollBar::valueChanged, this, later);
    editor_->viewport()->installEventFilter(this);
}

void KPFoundMarks::setSearch(const QString& search) {
    QStringList words = search.toLower().split(u' ', Qt::SkipEmptyParts);
    words.removeDuplicates();
    if (words == words_) return;
    words_ = std::move(words);
    updateLater();
}

void KPFoundMarks::updateLater() {
    if (pending_) return;
    pending_ = true;
    const auto turn = [self = QPointer<KPFoundMarks>(this)] {
        if (self && self->pending_) self->update();
    };
    if (loop_)
        loop_->post(turn);
    else
        QMetaObject::invokeMethod(this, turn, Qt::QueuedConnection);
}

int KPFoundMarks::first() const {
    if (words_.isEmpty()) return -1;
    const QString text = editor_->document()->toPlainText();
    // The rarest word says most about what is looked for ("paragraph 40").
    int at = -1;
    qsizetype fewest = 0;
    for (const QString& w : words_) {
        const qsizetype i = text.indexOf(w, 0, Qt::CaseInsensitive);
        if (i < 0) continue;
        qsizetype count = 1;
        for (qsizetype j = text.indexOf(w, i + w.size(), Qt::CaseInsensitive);
             j >= 0 && (at < 0 || count <= fewest);
             j = text.indexOf(w, j + w.size(), Qt::CaseInsensitive))
            ++count;
        if (at < 0 || count < fewest || (count == fewest && i < at)) {
            at = int(i);
            fewest = count;
        }
    }
    return at;
}

QTextCursor KPFoundMarks::next(const QTextCursor& from, bool backward) const {
    QTextDocument* doc = editor_->document();
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // The nearest of each word's next places; past the end, from the other end.
    const auto nearest = [&](const QTextCursor& start) {
        QTextCursor best;
        for (const QString& w : words_) {
            const QTextCursor found = doc->find(w, start, flags);
            if (found.isNull()) continue;
            if (best.isNull() || (backward ? found.selectionStart() > best.selectionStart()
                                           : found.selectionStart() < best.selectionStart()))
                best = found;
        }
        return best;
    };
    QTextCursor at = nearest(from);
    if (at.isNull()) {
        QTextCursor end(doc);
        end.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        at = nearest(end);
    }
    return at;
}

void KPFoundMarks::showFirst(bool withCaret) {
    const int at = first();
    if (at < 0) return;
    if (hold_) hold_->release();
    QTextCursor c(editor_->document());
    c.setPosition(at);
    const bool inSight = editor_->viewport()->rect().contains(editor_->cursorRect(c));
    // The caret goes along, as a find's does: left behind out of sight, it
    // would take the view back at the first key.
    if (withCaret || !inSight) editor_->setTextCursor(c);
    if (inSight) return;
    // A few lines from the top, so the lines before it say where it stands.
    const QRect place = editor_->cursorRect(c);
    QScrollBar* bar = editor_->verticalScrollBar();
    bar->setValue(bar->value() + place.top() - 3 * place.height());
}

void KPFoundMarks::update() {
    pending_ = false;
    if (words_.isEmpty()) {
        if (!editor_->extraSelections().isEmpty()) editor_->setExtraSelections({});
        return;
    }
    // Hidden, the editor is marked when it shows.
    if (!editor_->isVisible()) return;
    if (hold_) hold_->release();
    QTextDocument* doc = editor_->document();
    const QRect view = editor_->viewport()->rect();
    // While a long text is still laid out in steps, Qt's first answer for a
    // point can come from lines not placed yet (the text's end); the question
    // itself places the lines up to the point, so the second answer holds.
    const auto at = [this](const QPoint& p) {
        editor_->cursorForPosition(p);
        return editor_->cursorForPosition(p);
    };
    const int end = at(view.bottomRight()).position();
    QTextCharFormat format;
    format.setBackground(markColour());
    QList<QTextEdit::ExtraSelection> marks;
    for (QTextBlock block = at(view.topLeft()).block();
         block.isValid() && block.position() <= end && marks.size() < kMostMarks;
         block = block.next()) {
        const QString text = block.text();
        for (const QString& w : words_)
            for (qsizetype i = text.indexOf(w, 0, Qt::CaseInsensitive);
                 i >= 0 && marks.size() < kMostMarks;
                 i = text.indexOf(w, i + w.size(), Qt::CaseInsensitive)) {
                QTextCursor c(doc);
                c.setPosition(block.position() + int(i));
                c.setPosition(block.position() + int(i + w.size()), QTextCursor::KeepAnchor);
                marks.append({c, format});
            }
    }
    // Unchanged marks are not set again: setting them repaints.
    const QList<QTextEdit::ExtraSelection> now = editor_->extraSelections();
    const auto same = [](const QTextEdit::ExtraSelection& a, const QTextEdit::ExtraSelection& b) {
        return a.cursor.anchor() == b.cursor.anchor() && a.cursor.position() == b.cursor.position();
    };
    if (now.size() != marks.size() || !std::equal(now.begin(), now.end(), marks.begin(), same))
        editor_->setExtraSelections(marks);
}

bool KPFoundMarks::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && !words_.isEmpty() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        updateLater();
    return QObject::eventFilter(watched, event);
}
