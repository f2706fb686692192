#include "KTSpellCheck.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeySequence>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>

#include "KTLayoutSteps.h"
#include "KTSpelling.h"

namespace {

// A paragraph's user state: 0 once checked; a new or changed paragraph has
// some other value until it is checked.
constexpr int Checked = 0;
// At most this many paragraphs are checked at once after an edit; beyond it,
// the ones on screen first and the rest later.
constexpr int AtOnce = 40;
// Time spent checking per loop turn while sweeping.
constexpr int SweepMilliseconds = 8;
// How long the sweep waits for the layout's steps (which run every 10 ms),
// and how many times at most.
constexpr int StepWaitMilliseconds = 15;
constexpr int MostWaits = 200;

QTextCharFormat underline() {
    QTextCharFormat f;
    f.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    f.setUnderlineColor(QColor(230, 0, 0));
    return f;
}

}  // namespace

KTSpellCheck::KTSpellCheck(QTextEdit* edit, KTSpelling* spelling)
    : QObject(edit), edit_(edit), spelling_(spelling ? spelling : KTSpelling::sharedIfMade()) {
    setObjectName(QStringLiteral("KTSpellCheck"));
    // The editor never waits for the shared dictionary: it checks once it comes.
    if (!spelling_) KTSpelling::whenShared(this, [this](KTSpelling& s) { setSpelling(&s); });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &KTSpellCheck::sweep);
    connect(edit->document(), &QTextDocument::contentsChange, this, &KTSpellCheck::changed);
    connect(edit, &QTextEdit::cursorPositionChanged, this, &KTSpellCheck::cursorMoved);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edit, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = menuAt(at);
        menu->exec(edit_->viewport()->mapToGlobal(at));
        delete menu;
    });
    // Shift+F10 opens the menu at the caret, as the Menu key does.
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WidgetShortcut);
    edit->addAction(menuKey);
    connect(menuKey, &QAction::triggered, this,
            [this] { emit edit_->customContextMenuRequested(edit_->cursorRect().center()); });
    recheckAll();
}

KTSpellCheck* KTSpellCheck::of(const QTextEdit* edit) {
    return edit ? edit->findChild<KTSpellCheck*>(QStringLiteral("KTSpellCheck"),
                                                 Qt::FindDirectChildrenOnly)
                : nullptr;
}

void KTSpellCheck::setSpelling(KTSpelling* spelling) {
    spelling_ = spelling;
    recheckAll();
}

void KTSpellCheck::changed(int position, int /*removed*/, int added) {
    // Checked before the edit is laid out: new underlines join the edit's
    // own layout, and a paragraph whose underlines stay costs none. Without a
    // dictionary yet, its arrival checks every paragraph.
    if (!isOn()) return;
    if (spelling_->generation() != generation_) {
        recheckAll();
        return;
    }
    QTextDocument* doc = edit_->document();
    const QTextBlock first = doc->findBlock(position);
    QTextBlock last = doc->findBlock(position + added);
    if (!last.isValid()) last = doc->lastBlock();
    if (!first.isValid()) return;
    if (last.blockNumber() - first.blockNumber() >= AtOnce) {
        // A large change (a new text): its paragraphs wait, those on screen
        // are checked now.
        for (QTextBlock b = first; b.isValid(); b = b.next()) {
            b.setUserState(Checked + 1);
            if (b == last) break;
        }
        checkVisible(true);
        if (!sweeping_ || first.blockNumber() < sweepBlock_) sweepBlock_ = first.blockNumber();
        sweeping_ = true;
        timer_.start(0);
        return;
    }
    // The word being typed is left alone until the cursor leaves it.
    const int cursor = edit_->textCursor().position();
    const int skipAt = added > 0 && cursor == position + added ? cursor : -1;
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        check(b, skipAt, true);
        if (b == last) break;
    }
}

void KTSpellCheck::cursorMoved() {
    if (skipFrom_ < 0) return;
    const int at = edit_->textCursor().position();
    if (at >= skipFrom_ && at <= skipTo_) return;
    const QTextBlock block = edit_->document()->findBlock(skipFrom_);
    skipFrom_ = skipTo_ = -1;
    if (block.isValid()) check(block);
    relayout();
}

bool KTSpellCheck::isOn() const {
    return spelling_ && spelling_->isOn();
}

void KTSpellCheck::recheckAll() {
    if (!spelling_) return;
    generation_ = spelling_->generation();
    QTextDocument* doc = edit_->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) b.setUserState(Checked + 1);
    if (!spelling_->isOn()) return;
    checkVisible(false);
    relayout();
    sweepBlock_ = 0;
    sweeping_ = true;
    timer_.start(0);
}

void KTSpellCheck::checkVisible(bool inEdit) {
    QTextDocument* doc = edit_->document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const int top = edit_->verticalScrollBar()->value();
    const int bottom = top + edit_->viewport()->height();
    const int from = layout->hitTest(QPointF(0, top), Qt::FuzzyHit);
    QTextBlock b = doc->findBlock(std::max(0, from));
    // Inside an edit the new paragraphs are not laid out yet; as each takes
    // a line at least, no more than a screen's lines of them can show.
    const qreal line = QFontMetricsF(doc->defaultFont()).lineSpacing();
    const int most = line > 0 ? std::min(200, int(edit_->viewport()->height() / line) + 2) : 200;
    for (int n = 0; b.isValid() && n < most; b = b.next(), ++n) {
        if (b.userState() != Checked) check(b, -1, inEdit);
        if (layout->blockBoundingRect(b).top() > bottom) break;
    }
}

