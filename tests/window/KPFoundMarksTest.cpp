// Where a search opens a note: the first place of its rarest word.
#include <QTextEdit>

#include "KPFoundMarks.h"

TEST(FoundMarks, TheRarestWordFirst) {
    const struct {
        const char* text;
        const char* search;
        int at;
    } cases[] = {
        {"Paragraph 1\nParagraph 40\nParagraph 140", "paragraph 40", 22},
        {"one two one two three", "one two", 0},  // as rare as each other: the first
        {"Bread and BUTTER", "butter", 10},       // in any case
        {"Bread and butter", "jam", -1},
        {"Bread and butter", "jam bread", 0},  // a word not there counts for nothing
        {"Bread and butter", "   ", -1},
        {"", "bread", -1},
    };
    QTextEdit editor;
    KPFoundMarks marks(&editor, nullptr, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        editor.setPlainText(QString::fromUtf8(c.text));
        marks.setSearch(QString::fromUtf8(c.search));
        EXPECT_EQ(marks.first(), c.at);
    }
}
