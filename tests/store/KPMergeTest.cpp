// The three-way merge of note texts and records, as tables over base, mine
// and theirs, and the diff it stands on.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "KPDiff.h"
#include "KPMerge.h"
#include "KTText.h"

namespace {

struct TextCase {
    const char* name;
    std::string base, mine, theirs;
    std::string merged;
    bool overlapped;
};

class MergeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(MergeText, KeepsEveryEdit) {
    const TextCase& c = GetParam();
    const KPTextMerge m = KPMergeText(c.base, c.mine, c.theirs);
    EXPECT_EQ(m.text, c.merged);
    EXPECT_EQ(m.overlapped, c.overlapped);
    EXPECT_FALSE(m.whole);
}

// "e" with a combining acute or grave accent; a thumb with two skin tones; a
// family joined by zero-width joiners; a flag of two regional indicators.
const std::string eAcute = "e\u0301", eGrave = "e\u0300";
const std::string thumbMid = "\U0001F44D\U0001F3FD", thumbDark = "\U0001F44D\U0001F3FF",
                  thumbLight = "\U0001F44D\U0001F3FB";
const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F467";
const std::string family4 = family + "\u200D\U0001F466";
const std::string flagDE = "\U0001F1E9\U0001F1EA", flagDK = "\U0001F1E9\U0001F1F0";

INSTANTIATE_TEST_SUITE_P(
    Table, MergeText,
    ::testing::Values(
        TextCase{"BothEnds", "alpha beta gamma", "XX alpha beta gamma", "alpha beta gamma YY",
                 "XX alpha beta gamma YY", false},
        TextCase{"EachSideBothEnds", "middle part", "<middle part>", "[middle part]",
                 "<\n[middle part>\n]", true},
        TextCase{"AWordTypedBesideAnotherStaysWhole", "a @1_2@ b", "a @1_2@ @1_4@ b",
                 "a @1_2@ @1_5@ b", "a @1_2@ @1_4@ \n@1_5@ b", true},
        // Both typed a word before the same word, each matched by the diff
        // inside it: the word both versions end with is kept once.
        TextCase{"TheWordBothTypedBeforeStaysOne", "a @1_4@ b", "a @1_5@ \n@1_4@ b",
                 "a @1_6@ \n@1_4@ b", "a @1_5@ \n@1_6@ \n@1_4@ b", true},
        // The other side already holds this side's word after one of its own.
        TextCase{"AVersionTheOtherEndsWithIsNotRepeated", "a b", "a @1_4@ b", "a @1_6@ \n@1_4@ b",
                 "a @1_6@ \n@1_4@ b", true},
        // A word typed where the other side's change (typing around a
        // letter, joined into one) starts: both apply, in either order.
        TextCase{"InsertAtTheStartOfTheOthersChange", "caf\u00e9 end", "caf A \u00e9 end",
                 "caf B \u00e9CC end", "caf A  B \u00e9CC end", false},
        TextCase{"TheOthersInsertAtTheStartOfMyChange", "caf\u00e9 end", "caf B \u00e9CC end",
                 "caf A \u00e9 end", "caf A  B \u00e9CC end", false},
        TextCase{"SamePlaceMineFirst", "one two", "one A two", "one B two", "one A \nB two", true},
        TextCase{"SamePlaceSwapped", "one two", "one B two", "one A two", "one B \nA two", true},
        TextCase{"SameChangeOnce", "cat", "cart", "cart", "cart", false},
        // Whole words between two edits of one side keep them two changes, so
        // the other side's same edit at one of them is seen as the same.
        TextCase{"SameInsertBesideAnotherEditOnce", "Buy milk", "Buy milk and eggs",
                 "Tuesday: Buy milk and eggs", "Tuesday: Buy milk and eggs", false},
        // Both hold one typed word that the two diffs place apart (one place
        // to the left, or cut around letters it shares with the base): it is
        // one change, kept once.
        TextCase{"SameWordPlacedApartOnce", "Bread  at noon", "Bread @1_6@   at noon",
                 "Brad @1_6@   at noon", "Brad @1_6@   at noon", false},
        TextCase{"SameWordCutByTheDiffOnce", "@1_2@ x break", " @1_5@@1_2@ x break",
                 " @1_5@@1_2@ x Zbreak", " @1_5@@1_2@ x Zbreak", false},
        TextCase{"DeletedParagraphEditedThere", "p1\np2 words\np3", "p1\np3",
                 "p1\np2 more words\np3", "p1\np2 more words\np3", false},
        TextCase{"EditedParagraphDeletedThere", "p1\np2 words\np3", "p1\np2 more words\np3",
                 "p1\np3", "p1\np2 more words\np3", false},
        TextCase{"ReplaceBesideInsert", "abc def ghi", "abc XYZ ghi", "abc def ghi!",
                 "abc XYZ ghi!", false},
        TextCase{"OnlyMine", "same", "changed", "same", "changed", false},
        TextCase{"OnlyTheirs", "same", "same", "changed", "changed", false},
        TextCase{"FromEmpty", "", "mine", "theirs", "mine\ntheirs", true},
        TextCase{"CombiningMarksNeverSplit", "cafe", "caf" + eAcute, "caf" + eGrave,
                 "caf" + eAcute + "\ncaf" + eGrave, true},
        TextCase{"SkinToneIsOneCluster", "ok " + thumbMid, "ok " + thumbDark, "ok " + thumbLight,
                 "ok " + thumbDark + "\n" + thumbLight, true},
        TextCase{"EmojiAtTheEdges", thumbMid + " mid " + family, "A" + thumbMid + " mid " + family,
                 thumbMid + " mid " + family4, "A" + thumbMid + " mid " + family4, false},
        TextCase{"FlagsStayWhole", "go " + flagDE, "go " + flagDK, "Go " + flagDE, "Go " + flagDK,
                 false},
        TextCase{"MarkAddedBesideEdit", "resume here", "re" + eAcute.substr(1) + "sume here",
                 "resume there", "re" + eAcute.substr(1) + "sume there", false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A word typed among distinct words; the other side holds the same text with
// one more edit at least six bytes away. Either diff may place or cut the
// typed word differently; the merge is the other side's text all the same.
TEST(MergeTextRandom, AWordBothHoldIsKeptOnce) {
    const char* words[] = {"Buy", "milk", "and", "eggs",   "Tuesday:", "call", "Anna", "about",
                           "the", "trip", "to",  "Lisbon", "bread",    "at",   "noon", "caf\u00e9"};
    const char* typed[] = {"apples", "please", "tea", "Monday", "ticket"};
    std::mt19937 random(11);
    for (int round = 0; round < 400;) {
        std::vector<int> order(std::size(words));
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        std::shuffle(order.begin(), order.end(), random);
        std::string base;
        const int count = 3 + int(random() % 8);
        for (int i = 0; i < count; ++i)
            base += (i == 0 ? "" : random() % 4 == 0 ? "  " : " ") + std::string(words[order[i]]);
        std::vector<size_t> spots;
        for (size_t p = 0; p <= base.size(); ++p)
            if (p == 0 || p == base.size() || base[p - 1] == ' ') spots.push_back(p);
        const size_t at = spots[random() % spots.size()];
        const std::string word = typed[random() % std::size(typed)];
        const std::string insert = random() % 2 ? word + " " : " " + word;
        const std::string mine = base.substr(0, at) + insert + base.substr(at);
        std::string theirs = mine;
        const size_t p = random() % theirs.size(), length = 1 + random() % 3;
        const bool ascii =
            p + length < theirs.size() && !(theirs[p] & 0x80) && !(theirs[p + length] & 0x80);
        if (p + length + 6 > at && p < at + insert.size() + 6) continue;
        if (!ascii) continue;
        if (random() % 2)
            theirs.erase(p, length);
        else
            theirs.insert(p, "Z");
        ++round;
        EXPECT_EQ(KPMergeText(base, mine, theirs).text, theirs)
            << "base \"" << base << "\", mine \"" << mine << "\"";
    }
}

TEST(MergeTextBound, PastTheBoundBothTextsStayWholeMineFirst) {
    const KPTextMerge m = KPMergeText("a b c d e f", "a x c y e z", "q b r d s f", 10);
    EXPECT_TRUE(m.whole);
    EXPECT_EQ(m.text, "a x c y e z\nq b r d s f");
}

TEST(MergeTextBound, MegabytesOfUnrelatedTextKeepBoth) {
    std::mt19937 random(7);
    const auto letters = [&](size_t n) {
        std::string s(n, ' ');
        for (char& c : s) c = char('a' + random() % 26);
        return s;
    };
    const std::string base = letters(1 << 20), mine = letters(1 << 20), theirs = letters(1 << 20);
    // A smaller bound than the real one keeps the test quick; the benchmark
    // times the real one.
    const KPTextMerge m = KPMergeText(base, mine, theirs, 2'000'000);
    EXPECT_TRUE(m.whole);
    EXPECT_EQ(m.text, mine + "\n" + theirs);
}

TEST(MergeTextLarge, HundredKilobytesWithEditsAtBothEnds) {
    std::string base;
    for (int i = 0; base.size() < 100000; ++i) base += "line " + std::to_string(i) + " of text\n";
    const std::string mine = "TOP " + base + " BOTTOM";
    const std::string theirs = "head\n" + base.substr(0, base.size() - 8) + "tail\n";
    const KPTextMerge m = KPMergeText(base, mine, theirs);
    EXPECT_FALSE(m.whole);
    EXPECT_EQ(m.text.substr(0, 10), "TOP \nhead\n");
    EXPECT_EQ(m.text.substr(m.text.size() - 12), "tail\n BOTTOM");
    EXPECT_NE(m.text.find(base.substr(100, 90000)), std::string::npos);
}

// A page of lines of words, and a pasted one: tens of kilobytes that a byte
// diff alone would give up on beside another edit.
std::string page(const char* word, size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += std::string(word) + " " + std::to_string(i) + (i % 9 == 8 ? "\n" : " ");
    return s;
}

struct PasteCase {
    const char* name;
    std::string base, mine, theirs, merged;
};

class MergePaste : public ::testing::TestWithParam<PasteCase> {};

// A large paste and a word typed elsewhere merge as any two edits do: both
// apply, nothing is doubled, and the whole texts are not kept side by side.
TEST_P(MergePaste, BothApplyNothingDoubled) {
    const PasteCase& c = GetParam();
    const KPTextMerge m = KPMergeText(c.base, c.mine, c.theirs);
    EXPECT_FALSE(m.whole);
    EXPECT_FALSE(m.overlapped);
    EXPECT_TRUE(m.text == c.merged)
        << "merged " << m.text.size() << " bytes, expected " << c.merged.size();
}

const std::string kBase = page("base", 8000), kPaste = page("pasted", 50000);
const size_t kThird = kBase.find('\n', kBase.size() / 3) + 1;
const size_t kTwoThirds = kBase.find('\n', 2 * kBase.size() / 3) + 1;
// base with text put in at `at`, or over [at, to).
std::string put(const std::string& into, size_t at, const std::string& text, size_t to = 0) {
    return into.substr(0, at) + text + into.substr(std::max(at, to));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MergePaste,
    ::testing::Values(
        PasteCase{"PasteHereWordThere", kBase, put(kBase, kThird, kPaste),
                  put(kBase, kTwoThirds, "typed "),
                  put(put(kBase, kTwoThirds, "typed "), kThird, kPaste)},
        PasteCase{"PasteAndWordHereWordThere", kBase,
                  put(put(kBase, kTwoThirds, "mine "), kThird, kPaste), put(kBase, 10, "theirs "),
                  put(put(put(kBase, kTwoThirds, "mine "), kThird, kPaste), 10, "theirs ")},
        PasteCase{"PasteOverASelectionBesideAWord", kBase,
                  put(put(kBase, kTwoThirds, "mine "), kThird + 7, kPaste, kThird + 40),
                  put(kBase, kBase.size() - 3, " theirs"),
                  put(put(put(kBase, kBase.size() - 3, " theirs"), kTwoThirds, "mine "), kThird + 7,
                      kPaste, kThird + 40)},
        PasteCase{"PasteOfOneLongLineInTheMiddleOfALine", kBase,
                  put(put(kBase, kTwoThirds + 3, "mine "), kThird + 5, std::string(50000, 'x')),
                  put(kBase, 10, "theirs "),
                  put(put(put(kBase, kTwoThirds + 3, "mine "), kThird + 5, std::string(50000, 'x')),
                      10, "theirs ")}),
    [](const ::testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.name); });

TEST(GraphemeBoundary, NeverInsideACluster) {
    const std::string text = "a\r\n" + eAcute + thumbMid + "b" + flagDE + flagDK + family + "z";
    // The clusters: a, CR LF, e with its accent, the thumb, b, two flags, the family, z.
    std::vector<size_t> cuts = {0, 1};
    for (const std::string& c : {std::string("\r\n"), eAcute, thumbMid, std::string("b"), flagDE,
                                 flagDK, family, std::string("z")})
        cuts.push_back(cuts.back() + c.size());
    for (size_t p = 0; p <= text.size(); ++p)
        EXPECT_EQ(kt_is_grapheme_boundary(text, p),
                  std::find(cuts.begin(), cuts.end(), p) != cuts.end())
            << "at byte " << p;
}

// a with the hunks applied; empty when they are out of order.
std::optional<std::string> applied(const std::string& a, const std::string& b,
                                   const std::vector<KPHunk>& hunks) {
    std::string out;
    size_t p = 0;
    for (const KPHunk& h : hunks) {
        if (h.a0 < p || h.a1 < h.a0 || h.b1 < h.b0) return std::nullopt;
        out += a.substr(p, h.a0 - p) + b.substr(h.b0, h.b1 - h.b0);
        p = h.a1;
    }
    return out + a.substr(p);
}

// Applying the hunks of a diff to a gives b, whatever the two hold, also
// once they are slid and joined; and a slid insertion or deletion stands as
// far right as it can.
TEST(Diff, HunksTurnOneTextIntoTheOther) {
    std::mt19937 random(3);
    for (int round = 0; round < 200; ++round) {
        std::string a(random() % 40, ' '), b;
        for (char& c : a) c = char('a' + random() % 4);
        for (const char c : a) {
            if (random() % 5 == 0) continue;
            if (random() % 5 == 0) b.push_back(char('a' + random() % 4));
            b.push_back(c);
        }
        auto hunks = KPDiff(a, b, 1000000);
        ASSERT_TRUE(hunks);
        EXPECT_EQ(applied(a, b, *hunks), b) << "round " << round;
        KPDiffSlide(*hunks, a, b);
        EXPECT_EQ(applied(a, b, *hunks), b) << "round " << round << ", slid";
        for (size_t i = 0; i < hunks->size(); ++i) {
            const KPHunk& h = (*hunks)[i];
            const size_t next = i + 1 < hunks->size() ? (*hunks)[i + 1].a0 : a.size();
            if (h.a1 >= next) continue;
            if (h.a0 == h.a1) {
                EXPECT_NE(b[h.b0], a[h.a1]) << "round " << round;
            } else if (h.b0 == h.b1) {
                EXPECT_NE(a[h.a0], a[h.a1]) << "round " << round;
            }
        }
        KPDiffCleanup(*hunks, a);
        EXPECT_EQ(applied(a, b, *hunks), b) << "round " << round << ", joined";
    }
}

// The same when the lines are diffed first: kilobytes of lines, some of them
// changed, a page pasted among them.
TEST(Diff, HunksByLinesTurnOneTextIntoTheOther) {
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        std::string a, b;
        for (int line = 0; line < 400; ++line) {
            const std::string text = "line " + std::to_string(random() % 50) + "\n";
            if (random() % 7 != 0) a += text;
            if (random() % 7 != 0) b += random() % 9 == 0 ? "changed " + text : text;
            if (line == 200) b += page("pasted", 30000);
        }
        const auto hunks = KPDiff(a, b, kKPMergeBudget);
        ASSERT_TRUE(hunks);
        EXPECT_TRUE(applied(a, b, *hunks) == b) << "round " << round;
    }
}

KTObject note(std::initializer_list<KTObjectData::Member> members) {
    return KTMakeObject(members);
}

struct NoteCase {
    const char* name;
    KTObject base, mine, theirs;
    KTObject merged;  // none: the stamp rule decides
};

class MergeNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(MergeNote, FieldByField) {
    const NoteCase& c = GetParam();
    const KTObject m = KPMergeNote(c.base, c.mine, c.theirs, 500);
    if (!c.merged) {
        EXPECT_FALSE(m);
        return;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(KTJSON::dataWithObject(m), KTJSON::dataWithObject(c.merged));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MergeNote,
    ::testing::Values(
        NoteCase{"ColourHereTextThere", note({{"id", "n"}, {"text", "hello"}, {"updated", 100}}),
                 note({{"id", "n"}, {"text", "hello"}, {"color", "blue"}, {"updated", 120}}),
                 note({{"id", "n"}, {"text", "hello world"}, {"updated", 110}}),
                 note({{"id", "n"}, {"text", "hello world"}, {"color", "blue"}, {"updated", 500}})},
        NoteCase{"BothColoursNewerWins",
                 note({{"id", "n"}, {"text", "t"}, {"color", "gray"}, {"updated", 100}}),
                 note({{"id", "n"}, {"text", "t"}, {"color", "blue"}, {"updated", 110}}),
                 note({{"id", "n"}, {"text", "t"}, {"color", "pink"}, {"updated", 120}}),
                 note({{"id", "n"}, {"text", "t"}, {"color", "pink"}, {"updated", 500}})},
        NoteCase{
            "BoardMovedHereColourRemovedThere",
            note({{"id", "n"}, {"text", "t"}, {"color", "gray"}, {"updated", 100}}),
            note(
                {{"id", "n"}, {"text", "t"}, {"color", "gray"}, {"board", "b1"}, {"updated", 110}}),
            note({{"id", "n"}, {"text", "t"}, {"updated", 120}}),
            note({{"id", "n"}, {"text", "t"}, {"board", "b1"}, {"updated", 500}})},
        NoteCase{
            "DeletedHereEditedThere",
            note({{"id", "n"}, {"text", "words"}, {"created", 1}, {"updated", 100}}),
            note({{"id", "n"}, {"text", ""}, {"created", 1}, {"updated", 130}, {"deleted", 130}}),
            note({{"id", "n"}, {"text", "more words"}, {"created", 1}, {"updated", 120}}),
            note({{"id", "n"}, {"text", "more words"}, {"created", 1}, {"updated", 500}})},
        NoteCase{
            "EditedHereDeletedThere",
            note({{"id", "n"}, {"text", "words"}, {"created", 1}, {"updated", 100}}),
            note({{"id", "n"},
                  {"text", "my words"},
                  {"color", "blue"},
                  {"created", 1},
                  {"updated", 110}}),
            note({{"id", "n"}, {"text", ""}, {"created", 1}, {"updated", 120}, {"deleted", 120}}),
            note({{"id", "n"},
                  {"text", "my words"},
                  {"color", "blue"},
                  {"created", 1},
                  {"updated", 500}})},
        NoteCase{"BothDeleted", note({{"id", "n"}, {"text", "words"}, {"updated", 100}}),
                 note({{"id", "n"}, {"text", ""}, {"updated", 110}, {"deleted", 110}}),
                 note({{"id", "n"}, {"text", ""}, {"updated", 120}, {"deleted", 120}}), nullptr},
        NoteCase{"TextNotAString", note({{"id", "n"}, {"text", "words"}, {"updated", 100}}),
                 note({{"id", "n"}, {"text", 5}, {"updated", 110}}),
                 note({{"id", "n"}, {"text", "other"}, {"updated", 120}}), nullptr},
        NoteCase{"BaseTextNotAString", note({{"id", "n"}, {"updated", 100}}),
                 note({{"id", "n"}, {"text", "a"}, {"updated", 110}}),
                 note({{"id", "n"}, {"text", "b"}, {"updated", 120}}), nullptr}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

}  // namespace
