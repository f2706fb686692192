/*
 * Checks the text helpers against tables of inputs and expected results: case mapping, trimming,
 * splitting, and lengths, cuts and character boundaries. Strings go in and come out as UTF-8,
 * while lengths and offsets are counted in UTF-16 units, so an emoji of four bytes counts as two.
 * Each test walks its table and names the failing input or index. The tests share no state and may
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KTText.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The result can be longer than the input: İ takes two bytes, its lower-case form three.
TEST(KTTextTest, LowerIsFullUnicodeLowerCasing) {
    const Pairs cases = {
        {"", ""},
        {"FOOTBAR 42", "footbar 42"},
        {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee"},  // ÀÉÎ
        {"\u0130", "i\u0307"},                         // İ becomes i and a combining dot
        {"Stra\u00dfe", "stra\u00dfe"},                // ß has no upper-case to undo
        {"\u0394\u0395\u039b\u03a4\u0391", "\u03b4\u03b5\u03bb\u03c4\u03b1"},
        {"\u01c5", "\u01c6"},  // title-case Dž
        {"A\U0001F642B", "a\U0001F642b"},
        {"A\xffZ", "a\xef\xbf\xbdz"},  // an invalid byte becomes U+FFFD
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kt_lower(in), out) << in;
}

// One character may become two letters, as ß does, and a combining mark stays behind its base. An
// invalid byte later in the string survives here, whereas kt_lower replaces it.
TEST(KTTextTest, UpperFirstCasesOnlyTheFirstComposedCharacter) {
    const Pairs cases = {
        {"", ""},
        {"abc", "Abc"},
        {"\u00dfx", "SSx"},
        {"\u00e9te", "\u00c9te"},
        {"e\u0301te", "E\u0301te"},
        {"\u01c6ungla", "\u01c4ungla"},
        {"\U0001F642x", "\U0001F642x"},
        {"aBC", "ABC"},
        {"a\xff", "A\xff"},  // the rest is kept byte for byte
        {"1a", "1a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kt_upper_first(in), out) << in;
}

// Only the two ends are trimmed; the blank inside "x y" stays.
TEST(KTTextTest, TrimRemovesWhiteSpaceAndLineBreaks) {
    const Pairs cases = {
        {"", ""},
        {"   ", ""},
        {"  host:7777/ ", "host:7777/"},
        {"\t\n\r\v\f x y \u00a0\u2028\u2029\u0085", "x y"},
        {"\u3000\u2003a b\u202f\u205f\u1680", "a b"},
        {"\u200bx", "\u200bx"},  // the zero-width space is no white space
        {"no-trim", "no-trim"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kt_trim(in), out) << in;
}

// A line break also shields what lies behind it: in "\n x" the space is no longer at the end of
// the string.
TEST(KTTextTest, TrimBlanksKeepsLineBreaks) {
    const Pairs cases = {
        {" \tTitle\u00a0 ", "Title"},
        {"\u2003x\u202f", "x"},
        {"\rTitle\r", "\rTitle\r"},  // a carriage return is no blank
        {"\n x", "\n x"},
        {" \t ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kt_trim_blanks(in), out) << in;
}

// Tabs and line breaks are ordinary characters here, so a lone "\n" between spaces is a word. Runs
// of spaces yield no empty words.
TEST(KTTextTest, SplitWordsSplitsAtSpacesOnly) {
    using Words = std::vector<std::string>;
    const std::vector<std::pair<std::string, Words>> cases = {
        {"", {}},
        {"   ", {}},
        {"foo  bar", {"foo", "bar"}},
        {" a\tb \n c ", {"a\tb", "\n", "c"}},
        {"x\u00a0y", {"x\u00a0y"}},  // only U+0020 splits
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kt_split_words(in), out) << in;
}

// In contrast to kt_split_words, the no-break space separates too. "\r\n" is one run and leaves no
// empty word.
TEST(KTTextTest, SplitWhiteSplitsAtRunsOfWhiteSpaceAndLineBreaks) {
    using Words = std::vector<std::string>;
    const std::vector<std::pair<std::string, Words>> cases = {
        {"", {}},
        {" \t\n ", {}},
        {" a \t\n b\u00a0c\u2029", {"a", "b", "c"}},
        {"My  board\r\nname", {"My", "board", "name"}},
        {"one", {"one"}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kt_split_white(in), out) << in;
}

// Bytes that form no valid sequence count one unit each, so the two bytes of the cut-short one
// give 2.
TEST(KTTextTest, Utf16CountCountsUnits) {
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", 0},        {"abc", 3},          {"\u00e9", 1}, {"\U0001F642", 2},
        {"e\u0301", 2}, {"\u4e2d\u6587", 2}, {"\xff", 1},   {"\xe2\x82", 2},  // cut-short sequence
    };
    for (const auto& [in, n] : cases) EXPECT_EQ(kt_utf16_count(in), n) << in;
}

// The limit is an upper bound, and the result may be shorter. In "ab🙂c" the emoji takes units 2
// and 3, so a limit of 3 falls back to "ab" and 4 includes it. If the first character alone is too
// long, as with the flag, the result is empty.
TEST(KTTextTest, Utf16PrefixNeverSplitsACharacter) {
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    struct Case {
        std::string text;
        size_t max;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 3, "abc"},
        {"", 0, ""},
        {"ab\U0001F642c", 3, "ab"},  // the pair would be cut
        {"ab\U0001F642c", 4, "ab\U0001F642"},
        {"abe\u0301x", 3, "ab"},             // the mark stays with its base
        {"\U0001F1E9\U0001F1EA!", 2, ""},    // a flag is one character of 4 units
        {thirty, 17, thirty.substr(0, 17)},  // the board name cut
        {"0123456789abcdef\U0001F642xyz", 17, "0123456789abcdef"},
        {"0123456789abcdefg\U0001F642xyz", 17, "0123456789abcdefg"},
    };
    for (const Case& c : cases) EXPECT_EQ(kt_utf16_prefix(c.text, c.max), c.prefix) << c.text;
}

// Start and end enclose the whole character that holds the index: 2 is the accent, so the answer
// is 1 to 3. An index at or beyond the length gives the length for both.
TEST(KTTextTest, ComposedBoundariesByUtf16Offset) {
    // Units: a(0) e(1) U+0301(2) 🙂(3, 4) b(5); length 6.
    const std::string s = "ae\u0301\U0001F642b";
    const std::vector<std::tuple<size_t, size_t, size_t>> cases = {
        // index, start, end
        {0, 0, 1}, {1, 1, 3}, {2, 1, 3}, {3, 3, 5}, {4, 3, 5}, {5, 5, 6}, {6, 6, 6}, {99, 6, 6},
    };
    for (const auto& [index, start, end] : cases) {
        EXPECT_EQ(kt_composed_start(s, index), start) << index;
        EXPECT_EQ(kt_composed_end(s, index), end) << index;
    }
    EXPECT_EQ(kt_composed_start("", 0), 0u);
    EXPECT_EQ(kt_composed_end("", 0), 0u);
}

}  // namespace
