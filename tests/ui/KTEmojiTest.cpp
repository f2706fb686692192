// The emoji index: reading emoji.idx against emoji.pack, choosing the folder,
// longest matching over UTF-16 units, pictures per size, drawn text, the
// marks of an editor's document, and the shared index read aside.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <string>
#include <vector>

#include "KTEmoji.h"
#include "KTEmojiEdit.h"
#include "KTLog.h"

namespace {

QByteArray png(QColor colour, int size = 8) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

class Emoji : public testing::Test {
  protected:
    // Writes emoji.idx (and emoji.pack unless pack is null) into a folder of the
    // temporary directory and gives its path.
    std::string folder(const char* name, const QByteArray& idx, const QByteArray* pack) {
        const QString path = dir.path() + "/" + name;
        QDir().mkpath(path);
        QFile i(path + "/emoji.idx");
        EXPECT_TRUE(i.open(QIODevice::WriteOnly));
        i.write(idx);
        if (pack) {
            QFile p(path + "/emoji.pack");
            EXPECT_TRUE(p.open(QIODevice::WriteOnly));
            p.write(*pack);
        }
        return path.toStdString();
    }

    // A set of real pictures: a red grinning face, the three parts of the
    // woman technologist and the whole sequence, and a sequence that does not
    // decode.
    std::string pictures() {
        QByteArray pack, idx;
        auto add = [&](const char* seq, const QByteArray& bytes) {
            idx += QByteArray(seq) + " " + QByteArray::number(pack.size()) + " " +
                   QByteArray::number(bytes.size()) + "\n";
            pack += bytes;
        };
        add("1f600", png(Qt::red));
        add("1f469", png(Qt::green));
        add("200d", png(Qt::gray));
        add("1f4bb", png(Qt::blue));
        add("1f469-200d-1f4bb", png(Qt::magenta));
        add("2764-fe0f", png(Qt::darkRed));
        add("1f47b", QByteArray("not a picture"));
        return folder("set", idx, &pack);
    }

    QTemporaryDir dir;
};

QString u(const char32_t* s) {
    return QString::fromUcs4(s);
}

}  // namespace

TEST_F(Emoji, IndexRules) {
    const QByteArray pack(100, 'x');
    const QByteArray idx =
        "1f600 0 10\n"
        "1f600 10 20\n"       // a later line wins
        "1f601 0 10 extra\n"  // four fields
        "1f602  0 10\n"       // two spaces in a row
        "1f603 0 10 \n"       // trailing space
        "# a comment line\n"
        "\n"
        "1f604 90 11\n"                   // past the end of the pack
        "1f605 90 10\n"                   // up to the end: kept
        "1f606 -5 10\n"                   // before the pack
        "1f607 18446744073709551615 2\n"  // offset + length would wrap around
        "1f608 0 100\r\n";                // a carriage return ends the number
    std::vector<std::string> log;
    KTLogSetSink([&](std::string_view line) { log.emplace_back(line); });
    KTEmoji emoji({folder("rules", idx, &pack)});
    KTLogSetSink(nullptr);
    EXPECT_TRUE(emoji.isLoaded());
    EXPECT_EQ(emoji.count(), 3u);
    EXPECT_EQ(emoji.rangeOf(u(U"\U0001F600")), (KTEmoji::Range{10, 20}));
    EXPECT_EQ(emoji.rangeOf(u(U"\U0001F605")), (KTEmoji::Range{90, 10}));
    EXPECT_EQ(emoji.rangeOf(u(U"\U0001F608")), (KTEmoji::Range{0, 100}));
    for (const char32_t* skipped :
         {U"\U0001F601", U"\U0001F602", U"\U0001F603", U"\U0001F604", U"\U0001F606", U"\U0001F607"})
        EXPECT_FALSE(emoji.rangeOf(u(skipped))) << QString::fromUcs4(skipped).toStdString();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Emoji: 3 sequences from " + emoji.folder());
}

