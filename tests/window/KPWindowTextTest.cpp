// The texts the window composes: the date line in English whatever the
// locale, the title, the board name cut for the toolbar, the status line from
// a store's state, and the delete alerts' wording.
#include <QDateTime>
#include <QLocale>
#include <QTextDocument>

#include "KPStoreProbe.h"
#include "KPWindowText.h"

// Checks the text functions mostly through tables of input and expected output, then the status
// line twice: against a store filled by hand, and against a bare KPStatusInput. The plain tests
// need no window or store, while the StatusLine tests share the boards and notes that SetUp puts
// in the store. Lengths and places are counted in UTF-16 units, as QString counts them, so an
// emoji outside the BMP takes two. PrintTo stands in Qt's own namespace because GoogleTest finds
// it by argument-dependent lookup; with it a failed comparison prints readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Noon in the machine's own time zone. It lies far from midnight and from the hours when clocks
// usually change, so the milliseconds stay on the day that was asked for.
int64_t localNoon(int y, int m, int d) {
    return QDateTime(QDate(y, m, d), QTime(12, 0)).toMSecsSinceEpoch();
}

// The result has n times the piece's units, not n characters: nine emoji of 2 units make 18. An n
// of zero gives an empty string.
QString repeated(const QString& piece, int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

}  // namespace

