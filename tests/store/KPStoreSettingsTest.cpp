// Reading settings: what the document's "size" and "face" read as, changes
// refused before the document was read, sent at once and announced at once,
// and a failed upload only logged.
#include "KPSyncFixture.h"
#include "KTLog.h"

namespace {
const std::string kSettings(KPStore::kSettingsPath);
}

// One store reads all these documents in turn, so a case also shows that nothing lingers from the
// one before: {"face":"Serif"} follows size 10 with "serif", yet gives 12 and "sans". A fraction
// is cut, 14.7 to 14, while 13, a string or a boolean falls back to 12.
TEST_F(SyncTest, WhatTheSettingsReadAs) {
    started();
    const struct {
        const char* doc;
        int size;
        const char* face;
    } cases[] = {
        {"{}", 12, "sans"},
        {R"({"size":13})", 12, "sans"},
        {R"({"size":"14"})", 12, "sans"},
        {R"({"size":14.7})", 14, "sans"},
        {R"({"size":true})", 12, "sans"},
        {R"({"size":24,"face":"mono"})", 24, "mono"},
        {R"({"size":10,"face":"serif"})", 10, "serif"},
        {R"({"face":"Serif"})", 12, "sans"},
        {R"({"face":3})", 12, "sans"},
    };
    for (const auto& c : cases) {
        daemon.setDoc(kSettings, c.doc);
        store->load();
        settle();
        EXPECT_EQ(store->fontSize(), c.size) << c.doc;
        EXPECT_EQ(store->fontFace(), c.face) << c.doc;
    }
}

TEST_F(SyncTest, SettingsChangesAreRefusedBeforeTheSettingsWereRead) {
    // A 500 is needed here: with no document set the daemon answers 404, which counts as read and
    // would let the changes through. The fault has no limit, so it lasts for the whole test.
    daemon.fail("GET", kSettings, {500, "", ""});
    started();
    ASSERT_FALSE(store->isSettingsLoaded());
    // Drops what the load itself posted, so that only the two setters could fill the list.
    posted.clear();
    store->setFontSize(14);
    store->setFontFace("serif");
    settle();
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(daemon.count("PUT"), 0u);
    EXPECT_EQ(store->fontSize(), 12);
    EXPECT_EQ(store->fontFace(), "sans");
    EXPECT_TRUE(store->settings()->empty());
}

TEST_F(SyncTest, ASettingsChangeIsAnnouncedAtOnceAndSentWhole) {
    daemon.setDoc(kSettings, R"({"size":16,"theme":"dark"})");
    started();
    posted.clear();
    store->setFontSize(13);
    // Announced before the daemon answers.
    EXPECT_EQ(posted, std::vector<std::string>{"KPSettingsChanged"});
    EXPECT_EQ(store->fontSize(), 12);  // stored unchecked, read as the default
    settle();
    const std::vector<Seen> puts = daemon.seen("PUT", kSettings);
    ASSERT_EQ(puts.size(), 1u);
    // A PUT replaces the stored document, so "theme", which this change does not touch, must
    // travel along or be lost.
    EXPECT_EQ(puts[0].body, R"({"size":13,"theme":"dark"})");
    EXPECT_EQ(puts[0].headers.at("X-Ark-Client"), store->clientId());
    EXPECT_EQ(puts[0].headers.at("X-Ark-Seq"), std::to_string(store->lastSeq()));
    // Settings uploads leave the status alone.
    EXPECT_EQ(posted, std::vector<std::string>{"KPSettingsChanged"});
    EXPECT_EQ(store->status(), std::nullopt);
}

TEST_F(SyncTest, AFailedSettingsUploadIsLoggedAndNothingElse) {
    started();
    std::vector<std::string> lines;
    // The sink writes to a local vector, so it must be removed before the test returns.
    KTLogSetSink([&lines](std::string_view line) { lines.emplace_back(line); });
    const struct {
        ScriptedDaemon::Fault answer;
        const char* line;
    } cases[] = {
        {{500, "", ""}, "Kestrel Notes: settings not saved: the daemon answered 500"},
        {{401, "", ""}, "Kestrel Notes: settings not saved: the daemon answered 401"},
        {{0, "", "connection refused"}, "Kestrel Notes: settings not saved: connection refused"},
    };
    for (const auto& c : cases) {
        lines.clear();
        // Used up by this round's single PUT; spent rules are skipped, so the next round meets its
        // own fault.
        daemon.fail("PUT", kSettings, c.answer, 1);
        // Rounds two and three set the value already held, and it is still uploaded.
        store->setFontFace("mono");
        settle();
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        // The failed upload does not roll the change back.
        EXPECT_EQ(store->fontFace(), "mono");
        EXPECT_EQ(store->status(), std::nullopt);
        EXPECT_FALSE(store->isBusy());
        EXPECT_EQ(loop.timerCount(), 0u);  // no retry
    }
    KTLogSetSink(nullptr);
}