TEST_F(Emoji, SequencesAreUtf16WithSurrogatePairs) {
    const QByteArray pack(10, 'x');
    KTEmoji emoji({folder("seq", "1f469-200d-1f4bb 0 1\n23-fe0f-20e3 0 1\n", &pack)});
    EXPECT_EQ(emoji.maxLength(), 5u);
    EXPECT_TRUE(emoji.rangeOf(u(U"\U0001F469\u200D\U0001F4BB")));
    EXPECT_TRUE(emoji.rangeOf(u(U"#\uFE0F\u20E3")));
    EXPECT_TRUE(emoji.startsWith(0xD83D));
    EXPECT_TRUE(emoji.startsWith(u'#'));
    EXPECT_FALSE(emoji.startsWith(u'a'));
    EXPECT_FALSE(emoji.startsWith(0xDC69));
    // Units held anywhere in a sequence, not only first.
    for (const char16_t unit :
         {char16_t(0xDC69), char16_t(0x200D), char16_t(0xFE0F), char16_t(0x20E3), char16_t(u'#')})
        EXPECT_TRUE(emoji.holds(unit)) << unsigned(unit);
    EXPECT_FALSE(emoji.holds(u'a'));
    EXPECT_FALSE(emoji.holds(0xFE0E));
}

TEST_F(Emoji, FirstFolderWithAnIndexIsChosen) {
    const QByteArray pack(10, 'x');
    const std::string empty = (dir.path() + "/nothing").toStdString();
    const std::string noPack = folder("nopack", "1f600 0 1\n", nullptr);
    const std::string good = folder("good", "1f600 0 1\n", &pack);
    EXPECT_TRUE(KTEmoji({empty, good}).isLoaded());
    EXPECT_EQ(KTEmoji({empty, good}).folder(), good);
    EXPECT_FALSE(KTEmoji({noPack, good}).isLoaded());  // chosen, though it lacks the pack
    EXPECT_FALSE(KTEmoji({empty}).isLoaded());
    EXPECT_FALSE(KTEmoji(std::vector<std::string>()).isLoaded());
}

