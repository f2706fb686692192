// Saving notes on the virtual clock: the 0.8-second gathering of edits, the
// headers of an upload, edits during an upload, failures and their retries,
// stale answers, the pending file's life, flush, and sequence numbers.
#include <atomic>
#include <fstream>
#include <map>
#include <regex>

#include "KPSyncFixture.h"

namespace {

const std::string kKept = "Edits are kept here until ark answers.";
const std::string kNotes(KPStore::kNotesPath);

std::vector<std::string> texts(std::initializer_list<const char*> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

}  // namespace

TEST_F(SyncTest, TenEditsATenthOfASecondApartGiveOneUploadEightTenthsAfterTheLast) {
    started();
    const KTObject note = store->newNoteOnBoard("");
    for (int i = 1; i <= 10; ++i) {
        const std::string text = "edit " + std::to_string(i);
        store->setText(text, note);
        // Every edit is on disk at once.
        EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), std::vector<std::string>{text});
        EXPECT_EQ(store->status(), "Edited");
        if (i < 10) run(100);
    }
    const int64_t last = loop.now();
    run(799);
    EXPECT_EQ(daemon.count("PUT"), 0u);
    run(1);

    const std::vector<Seen> puts = daemon.seen("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].at, last + 800);
    EXPECT_EQ(puts[0].path, kNotes);
    EXPECT_EQ(textsIn(puts[0].body), texts({"edit 10"}));
    EXPECT_EQ(puts[0].headers.at("X-Ark-Seq"), std::to_string(kEpoch + last + 800));
    EXPECT_EQ(puts[0].headers.at("X-Ark-Client"), store->clientId());
    EXPECT_TRUE(std::regex_match(store->clientId(), std::regex("[0-9a-f]{16}")));
    EXPECT_EQ(puts[0].headers.at("Content-Type"), "application/json");
    // A daemon that names no versions is sent none.
    EXPECT_EQ(puts[0].headers.count("X-Ark-Read"), 0u);

    // Accepted: the daemon's versions are known, the cache holds the bytes sent.
    EXPECT_FALSE(fileText("pending.json"));
    EXPECT_EQ(fileText("notes.json"), puts[0].body);
    EXPECT_EQ(store->told().at(*note->ktString("id")), note->ktLong("updated"));
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_FALSE(store->isBusy());
}

// Each upload names the daemon's version of the document it was built on: the
// one last merged, or the one its previous upload became; a stale answer or a
// failed load changes nothing, the merge that follows does.
TEST_F(SyncTest, AnUploadNamesTheVersionItWasBuiltOn) {
    daemon.nameVersions();
    started();
    const KTObject note = write("one");
    run(800);
    const auto read = [&](size_t i) { return daemon.seen("PUT").at(i).headers.at("X-Ark-Read"); };
    EXPECT_EQ(read(0), "v0");  // the document was not there yet

    store->setText("two", note);
    run(800);
    EXPECT_EQ(read(1), "v1");

    // Another client stores the document; this one's upload, built on v2, is
    // refused; a failed load leaves it on v2, the merged one moves it on.
    daemon.setDoc(kNotes, *daemon.doc(kNotes));
    daemon.fail("PUT", kNotes, {200, R"({"status":"stale"})", ""}, 1);
    daemon.fail("GET", kNotes, {500, "", ""}, 1);
    store->setText("three", note);
    run(800);
    EXPECT_EQ(read(2), "v2");
    run(6000);
    ASSERT_EQ(daemon.count("PUT"), 4u);
    EXPECT_EQ(read(3), "v3");
    EXPECT_EQ(textsIn(*daemon.doc(kNotes)), texts({"three"}));

    // Boards go the same way with their own versions.
    ASSERT_TRUE(store->newBoardNamed("Trips"));
    run(0);
    const std::vector<Seen> puts = daemon.seen("PUT");
    EXPECT_EQ(puts.back().path, std::string(KPStore::kBoardsPath));
    EXPECT_EQ(puts.back().headers.at("X-Ark-Read"), "v0");
}