TEST(DateLine, EnglishWeekdayMonthDayAndYear) {
    // With German as the default locale, a date line that took its names from that default would
    // read "Mittwoch" and fail.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The last three cases give no line at all: a note with empty text has none even with a good
    // date, and a creation time of zero or below counts as no date.
    const struct {
        int64_t created;
        const char* text;
        const char* line;
    } cases[] = {
        {localNoon(2026, 12, 16), "x", "Wednesday, December 16, 2026"},
        {localNoon(2026, 3, 6), "x", "Friday, March 6, 2026"},  // one space before a single digit
        {localNoon(1999, 12, 31), "a note", "Friday, December 31, 1999"},
        {localNoon(2026, 12, 16), "", ""},
        {0, "x", ""},
        {-5, "x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KPDateLine(c.created, c.text), QString::fromUtf8(c.line)) << c.created;
    // The default locale belongs to the whole process, so it must not stay German for the tests
    // that follow. A failed EXPECT does not leave the test, so this line is still reached.
    QLocale::setDefault(QLocale::c());
}

TEST(DateLine, FromARecordWithMissingOrMistypedFields) {
    const int64_t day = localNoon(2026, 12, 16);
    EXPECT_EQ(KPDateLine(KTMakeObject({{"text", "x"}, {"created", day}})),
              "Wednesday, December 16, 2026");
    EXPECT_EQ(KPDateLine(KTMakeObject({{"text", "x"}})), "");
    // A number held in a string is not read as a time; the field must be a number.
    EXPECT_EQ(KPDateLine(KTMakeObject({{"text", "x"}, {"created", "1781611200000"}})), "");
    // Text of the wrong type hides the date just as empty text does, although the date itself is
    // good.
    EXPECT_EQ(KPDateLine(KTMakeObject({{"text", 5}, {"created", day}})), "");
    EXPECT_EQ(KPDateLine(KTObject()), "");
}

TEST(WindowTitle, NoteTitleOrTheProgramAlone) {
    // Blank lines at the start are skipped and the blanks around the first written line are
    // trimmed.
    EXPECT_EQ(KPWindowTitle(KTMakeObject({{"text", "\n  Shopping \nmilk"}})),
              "Kestrel Notes \u2014 Shopping");
    EXPECT_EQ(KPWindowTitle(KTMakeObject({{"text", ""}})), "Kestrel Notes \u2014 Blank Page");
    // Another client's CR LF line ends put no control character in the title.
    EXPECT_EQ(KPWindowTitle(KTMakeObject({{"text", "Dos\r\nline"}})), "Kestrel Notes \u2014 Dos");
    // A record without a text field means no note, so the program's name stands alone; a note
    // whose text is empty is "Blank Page" instead.
    EXPECT_EQ(KPWindowTitle(KTObject()), "Kestrel Notes");
    // A note of one long paragraph gives a title of its first 79 units and "…";
    // 80 stay whole.
    const QString program = QStringLiteral("Kestrel Notes \u2014 ");
    std::string paragraph(100000, 'x');
    paragraph.append("\nmore");
    EXPECT_EQ(KPWindowTitle(KTMakeObject({{"text", paragraph}})),
              program + repeated("x", 79) + QStringLiteral("\u2026"));
    EXPECT_EQ(KPWindowTitle(KTMakeObject({{"text", std::string(80, 'y')}})),
              program + repeated("y", 80));
}

// The limit includes the "…": a name over 18 units keeps at most 17 and gains one. If unit 17
// falls inside a character, the cut moves back to where that character starts.
TEST(ShortBoardName, CutAtEighteenUnitsWithoutBreakingACharacter) {
    const QString emoji = QString::fromUcs4(U"\U0001F600");                   // 2 units
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469");  // 5 units
    const QString accent = QStringLiteral("e\u0301");                         // 2 units
    const QString ell = QStringLiteral("\u2026");
    // Twelve emoji are 24 units; a cut at 17 would split the ninth, so 8 emoji (16 units) stay.
    // The joined emoji fills units 14 to 18, so the cut goes back to 14. The accented letter
    // starts at 16 and its mark is at 17, so the cut goes back to 16 and the letter is not left
    // without its mark.
    const struct {
        const char* name;
        QString in, out;
    } cases[] = {
        {"30 letters", repeated("a", 30), repeated("a", 17) + ell},
        {"18 letters", repeated("b", 18), repeated("b", 18)},
        {"19 letters", repeated("c", 19), repeated("c", 17) + ell},
        {"empty", "", ""},
        {"emoji across 17", repeated("d", 16) + emoji + "xx", repeated("d", 16) + ell},
        {"emoji at 17", repeated("d", 17) + emoji, repeated("d", 17) + ell},
        {"emoji only 18 units", repeated(emoji, 9), repeated(emoji, 9)},
        {"emoji only", repeated(emoji, 12), repeated(emoji, 8) + ell},
        {"joined emoji across 17", repeated("e", 14) + family + "f", repeated("e", 14) + ell},
        {"mark across 17", repeated("g", 16) + accent + "hh", repeated("g", 16) + ell},
        {"10,000 letters", repeated("w", 10000), repeated("w", 17) + ell},
    };
    for (const auto& c : cases) EXPECT_EQ(KPShortBoardName(c.in), c.out) << c.name;
}

TEST(IsSearching, BlanksAloneAreNoSearch) {
    EXPECT_FALSE(KPIsSearching(""));
    EXPECT_FALSE(KPIsSearching(" \t "));
    EXPECT_TRUE(KPIsSearching(" a "));
    // Only spaces and tabs count as blanks here; a newline alone is a search.
    EXPECT_TRUE(KPIsSearching("\n"));
}

TEST(NoteText, KeepsEveryCharacterAndJoinsParagraphsWithNewlines) {
    const QString text = QStringLiteral("a\u00a0b\n\n- [ ] c\u2028d\t\U0001F600");
    QTextDocument doc;
    doc.setPlainText(text);
    // The no-break space must survive, which QTextDocument::toPlainText() would turn into a plain
    // space. The line separator U+2028 does become a newline.
    EXPECT_EQ(KPNoteText(doc), QStringLiteral("a\u00a0b\n\n- [ ] c\nd\t\U0001F600"));
    QTextDocument empty;
    EXPECT_EQ(KPNoteText(empty), "");
}

// A place is an offset between units, from 0 to the text's length. "new line\n" put in front is 9
// units, so 4 moves to 13, while 0 stays because words put in at a place come after it. With "big
// " removed, places 6 and 8 both fall to 4, where the gap closed. The two emoji share their first
// unit, yet no place may land between the halves of a pair.
TEST(PlaceAfterChange, PlacesFollowTheWordsTheyWereIn) {
    const QString grin = QString::fromUcs4(U"\U0001F600"), wink = QString::fromUcs4(U"\U0001F609");
    const QString middle = "the caret sits in this middle line";
    struct Case {
        const char* what;
        QString before, after;
        std::vector<std::pair<int, int>> places;  // place in before, place in after
    } cases[] = {
        {"a line put in above", "end of it", "new line\nend of it", {{0, 0}, {4, 13}, {9, 18}}},
        {"words put in at the place come after it", "ab", "abXY", {{1, 1}, {2, 2}}},
        {"a word taken out before",
         "one big three",
         "one three",
         {{3, 3}, {6, 4}, {8, 4}, {13, 9}}},
        {"a word replaced around the place",
         "say hello there",
         "say hi there",
         {{4, 4}, {6, 6}, {9, 6}, {15, 12}}},
        {"no change", "same", "same", {{2, 2}, {4, 4}}},
        {"the old text emptied", "gone", "", {{2, 0}, {4, 0}}},
        {"emoji that share their first unit",
         "a" + grin + "b",
         "a" + wink + "b",
         {{1, 1}, {3, 3}, {4, 4}}},
        // Changes above and below: the words around the place find it.
        {"changes on both sides",
         "top\n" + middle + "\nbottom",
         "new top\nmore\n" + middle + "\nthe new bottom",
         {{4 + 10, 13 + 10}, {4 + int(middle.size()), 13 + int(middle.size())}}},
        {"the words after the place changed too",
         "top\nkeep this, gone\nbottom",
         "new top\nkeep this, then\nbottom!",
         {{4 + 10, 8 + 10}}},
        {"nothing around the place is left", "abc", "xyz", {{1, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        // All of a case's places carried at once, as the window carries its three.
        std::vector<int> places;
        for (const auto& [from, to] : c.places) places.push_back(from);
        // The places are rewritten in the same vector and keep their order, so index i still
        // matches the case's pair i below.
        KPPlacesAfterChange(places, c.before, c.after);
        for (size_t i = 0; i < places.size(); ++i)
            EXPECT_EQ(places[i], c.places[i].second) << c.what << " at " << c.places[i].first;
    }
}

// The limit for a quoted title or name is 60 units with the "…" included. In the case of 57
// letters and "  cd", 61 units are cut at 59, just after the two blanks, and these are then
// dropped, leaving 57 letters.
TEST(DeleteAlerts, Wording) {
    EXPECT_EQ(KPDeleteNoteMessage(KTMakeObject({{"text", "Plans\nmore"}})),
              "\u201cPlans\u201d goes from the ark desk too.");
    // A title may hold "%1" or "%2" itself; these must come through as written and not be filled
    // in as QString::arg() placeholders.
    EXPECT_EQ(KPDeleteNoteMessage(KTMakeObject({{"text", "50%1 %2"}})),
              "\u201c50%1 %2\u201d goes from the ark desk too.");
    EXPECT_EQ(KPDeleteBoardTitle("Work"), "Delete the board \u201cWork\u201d?");
    // A long name is quoted as its first 59 units and "…"; 60 stay whole.
    const QString ell = QStringLiteral("\u2026");
    EXPECT_EQ(KPDeleteNoteMessage(KTMakeObject({{"text", std::string(5000, 'w')}})),
              "\u201c" + repeated("w", 59) + ell + "\u201d goes from the ark desk too.");
    EXPECT_EQ(KPDeleteNoteMessage(KTMakeObject({{"text", std::string(60, 'v')}})),
              "\u201c" + repeated("v", 60) + "\u201d goes from the ark desk too.");
    EXPECT_EQ(KPDeleteBoardTitle(repeated("b", 500)),
              "Delete the board \u201c" + repeated("b", 59) + ell + "\u201d?");
    // A cut between words leaves no blank before the "…".
    EXPECT_EQ(KPDeleteBoardTitle(repeated("b", 57) + "  cd"),
              "Delete the board \u201c" + repeated("b", 57) + ell + "\u201d?");
    // A title or name that reads right to left, or holds a direction control,
    // is isolated: it cannot turn the words of the alert around it.
    const QString fsi = QStringLiteral("\u2068"), pdi = QStringLiteral("\u2069");
    EXPECT_EQ(KPDeleteNoteMessage(KTMakeObject({{"text", "\u202eevil title\nmore"}})),
              "\u201c" + fsi + "\u202eevil title" + pdi + "\u201d goes from the ark desk too.");
    EXPECT_EQ(
        KPDeleteBoardTitle("\u05e2\u05d1\u05d5\u05d3\u05d4 2"),
        "Delete the board \u201c" + fsi + "\u05e2\u05d1\u05d5\u05d3\u05d4 2" + pdi + "\u201d?");
    // Accents and emoji do not read right to left, so no isolating marks are added.
    EXPECT_EQ(KPDeleteBoardTitle("Caf\u00e9 \U0001F600"),
              "Delete the board \u201cCaf\u00e9 \U0001F600\u201d?");
    // This letter is a surrogate pair, so its direction shows only when the name is read by whole
    // code points, not unit by unit.
    EXPECT_EQ(KPDeleteBoardTitle("\U00010900"),  // a Phoenician letter, outside the BMP
              "Delete the board \u201c" + fsi + "\U00010900" + pdi + "\u201d?");
    EXPECT_EQ(KPDeleteBoardMessage(0), "It goes from the ark desk too.");
    EXPECT_EQ(KPDeleteBoardMessage(1),
              "It goes from the ark desk too, and its note goes back to Corkboard.");
    EXPECT_EQ(KPDeleteBoardMessage(2),
              "It goes from the ark desk too, and its 2 notes go back to Corkboard.");
}

// The status line against a store whose boards and notes are set as a load
// would set them.
class StatusLine : public StoreTest {
  protected:
    // Leaves three notes on "Work" and one, without a board field, on the first board; the counts
    // expected below rest on these.
    void SetUp() override {
        StoreTest::SetUp();
        readBoards({board("w", "Work", 1)});
        store->adoptDisk(J("{'notes':[{'id':'a','text':'one','board':'w','created':1,'updated':1},"
                           "{'id':'b','text':'two','board':'w','created':2,'updated':2},"
                           "{'id':'c','text':'three','board':'w','created':3,'updated':3},"
                           "{'id':'d','text':'four','created':4,'updated':4}]}")
                             .object());
        probe->loaded() = true;
        store->onMain(J("{'do':'live'}"));
        // A status from the store would replace the whole line, so the tests of counts need it to
        // be absent from the start.
        ASSERT_EQ(store->status(), std::nullopt);
    }
    // Builds the line from the notes the store lists for this board and search. Whether a search
    // is on is worked out separately from the text, since an empty list alone cannot tell "No
    // notes" from "No notes found".
    QString line(std::string_view board, std::string_view search) {
        const std::vector<KTObject> pages = store->notesOnBoard(board, search);
        const bool searching = KPIsSearching(QString::fromUtf8(search.data(), search.size()));
        return KPStatusLine(KPStatusInputOf(*store, pages, searching, board));
    }
};

TEST_F(StatusLine, BoardNameCountAndState) {
    EXPECT_EQ(line("w", ""), "Work: 3 notes \u00b7 Live");
    EXPECT_EQ(line("", ""), "1 note \u00b7 Live");  // no prefix on the first board
    store->onMain(J("{'do':'offline'}"));
    EXPECT_EQ(line("w", ""), "Work: 3 notes \u00b7 Connected");
}

TEST_F(StatusLine, ABoardNameThatReadsRightToLeftKeepsTheLineInOrder) {
    // The board keeps its id, so its three notes still belong to it under the new name.
    readBoards({board("w", "\u05e2\u05d1\u05d5\u05d3\u05d4", 1)});
    EXPECT_EQ(line("w", ""), "\u2068\u05e2\u05d1\u05d5\u05d3\u05d4\u2069: 3 notes \u00b7 Live");
}

TEST_F(StatusLine, OneNoteOnANamedBoard) {
    store->deleteNote(note("a"));
    store->deleteNote(note("b"));
    // The dirty flag is cleared by hand so that the line shows the count and not a status of the
    // store.
    probe->dirty() = false;
    store->tell();
    EXPECT_EQ(line("w", ""), "Work: 1 note \u00b7 Live");
}

// A search looks through every board, so the line leaves out the name of the board it started
// from.
TEST_F(StatusLine, SearchCountsMatchesWithoutBoardName) {
    EXPECT_EQ(line("w", "o"), "3 notes found \u00b7 Live");  // one, two, and four elsewhere
    EXPECT_EQ(line("w", "three"), "1 note found \u00b7 Live");
    EXPECT_EQ(line("w", "zebra"), "No notes found \u00b7 Live");
}

TEST_F(StatusLine, ADraftIsListedButNotCounted) {
    readBoards({board("w", "Work", 1), board("e", "Empty", 2)});
    const KTObject draft = store->newNoteOnBoard("e");
    ASSERT_TRUE(store->isDraft(draft));
    // The draft is in the list handed to the status line, so the "No notes" below comes from
    // leaving it out of the count, not from an empty list.
    ASSERT_EQ(store->notesOnBoard("e", "").size(), 1u);
    EXPECT_EQ(line("e", ""), "Empty: No notes \u00b7 Live");
    EXPECT_EQ(line("", ""), "1 note \u00b7 Live");
}

TEST_F(StatusLine, TheStoreStatusAlone) {
    probe->away() = "the daemon answered 500";
    store->tell();
    EXPECT_EQ(line("w", ""),
              "Offline: the daemon answered 500. Edits are kept here until ark answers.");
    // The store's status also wins over a search that finds nothing.
    EXPECT_EQ(line("w", "zebra"),
              "Offline: the daemon answered 500. Edits are kept here until ark answers.");
}

// The first check sets only the count, so it also fixes the defaults: first board, no search, no
// status, not live.
TEST(StatusLinePure, Forms) {
    KPStatusInput in;
    in.notes = 0;
    EXPECT_EQ(KPStatusLine(in), "No notes \u00b7 Connected");
    in.status = "Saving\u2026";
    EXPECT_EQ(KPStatusLine(in), "Saving\u2026");
    in.status.reset();
    // This flag decides whether the name and colon appear, not whether the name is empty.
    in.firstBoard = false;
    in.boardName = "";  // a board record without a name keeps its colon
    in.notes = 12;
    in.live = true;
    EXPECT_EQ(KPStatusLine(in), ": 12 notes \u00b7 Live");
}
