/*
 * Pins down the behaviour of the JSON reader, the JSON writer and the KTValue, KTArray and
 * KTObject types between them. Tables of cases compare exact output text or exact error messages,
 * mostly by parsing a text and writing it back. Loops then slide special bytes through strings of
 * many lengths to cross the 16-byte steps of reader and writer, and random doubles are compared
 * with printf. The last tests cover typed access, key order, sharing of containers, equality and
 * repeated round trips. Many expectations are exact strings, so a change in wording or number
 * format shows up here.
 */
#include "KTCaseName.h"
#include "KTJSON.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Wraps inner in depth arrays: nested(2, "1") gives "[[1]]". It builds the cases on both sides of
// the nesting limit.
std::string nested(int depth, const std::string& inner) {
    return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

struct ParseCase {
    std::string input;
    std::string output;  // the compact text written back
};

// googletest finds this overload through the type's namespace and uses it to show a failing case.
// PrintToString escapes control bytes, which would otherwise garble the output.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.input);
}

class KTJSONParseOk : public testing::TestWithParam<ParseCase> {};

TEST_P(KTJSONParseOk, WritesExpectedText) {
    const ParseCase& c = GetParam();
    std::string error;
    const KTValue v = KTJSON::parse(c.input, &error);
    // A KTValue tests true when a value is present, whatever that value is: the inputs null, false
    // and 0 pass here as well.
    ASSERT_TRUE(v) << "input: " << c.input << " error: " << error;
    EXPECT_EQ(KTJSON::dataWithObject(v), c.output) << "input: " << c.input;
}