TEST_F(SyncTest, AnEditDuringAnUploadIsSentByTheNextOne) {
    started();
    const KTObject note = write("one");
    for (const bool timerFiresDuringUpload : {false, true}) {
        SCOPED_TRACE(timerFiresDuringUpload ? "the edit's timer fires during the upload"
                                            : "the edit's timer is still pending");
        const size_t before = daemon.count("PUT");
        daemon.hold("PUT", kNotes);
        loop.advance(800);
        ASSERT_TRUE(daemon.waitHeld());
        EXPECT_EQ(store->status(), "Saving\u2026");
        EXPECT_TRUE(store->isBusy());

        const std::string text = timerFiresDuringUpload ? "three" : "two";
        store->setText(text, note);
        EXPECT_EQ(store->status(), "Saving\u2026");
        if (timerFiresDuringUpload) {
            loop.advance(800);
            EXPECT_TRUE(probe->again());
            EXPECT_EQ(daemon.count("PUT"), before + 1);  // still one upload at a time
        }
        const int64_t answered = loop.now();
        daemon.release();
        settle();

        // The answer leaves the pending file, which holds the newer edit.
        EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), std::vector<std::string>{text});
        EXPECT_EQ(store->status(), "Edited");
        run(799);
        EXPECT_EQ(daemon.count("PUT"), before + 1);
        run(1);
        const std::vector<Seen> puts = daemon.seen("PUT");
        ASSERT_EQ(puts.size(), before + 2);
        EXPECT_EQ(puts.back().at, answered + 800);
        EXPECT_EQ(textsIn(puts.back().body), std::vector<std::string>{text});
        EXPECT_FALSE(fileText("pending.json"));
        EXPECT_FALSE(store->isBusy());
        store->setText(text + "!", note);  // the next round starts from an edit
    }
}

TEST_F(SyncTest, AFailedUploadIsRetriedEveryFiveSecondsThroughAMergeUntilItGoesThrough) {
    started();
    const KTObject note = write("offline edit");
    daemon.failAll({0, "", "connection refused"});
    run(800);
    ASSERT_EQ(daemon.count("PUT"), 1u);
    EXPECT_EQ(store->status(), "Offline: connection refused. " + kKept);
    EXPECT_TRUE(store->isBusy());
    EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), texts({"offline edit"}));

    // Every 5 seconds a load (its first fetch); nothing is sent before it has merged.
    const auto loads = [this] { return daemon.count("GET", KPStore::kBoardsPath); };
    const size_t before = loads();
    for (size_t retry = 1; retry <= 3; ++retry) {
        run(4999);
        EXPECT_EQ(loads(), before + retry - 1);
        run(1);
        EXPECT_EQ(loads(), before + retry);
    }
    // An edit meanwhile is kept on disk and waits for the merge too.
    store->setText("offline edit 2", note);
    EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), texts({"offline edit 2"}));
    run(800);
    EXPECT_EQ(daemon.count("PUT"), 1u);
    EXPECT_EQ(store->status(), "Offline: connection refused. " + kKept);

    daemon.heal();
    run(5000);
    run(800);
    ASSERT_EQ(daemon.count("PUT"), 2u);
    EXPECT_EQ(textsIn(*daemon.doc(kNotes)), texts({"offline edit 2"}));
    EXPECT_FALSE(fileText("pending.json"));
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_FALSE(store->isBusy());
}

// A daemon that reads but refuses every upload: its message stays up through
// each retry's load, instead of "Edited" and "Saving…" coming back between.
TEST_F(SyncTest, UploadsRefusedWhileReadsWorkKeepTheMessageUp) {
    started();
    write("kept here");
    daemon.fail("PUT", kNotes, {500, "", ""});
    run(800);
    const std::string refused = "Offline: the daemon answered 500. " + kKept;
    EXPECT_EQ(store->status(), refused);
    for (int retry = 0; retry < 2; ++retry) {
        run(5000);  // the retry's load goes through
        EXPECT_EQ(store->status(), refused);
        EXPECT_TRUE(store->isBusy());
        run(800);  // and the upload after it is refused again
        EXPECT_EQ(store->status(), refused);
    }
    EXPECT_GE(daemon.count("PUT"), 3u);
    daemon.heal();
    run(5000 + 800);
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_EQ(textsIn(*daemon.doc(kNotes)), texts({"kept here"}));
}

