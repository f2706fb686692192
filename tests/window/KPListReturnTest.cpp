// List continuation with real key presses in an editor: every case is a text
// with the caret (and maybe a selection) marked, the key, and the text after
// it; one Ctrl+Z must then give back the text as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTextEdit>

#include "KPListReturn.h"
#include "KTEmoji.h"

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// PrintTo stands in QString's own namespace because gtest finds it by the argument's type.
QT_END_NAMESPACE

namespace {

// "|" marks the caret; "{" and "}" mark a selection (anchor, then caret).
struct Marked {
    QString text;
    // Equal to the caret when nothing is selected.
    int anchor = -1;
    int caret = -1;
};

// Needs one "|" or one pair of braces in the text. The "{" is taken out before the "}" is looked
// for, so both positions count in the text without marks: "- a{bc}d" gives "- abcd" with the
// anchor at 3 and the caret at 5.
Marked unmark(QString s) {
    Marked m;
    if (const qsizetype open = s.indexOf(u'{'); open >= 0) {
        s.remove(open, 1);
        const qsizetype close = s.indexOf(u'}');
        s.remove(close, 1);
        m.anchor = int(open);
        m.caret = int(close);
    } else {
        m.caret = int(s.indexOf(u'|'));
        s.remove(m.caret, 1);
        m.anchor = m.caret;
    }
    m.text = s;
    return m;
}

// The way back from unmark(), for the caret only; a selection left behind would not show. The
// cursor's position can index the string because toPlainText() gives one character for each
// position.
QString marked(const QTextEdit& edit) {
    QString s = edit.toPlainText();
    s.insert(edit.textCursor().position(), u'|');
    return s;
}

class ListReturn : public testing::Test {
  protected:
    void SetUp() override {
        edit.resize(300, 200);
        new KPListKeys(&edit);
        edit.show();
        edit.setFocus();
    }
    // setPlainText() also clears the undo history, so in each case the first Ctrl+Z can only take
    // back what the key did.
    void load(const QString& withCaret) {
        const Marked m = unmark(withCaret);
        edit.setPlainText(m.text);
        QTextCursor c = edit.textCursor();
        c.setPosition(m.anchor);
        // KeepAnchor leaves the anchor where the line above put it and moves only the caret, which
        // makes the selection.
        c.setPosition(m.caret, QTextCursor::KeepAnchor);
        edit.setTextCursor(c);
    }
    QTextEdit edit;
};

// Both texts are UTF-8 with marks: `before` goes through unmark(), while `after` is compared with
// marked() and so has only a "|".
struct Case {
    const char* name;
    const char* before;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* after;
};

// The next number is the old one plus one, without its leading zeros: "007." is followed by "8.".
// Up to six digits make a marker, so the "1000000)" made from "999999)" would not be continued
// itself. An item is empty when only blanks stand between its marker and the caret; the marker and
// its indent then go, no newline is added, and text after the caret stays, as in "- |tail".
const Case kCases[] = {
    // Not a list item: the editor's own newline.
    {"start of a line", "|- item", Qt::Key_Return, {}, "\n|- item"},
    {"plain text", "hello|", Qt::Key_Return, {}, "hello\n|"},
    {"marker without space", "-a|", Qt::Key_Return, {}, "-a\n|"},
    {"seven digits", "1234567. x|", Qt::Key_Return, {}, "1234567. x\n|"},
    {"decimal number", "1.5 apples|", Qt::Key_Return, {}, "1.5 apples\n|"},
    {"number without space", "3.x|", Qt::Key_Return, {}, "3.x\n|"},
    {"other close mark", "3: x|", Qt::Key_Return, {}, "3: x\n|"},
    // Shift+Return is a plain newline, even in a list.
    {"shift in a list", "- a|", Qt::Key_Return, Qt::ShiftModifier, "- a\n|"},
    {"shift on an empty item", "- |", Qt::Key_Return, Qt::ShiftModifier, "- \n|"},
    // Continued items.
    {"checked item", "  - [x] word|", Qt::Key_Return, {}, "  - [x] word\n  - [ ] |"},
    {"checked capital", "- [X] a|", Qt::Key_Return, {}, "- [X] a\n- [ ] |"},
    {"unchecked item", "- [ ] a|", Qt::Key_Return, {}, "- [ ] a\n- [ ] |"},
    {"dash", "- a|", Qt::Key_Return, {}, "- a\n- |"},
    {"star", "* a|", Qt::Key_Return, {}, "* a\n* |"},
    {"plus", "+ a|", Qt::Key_Return, {}, "+ a\n+ |"},
    {"tab indent", "\t \t- a|", Qt::Key_Return, {}, "\t \t- a\n\t \t- |"},
    {"parenthesis", "3) x|", Qt::Key_Return, {}, "3) x\n4) |"},
    {"twelve", "12. x|", Qt::Key_Return, {}, "12. x\n13. |"},
    {"leading zeros", "007. x|", Qt::Key_Return, {}, "007. x\n8. |"},
    {"six digits", "999999) x|", Qt::Key_Return, {}, "999999) x\n1000000) |"},
    {"keypad enter", "- a|", Qt::Key_Enter, Qt::KeypadModifier, "- a\n- |"},
    {"second line", "intro\n- a|\nafter", Qt::Key_Return, {}, "intro\n- a\n- |\nafter"},
    {"caret inside an item", "- first| second", Qt::Key_Return, {}, "- first\n- | second"},
    {"selection replaced", "- a{bc}d", Qt::Key_Return, {}, "- a\n- |d"},
    // Empty items end the list.
    {"empty star", "a\n  * |", Qt::Key_Return, {}, "a\n|"},
    {"empty check item", "- [ ] |", Qt::Key_Return, {}, "|"},
    {"empty number", "5. |", Qt::Key_Return, {}, "|"},
    {"blanks after marker", "- \t |", Qt::Key_Return, {}, "|"},
    {"caret after marker", "- |tail", Qt::Key_Return, {}, "|tail"},
};

}  // namespace

