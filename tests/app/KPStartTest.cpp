// What the program settles before its window: the command line and its
// defaults for one run, the user-defaults file that does not parse, and the
// trust anchors taken from the system's bundle.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "KPAnchors.h"
#include "KPCommandLine.h"
#include "KPDefaultsFile.h"
#include "KPRunDefaults.h"
#include "KTLog.h"
#include "KTMemoryDefaults.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(CommandLine, OptionsAndDefaultsForTheRun) {
    // Both "--default K=V" and "--default=K=V" are taken. The key ends at the first "=", so
    // "Board=a=b" gives the value "a=b", and "ArkURL=" gives an empty value, which is kept and is
    // no error. The pairs stay in the order given.
    const struct {
        std::vector<std::string> args;
        bool help, version;
        Pairs defaults;
    } cases[] = {
        {{}, false, false, {}},
        {{"--help"}, true, false, {}},
        {{"--version"}, false, true, {}},
        {{"--default", "KPZoomSeconds=2", "--default=KPTestFrame=0 0 800 600", "--default",
          "Board=a=b", "--default", "ArkURL="},
         false,
         false,
         {{"KPZoomSeconds", "2"},
          {"KPTestFrame", "0 0 800 600"},
          {"Board", "a=b"},
          {"ArkURL", ""}}},
    };
    for (const auto& c : cases) {
        const KPCommandLine line = KPParseCommandLine(c.args);
        EXPECT_FALSE(line.error) << *line.error;
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.defaults, c.defaults);
        std::string out, err;
        const std::optional<int> status = KPAnswerCommandLine(line, &out, &err);
        // A status means that the command line has been answered and the program should exit with
        // it; no value means that the start goes on.
        EXPECT_EQ(status, c.help || c.version ? std::optional<int>(0) : std::nullopt);
        EXPECT_TRUE(err.empty());
    }
    std::string out, err;
    KPAnswerCommandLine(KPParseCommandLine({"--version"}), &out, &err);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(out.rfind("Kestrel Notes ", 0), 0u) << out;
    // The same string is used again and must now begin with the usage line, so an answer replaces
    // what out held and is not added to it.
    KPAnswerCommandLine(KPParseCommandLine({"--help"}), &out, &err);
    EXPECT_EQ(out.rfind(KPUsageLine(), 0), 0u) << out;
    EXPECT_NE(out.find("--default KEY=VALUE"), std::string::npos);
}

TEST(CommandLine, AnythingElseIsAUsageErrorWithStatus2) {
    // The second row has an "=", but it belongs to the option's own form; what follows it has
    // none. In the last row the stray word wins over --help, which alone would give status 0.
    const std::vector<std::string> wrong[] = {
        {"--default", "KPZoomSeconds"},  // no "="
        {"--default=KPZoomSeconds"},
        {"--default"},        // nothing after it
        {"--default", "=2"},  // no key
        {"--bogus"},
        {"--help", "stray"},
    };
    for (const auto& args : wrong) {
        const KPCommandLine line = KPParseCommandLine(args);
        ASSERT_TRUE(line.error) << args[0];
        std::string out, err;
        EXPECT_EQ(KPAnswerCommandLine(line, &out, &err), 2) << args[0];
        EXPECT_TRUE(out.empty());
        // The newline belongs to the prefix, so the usage line must stand alone as the first line
        // of the error output.
        EXPECT_EQ(err.rfind(std::string(KPUsageLine()) + "\n", 0), 0u) << err;
    }
}

TEST(RunDefaults, RunValuesAreReadFirstAndNeverSaved) {
    KTMemoryDefaults saved;
    saved.set("Board", "kept");
    saved.set("KPZoomFPS", 30.0);
    KPRunDefaults run(saved);
    // Values for the run arrive as text, as from a command line, and are converted when read:
    // "2.5" reads as the number 2.5, "true" as a boolean and "12" as an integer.
    run.setForRun("KPZoomSeconds", "2.5");
    run.setForRun("KPBoardBench", "true");
    run.setForRun("KPBoardWheel", "12");
    run.setForRun("Board", "for-this-run");
    run.setForRun("KPTestFrame", "0 0 800 600");

    EXPECT_EQ(run.real("KPZoomSeconds"), 2.5);
    EXPECT_TRUE(run.boolean("KPBoardBench"));
    EXPECT_EQ(run.integer("KPBoardWheel"), 12);
    EXPECT_EQ(run.string("KPTestFrame"), "0 0 800 600");
    EXPECT_EQ(run.string("Board"), "for-this-run");
    EXPECT_EQ(run.real("KPZoomFPS"), 30.0);  // not given: the saved value

    // Writes go to the saved defaults; the run's value still reads first.
    run.set("Board", "chosen");
    EXPECT_EQ(saved.string("Board"), "chosen");
    EXPECT_EQ(run.string("Board"), "for-this-run");
    // A sync is the moment when values of the run could slip into the saved defaults, so the keys
    // are looked up there after it. "Board" is left out of the list because it was saved on
    // purpose.
    run.sync();
    for (const char* key : {"KPZoomSeconds", "KPBoardBench", "KPBoardWheel", "KPTestFrame"})
        EXPECT_TRUE(saved.get(key).isAbsent()) << key;
}