TEST_F(SyncTest, AnUploadAfterAnOutageKeepsWhatOtherClientsWroteMeanwhile) {
    started();
    const KTObject note = write("mine");
    run(800);
    daemon.failAll({});
    store->setText("mine, changed offline", note);
    run(800);
    ASSERT_EQ(store->status(), "Offline: connection refused. " + kKept);
    // Another client, which can reach the daemon, adds a note.
    const KTObject doc = KTJSON::parse(*daemon.doc(kNotes)).object();
    doc->ktArray("notes")->push_back(J("{'id':'t1','text':'theirs','created':1,'updated':1}"));
    daemon.setDoc(kNotes, KTJSON::dataWithObject(doc));
    daemon.heal();
    run(5000);
    run(800);
    const std::vector<std::string> held = textsIn(*daemon.doc(kNotes));
    EXPECT_NE(std::find(held.begin(), held.end(), "theirs"), held.end());
    EXPECT_NE(std::find(held.begin(), held.end(), "mine, changed offline"), held.end());
    EXPECT_FALSE(fileText("pending.json"));
}

TEST_F(SyncTest, AStaleAnswerReloadsMergesAndSendsTheMergeAgain) {
    started();
    write("mine");
    // Another client wrote a note this store has not heard of.
    daemon.setDoc(kNotes, R"({"notes":[{"id":"t1","text":"theirs","created":1,"updated":1}]})");
    daemon.fail("PUT", kNotes, {200, R"({"status":"stale"})", ""}, 1);
    daemon.hold("GET", kNotes);
    loop.advance(800);
    until([&] { return daemon.count("GET", KPStore::kBoardsPath) == 2; });
    ASSERT_TRUE(daemon.waitHeld());
    EXPECT_TRUE(store->isDirty());
    EXPECT_EQ(store->status(), "Edited");
    EXPECT_TRUE(fileText("pending.json"));
    // The next upload waits for the merge, even when its timer comes first.
    loop.advance(800);
    EXPECT_EQ(daemon.count("PUT"), 1u);

    daemon.release();
    settle();
    EXPECT_TRUE(store->noteWithId("t1"));
    run(800);
    ASSERT_EQ(daemon.count("PUT"), 2u);
    const std::vector<std::string> held = textsIn(*daemon.doc(kNotes));
    EXPECT_EQ(held.size(), 2u);
    EXPECT_NE(std::find(held.begin(), held.end(), "theirs"), held.end());
    EXPECT_NE(std::find(held.begin(), held.end(), "mine"), held.end());
    EXPECT_FALSE(fileText("pending.json"));
    EXPECT_EQ(store->status(), std::nullopt);
}

TEST_F(SyncTest, UploadFailuresAndTheirMessages) {
    started();
    const KTObject note = write("start");
    run(800);
    const struct {
        ScriptedDaemon::Fault answer;
        const char* message;
    } cases[] = {
        {{401, "", ""}, "the daemon wants a token (Edit > Preferences)"},
        {{500, "oops", ""}, "the daemon answered 500"},
        {{204, "", ""}, "the daemon answered 204"},
        {{0, "", "example.invalid: no such host"}, "example.invalid: no such host"},
    };
    for (const auto& c : cases) {
        store->setText(c.message, note);
        daemon.fail("PUT", kNotes, c.answer, 1);
        run(800);
        EXPECT_EQ(store->status(), "Offline: " + std::string(c.message) + ". " + kKept);
        EXPECT_TRUE(store->isDirty()) << c.message;
        EXPECT_TRUE(fileText("pending.json")) << c.message;
        run(5000);
        run(800);
        EXPECT_EQ(textsIn(*daemon.doc(kNotes)), std::vector<std::string>{c.message});
        EXPECT_EQ(store->status(), std::nullopt) << c.message;
    }
}

TEST_F(SyncTest, AnswersThatAreNoObjectCountAsAccepted) {
    started();
    const KTObject note = write("x");
    for (const char* body : {"", "not json", "[1,2]"}) {
        store->setText(body[0] ? body : "empty", note);
        daemon.fail("PUT", kNotes, {200, body, ""}, 1);
        run(800);
        EXPECT_EQ(store->told().at(*note->ktString("id")), note->ktLong("updated")) << body;
        EXPECT_FALSE(fileText("pending.json")) << body;
        EXPECT_EQ(store->status(), std::nullopt) << body;
    }
}