// The integer limit counts bytes, sign included: -12345678901234567 has 18 and stays an integer,
// while -123456789012345678 has 19 and returns as the double -1.2345678901234568e+17. A number
// ends at its longest usable prefix, so 1.2.3 gives 1.2 and a lone minus gives 0. A surrogate
// without its partner becomes U+FFFD (EF BF BD), and the characters after it are kept. 1e400
// overflows to infinity, which is written as null.
INSTANTIATE_TEST_SUITE_P(
    Table, KTJSONParseOk,
    testing::Values(
        // Scalars are whole documents; whitespace and a byte order mark around them.
        ParseCase{"\"abc\"", "\"abc\""}, ParseCase{"42", "42"}, ParseCase{"null", "null"},
        ParseCase{"true", "true"}, ParseCase{"false", "false"}, ParseCase{" \t\r\n 1 \n", "1"},
        ParseCase{"\xEF\xBB\xBF[1]", "[1]"}, ParseCase{"\xEF\xBB\xBF 7", "7"},
        // Containers, spaces dropped.
        ParseCase{"[ ]", "[]"}, ParseCase{"{ }", "{}"}, ParseCase{"[ 1 , 2 ,3 ]", "[1,2,3]"},
        ParseCase{"{ \"a\" : [ { } , null ] }", "{\"a\":[{},null]}"},
        ParseCase{nested(64, ""), nested(64, "")}, ParseCase{nested(63, "1"), nested(63, "1")},
        // Keys come out in ascending byte order; a later duplicate wins.
        ParseCase{"{\"b\":1,\"a\":2,\"B\":3}", "{\"B\":3,\"a\":2,\"b\":1}"},
        ParseCase{"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        ParseCase{"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
        ParseCase{"{\"\xC3\xA9\":1,\"z\":2}", "{\"z\":2,\"\xC3\xA9\":1}"},
        // Numbers: 18-byte integers, longest prefixes, leading zeros.
        ParseCase{"123456789012345678", "123456789012345678"},
        ParseCase{"-12345678901234567", "-12345678901234567"},
        ParseCase{"1234567890123456789", "1.2345678901234568e+18"},
        ParseCase{"-123456789012345678", "-1.2345678901234568e+17"}, ParseCase{"[1-2]", "[1]"},
        ParseCase{"1.2.3", "1.2"}, ParseCase{"1e", "1"}, ParseCase{"-", "0"}, ParseCase{"--1", "0"},
        ParseCase{"007", "7"}, ParseCase{"-0", "0"}, ParseCase{"1.0", "1"}, ParseCase{"1.5", "1.5"},
        ParseCase{"0.1", "0.10000000000000001"}, ParseCase{"1E2", "100"}, ParseCase{"-0.0", "-0"},
        ParseCase{"1e400", "null"}, ParseCase{"-.5", "-0.5"},
        ParseCase{"2.5e-3", "0.0025000000000000001"},
        ParseCase{"1" + std::string(62, '0'), "1e+62"},
        // Strings: escapes, surrogates, raw control bytes and UTF-8.
        ParseCase{"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        ParseCase{"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
        ParseCase{"\"\\ud83d\"", "\"\xEF\xBF\xBD\""}, ParseCase{"\"\\ude00\"", "\"\xEF\xBF\xBD\""},
        ParseCase{"\"\\ud83d\\u0041\"",
                  "\"\xEF\xBF\xBD"
                  "A\""},
        ParseCase{"\"\\ud83dx\\ude00\"", "\"\xEF\xBF\xBDx\xEF\xBF\xBD\""},
        ParseCase{"\"\\ud83d\\ud83d\\ude00\"", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
        ParseCase{"\"a\tb\"", "\"a\\tb\""}, ParseCase{"\"a\nb\"", "\"a\\nb\""},
        ParseCase{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\u0008\\u000c\\n\\r\\t\""},
        ParseCase{"\"\\u0000\"", "\"\\u0000\""},
        ParseCase{"\"\\u00e9\\u00C9\"", "\"\xC3\xA9\xC3\x89\""},
        ParseCase{"\"\\u20ac\"", "\"\xE2\x82\xAC\""}, ParseCase{"\"\\u007f\"", "\"\x7F\""},
        ParseCase{"\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\""},
        ParseCase{"\"" + std::string(40, 'x') + "\\n" + std::string(40, 'y') + "\"",
                  "\"" + std::string(40, 'x') + "\\n" + std::string(40, 'y') + "\""}),
    [](const auto& info) { return KTCaseName(info.param.input, long(info.index), 24); });

// The message is compared whole, so these cases also fix which of several possible errors is
// reported.
struct FailCase {
    std::string input;
    std::string message;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.input);
}

class KTJSONParseFails : public testing::TestWithParam<FailCase> {};

TEST_P(KTJSONParseFails, GivesMessage) {
    const FailCase& c = GetParam();
    // The starting text shows whether the reader really wrote a message: a failure that left the
    // slot alone would still read "untouched".
    std::string error = "untouched";
    const KTValue v = KTJSON::parse(c.input, &error);
    // Failure gives an absent value, which differs from the present null that the text "null"
    // gives.
    EXPECT_TRUE(v.isAbsent()) << "input: " << c.input;
    EXPECT_EQ(error, c.message) << "input: " << c.input;
    // Without a slot the parse still fails, quietly.
    EXPECT_TRUE(KTJSON::parse(c.input).isAbsent());
}

// The message depends on what was expected when the text ran out: "[1" lacks a bracket or comma,
// "[1," lacks a value, and "{\"a\":1," lacks a key. Depth counts the innermost value: 64 nested
// empty arrays pass, but a 1 inside 64 arrays would be level 65 and is too deep. A number may have
// 63 characters, and the 64 of a 1 with 63 zeros are refused. In "-a" the minus already reads as
// 0, so the complaint is about the leftover "a".
INSTANTIATE_TEST_SUITE_P(
    Table, KTJSONParseFails,
    testing::Values(
        FailCase{"", "the text ends early"}, FailCase{" \t\r\n", "the text ends early"},
        FailCase{"\xEF\xBB\xBF", "the text ends early"}, FailCase{"[", "the text ends early"},
        FailCase{"[1,", "the text ends early"}, FailCase{"{\"a\":", "the text ends early"},
        FailCase{"[1,]", "unexpected ']'"}, FailCase{"{\"a\":1,}", "an object key is not a string"},
        FailCase{"{\"a\" 1}", "an object misses a colon"},
        FailCase{"{\"a\"", "an object misses a colon"}, FailCase{"[1 2]", "an array is not closed"},
        FailCase{"[1", "an array is not closed"}, FailCase{"{\"a\":1", "an object is not closed"},
        FailCase{"{\"a\":1 \"b\":2}", "an object is not closed"},
        FailCase{"{", "an object key is not a string"},
        FailCase{"{1:2}", "an object key is not a string"},
        FailCase{"{\"a\":1,", "an object key is not a string"},
        FailCase{"truex", "text after the value"}, FailCase{"1 2", "text after the value"},
        FailCase{"[1]]", "text after the value"}, FailCase{"-a", "text after the value"},
        FailCase{"\xEF\xBB", "unexpected '\xEF'"}, FailCase{"tru", "unexpected 't'"},
        FailCase{"nul", "unexpected 'n'"}, FailCase{"fals", "unexpected 'f'"},
        FailCase{"[True]", "unexpected 'T'"}, FailCase{"+1", "unexpected '+'"},
        FailCase{".5", "unexpected '.'"}, FailCase{"x", "unexpected 'x'"},
        FailCase{"\x01", "unexpected '\x01'"}, FailCase{"\f1", "unexpected '\f'"},
        FailCase{"'a'", "unexpected '''"}, FailCase{nested(64, "1"), "too deep"},
        FailCase{nested(65, ""), "too deep"}, FailCase{nested(64, "{}"), "too deep"},
        FailCase{"1" + std::string(63, '0'), "a bad number"},
        FailCase{"-" + std::string(63, '1'), "a bad number"},
        FailCase{"\"abc", "a string does not end"}, FailCase{"\"abc\\", "a string does not end"},
        FailCase{"\"a\\nb", "a string does not end"}, FailCase{"{\"a", "a string does not end"},
        FailCase{"\"a\\x\"", "a bad escape"}, FailCase{"\"\\U0041\"", "a bad escape"},
        FailCase{"\"\\u12\"", "a bad \\u escape"}, FailCase{"\"\\u12", "a bad \\u escape"},
        FailCase{"\"\\u12G4\"", "a bad \\u escape"},
        FailCase{"\"\\ud83d\\u12\"", "a bad \\u escape"},
        FailCase{"\"\xFF\"", "a string is not UTF-8"},
        FailCase{"\"\xC0\xAF\"", "a string is not UTF-8"},          // overlong '/'
        FailCase{"\"\xE0\x80\xAF\"", "a string is not UTF-8"},      // overlong, 3 bytes
        FailCase{"\"\xED\xA0\x80\"", "a string is not UTF-8"},      // encoded surrogate
        FailCase{"\"\xF4\x90\x80\x80\"", "a string is not UTF-8"},  // beyond U+10FFFF
        FailCase{"\"\xE2\x82\"", "a string is not UTF-8"},          // cut short
        FailCase{"\"\x80\"", "a string is not UTF-8"},
        FailCase{"\"\\n\xFF\"", "a string is not UTF-8"},
        FailCase{"\"\xC3\\u00a9\"", "a string is not UTF-8"},
        FailCase{"{\"\xFF\":1}", "a string is not UTF-8"},
        // The first failure is the one reported: the escape comes before the check.
        FailCase{"\"\xFF\\q\"", "a bad escape"}),
    [](const auto& info) { return KTCaseName(info.param.input, long(info.index), 24); });

// Every UTF-8 sequence, good or bad, at every place around the reader's
// 16-byte steps, with and without an escape before it.
TEST(KTJSON, Utf8CheckedAtEveryOffset) {
    // Mostly edges of the valid ranges: U+0080 and U+07FF for two bytes, U+0800 and U+FFFF for
    // three, U+10000 and U+10FFFF for four, and U+D7FF and U+E000 on either side of the
    // surrogates.
    const std::string good[] = {"\xC2\x80",         "\xDF\xBF",         "\xE0\xA0\x80",
                                "\xED\x9F\xBF",     "\xEE\x80\x80",     "\xEF\xBF\xBF",
                                "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF3\xBF\xBF\xBF"};
    // These are lone continuation bytes, overlong forms, encoded surrogates, values beyond
    // U+10FFFF, bytes that cannot start a sequence, and sequences cut short. The last one is a
    // valid character followed by a stray continuation byte.
    const std::string bad[] = {"\x80",
                               "\xBF",
                               "\xC0\x80",
                               "\xC1\xBF",
                               "\xC2",
                               "\xC2\x41",
                               "\xE0\x9F\xBF",
                               "\xED\xA0\x80",
                               "\xED\xBF\xBF",
                               "\xE1\x80",
                               "\xE1\x41\x80",
                               "\xF0\x8F\xBF\xBF",
                               "\xF4\x90\x80\x80",
                               "\xF5\x80\x80\x80",
                               "\xFF",
                               "\xF1\x80\x80",
                               "\xC2\x80\x80"};
    for (const char* prefix : {"", "\\n"}) {
        // Offsets 0 to 35 go past two 16-byte steps, so a sequence of several bytes also falls
        // across the boundaries at 16 and 32.
        for (int before = 0; before < 36; before++) {
            // With 0 the closing quote directly follows the sequence; with 17 more than a whole
            // step of plain text comes after it.
            for (int after : {0, 1, 2, 3, 17}) {
                const std::string head =
                    "\"" + std::string(prefix) + std::string(size_t(before), 'a');
                // The tail begins with z or a quote. Neither is a continuation byte, so it cannot
                // complete a sequence that was cut short.
                const std::string tail = std::string(size_t(after), 'z') + "\"";
                for (const std::string& g : good) {
                    std::string error;
                    EXPECT_TRUE(KTJSON::parse(head + g + tail, &error))
                        << testing::PrintToString(g) << " at " << before << ": " << error;
                }
                for (const std::string& b : bad) {
                    std::string error;
                    EXPECT_TRUE(KTJSON::parse(head + b + tail, &error).isAbsent())
                        << testing::PrintToString(b) << " at " << before;
                    // The exact message matters: a reader that took the closing quote for part of
                    // a cut-short sequence would report an unfinished string instead.
                    EXPECT_EQ(error, "a string is not UTF-8");
                }
            }
        }
    }
}

// Strings with many escapes, surrogate pairs among them, decode in order.
TEST(KTJSON, ManyEscapes) {
    // The text holds n + 4 escapes, counting both halves of the surrogate pair, so the rounds run
    // from 29 to 48 escapes.
    for (int n = 25; n < 45; n++) {
        std::string in = "\"", want = "\"";
        for (int i = 0; i < n; i++) {
            in += i % 3 ? "ab\\n" : "\\t";
            want += i % 3 ? "ab\\n" : "\\t";
        }
        in += "\\ud83d\\ude00\\u00e9\\\"z\"";
        want += "\xF0\x9F\x98\x80\xC3\xA9\\\"z\"";
        EXPECT_EQ(KTJSON::dataWithObject(KTJSON::parse(in)), want) << n;
        std::string error;
        // Dropping the last byte removes the closing quote, so the bad escape lands inside the
        // string, after all the good ones.
        EXPECT_TRUE(KTJSON::parse(in.substr(0, in.size() - 1) + "\\q\"", &error).isAbsent());
        EXPECT_EQ(error, "a bad escape");
        // The quote before the z is escaped and must not be taken for the end of the string.
        EXPECT_TRUE(KTJSON::parse(in.substr(0, in.size() - 1), &error).isAbsent());
        EXPECT_EQ(error, "a string does not end");
    }
}

TEST(KTJSON, ControlByteInUnexpectedMessage) {
    std::string error;
    // The view needs its length: built from the literal alone it would stop at the NUL and be
    // empty, which gives a different error.
    EXPECT_TRUE(KTJSON::parse(std::string_view("\0", 1), &error).isAbsent());
    // 12 characters up to the first quote mark, the NUL and the closing quote mark make 14.
    EXPECT_EQ(error, std::string("unexpected '\0'", 14));
}

TEST(KTJSON, IntegersAndDoublesStayApart) {
    EXPECT_TRUE(KTJSON::parse("123456789012345678").isInt());
    EXPECT_EQ(*KTJSON::parse("123456789012345678").intValue(), 123456789012345678);
    EXPECT_TRUE(KTJSON::parse("-12345678901234567").isInt());
    // One digit more than the integer above, and the value becomes a double, at the price of its
    // last digits.
    EXPECT_TRUE(KTJSON::parse("1234567890123456789").isDouble());
    EXPECT_TRUE(KTJSON::parse("-123456789012345678").isDouble());
    // A fraction or an exponent makes a double even when the value is whole.
    EXPECT_TRUE(KTJSON::parse("1.0").isDouble());
    EXPECT_TRUE(KTJSON::parse("1e2").isDouble());
    EXPECT_TRUE(KTJSON::parse("-").isInt());
    EXPECT_TRUE(KTJSON::parse("true").isBool());
    // Equality compares the kind as well as the number, so true differs from 1, and 1 differs from
    // 1.0.
    EXPECT_FALSE(KTJSON::parse("true") == KTJSON::parse("1"));
    EXPECT_FALSE(KTJSON::parse("1") == KTJSON::parse("1.0"));
}

TEST(KTJSON, ErrorSlotUntouchedOnSuccess) {
    std::string error = "earlier message";
    EXPECT_TRUE(KTJSON::parse("{\"a\":[1,2]}", &error));
    // A success does not clear the slot. A caller has to judge by the returned value, since the
    // message may stem from an earlier call.
    EXPECT_EQ(error, "earlier message");
}

TEST(KTJSON, StringsKeepControlAndNulBytes) {
    // The NUL arrives as an escape but the tab as a raw byte, which the reader accepts although
    // strict JSON does not.
    const KTValue v = KTJSON::parse("\"a\\u0000b\tc\"");
    ASSERT_TRUE(v.isString());
    // The five bytes are a, NUL, b, tab and c; the explicit length keeps the comparison from
    // stopping at the NUL.
    EXPECT_EQ(*v.string(), std::string("a\0b\tc", 5));
}

struct WriteCase {
    KTValue value;
    std::string text;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class KTJSONWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(KTJSONWrite, WritesText) {
    // Both ways of writing must give the same text for the same value.
    EXPECT_EQ(KTJSON::dataWithObject(GetParam().value), GetParam().text);
    EXPECT_EQ(KTJSON::stringify(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KTJSONWrite,
    testing::Values(WriteCase{true, "true"}, WriteCase{false, "false"}, WriteCase{1, "1"},
                    WriteCase{0, "0"}, WriteCase{1.0, "1"}, WriteCase{2.0, "2"},
                    WriteCase{1.5, "1.5"}, WriteCase{0.1, "0.10000000000000001"},
                    WriteCase{-0.0, "-0"}, WriteCase{1e300, "1.0000000000000001e+300"},
                    WriteCase{1e17, "1e+17"},
                    WriteCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                    WriteCase{std::numeric_limits<double>::infinity(), "null"},
                    WriteCase{-std::numeric_limits<double>::infinity(), "null"},
                    WriteCase{int64_t(INT64_MAX), "9223372036854775807"},
                    WriteCase{int64_t(INT64_MIN), "-9223372036854775808"},
                    WriteCase{KTValue(), "null"}, WriteCase{KTValue::null(), "null"},
                    WriteCase{KTValue(KTArray()), "null"}, WriteCase{KTValue(KTObject()), "null"},
                    WriteCase{"\x01", "\"\\u0001\""}, WriteCase{"a/b", "\"a/b\""},
                    WriteCase{"\x7F\xC3\xA9", "\"\x7F\xC3\xA9\""},
                    WriteCase{"\"\\\t\n\r\b\f\x1F", "\"\\\"\\\\\\t\\n\\r\\u0008\\u000c\\u001f\""},
                    WriteCase{KTValue(std::string("\0", 1)), "\"\\u0000\""},
                    WriteCase{std::string(20, 'a') + "\"" + std::string(20, 'b'),
                              "\"" + std::string(20, 'a') + "\\\"" + std::string(20, 'b') + "\""},
                    WriteCase{KTMakeObject({{"b", 1}, {"a", true}, {"B", "x"}}),
                              "{\"B\":\"x\",\"a\":true,\"b\":1}"},
                    WriteCase{KTMakeObject({{"k", KTValue()}}), "{}"}),
    [](const auto& info) { return KTCaseName(info.param.text, long(info.index), 24); });

// Escaped bytes at every place of strings of many lengths, around the
// writer's 16-byte steps, against the escape table applied byte by byte.
TEST(KTJSON, WriterEscapesAtEveryOffset) {
    // A deliberately plain second version of the escape rules. It handles one byte at a time, so
    // it has no block boundaries of its own to get wrong.
    const auto reference = [](const std::string& s) {
        std::string out = "\"";
        for (const char ch : s) {
            // Where char is signed, 0x80 would be negative and pass the test below 0x20, so the
            // byte would wrongly be escaped.
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c < 0x20) {
                // A backslash, the u, four hex digits and the final NUL take 7 of the 8 bytes.
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else {
                out += ch;
            }
        }
        return out + "\"";
    };
    // Lengths 1 to 39 cover strings shorter than one 16-byte step, exact multiples, and steps with
    // a remainder.
    for (size_t len = 1; len < 40; len++)
        for (size_t at = 0; at < len; at++)
            for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f', '\x80'}) {
                // The values 0x7f and 0x80 are there to pass through unescaped. A lone 0x80 is not
                // valid UTF-8, which shows that the writer copies such bytes without checking
                // them.
                std::string s(len, 'x');
                s[at] = special;
                // The mirrored position adds a second special byte: with length 20 and at 3, the
                // bytes at 3 and 16 change. In the middle of an odd length both are the same byte.
                s[len - 1 - at] = special;
                ASSERT_EQ(KTJSON::dataWithObject(s), reference(s)) << len << " " << at;
            }
}

TEST(KTJSON, WritesArraysInOrder) {
    // KTMakeArray gives an empty but present array, which is why the one nested below is written
    // as [] and not as null.
    KTArray a = KTMakeArray();
    a->push_back(3);
    a->push_back("x");
    a->push_back(KTMakeArray());
    a->push_back(KTValue::null());
    EXPECT_EQ(KTJSON::dataWithObject(a), "[3,\"x\",[],null]");
    std::string out = "prefix:";
    // write() appends to the string and keeps what is already in it.
    KTJSON::write(out, a);
    EXPECT_EQ(out, "prefix:[3,\"x\",[],null]");
}

TEST(KTJSON, DoublesAsPrintfInTheCLocale) {
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    // Includes the smallest subnormal, the smallest normal and the largest finite double. At 1e16
    // and 1e17 the %.17g format changes over: the first is written in plain digits, the second
    // with an exponent.
    std::vector<double> values = {0.1,  1.0 / 3,    5e-324,          2.2250738585072014e-308, 1e16,
                                  1e17, 123456.789, -98765.4321e-20, 1.7976931348623157e308};
    for (int i = 0; i < 2000; i++) {
        const uint64_t bits = rng();
        double d;
        // Copying the bits of a random integer reaches tiny and huge exponents alike, which random
        // numbers from a plain range would hardly do.
        std::memcpy(&d, &bits, sizeof d);
        // NaN and infinities are left out because the writer gives null for them, unlike printf.
        if (std::isfinite(d)) values.push_back(d);
    }
    for (const double d : values) {
        char expect[64];
        std::snprintf(expect, sizeof expect, "%.17g", d);
        ASSERT_EQ(KTJSON::dataWithObject(d), expect);
        // And the text reads back as the same double.
        const KTValue back = KTJSON::parse(expect);
        // A whole number can come back as an integer: 1e16 is written as 10000000000000000, 17
        // bytes without point or exponent. Only values that return as doubles are compared; 17
        // significant digits are enough to recover the same double.
        if (back.isDouble()) {
            EXPECT_EQ(*back.doubleValue(), d);
        }
    }
}

TEST(KTJSON, NumbersIgnoreTheProcessLocale) {
    const char* comma = nullptr;
    // The installed names differ between systems. setlocale returns null for a missing locale and
    // changes nothing, so the loop stops at the first one that works.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    // Reading and writing both happen while the comma is in force; code that followed the locale
    // could stop at the point in 1.5 or write 1,5.
    const KTValue v = KTJSON::parse("[1.5,2.25e1]");
    const std::string text = KTJSON::dataWithObject(v);
    // The locale belongs to the whole process, so it is put back before the check and before later
    // tests format numbers.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "[1.5,22.5]");
}

TEST(KTJSON, Accessors) {
    const KTValue doc = KTJSON::parse(
        "{\"s\":\"12\",\"d\":2.9,\"n\":-2.9,\"i\":7,\"t\":true,\"f\":false,\"z\":0,\"h\":0.5,"
        "\"str\":\"true\",\"o\":{\"k\":1},\"a\":[1],\"nul\":null,\"big\":1e300,\"zd\":0.0}");
    ASSERT_TRUE(doc.isObject());
    const KTObject o = doc.object();

    // Digits in a string are not converted: "12" gives 0, the same as a missing key.
    EXPECT_EQ(o->ktLong("s"), 0);
    // Doubles are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, not -3.
    EXPECT_EQ(o->ktLong("d"), 2);
    EXPECT_EQ(o->ktLong("n"), -2);
    EXPECT_EQ(o->ktLong("missing"), 0);
    EXPECT_EQ(o->ktLong("i"), 7);
    EXPECT_EQ(o->ktLong("t"), 1);
    EXPECT_EQ(o->ktLong("f"), 0);
    // Values beyond the 64-bit range stop at its ends. A plain cast of 1e300 would be undefined
    // behaviour in C++, and so would one of NaN, which gives 0 below.
    EXPECT_EQ(o->ktLong("big"), INT64_MAX);
    EXPECT_EQ(o->ktLong("o"), 0);
    EXPECT_EQ(KTValue(-1e300).toLong(), INT64_MIN);
    EXPECT_EQ(KTValue(std::nan("")).toLong(), 0);

    // The result is a pointer that is null for a missing key or another type, so it is checked
    // before it is used.
    ASSERT_NE(o->ktString("s"), nullptr);
    EXPECT_EQ(*o->ktString("s"), "12");
    EXPECT_EQ(o->ktString("i"), nullptr);
    EXPECT_EQ(o->ktString("nul"), nullptr);
    EXPECT_EQ(o->ktString("missing"), nullptr);

    EXPECT_TRUE(o->ktBool("t"));
    EXPECT_FALSE(o->ktBool("f"));
    EXPECT_TRUE(o->ktBool("i"));
    EXPECT_FALSE(o->ktBool("z"));
    // A number counts as true when it is not zero. 0.5 shows that the test is made on the double
    // itself, since cut to an integer it would be 0.
    EXPECT_TRUE(o->ktBool("h"));
    EXPECT_FALSE(o->ktBool("zd"));
    // Strings are false whatever they say, even "true".
    EXPECT_FALSE(o->ktBool("str"));
    EXPECT_FALSE(o->ktBool("s"));
    EXPECT_FALSE(o->ktBool("nul"));
    EXPECT_FALSE(o->ktBool("missing"));

    ASSERT_TRUE(o->ktDict("o"));
    EXPECT_EQ(o->ktDict("o")->ktLong("k"), 1);
    // Asking for the wrong kind of container gives an empty handle, so an array is not returned as
    // a dictionary, nor the other way round.
    EXPECT_FALSE(o->ktDict("a"));
    ASSERT_TRUE(o->ktArray("a"));
    EXPECT_EQ(o->ktArray("a")->size(), 1u);
    EXPECT_FALSE(o->ktArray("o"));
    EXPECT_FALSE(o->ktArray("missing"));
    EXPECT_TRUE(o->get("missing").isAbsent());
}

TEST(KTJSON, ObjectKeepsKeysSortedAndUnique) {
    KTObjectData o;
    o.set("b", 1);
    o.set("a", 2);
    o.set("B", 3);
    // Setting a key again replaces its value, so four calls leave three members.
    o.set("a", 4);
    ASSERT_EQ(o.size(), 3u);
    std::vector<std::string> keys;
    for (const auto& m : o) keys.push_back(m.first);
    // Order goes by byte value, not by alphabet or insertion: "B" is 0x42 and comes before "a" at
    // 0x61.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(o.ktLong("a"), 4);
    o.set("a", KTValue());  // setting absent removes
    EXPECT_FALSE(o.contains("a"));
    EXPECT_TRUE(o.remove("b"));
    // The result tells whether the key was there, so a second removal gives false.
    EXPECT_FALSE(o.remove("b"));
    EXPECT_EQ(o.size(), 1u);
}

TEST(KTJSON, CopyIsShallowAndEqualityDeep) {
    const KTValue a = KTJSON::parse("{\"list\":[1,{\"x\":\"y\"}],\"n\":1.5}");
    // The same content with other spacing and key order; since keys are kept sorted, the order in
    // the text has no effect on equality.
    const KTValue b = KTJSON::parse("{ \"n\" : 1.5, \"list\" : [1, {\"x\": \"y\"}] }");
    EXPECT_TRUE(a == b);
    // Handles compare by identity, while the KTValues above compare by content.
    EXPECT_NE(a.object(), b.object());

    const KTObject copy = a.object()->copy();
    EXPECT_EQ(copy->ktArray("list"), a.object()->ktArray("list"));  // shared container
    // The copy has its own member table, so replacing a member does not reach the original. A
    // change inside the shared list would show through both.
    copy->set("n", 2);
    EXPECT_EQ(a.object()->get("n"), KTValue(1.5));
    EXPECT_FALSE(KTValue(copy) == a);

    // The change goes into an object nested inside the array, so equality has to look below the
    // top level to see it. Although b is const, its containers can still be changed through their
    // handles.
    b.object()->ktArray("list")->at(1).object()->set("x", "z");
    EXPECT_FALSE(a == b);
}

TEST(KTJSON, RoundTripIsStable) {
    // The mix covers escapes that are written back differently, an integer too long for 18 bytes,
    // empty keys and strings, and keys out of order.
    const std::string inputs[] = {
        "{\"notes\":[{\"id\":\"lq2k3\",\"text\":\"- [ ] milk\\n- [x] eggs \\ud83e\\udd5a\","
        "\"created\":1700000000000,\"updated\":1700000000001}],\"v\":1}",
        "[0.1,1e-7,-2.5e300,123456789012345678,1234567890123456789,true,false,null]",
        "{\"z\":{\"y\":{\"x\":[\"\\u0001\\u001f\\\"\\\\/\"]}},\"\":\"\"}",
        " [ \"caf\xC3\xA9\" , { \"b\" : 1 , \"a\" : 2 } ] ",
    };
    for (const std::string& in : inputs) {
        const KTValue v1 = KTJSON::parse(in);
        ASSERT_TRUE(v1) << in;
        const std::string t1 = KTJSON::dataWithObject(v1);
        const KTValue v2 = KTJSON::parse(t1);
        ASSERT_TRUE(v2) << t1;
        // This holds because none of the inputs has a double that is written without point or
        // exponent. A 1.0 would be written as 1, read back as an integer, and then compare
        // unequal.
        EXPECT_TRUE(v1 == v2) << in;
        // From the first written text on, reading and writing again must not change a byte.
        EXPECT_EQ(KTJSON::dataWithObject(v2), t1);
    }
}

// Found by fuzzing: "%.17g" writes a negative zero double as -0, which reads
// back as the integer 0. The value stays numerically equal and the text
// settles after one round trip.
TEST(KTJSON, NegativeZeroSettlesAfterOneRoundTrip) {
    const KTValue v1 = KTJSON::parse("[-.0]");
    ASSERT_TRUE(v1.isArray());
    // The point makes this a double, and only a double can carry the sign of zero. The reader
    // accepts .0 after a minus, though it refuses a number that starts with a point.
    ASSERT_TRUE(v1.array()->at(0).isDouble());
    const std::string t1 = KTJSON::dataWithObject(v1);
    EXPECT_EQ(t1, "[-0]");
    const KTValue v2 = KTJSON::parse(t1);
    // "-0" has neither point nor exponent, so it is read as an integer, where zero has no sign.
    ASSERT_TRUE(v2.array()->at(0).isInt());
    EXPECT_EQ(KTJSON::dataWithObject(v2), "[0]");
    EXPECT_EQ(KTJSON::dataWithObject(KTJSON::parse("[0]")), "[0]");
}

TEST(KTJSON, ParsedContainersAreMutable) {
    const KTValue doc = KTJSON::parse("{\"notes\":[]}");
    // ktArray hands out the document's own array, not a copy, so the new note appears when doc is
    // written.
    doc.object()->ktArray("notes")->push_back(KTMakeObject({{"id", "a"}}));
    EXPECT_EQ(KTJSON::dataWithObject(doc), "{\"notes\":[{\"id\":\"a\"}]}");
}

}  // namespace