TEST_F(ListReturn, KeysGiveTheTextAndOneUndoTakesItBack) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        load(QString::fromUtf8(c.before));
        // Read back from the editor, since the case's own text still has its marks.
        const QString original = edit.toPlainText();
        QTest::keyClick(&edit, c.key, c.modifiers);
        EXPECT_EQ(marked(edit), QString::fromUtf8(c.after));
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit.toPlainText(), original);
    }
}

TEST_F(ListReturn, ShiftReturnStartsANewParagraph) {
    load("- a|");
    QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
    // toPlainText() shows a line separator and a paragraph end both as "\n", so the difference has
    // to be looked for in the block count and the raw text.
    EXPECT_EQ(edit.document()->blockCount(), 2);
    EXPECT_FALSE(edit.document()->toRawText().contains(QChar::LineSeparator));
}

TEST_F(ListReturn, TypedItemsAreUndoneApartFromTheirContinuation) {
    load("|");
    QTest::keyClicks(&edit, "- milk");
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClicks(&edit, "eggs");
    QTest::keyClick(&edit, Qt::Key_Return);
    // The item is empty now, so this Return removes the "- " made by the one before it.
    QTest::keyClick(&edit, Qt::Key_Return);  // ends the list
    EXPECT_EQ(marked(edit), "- milk\n- eggs\n|");

    // Four undos, newest first: the removed marker comes back, the second continuation goes, the
    // typed "eggs" goes as one step, then the first continuation goes. Newline and marker leave
    // together each time, without taking typed letters along.
    const QString steps[] = {"- milk\n- eggs\n- ", "- milk\n- eggs", "- milk\n- ", "- milk"};
    for (const QString& expected : steps) {
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit.toPlainText(), expected);
    }
    // One redo brings the first continuation back whole, newline and marker.
    QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(edit.toPlainText(), "- milk\n- ");
}

TEST_F(ListReturn, ALineSeparatorStartsTheLine) {
    load("x|");
    // Inserted through a copy of the cursor; the editor's own caret stood at the same place and is
    // carried along to the end, where Return is then pressed.
    edit.textCursor().insertText(QStringLiteral("note") + QChar::LineSeparator +
                                 QStringLiteral("- a"));
    QTest::keyClick(&edit, Qt::Key_Return);
    // The paragraph as a whole starts with "xnote" and is no list item; it continues only because
    // the line is counted from the separator.
    EXPECT_EQ(edit.toPlainText(), "xnote\n- a\n- ");
}

TEST_F(ListReturn, OtherModifiersAndReadOnlyAreLeftToTheEditor) {
    load("- a|");
    // False means the key was not handled and is still the editor's to deal with.
    EXPECT_FALSE(KPListReturn(edit, Qt::ControlModifier));
    edit.setReadOnly(true);
    EXPECT_FALSE(KPListReturn(edit, Qt::NoModifier));
    EXPECT_EQ(edit.toPlainText(), "- a");
}

TEST_F(ListReturn, TheMarkerAfterAnEmojiIsPlainText) {
    const QString grin = QString::fromUcs4(U"\U0001F600");
    load("|");
    QTextCursor c = edit.textCursor();
    c.insertText("- ");
    QTextCharFormat marked;
    // Text inserted at a caret takes on the format of the character before it, so without care the
    // new line would carry the emoji's property along.
    marked.setProperty(KTEmojiProperty, grin);
    c.insertText(grin, marked);
    edit.setTextCursor(c);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.toPlainText(), "- " + grin + "\n- ");
    QTextCursor marker(edit.document());
    marker.movePosition(QTextCursor::End);
    EXPECT_FALSE(marker.charFormat().hasProperty(KTEmojiProperty));
    // charFormat() describes the character before the cursor. The old marker takes 2 positions,
    // the emoji's surrogate pair 2, the newline and the "-" one each, so position 6 looks at the
    // "-"; the check at the end looked at the space.
    marker.setPosition(2 + int(grin.size()) + 2);  // after the new line's "-"
    EXPECT_FALSE(marker.charFormat().hasProperty(KTEmojiProperty));
}