TEST_F(SyncTest, AFailedUploadThenQuittingLeavesTheEditForTheNextRun) {
    started();
    write("unsent");
    daemon.failAll({});
    run(800);
    // Quitting: flush, and the store stays busy while the edit is unsent.
    store->flush();
    EXPECT_TRUE(store->isBusy());
    endEvents();
    probe.reset();
    store.reset();  // the run ends
    EXPECT_EQ(textsIn(KTFiles::readAll(root.path() + "/Kestrel Notes/127.0.0.1_7777/pending.json")
                          .value_or("")),
              texts({"unsent"}));

    daemon.heal();
    store = makeStore(root.path());
    started();
    EXPECT_EQ(store->status(), "Edited");
    run(800);
    EXPECT_EQ(textsIn(*daemon.doc(kNotes)), texts({"unsent"}));
    EXPECT_FALSE(fileText("pending.json"));
}

TEST_F(SyncTest, NothingIsSentBeforeTheNotesWereReadOnce) {
    std::ofstream(file("pending.json"))
        << R"({"notes":[{"id":"p1","text":"pending","created":1,"updated":1}]})";
    daemon.failAll({});
    started();
    ASSERT_FALSE(store->isLoaded());
    store->setText("pending, edited", store->noteWithId("p1"));
    run(800);
    store->flush();
    run(800);
    EXPECT_EQ(daemon.count("PUT"), 0u);
    EXPECT_TRUE(store->isDirty());
    EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), texts({"pending, edited"}));
}

TEST_F(SyncTest, FlushSendsAtOnceWhatWaitsForTheTimer) {
    started();
    store->flush();  // nothing waits: nothing happens
    settle();
    EXPECT_EQ(daemon.count("PUT"), 0u);

    write("now");
    const int64_t at = loop.now();
    store->flush();
    EXPECT_EQ(store->status(), "Saving\u2026");
    settle();
    const std::vector<Seen> puts = daemon.seen("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].at, at);
    EXPECT_FALSE(store->isBusy());
    run(800);
    EXPECT_EQ(daemon.count("PUT"), 1u);
}

TEST_F(SyncTest, TombstonesAreSentAndEmptyDraftsNever) {
    started();
    const KTObject gone = write("gone soon");
    run(800);
    store->deleteNote(gone);
    const KTObject draft = store->newNoteOnBoard("");
    run(800);
    const KTObject doc = KTJSON::parse(*daemon.doc(kNotes)).object();
    const KTArray notes = doc->ktArray("notes");
    ASSERT_EQ(notes->size(), 1u);
    const KTObject sent = (*notes)[0].object();
    EXPECT_EQ(*sent->ktString("id"), *gone->ktString("id"));
    EXPECT_GT(sent->ktLong("deleted"), 0);
    EXPECT_TRUE(store->isDraft(draft));
}

TEST_F(SyncTest, SequenceNumbersStrictlyIncreaseEvenWhenTheClockGoesBack) {
    // Static: the clock may be read until the fixture puts the loop's clock back.
    static std::atomic<int64_t> clock;
    const int64_t start = kEpoch + 1000000;
    clock = start;
    kt_set_clock([] { return clock.load(); });
    started();
    // A board and the settings sent in the same millisecond.
    store->newBoardNamed("Work");
    store->setFontSize(14);
    settle();
    // The clock goes back a minute: the notes upload still comes after.
    clock -= 60000;
    write("late");
    run(800);
    clock += 120000;
    store->setFontFace("mono");
    settle();
    loop.useAsWallClock(kEpoch);

    std::map<std::string, std::vector<int64_t>> seqs;
    for (const Seen& put : daemon.seen("PUT"))
        seqs[put.path].push_back(std::stoll(put.headers.at("X-Ark-Seq")));
    EXPECT_EQ(seqs[std::string(KPStore::kBoardsPath)], std::vector<int64_t>{start});
    EXPECT_EQ(seqs[std::string(KPStore::kSettingsPath)],
              (std::vector<int64_t>{start + 1, start + 60000}));
    EXPECT_EQ(seqs[kNotes], std::vector<int64_t>{start + 2});
    EXPECT_EQ(store->lastSeq(), start + 60000);
}
