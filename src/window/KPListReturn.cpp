/*
 * Continues or ends a list when Return is pressed in the editor. The key filter hands Return and
 * Enter to KPListReturn, which cuts out the text between the start of the line and the caret and
 * asks KPListStepAfter what to do with it. That function sees only text; KPListReturn alone
 * changes the document. A false result at any point leaves the key to the editor.
 */
#include "KPListReturn.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "KTEmoji.h"

namespace {

bool blank(QChar c) {
    return c == u' ' || c == u'\t';
}

bool onlyBlanks(QStringView s) {
    for (QChar c : s)
        if (!blank(c)) return false;
    return true;
}

}  // namespace

KPListStep KPListStepAfter(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    const QStringView indent = line.left(i), rest = line.mid(i);

    QString marker;
    QStringView body;
    // Check list markers are tested before bullets because they also start with "- ". As a bullet,
    // the "[ ]" would count as written text and an empty check item would never end its list.
    if (rest.startsWith(u"- [ ] ") || rest.startsWith(u"- [x] ") || rest.startsWith(u"- [X] ")) {
        marker = QStringLiteral("- [ ] ");  // a new item always starts unchecked
        body = rest.mid(6);
    } else if (rest.startsWith(u"- ") || rest.startsWith(u"* ") || rest.startsWith(u"+ ")) {
        marker = rest.left(2).toString();
        body = rest.mid(2);
    } else {
        qsizetype digits = 0;
        while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9') ++digits;
        // The size test covers the two characters read below. Six digits keep the number within
        // int: "999999. a" continues with "1000000. ", which has seven digits and is not continued
        // itself.
        if (digits < 1 || digits > 6 || rest.size() < digits + 2) return {};
        const QChar close = rest[digits];
        if ((close != u'.' && close != u')') || rest[digits + 1] != u' ') return {};
        const int number = rest.left(digits).toInt();
        // The closing character is kept, so "  9) milk" gives a newline, the two spaces and "10)
        // ".
        marker = QString::number(number + 1) + close + u' ';
        body = rest.mid(digits + 2);
    }
    if (onlyBlanks(body)) return {KPListStep::Kind::End, {}};
    return {KPListStep::Kind::Continue, u'\n' + indent.toString() + marker};
}

bool KPListReturn(QTextEdit& editor, Qt::KeyboardModifiers modifiers) {
    if (editor.isReadOnly()) return false;
    // Enter on the number pad carries the keypad modifier and must count as a plain Return.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    QTextCursor cursor = editor.textCursor();
    if (held == Qt::ShiftModifier) {
        cursor.insertText(QStringLiteral("\n"));
        editor.setTextCursor(cursor);
        editor.ensureCursorVisible();
        return true;
    }
    if (held != Qt::NoModifier) return false;

    // With a selection, the line is judged up to where the selection begins, since a continued
    // item replaces the selected text.
    const int caret = cursor.selectionStart();
    const QTextBlock block = editor.document()->findBlock(caret);
    QString line = block.text().left(caret - block.position());
    // A paragraph may still hold line separators from pasted or older text.
    const qsizetype start = std::max(line.lastIndexOf(QChar::LineSeparator),
                                     line.lastIndexOf(QChar::ParagraphSeparator)) +
                            1;
    // With no separator both searches give -1, so start is 0 and nothing is removed.
    line.remove(0, start);

    const KPListStep step = KPListStepAfter(line);
    if (step.kind == KPListStep::Kind::Plain) return false;
    cursor.beginEditBlock();
    if (step.kind == KPListStep::Kind::Continue) {
        // Typed after an emoji, the marker must not join the emoji's marked run.
        QTextCharFormat format = cursor.charFormat();
        format.clearProperty(KTEmojiProperty);
        cursor.insertText(step.insert, format);
    } else {
        cursor.setPosition(caret);
        // Only the indent and marker before the caret go; text after the caret stays.
        cursor.setPosition(caret - int(line.size()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    editor.setTextCursor(cursor);
    editor.ensureCursorVisible();
    return true;
}

KPListKeys::KPListKeys(QTextEdit* editor) : QObject(editor), editor_(editor) {
    editor->installEventFilter(this);
}

bool KPListKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != editor_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // True consumes the key, so the editor adds no second newline.
    return KPListReturn(*editor_, key->modifiers());
}