void KTSpellCheck::sweep() {
    QElapsedTimer clock;
    clock.start();
    QTextDocument* doc = edit_->document();
    // While the layout's steps are under way, a paragraph they have laid out
    // waits for their end (its relayout would end them); one they have not
    // reached takes its underlines before it is laid out. A layout that never
    // ends its steps is not waited for long.
    const bool stepping = KTLayoutStepping(*doc) && waits_ < MostWaits;
    waits_ = stepping ? waits_ + 1 : 0;
    int waiting = -1;
    QTextBlock b = doc->findBlockByNumber(sweepBlock_);
    for (; b.isValid(); b = b.next()) {
        if (b.userState() != Checked) {
            if (stepping && b.layout() && b.layout()->lineCount() > 0) {
                if (waiting < 0) waiting = b.blockNumber();
            } else {
                check(b);
            }
        }
        if (clock.elapsed() >= SweepMilliseconds && b.next().isValid()) {
            sweepBlock_ = waiting >= 0 ? waiting : b.next().blockNumber();
            relayout();
            timer_.start(0);
            return;
        }
    }
    relayout();
    if (waiting >= 0) {
        sweepBlock_ = waiting;
        timer_.start(StepWaitMilliseconds);
        return;
    }
    sweeping_ = false;
}

void KTSpellCheck::finish() {
    if (!sweeping_) return;
    timer_.stop();
    for (QTextBlock b = edit_->document()->findBlockByNumber(sweepBlock_); b.isValid();
         b = b.next())
        if (b.userState() != Checked) check(b);
    relayout();
    sweeping_ = false;
}

void KTSpellCheck::check(const QTextBlock& block, int skipAt, bool inEdit) {
    QTextBlock b = block;
    b.setUserState(Checked);
    QTextLayout* layout = b.layout();
    if (!layout) return;
    QList<QTextLayout::FormatRange> ranges;
    if (isOn()) {
        const QString text = b.text();
        const int skip = skipAt - b.position();
        for (const auto& [start, length] : KTSpelling::wordsIn(text)) {
            if (skip >= start && skip <= start + length) {
                skipFrom_ = b.position() + start;
                skipTo_ = skipFrom_ + length;
                continue;
            }
            if (!spelling_->check(QStringView(text).mid(start, length)))
                ranges.append({start, length, underline()});
        }
    }
    const QList<QTextLayout::FormatRange> old = layout->formats();
    if (old.size() == ranges.size()) {
        bool same = true;
        for (qsizetype i = 0; same && i < old.size(); ++i)
            same = old[i].start == ranges[i].start && old[i].length == ranges[i].length;
        if (same) return;
    }
    // No text or format of the document changes. Inside an edit the
    // paragraph is laid out with it; otherwise it is laid out and repainted
    // by relayout(), unless the layout has not reached it yet (a long text is
    // laid out in steps): it takes the underlines when its turn comes, and
    // asking for it now would lay out everything before it at once.
    const bool laidOut = layout->lineCount() > 0;
    if (!inEdit && laidOut) KTFinishLayoutSteps(*edit_->document());
    layout->setFormats(ranges);
    if (inEdit || !laidOut) return;
    const int from = b.position(), to = from + b.length();
    dirtyFrom_ = dirtyFrom_ < 0 ? from : std::min(dirtyFrom_, from);
    dirtyTo_ = std::max(dirtyTo_, to);
}

void KTSpellCheck::relayout() {
    if (dirtyFrom_ < 0) return;
    const int from = dirtyFrom_, length = dirtyTo_ - dirtyFrom_;
    dirtyFrom_ = dirtyTo_ = -1;
    edit_->document()->markContentsDirty(from, length);
}

std::vector<std::pair<int, int>> KTSpellCheck::misspelledIn(const QTextBlock& block) const {
    std::vector<std::pair<int, int>> out;
    if (const QTextLayout* layout = block.layout())
        for (const QTextLayout::FormatRange& r : layout->formats())
            if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                out.emplace_back(r.start, r.length);
    return out;
}

QMenu* KTSpellCheck::menuAt(const QPoint& viewportPoint) {
    QMenu* standard = edit_->createStandardContextMenu(viewportPoint);
    const QTextCursor at = edit_->cursorForPosition(viewportPoint);
    const QTextBlock block = at.block();
    if (!isOn()) return standard;
    // The word being typed is checked now: the menu is asked for on it.
    skipFrom_ = skipTo_ = -1;
    check(block);
    relayout();
    const int inBlock = at.position() - block.position();
    for (const auto& [start, length] : misspelledIn(block)) {
        if (inBlock < start || inBlock > start + length) continue;
        const QString word = block.text().mid(start, length);
        const int from = block.position() + start;
        QMenu* menu = new QMenu(edit_);
        const QStringList guesses = spelling_->suggest(word, 5);
        for (const QString& guess : guesses)
            menu->addAction(guess, this,
                            [this, from, length, guess] { replace(from, length, guess); });
        if (guesses.isEmpty()) menu->addAction(tr("No Guesses Found"))->setEnabled(false);
        menu->addSeparator();
        menu->addAction(tr("Add to &Dictionary"), this, [this, word] {
            spelling_->add(word);
            recheckAll();
        });
        menu->addAction(tr("&Ignore Spelling"), this, [this, word] {
            spelling_->ignore(word);
            recheckAll();
        });
        menu->addSeparator();
        for (QAction* action : standard->actions()) {
            action->setParent(menu);
            menu->addAction(action);
        }
        delete standard;
        return menu;
    }
    return standard;
}

void KTSpellCheck::replace(int from, int length, const QString& with) {
    QTextCursor cursor(edit_->document());
    cursor.setPosition(from);
    cursor.setPosition(from + length, QTextCursor::KeepAnchor);
    // One step to undo.
    cursor.beginEditBlock();
    cursor.insertText(with);
    cursor.endEditBlock();
    edit_->setTextCursor(cursor);
}