TEST(RunDefaults, WritingBackTheRunValueSavesNothing) {
    KTMemoryDefaults saved;
    saved.set("ArkURL", "http://saved:7777");
    KPRunDefaults run(saved);
    // Without this rule, a client that reads its address and stores it again would make an address
    // given for one run permanent.
    run.setForRun("ArkURL", "http://run:7777");
    // A client that stores what it read back, normalised already.
    EXPECT_TRUE(run.set("ArkURL", std::string("http://run:7777")));
    EXPECT_EQ(saved.string("ArkURL"), "http://saved:7777");
    // An empty run value cleared the same way keeps the saved one too.
    run.setForRun("ArkURL", "");
    // For an empty run value, removing the key is the same as writing it back, so the saved
    // address must stay.
    run.remove("ArkURL");
    EXPECT_EQ(saved.string("ArkURL"), "http://saved:7777");
    // A new choice is the user's and is saved.
    run.set("ArkURL", std::string("http://chosen:7777"));
    EXPECT_EQ(saved.string("ArkURL"), "http://chosen:7777");
    saved.set("Other", "x");
    // "Other" has no value for the run, so the removal goes straight to the saved defaults.
    run.remove("Other");
    EXPECT_TRUE(saved.get("Other").isAbsent());
}

TEST(CommandLine, QtsOwnOptionsAreLeftToQt) {
    using Args = std::vector<std::string>;
    // Some of Qt's options take the next argument with them, as "-platform offscreen" and
    // "-session s1" do; others, such as "-reverse", stand alone or carry their value after "=".
    // One dash or two makes no difference for platform. The word after "--default" is its value
    // and stays, even if it looks like an option of Qt's. Unknown options stay too, so that the
    // parser can refuse them.
    const struct {
        Args in, out;
    } cases[] = {
        {{}, {}},
        {{"-platform", "offscreen", "--version"}, {"--version"}},
        {{"--platform", "xcb", "-display", ":3", "-reverse", "--default", "A=1"},
         {"--default", "A=1"}},
        {{"-style", "Fusion", "-qmljsdebugger=port:1", "-nograb", "-name", "n"}, {}},
        {{"-session", "s1", "--help"}, {"--help"}},
        {{"--default", "-platform=x"}, {"--default", "-platform=x"}},
        {{"-x", "--other"}, {"-x", "--other"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KPWithoutQtOptions(c.in), c.out) << ::testing::PrintToString(c.in);
    // What is left is answered as usual.
    EXPECT_TRUE(
        KPParseCommandLine(KPWithoutQtOptions({"-platform", "offscreen", "--version"})).version);
    EXPECT_TRUE(KPParseCommandLine(KPWithoutQtOptions({"-x"})).error);
}

// Collects log lines for as long as it lives. There is one sink for the whole program, so two
// captures must not overlap: the end of one would also disconnect the other.
class LogCapture {
  public:
    LogCapture() {
        // The view is copied into a string, since the text it points to need not outlive the call.
        KTLogSetSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The sink holds this, so it must be taken out before the object goes.
    ~LogCapture() { KTLogSetSink(nullptr); }
    std::vector<std::string> lines;
};

// Binary mode keeps the bytes exactly as given, which the comparison of the file moved aside
// relies on. The temporary stream closes the file before the function returns.
void write(const QString& path, const std::string& text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

TEST(DefaultsFile, OneThatDoesNotParseIsMovedAsideAndTheRunStartsFromDefaults) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/Kestrel Notes.conf";
    // The section header lacks its "]", and the last two bytes can never occur in UTF-8.
    const std::string broken = "[General\nArkURL=http://half:7777\n\xff\xfe";
    write(path, broken);
    LogCapture log;
    {
        // The block ends the first defaults object before the file is opened again below, so the
        // value read there comes from the disk.
        auto defaults = KPOpenDefaults(path.toStdString());
        EXPECT_TRUE(defaults->get("ArkURL").isAbsent());
        defaults->set("Board", "b1");
        EXPECT_TRUE(defaults->sync());
    }
    // One line in all: the writing and the sync after the move log nothing.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("Kestrel Notes: the settings file " + path.toStdString() +
                                     " does not parse; moved aside to ",
                                 0),
              0u)
        << log.lines[0];
    // The pattern leaves open what follows "broken-", so the test does not depend on how that part
    // is made.
    const QStringList aside = QDir(dir.path()).entryList({"Kestrel Notes.conf.broken-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.path() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), broken);  // the user's file, whole
    // The new file is written and read back.
    EXPECT_EQ(KPOpenDefaults(path.toStdString())->string("Board"), "b1");
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(DefaultsFile, AGoodOrMissingFileIsTakenAsItIs) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/Kestrel Notes.conf";
    LogCapture log;
    // The file does not exist yet. That gives empty defaults and, unlike a file that does not
    // parse, no log line.
    EXPECT_TRUE(KPOpenDefaults(path.toStdString())->get("ArkURL").isAbsent());
    write(path, "[General]\nArkURL=http://h:7777\nKPZoomSeconds=0.5\n");
    auto defaults = KPOpenDefaults(path.toStdString());
    EXPECT_EQ(defaults->string("ArkURL"), "http://h:7777");
    EXPECT_EQ(defaults->real("KPZoomSeconds"), 0.5);
    EXPECT_TRUE(log.lines.empty());
    // Only the settings file itself may be there, with nothing moved aside and no other file left
    // next to it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST(Anchors, TheSystemBundleIsTakenBeforeTheResourceCopy) {
    QTemporaryDir dir;
    const std::string debian = dir.path().toStdString() + "/ca-certificates.crt";
    const std::string fedora = dir.path().toStdString() + "/tls-ca-bundle.pem";
    const std::string suse = dir.path().toStdString() + "/ca-bundle.pem";
    const std::string copy = dir.path().toStdString() + "/cacert.pem";
    const std::vector<std::string> order = {debian, fedora, suse};
    // The first file present in the given order is taken, and the copy only when none of them is
    // there. With no file at all there is no value.
    const struct {
        std::vector<std::string> present;
        std::optional<std::string> taken;
    } cases[] = {
        {{debian, fedora, suse, copy}, debian},
        {{fedora, suse, copy}, fedora},
        {{suse, copy}, suse},
        {{copy}, copy},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The files of the previous row must go first, or they would be found again. Removing one
        // that is not there merely returns false.
        for (const std::string& f : {debian, fedora, suse, copy})
            QFile::remove(QString::fromStdString(f));
        // The content is no certificate, and that is enough: the choice rests on the file being
        // there, not on what it holds.
        for (const std::string& f : c.present) write(QString::fromStdString(f), "x");
        EXPECT_EQ(KPAnchorFile(order, copy), c.taken);
    }
    // The system's list names the Debian, Fedora and openSUSE places.
    const auto& system = KPSystemBundles();
    for (const char* place : {"/etc/ssl/certs/ca-certificates.crt",
                              "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem"})
        EXPECT_NE(std::find(system.begin(), system.end(), place), system.end()) << place;
}

TEST(Anchors, AFailureIsLoggedAndTheStartGoesOn) {
    QTemporaryDir dir;
    // The file is there and starts like a certificate but has no valid body, so it is chosen and
    // then yields nothing.
    const std::string broken = dir.path().toStdString() + "/ca-certificates.crt";
    write(QString::fromStdString(broken), "-----BEGIN CERTIFICATE-----\nnot base64\n");
    setenv("KESTREL_RESOURCES", dir.path().toStdString().c_str(), 1);  // no cacert.pem there
    {
        // A capture for each block gives each case an empty list, and the sink is free again
        // before the next one is made.
        LogCapture log;
        EXPECT_FALSE(KPLoadAnchors({broken}));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "Kestrel Notes: no certificates read from " + broken);
    }
    {
        LogCapture log;
        // Here neither the list nor the resource directory has a file, so there is none to name
        // and the message is another one.
        EXPECT_FALSE(KPLoadAnchors({dir.path().toStdString() + "/none.crt"}));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("Kestrel Notes: no trust anchors", 0), 0u) << log.lines[0];
    }
    // The resource copy serves where the system's bundle gives no certificate
    // (as where the system has none: KPAnchorFile takes it then).
    setenv("KESTREL_RESOURCES", KT_RESOURCE_DIR, 1);
    LogCapture log;
    // The load succeeds through the resource copy, yet the bundle that gave nothing is still
    // logged, so the fallback does not go unnoticed.
    EXPECT_TRUE(KPLoadAnchors({broken}));
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"Kestrel Notes: no certificates read from " + broken});
    // The environment belongs to the whole process, so the setting would otherwise reach tests
    // that run later.
    unsetenv("KESTREL_RESOURCES");
}

}  // namespace