TEST_F(Emoji, AMissingSetIsNamedOnce) {
    const std::string empty = (dir.path() + "/nothing").toStdString();
    const std::string noPack = folder("nopack", "1f600 0 1\n", nullptr);
    const struct {
        std::vector<std::string> folders;
        std::string line;  // empty: nothing logged
    } cases[] = {
        {{empty}, "Emoji: cannot find " + empty + "/emoji.idx; emoji stay text"},
        {{noPack},
         "Emoji: cannot open " + noPack +
             "/emoji.pack: No such file or directory; emoji stay text"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> log;
        KTLogSetSink([&](std::string_view line) { log.emplace_back(line); });
        const KTEmoji emoji(c.folders);
        KTLogSetSink(nullptr);
        EXPECT_FALSE(emoji.isLoaded());
        EXPECT_EQ(log, c.line.empty() ? std::vector<std::string>() : std::vector{c.line});
    }
}

TEST_F(Emoji, CandidateFolders) {
    const std::vector<std::string> folders = KTEmoji::candidateFolders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_NE(folders[0].find("/Kestrel Apps/Emoji"), std::string::npos);
    EXPECT_NE(folders[1].find("/Kestrel Hub/Emoji"), std::string::npos);
    EXPECT_EQ(folders[2].substr(folders[2].size() - 6), "/Emoji");
}

TEST_F(Emoji, LongestMatchOverSurrogatePairs) {
    KTEmoji emoji({pictures()});
    const QString text = u(U"a\U0001F469\u200D\U0001F4BB b \U0001F600\U0001F600\u200D\U0001F469");
    const std::vector<KTEmojiMatch> matches = emoji.findIn(text, 0, int(text.size()));
    const std::vector<KTEmojiMatch> expected = {
        {1, 5, u(U"\U0001F469\u200D\U0001F4BB")},
        {9, 2, u(U"\U0001F600")},
        {11, 2, u(U"\U0001F600")},
        {13, 1, u(U"\u200D")},
        {14, 2, u(U"\U0001F469")},
    };
    EXPECT_EQ(matches, expected);
    // A range reports locations in the whole string's numbering, and a pair
    // cut by the range's start is not matched.
    EXPECT_EQ(emoji.findIn(text, 9, 4),
              (std::vector<KTEmojiMatch>{{9, 2, u(U"\U0001F600")}, {11, 2, u(U"\U0001F600")}}));
    EXPECT_TRUE(emoji.findIn(text, 10, 1).empty());
    EXPECT_TRUE(emoji.findIn(u(U"plain text"), 0, 10).empty());
}

TEST_F(Emoji, NothingLoadedLeavesTextAlone) {
    KTEmoji none{std::vector<std::string>()};
    const QString text = u(U"\U0001F600");
    EXPECT_TRUE(none.findIn(text, 0, 2).empty());
    const KTAttrString s = none.string(text, KTTextAttributes::of(QFont(), Qt::black, 13));
    EXPECT_EQ(s.text(), text);
    QTextDocument doc(text);
    EXPECT_FALSE(none.markEmojiIn(&doc, 0, 2));
    EXPECT_TRUE(none.imageForSequence(text, 15).isNull());
}

TEST_F(Emoji, PicturesPerSize) {
    KTEmoji emoji({pictures()});
    const QString grin = u(U"\U0001F600");
    const QImage at15 = emoji.imageForSequence(grin, 15);
    const QImage at12 = emoji.imageForSequence(grin, 12);
    ASSERT_FALSE(at15.isNull());
    EXPECT_EQ(at15.deviceIndependentSize(), QSizeF(15, 15));
    EXPECT_EQ(at12.deviceIndependentSize(), QSizeF(12, 12));
    EXPECT_EQ(emoji.cachedImageCount(), 2u);
    EXPECT_EQ(emoji.imageForSequence(grin, 15).cacheKey(), at15.cacheKey());
    EXPECT_EQ(QColor(at15.pixel(at15.width() / 2, at15.height() / 2)), QColor(Qt::red));
    EXPECT_TRUE(emoji.imageForSequence(u(U"\U0001F47B"), 15).isNull());  // does not decode
    EXPECT_TRUE(emoji.imageForSequence(u(U"\U0001F9C0"), 15).isNull());  // unknown
    EXPECT_EQ(emoji.cachedImageCount(), 2u);
}

TEST_F(Emoji, StringAndEmojify) {
    KTEmoji emoji({pictures()});
    QFont twelve;
    twelve.setPixelSize(12);
    const KTTextAttributes attrs = KTTextAttributes::of(twelve, Qt::black, 16);
    EXPECT_TRUE(emoji.string(QString(), attrs).isEmpty());

    const KTAttrString s = emoji.string(u(U"hi \U0001F600 and \U0001F47B!"), attrs);
    EXPECT_EQ(s.text(), u(U"hi \uFFFC and \U0001F47B!"));  // the ghost does not decode: text
    ASSERT_TRUE(s.isPictureAt(3));
    const QTextCharFormat f = s.formatAt(3);
    EXPECT_EQ(f.doubleProperty(KTPictureSizeProperty), 15.0);
    EXPECT_EQ(f.doubleProperty(KTPictureBaselineProperty), -3.0);
    EXPECT_EQ(f.property(KTPictureProperty).value<QImage>().deviceIndependentSize(),
              QSizeF(15, 15));
    EXPECT_FALSE(s.isPictureAt(2));
    EXPECT_EQ(s.formatAt(5).font().pixelSize(), 12);

    QFont ten;
    ten.setPixelSize(10);
    const KTAttrString small =
        emoji.string(u(U"\U0001F469\u200D\U0001F4BB"), KTTextAttributes::of(ten, Qt::gray, 13));
    EXPECT_EQ(small.text(), QString(QChar::ObjectReplacementCharacter));
    EXPECT_EQ(small.formatAt(0).doubleProperty(KTPictureSizeProperty), 12.0);
    EXPECT_EQ(small.formatAt(0).doubleProperty(KTPictureBaselineProperty), -2.0);

    KTTextAttributes noFont;
    EXPECT_EQ(
        emoji.string(u(U"\U0001F600"), noFont).formatAt(0).doubleProperty(KTPictureSizeProperty),
        15.0);

    const KTAttrString plain = emoji.string("no emoji here", attrs);
    EXPECT_EQ(plain, KTAttrString("no emoji here", attrs));
}

namespace {
// The position of each marked unit of a document, with its sequence.
std::vector<std::pair<int, QString>> marks(const QTextDocument& doc) {
    std::vector<std::pair<int, QString>> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (QTextBlock::iterator f = b.begin(); !f.atEnd(); ++f)
            if (f.fragment().charFormat().hasProperty(KTEmojiProperty))
                for (int i = 0; i < f.fragment().length(); ++i)
                    out.emplace_back(
                        f.fragment().position() + i,
                        f.fragment().charFormat().property(KTEmojiProperty).toString());
    return out;
}
}  // namespace

TEST_F(Emoji, MarksInADocument) {
    KTEmoji emoji({pictures()});
    const QString grin = u(U"\U0001F600");

    // An edit at location 0 of text that begins with an emoji widens only to the right.
    QTextDocument doc(grin + "abc" + grin);
    EXPECT_TRUE(emoji.markEmojiIn(&doc, 0, 0));
    EXPECT_EQ(marks(doc), (std::vector<std::pair<int, QString>>{{0, grin}, {1, grin}}));
    EXPECT_TRUE(emoji.markEmojiIn(&doc, 0, doc.characterCount() - 1));
    EXPECT_EQ(marks(doc).size(), 4u);

    // Typing right after an emoji keeps it marked.
    QTextCursor cursor(&doc);
    cursor.setPosition(2);
    cursor.insertText("x");
    EXPECT_TRUE(emoji.markEmojiIn(&doc, 2, 1));
    EXPECT_EQ(marks(doc)[0], (std::pair<int, QString>{0, grin}));
    EXPECT_EQ(marks(doc)[1], (std::pair<int, QString>{1, grin}));
    EXPECT_EQ(doc.toPlainText(), grin + "xabc" + grin);

    // Breaking a sequence removes its mark.
    cursor.setPosition(1);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();  // half of the pair
    EXPECT_TRUE(emoji.markEmojiIn(&doc, 1, 0));
    EXPECT_EQ(marks(doc).size(), 2u);  // only the last emoji is left
    EXPECT_EQ(marks(doc)[0].first, int(doc.characterCount()) - 3);

    QTextDocument none("nothing to see");
    EXPECT_FALSE(emoji.markEmojiIn(&none, 0, 5));
    QTextDocument empty;
    EXPECT_FALSE(emoji.markEmojiIn(&empty, 0, 0));
}

TEST_F(Emoji, AWholeTextIsMarkedFromTheTextItWasSetTo) {
    // Searched in the text given, the marks are those the document's own text
    // gives, also where setting the text dropped units.
    KTEmoji emoji({pictures()});
    const QString grin = u(U"\U0001F600"), heart = u(U"\u2764\uFE0F");
    for (const QString& text :
         {grin + "a\n\nb " + heart + "\n" + grin, "x\r\n" + grin + "\r\n" + heart,
          "\r" + heart + u(U"\u2028") + grin}) {
        SCOPED_TRACE(text.toStdString());
        QTextDocument doc, read;
        doc.setPlainText(text);
        read.setPlainText(text);
        EXPECT_TRUE(emoji.markEmojiIn(&doc, text));
        EXPECT_TRUE(emoji.markEmojiIn(&read, 0, read.characterCount()));
        EXPECT_EQ(marks(doc), marks(read));
        EXPECT_EQ(marks(doc).size(), text.count(grin) * 2 + text.count(heart) * 2);
    }
    QTextDocument none("nothing to see");
    EXPECT_FALSE(emoji.markEmojiIn(&none, u"nothing to see"));
}

TEST_F(Emoji, MarkingSnapsToWholeCharacters) {
    // The widened range starts inside a surrogate pair: it is snapped back to
    // the pair's start, so the emoji before the edit is still found.
    KTEmoji emoji({pictures()});
    const QString heart = u(U"\u2764\uFE0F");
    const QString text = u(U"\U0001F469\u200D\U0001F4BB") + "ab" + heart;
    QTextDocument doc(text);
    // maxLength is 5: an edit at 6 widens to 1, inside the first pair.
    EXPECT_TRUE(emoji.markEmojiIn(&doc, 6, 1));
    QTextCursor c(&doc);
    c.setPosition(1);
    EXPECT_EQ(c.charFormat().property(KTEmojiProperty).toString(),
              u(U"\U0001F469\u200D\U0001F4BB"));
    c.setPosition(8);
    EXPECT_EQ(c.charFormat().property(KTEmojiProperty).toString(), heart);
}

TEST_F(Emoji, AnEditNeverCutsAMarkedEmoji) {
    // The range widened around an edit may begin or end inside an emoji
    // marked before (at its joiner, or its second character): that emoji is
    // matched again whole, not left half marked beside loose pieces of it.
    KTEmoji emoji({pictures()});
    const QString tech = u(U"\U0001F469\u200D\U0001F4BB"), heart = u(U"\u2764\uFE0F");
    for (const QString& text :
         {tech + "abcdefg", "abcdefg" + tech, heart + "abcd" + tech + "x" + heart}) {
        QTextDocument whole(text);
        ASSERT_TRUE(emoji.markEmojiIn(&whole, 0, int(text.size())));
        const auto want = marks(whole);
        for (int at = 0; at <= text.size(); ++at) {
            if (at < text.size() && text[at].isLowSurrogate()) continue;
            QTextDocument doc(text);
            emoji.markEmojiIn(&doc, 0, int(text.size()));
            emoji.markEmojiIn(&doc, at, 0);
            EXPECT_EQ(marks(doc), want) << text.toStdString() << " at " << at;
        }
    }
}

TEST_F(Emoji, SharedIndexReadAsideIsTheCandidateFoldersOne) {
    // The program's own set, and no set in the data folder.
    const std::string set = pictures();
    QDir().rename(QString::fromStdString(set), dir.path() + "/Emoji");
    setenv("KESTREL_RESOURCES", dir.path().toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit().constData(), 1);
    // Read on a thread of its own while the caller goes on; a second call
    // starts no second read.
    KTEmoji::prepareShared();
    KTEmoji::prepareShared();
    // The first user (an editor left to the shared index) waits for it and
    // gets the whole index.
    struct Edit : KTEmojiEdit {
        using KTEmojiEdit::emoji;
    };
    const Edit edit;
    KTEmoji& shared = KTEmoji::shared();
    EXPECT_EQ(edit.emoji(), &shared);
    EXPECT_EQ(&KTEmoji::shared(), &shared);
    const KTEmoji direct(KTEmoji::candidateFolders());
    ASSERT_TRUE(direct.isLoaded());
    EXPECT_EQ(shared.folder(), (dir.path() + "/Emoji").toStdString());
    EXPECT_EQ(shared.count(), direct.count());
    EXPECT_EQ(shared.maxLength(), direct.maxLength());
    for (const char32_t* s : {U"\U0001F600", U"\U0001F469\u200D\U0001F4BB", U"\u2764\uFE0F"}) {
        EXPECT_EQ(shared.rangeOf(u(s)), direct.rangeOf(u(s)));
        EXPECT_TRUE(shared.rangeOf(u(s)).has_value());
    }
    EXPECT_FALSE(shared.imageForSequence(u(U"\U0001F600"), 15).isNull());
    unsetenv("KESTREL_RESOURCES");
    unsetenv("XDG_DATA_HOME");
}
