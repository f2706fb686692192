// The text sizes, faces and fonts of the pad: the tables, the index of a size
// (13 is not in the table), and the fonts with their desktop fallbacks.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <set>

#include "KPFormat.h"

TEST(Format, Tables) {
    ASSERT_EQ(KPFormat::SIZES.size(), 8u);
    EXPECT_EQ(KPFormat::SIZES.front().size, 10);
    EXPECT_EQ(KPFormat::SIZES.back().lead, 32);
    EXPECT_STREQ(KPFormat::FACES[1], "serif");
    EXPECT_STREQ(KPFormat::names[0], "Sans Serif");
    EXPECT_STREQ(KPFormat::names[2], "Mono");
}

TEST(Format, SizeIndexAndLead) {
    const struct {
        int size, index, lead;
    } cases[] = {{10, 0, 14}, {12, 2, 16}, {14, 3, 19}, {24, 7, 32},
                 {13, 2, 16}, {0, 2, 16},  {-3, 2, 16}, {100, 2, 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(KPFormat::sizeIndex(c.size), c.index) << c.size;
        EXPECT_EQ(KPFormat::lead(c.size), c.lead) << c.size;
    }
}

TEST(Format, FaceIndex) {
    EXPECT_EQ(KPFormat::faceIndex("serif"), 1);
    EXPECT_EQ(KPFormat::faceIndex("mono"), 2);
    EXPECT_EQ(KPFormat::faceIndex("sans"), 0);
    EXPECT_EQ(KPFormat::faceIndex(""), 0);
    EXPECT_EQ(KPFormat::faceIndex("Serif"), 0);
}

TEST(Format, NamedFontsWhenInstalled) {
    const std::set<QString> all = {"Monaco", "Georgia", "Times", "Geneva"};
    const auto installed = [&](const QString& f) { return all.count(f) > 0; };
    EXPECT_EQ(KPFormat::font("mono", 14, installed).family(), "Monaco");
    EXPECT_EQ(KPFormat::font("serif", 14, installed).family(), "Georgia");
    EXPECT_EQ(KPFormat::font("sans", 14, installed).family(), "Geneva");
    EXPECT_EQ(KPFormat::font("", 14, installed).family(), "Geneva");
    EXPECT_EQ(KPFormat::font("fantasy", 14, installed).family(), "Geneva");
    const auto timesOnly = [](const QString& f) { return f == "Times"; };
    EXPECT_EQ(KPFormat::font("serif", 14, timesOnly).family(), "Times");
    for (const char* face : {"sans", "serif", "mono"})
        EXPECT_EQ(KPFormat::font(face, 13, installed).pixelSize(), 13) << face;
}

TEST(Format, MissingFontsFallBackToTheDesktopsOfTheSameKind) {
    const auto none = [](const QString&) { return false; };
    EXPECT_EQ(KPFormat::font("mono", 12, none).family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(KPFormat::font("sans", 12, none).family(),
              QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    QFont serif;
    serif.setStyleHint(QFont::Serif);
    EXPECT_EQ(KPFormat::font("serif", 12, none).family(), serif.defaultFamily());
    // What the desktop really draws: a fixed-width face for mono, and the
    // serif face differs from the sans one.
    EXPECT_TRUE(QFontInfo(KPFormat::font("mono", 12, none)).fixedPitch());
    EXPECT_NE(QFontInfo(KPFormat::font("serif", 12, none)).family(),
              QFontInfo(KPFormat::font("sans", 12, none)).family());
    for (const char* face : {"sans", "serif", "mono"})
        EXPECT_EQ(KPFormat::font(face, 20, none).pixelSize(), 20) << face;
}

TEST(Format, TheFontDatabaseDecidesByDefault) {
    // Monaco is not among the fonts the tests run with.
    ASSERT_FALSE(QFontDatabase::hasFamily("Monaco"));
    EXPECT_EQ(KPFormat::font("mono", 12).family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

namespace {

std::vector<qreal> leads(const QTextEdit& edit) {
    std::vector<qreal> out;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next())
        out.push_back(b.blockFormat().lineHeightType() == QTextBlockFormat::FixedHeight
                          ? b.blockFormat().lineHeight()
                          : -1);
    return out;
}

}  // namespace

TEST(Format, AppliedToAnEditorsTextAndTyping) {
    QTextEdit edit;
    edit.setPlainText("one\ntwo\nthree");
    edit.show();
    const QFont serif = KPFormat::font("serif", 18);
    KPFormat::applyTo(edit, serif, KPFormat::lead(18));
    EXPECT_EQ(leads(edit), (std::vector<qreal>{24, 24, 24}));
    EXPECT_EQ(edit.document()->defaultFont().pixelSize(), 18);
    EXPECT_EQ(edit.document()->defaultFont().family(), serif.family());
    EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(edit.toPlainText(), "one\ntwo\nthree");

    // New paragraphs keep the line height, and typing stays undoable.
    edit.moveCursor(QTextCursor::End);
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClicks(&edit, "four");
    EXPECT_EQ(leads(edit), (std::vector<qreal>{24, 24, 24, 24}));
    // The same settings again change nothing, so the history stays and the
    // text is not laid out again.
    QSignalSpy laidOut(edit.document()->documentLayout(),
                       &QAbstractTextDocumentLayout::documentSizeChanged);
    QSignalSpy updated(edit.document()->documentLayout(), &QAbstractTextDocumentLayout::update);
    KPFormat::applyTo(edit, serif, KPFormat::lead(18));
    EXPECT_TRUE(edit.document()->isUndoAvailable());
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(laidOut.count(), 0);
    // A new size: every line follows; 13 points has 16-point lines.
    KPFormat::applyTo(edit, KPFormat::font("serif", 13), KPFormat::lead(13));
    EXPECT_EQ(leads(edit), (std::vector<qreal>{16, 16, 16, 16}));
    EXPECT_EQ(edit.document()->defaultFont().pixelSize(), 13);
    EXPECT_TRUE(edit.document()->isUndoRedoEnabled());
    edit.undo();  // no step undoes the formats
    EXPECT_EQ(leads(edit), (std::vector<qreal>{16, 16, 16, 16}));
    EXPECT_EQ(edit.toPlainText(), "one\ntwo\nthree\nfour");
}
