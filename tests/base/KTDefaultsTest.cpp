/*
 * Checks two stores behind the KTDefaults interface, one in memory and one that QSettings keeps in
 * an INI file. The parameterised cases get their store from make() and run against both, so they
 * fix what a caller may rely on with either backend. The later tests concern the file store alone:
 * reopening, the text it writes, files written by hand, encoding and the default path. The sample
 * table and expectSame serve both groups and compare kinds as well as values, since plain text
 * could otherwise blur the number 12 and the string "12".
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "KTMemoryDefaults.h"
#include "KTQtDefaults.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kt-defaults-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern must be a writable string of
        // its own.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload does not throw on a file system error, which matters because an
        // exception leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The values every backend must give back with their kinds intact.
struct Stored {
    const char* key;
    KTValue value;
};

// The values are picked to be easily mistaken in text: strings that look like numbers or booleans,
// quotes, separators, a line feed, the @ that QSettings uses for its own types, and
// 9007199254740993, which is 2^53 + 1 and would change if it passed through a double.
const std::vector<Stored>& samples() {
    static const std::vector<Stored> s = {
        {"ArkURL", KTValue("http://host:7777")},
        {"KPBoardPlain", KTValue(true)},
        {"KPBoardBench", KTValue(false)},
        {"KPBoardWheel", KTValue(12)},
        {"Negative", KTValue(-40)},
        {"Big", KTValue(9007199254740993LL)},
        {"KPZoomSeconds", KTValue(0.24)},
        {"KPZoomFPS", KTValue(60.0)},  // a whole double stays a double
        {"Tiny", KTValue(1e-300)},
        {"KPTestFrame", KTValue("{{10, 20}, {640, 480}}")},
        {"Preferences at", KTValue("{100, 200}")},
        {"Preferences pane", KTValue("Ark")},
        {"LooksTrue", KTValue("true")},
        {"LooksInt", KTValue("12")},
        {"LooksDouble", KTValue("0.5")},
        {"LooksNan", KTValue("nan")},
        {"Quoted", KTValue("\"quoted\" and \\ back")},
        {"OddChars", KTValue("a=b; c, d\nline two @x #y")},
        {"At", KTValue("@Invalid()")},
        {"Empty", KTValue("")},
        {"Unicode", KTValue("Caf\u00e9 \U0001F642")},
    };
    return s;
}

void expectSame(const KTValue& got, const KTValue& want, const char* key) {
    // The kind comes first because the reads below dereference a value that exists only for the
    // matching kind. A failed ASSERT leaves this helper only; the calling test goes on to its next
    // key.
    ASSERT_EQ(got.kind(), want.kind()) << key;
    if (want.isString()) {
        EXPECT_EQ(*got.string(), *want.string()) << key;
    } else if (want.isBool()) {
        EXPECT_EQ(*got.boolValue(), *want.boolValue()) << key;
    } else if (want.isInt()) {
        EXPECT_EQ(*got.intValue(), *want.intValue()) << key;
    } else if (want.isDouble()) {
        EXPECT_EQ(*got.doubleValue(), *want.doubleValue()) << key;
    }
}

// Both backends keep the same contract; each case runs against each.
class KTDefaultsTest : public testing::TestWithParam<const char*> {
  protected:
    // The memory store ignores the folder. The file store uses one fixed name in it, and each case
    // has its own fixture, so no case sees another's values.
    std::unique_ptr<KTDefaults> make() {
        if (std::string(GetParam()) == "memory") return std::make_unique<KTMemoryDefaults>();
        return std::make_unique<KTQtDefaults>((dir_.path() / "Test.conf").string());
    }
    TempDir dir_;
};

TEST_P(KTDefaultsTest, KeepsKinds) {
    auto d = make();
    for (const Stored& s : samples()) ASSERT_TRUE(d->set(s.key, s.value)) << s.key;
    // Reading starts only after everything is written, so a key that disturbed another one would
    // show here.
    for (const Stored& s : samples()) expectSame(d->get(s.key), s.value, s.key);
    EXPECT_TRUE(d->get("Unset").isAbsent());
}

TEST_P(KTDefaultsTest, RemovesAndRefusesWhatItCannotKeep) {
    auto d = make();
    d->set("Board", KTValue("b1"));
    d->remove("Board");
    EXPECT_TRUE(d->get("Board").isAbsent());
    d->set("Board", KTValue("b1"));
    EXPECT_TRUE(d->set("Board", KTValue()));  // absent removes
    EXPECT_TRUE(d->get("Board").isAbsent());
    d->remove("NeverSet");

    d->set("Kept", KTValue(3));
    // Null, arrays and objects are refused, and a refused set must leave the earlier value in
    // place, as the read after these lines checks.
    EXPECT_FALSE(d->set("Kept", KTValue::null()));
    EXPECT_FALSE(d->set("Kept", KTValue(KTMakeArray())));
    EXPECT_FALSE(d->set("Kept", KTValue(KTMakeObject())));
    expectSame(d->get("Kept"), KTValue(3), "Kept");
    EXPECT_TRUE(d->sync());
}

TEST_P(KTDefaultsTest, TypedReadsConvertNumbersAndFallBack) {
    auto d = make();
    d->set("s", KTValue("12"));
    d->set("b", KTValue(true));
    d->set("i", KTValue(7));
    d->set("x", KTValue(-2.9));
    d->set("zero", KTValue(0));

    EXPECT_EQ(d->string("s"), "12");
    EXPECT_EQ(d->string("i"), std::nullopt);  // only strings read as strings
    EXPECT_EQ(d->string("none"), std::nullopt);

    EXPECT_TRUE(d->boolean("b"));
    EXPECT_TRUE(d->boolean("i"));
    // The stored 0 decides the answer; the fallback of true is for a missing key or an unsuitable
    // kind.
    EXPECT_FALSE(d->boolean("zero", true));
    EXPECT_TRUE(d->boolean("none", true));
    EXPECT_TRUE(d->boolean("s", true));  // a string is no boolean: the fallback

    EXPECT_EQ(d->integer("i"), 7);
    // -2.9 gives -2, where rounding down would give -3.
    EXPECT_EQ(d->integer("x"), -2);  // toward zero
    EXPECT_EQ(d->integer("b"), 1);
    EXPECT_EQ(d->integer("s", 5), 5);
    EXPECT_EQ(d->integer("none", 5), 5);

    EXPECT_DOUBLE_EQ(d->real("x"), -2.9);
    EXPECT_DOUBLE_EQ(d->real("i"), 7.0);
    EXPECT_DOUBLE_EQ(d->real("none", 0.24), 0.24);
    EXPECT_DOUBLE_EQ(d->real("s", 0.24), 0.24);
}

// The lambda uses the parameter as the test's name, so a failure names its backend instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Backends, KTDefaultsTest, testing::Values("memory", "qt"),
                         [](const auto& info) { return std::string(info.param); });

TEST(KTQtDefaultsTest, SurvivesReopenWithKindsIntact) {
    TempDir dir;
    // The nested folder does not exist yet, so the store has to see to it that it is made. The
    // space in the file name is covered as well.
    const fs::path path = dir.path() / "nested" / "Kestrel Notes.conf";
    {
        KTQtDefaults d(path.string());
        for (const Stored& s : samples()) d.set(s.key, s.value);
        d.set("Removed", KTValue("gone"));
        d.remove("Removed");
        ASSERT_TRUE(d.sync());
    }
    ASSERT_TRUE(fs::exists(path));
    // QSettings keeps parsed files cached within a process; a copy at a new
    // path is read from disk, so the kinds must come from the text itself.
    const fs::path copy = dir.path() / "copy.conf";
    fs::copy_file(path, copy);
    for (const fs::path& p : {path, copy}) {
        KTQtDefaults d(p.string());
        for (const Stored& s : samples()) expectSame(d.get(s.key), s.value, s.key);
        EXPECT_TRUE(d.get("Removed").isAbsent());
    }
}

TEST(KTQtDefaultsTest, FileIsReadableIniText) {
    TempDir dir;
    const fs::path path = dir.path() / "d.conf";
    {
        KTQtDefaults d(path.string());
        d.set("ArkURL", KTValue("http://host:7777"));
        d.set("KPBoardPlain", KTValue(true));
        d.set("KPZoomFPS", KTValue(60.0));
        d.set("LooksTrue", KTValue("true"));
    }  // the destructor writes
    const std::string text = readText(path);
    EXPECT_NE(text.find("KPBoardPlain=true"), std::string::npos) << text;
    // The decimal point has to be in the text: written as 60, the value would read back as an
    // integer.
    EXPECT_NE(text.find("KPZoomFPS=60.0"), std::string::npos) << text;
    EXPECT_NE(text.find("http://host:7777"), std::string::npos) << text;
}

TEST(KTQtDefaultsTest, HandWrittenFileReadsWithNaturalKinds) {
    TempDir dir;
    const fs::path path = dir.path() / "hand.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // store opens it.
    std::ofstream(path) << "[General]\nArkURL=http://h:1\nKPBoardWheel=3\nKPZoomSeconds=0.5\n"
                           "KPBoardPlain=false\nFrame=1, 2\n";
    KTQtDefaults d(path.string());
    expectSame(d.get("ArkURL"), KTValue("http://h:1"), "ArkURL");
    expectSame(d.get("KPBoardWheel"), KTValue(3), "KPBoardWheel");
    expectSame(d.get("KPZoomSeconds"), KTValue(0.5), "KPZoomSeconds");
    expectSame(d.get("KPBoardPlain"), KTValue(false), "KPBoardPlain");
    // QSettings splits an unquoted value at commas into a list, so the store has to join the parts
    // again to return the one string.
    expectSame(d.get("Frame"), KTValue("1, 2"), "Frame");  // bare commas stay one string
}

TEST(KTQtDefaultsTest, SettingWhatTheFileHoldsLeavesItUnwrittenAndANewValueIsWritten) {
    // Written by hand, in a layout QSettings would not write: any write of
    // the file shows in its bytes.
    TempDir dir;
    const fs::path path = dir.path() / "hand.conf";
    const std::string hand = "[General]\nNotes = 140 140 560 520\nKPZoomFPS = 60.0\n";
    std::ofstream(path) << hand;
    {
        KTQtDefaults d(path.string());
        EXPECT_TRUE(d.set("Notes", KTValue("140 140 560 520")));
        EXPECT_TRUE(d.set("KPZoomFPS", KTValue(60.0)));
        EXPECT_TRUE(d.sync());
        // Comparing the bytes after sync() catches a rewrite even when the values would be equal,
        // because the spaces around the equals signs would be lost.
        EXPECT_EQ(readText(path), hand);
        EXPECT_TRUE(d.set("Notes", KTValue("150 140 560 520")));
    }  // the destructor writes
    KTQtDefaults again(path.string());
    // The changed key has its new value and the untouched one keeps its kind, so writing one key
    // must not cost the others.
    expectSame(again.get("Notes"), KTValue("150 140 560 520"), "Notes");
    expectSame(again.get("KPZoomFPS"), KTValue(60.0), "KPZoomFPS");
    EXPECT_NE(readText(path), hand);
}

TEST(KTQtDefaultsTest, EncodingRoundTripsAndQuotesOnlyWhatIsAmbiguous) {
    // A string gets quotes when its bare text would decode as another kind, such as 12, 1e5 or
    // false, or when it begins with a quote itself. Other text, the empty string included, is
    // stored as it is.
    const std::vector<std::pair<KTValue, std::string>> cases = {
        {KTValue(true), "true"},
        {KTValue(-5), "-5"},
        {KTValue(0.25), "0.25"},
        {KTValue(60.0), "60.0"},
        {KTValue("plain text"), "plain text"},
        {KTValue("12"), "\"12\""},
        {KTValue("1e5"), "\"1e5\""},
        {KTValue("false"), "\"false\""},
        {KTValue("\"q\""), "\"\\\"q\\\"\""},
        {KTValue(""), ""},
    };
    for (const auto& [value, text] : cases) {
        // Both directions are checked, so the encoded text is fixed exactly and must also lead
        // back to the same kind.
        EXPECT_EQ(KTQtDefaults::encode(value), text);
        expectSame(KTQtDefaults::decode(text), value, text.c_str());
    }
    // Not a number in range, and malformed quoting: plain strings.
    expectSame(KTQtDefaults::decode("\"open"), KTValue("\"open"), "open quote");
    expectSame(KTQtDefaults::decode("+5"), KTValue("+5"), "+5");
    // Twenty nines do not fit a 64-bit integer, so the text reads as a double, and the nearest
    // double is 1e20.
    expectSame(KTQtDefaults::decode("99999999999999999999"), KTValue(1e20), "big");
}

TEST(KTQtDefaultsTest, DefaultPathIsUnderTheXdgConfigFolder) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/kt-config-test", 1);
    EXPECT_EQ(KTQtDefaults::defaultPath(), "/tmp/kt-config-test/Kestrel Notes/Kestrel Notes.conf");
    // Restoring has two cases because a variable that was unset is not the same as an empty one.
    // EXPECT_EQ does not stop the test, so this runs after a mismatch too.
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
