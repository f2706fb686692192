// Loading: the three fetches and their outcomes, what a load makes of them
// (boards with their retry limit, notes with the cache fallbacks, settings),
// the 5-second retries on the virtual clock and the status texts.
#include <algorithm>
#include <any>
#include <fstream>

#include "KPSyncFixture.h"
#include "KTJob.h"

namespace {

// Expected status texts are put together from these: the reason a fetch failed, then one of two
// tails. kKept belongs to a store that has notes to show, from memory or from the cache; kNothing
// to one that has loaded nothing.
const std::string kRefused = "Offline: connection refused. ";
const std::string kKept = "Edits are kept here until ark answers.";
const std::string kNothing = "Nothing to show yet.";

// The stream is a temporary, so it is closed and flushed when the statement ends, and the store
// can read the whole file straight afterwards. Binary mode keeps the bytes as given.
void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps the order of the requests, so a test can check which fetch came first and where a load
// stopped.
std::vector<std::string> pathsOf(const std::vector<Seen>& seen) {
    std::vector<std::string> paths;
    for (const Seen& s : seen) paths.push_back(s.path);
    return paths;
}

}  // namespace

TEST_F(SyncTest, FetchNamesTheClientForNotesAndBoardsButNotSettings) {
    const struct {
        std::string_view path;
        bool named;
    } cases[] = {
        {KPStore::kNotesPath, true},
        {KPStore::kBoardsPath, true},
        {KPStore::kSettingsPath, false},
    };
    daemon.setDoc(KPStore::kNotesPath, R"({"notes":[]})");
    for (const auto& c : cases) {
        store->fetch(c.path);
        const std::vector<Seen> gets = daemon.seen("GET", c.path);
        // Exactly one request: fetch itself does not repeat, even for the boards and settings,
        // which have no document here. Retrying belongs to the load.
        ASSERT_EQ(gets.size(), 1u) << c.path;
        const auto client = gets[0].headers.find("X-Ark-Client");
        if (c.named) {
            // Fatal on purpose: the next lines dereference the iterator, which must not be done at
            // the end of the map.
            ASSERT_NE(client, gets[0].headers.end()) << c.path;
            EXPECT_EQ(client->second, store->clientId());
            EXPECT_EQ(client->second.size(), 16u);
        } else {
            EXPECT_EQ(client, gets[0].headers.end()) << c.path;
        }
    }
}

TEST_F(SyncTest, FetchOutcomes) {
    std::string parserMessage;
    // The same cut-off text is parsed here first to learn the parser's own message, so the check
    // further down does not depend on its wording.
    KTJSON::parse("{\"a\":", &parserMessage);
    const struct {
        const char* what;
        // Status, body and transport message, in that order. Status 0 stands for no answer at all;
        // the outcome then has an "error" but no "http".
        ScriptedDaemon::Fault answer;
        // Compared as exact text, so the keys stand in sorted order, "error" before "http". A 404
        // has no "error": a document that does not exist yet is not a failure.
        const char* expected;  // the outcome without "doc"
        bool doc;
    } cases[] = {
        {"a JSON object", {200, R"({"notes":[]})", ""}, R"({"http":200})", true},
        {"JSON that is no object",
         {200, "[1]", ""},
         R"x({"error":"the file is not JSON (not an object)","http":200})x",
         false},
        {"no token",
         {401, "", ""},
         R"x({"error":"the daemon wants a token (Edit > Preferences)","http":401})x",
         false},
        {"not there yet", {404, "", ""}, R"({"http":404})", false},
        {"a server error",
         {500, "{}", ""},
         R"({"error":"the daemon answered 500","http":500})",
         false},
        {"a 204 is no document",
         {204, "", ""},
         R"({"error":"the daemon answered 204","http":204})",
         false},
        {"no answer", {0, "", "connection refused"}, R"({"error":"connection refused"})", false},
        {"no answer and no message", {0, "", ""}, R"({"error":"no answer"})", false},
    };
    for (const auto& c : cases) {
        // Clears what the case before left behind; the fault set next is limited to one request.
        daemon.heal();
        daemon.fail("GET", std::string(KPStore::kNotesPath), c.answer, 1);
        const KTObject outcome = store->fetch(KPStore::kNotesPath);
        EXPECT_EQ(bool(outcome->ktDict("doc")), c.doc) << c.what;
        // The document was checked on its own just above. Without it the first case leaves
        // {"http":200}, which can be compared as text like the others.
        outcome->remove("doc");
        EXPECT_EQ(KTJSON::dataWithObject(outcome), c.expected) << c.what;
    }

    daemon.heal();
    daemon.fail("GET", std::string(KPStore::kNotesPath), {200, "{\"a\":", ""}, 1);
    EXPECT_EQ(*store->fetch(KPStore::kNotesPath)->ktString("error"),
              "the file is not JSON (" + parserMessage + ")");

    ark->setBase("");
    EXPECT_EQ(*store->fetch(KPStore::kNotesPath)->ktString("error"), "no ark address is set");
}

TEST_F(SyncTest, ADaemonWithoutDocumentsGivesAnEmptyLoadedStore) {
    started();
    // One load: boards, settings, notes, one after another.
    EXPECT_EQ(pathsOf(daemon.seen()), (std::vector<std::string>{std::string(KPStore::kBoardsPath),
                                                                std::string(KPStore::kSettingsPath),
                                                                std::string(KPStore::kNotesPath)}));
    // Three 404 answers still make a complete load: the store counts as loaded, boards may be
    // changed and an empty boards document is cached.
    EXPECT_TRUE(store->isLoaded());
    EXPECT_TRUE(store->canChangeBoards());
    EXPECT_TRUE(store->isSettingsLoaded());
    EXPECT_TRUE(store->allNotes().empty());
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(fileText("boards.json"), R"({"items":[],"version":1})");
    EXPECT_EQ(posted,
              (std::vector<std::string>{"KPSettingsChanged", "KPStoreChanged", "KPStoreState"}));
    EXPECT_EQ(loop.timerCount(), 0u);  // nothing to retry
    EXPECT_EQ(daemon.count("PUT"), 0u);
}

TEST_F(SyncTest, PendingNotesSurviveAMissingDocumentAndCreateIt) {
    // Notes an earlier run could not send. The file has to be there before the start, which takes
    // it up; the daemon's 404 must then not be read as "there are no notes".
    writeFile(file("pending.json"),
              R"({"notes":[{"id":"p1","text":"from last run","created":5,"updated":5}]})");
    started();
    ASSERT_TRUE(store->noteWithId("p1"));
    EXPECT_TRUE(store->isDirty());
    EXPECT_EQ(store->status(), "Edited");

    // An upload follows 800 ms after the store has something to send. Once the daemon has accepted
    // it, pending.json is no longer needed and goes.
    run(800);
    ASSERT_EQ(daemon.count("PUT", KPStore::kNotesPath), 1u);
    EXPECT_EQ(textsIn(*daemon.doc(KPStore::kNotesPath)), std::vector<std::string>{"from last run"});
    EXPECT_FALSE(fileText("pending.json"));
    EXPECT_EQ(store->status(), std::nullopt);
}

TEST_F(SyncTest, ATokenWantedBeforeAnythingLoadedIsRetriedEveryFiveSeconds) {
    // A 401 is an answer, so the load goes on past the boards and reaches the notes. That is why
    // requests for the notes can be counted below, unlike when nothing answers.
    daemon.failAll({401, "", ""});
    started();
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(store->status(),
              "Offline: the daemon wants a token (Edit > Preferences). " + kNothing);
    // Each round starts just after a load: 4999 ms bring no new request, the next millisecond
    // does. The third round's last step therefore runs a fourth load, still refused, at 15000 ms;
    // the one at 20000 ms finds the daemon healed.
    for (size_t loads = 1; loads <= 3; ++loads) {
        EXPECT_EQ(daemon.count("GET", KPStore::kNotesPath), loads);
        run(4999);
        EXPECT_EQ(daemon.count("GET", KPStore::kNotesPath), loads);
        run(1);
    }
    daemon.heal();
    run(5000);
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(SyncTest, UnreachableAtStartShowsTheCachedNotes) {
    writeFile(file("notes.json"), R"({"notes":[{"id":"c1","text":"cached","updated":3}]})");
    // An empty fault means no answer, reported as "connection refused". The notes are then taken
    // from notes.json, which is enough for the store to count as loaded, while the retry stays
    // due.
    daemon.failAll({});
    started();
    EXPECT_TRUE(store->isLoaded());
    ASSERT_TRUE(store->noteWithId("c1"));
    EXPECT_EQ(store->status(), kRefused + kKept);
    EXPECT_EQ(loop.nextDue(), loop.now() + 5000);
}

TEST_F(SyncTest, UnreachableAtStartWithoutCacheShowsNothingYet) {
    daemon.failAll({});
    started();
    // No answer to the first fetch: the load asks no more (each could wait its time-out).
    EXPECT_EQ(pathsOf(daemon.seen()), std::vector<std::string>{std::string(KPStore::kBoardsPath)});
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(store->status(), kRefused + kNothing);
    EXPECT_FALSE(store->canChangeBoards());
    EXPECT_FALSE(store->isSettingsLoaded());
}

// A first load held at its first fetch, as by a daemon that does not answer:
// a window's store shows the cache after a second, and what is typed then waits.
class SlowLoadTest : public SyncTest {
  protected:
    void SetUp() override {
        // Has to be set before the base SetUp, which makes the store; a later change reaches only
        // a store made after it, as the command test below does.
        cacheWhileLoadingMs = 1000;
        SyncTest::SetUp();
    }
    void cacheFiles() {
        writeFile(file("notes.json"),
                  R"({"notes":[{"id":"c1","text":"one two three","created":1,"updated":3}]})");
        writeFile(file("boards.json"),
                  R"({"items":[{"id":"b1","name":"Cached","created":1,"updated":1}],"version":1})");
    }
    // Leaves the load held at the boards with an unsent edit typed on the cached note, so the
    // caller must release the daemon. The three texts are chosen for the merge: cached "one two
    // three", here "zero" in front, on the daemon "four" at the end.
    void typedIntoTheCacheWhileLoading() {
        cacheFiles();
        // Meanwhile another client added a word to the note.
        daemon.setDoc(
            KPStore::kNotesPath,
            R"({"notes":[{"id":"c1","text":"one two three four","created":1,"updated":9}]})");
        // The boards are the first fetch of a load, so holding them keeps settings and notes from
        // being asked for too.
        daemon.hold("GET", std::string(KPStore::kBoardsPath));
        store->start();
        ASSERT_TRUE(daemon.waitHeld());
        EXPECT_EQ(store->status(), "Loading\u2026");
        loop.advance(999);
        EXPECT_FALSE(store->isLoaded());
        EXPECT_FALSE(store->noteWithId("c1"));

        loop.advance(1);
        EXPECT_TRUE(store->isLoaded());
        ASSERT_TRUE(store->noteWithId("c1"));
        EXPECT_EQ(store->nameOfBoard("b1"), "Cached");
        // Cached boards can be shown by name, but they may not be changed until the daemon's own
        // document has been read.
        EXPECT_FALSE(store->canChangeBoards());
        EXPECT_EQ(store->status(), "Loading\u2026");
        // No KPSettingsChanged: the settings have not been fetched yet.
        EXPECT_EQ(posted, (std::vector<std::string>{"KPStoreChanged", "KPStoreState"}));

        store->setText("zero one two three", store->noteWithId("c1"));
        EXPECT_EQ(store->status(), "Edited");
        // The usual upload delay passes, yet nothing is sent while the first load is open: the
        // daemon's newer text has not been merged, and an upload now would overwrite its "four".
        loop.advance(800);
        EXPECT_EQ(daemon.count("PUT"), 0u);
    }
};

// A command's store shows the daemon's notes or none: it waits for the answer.
TEST_F(SlowLoadTest, WithoutTheSettingTheCacheWaitsForTheAnswer) {
    cacheFiles();
    cacheWhileLoadingMs = 0;  // a store made as a command makes it
    // The probe refers to the store, so it goes before the store is replaced. The new store uses
    // the same folder and so has the same cache files within reach.
    probe.reset();
    store = makeStore(root.path());
    probe = std::make_unique<KPStoreProbe>(*store);
    daemon.hold("GET", std::string(KPStore::kBoardsPath));
    store->start();
    ASSERT_TRUE(daemon.waitHeld());
    // Far beyond the 1000 ms after which the other store shows its cache.
    loop.advance(30000);
    EXPECT_FALSE(store->isLoaded());
    EXPECT_FALSE(store->noteWithId("c1"));
    daemon.release();
    settle();
    EXPECT_TRUE(store->isLoaded());
}

TEST_F(SlowLoadTest, TheDaemonsAnswerIsMergedWithWhatWasTypedAndSent) {
    typedIntoTheCacheWhileLoading();
    daemon.release();
    // The released load merges from the cached text as the common base, which keeps both added
    // words; the result differs from the daemon's copy and is uploaded 800 ms later.
    run(800);
    EXPECT_EQ(*store->noteWithId("c1")->ktString("text"), "zero one two three four");
    EXPECT_EQ(textsIn(*daemon.doc(KPStore::kNotesPath)),
              std::vector<std::string>{"zero one two three four"});
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_TRUE(store->canChangeBoards());
}

TEST_F(SlowLoadTest, AFailureKeepsWhatWasTypedForTheDaemonsReturn) {
    typedIntoTheCacheWhileLoading();
    // Set before the release, so that the held load ends in a failure instead of an answer.
    daemon.failAll({});
    daemon.release();
    run(800);
    EXPECT_EQ(*store->noteWithId("c1")->ktString("text"), "zero one two three");
    EXPECT_EQ(store->status(), kRefused + kKept);
    EXPECT_EQ(daemon.count("PUT"), 0u);
    EXPECT_TRUE(store->isBusy());
    daemon.heal();
    // 5000 ms until the retry loads and merges, then 800 ms until the merged note is uploaded.
    run(5000 + 800);
    EXPECT_EQ(textsIn(*daemon.doc(KPStore::kNotesPath)),
              std::vector<std::string>{"zero one two three four"});
    EXPECT_EQ(store->status(), std::nullopt);
}

TEST_F(SyncTest, ANotesFailureAfterLoadingKeepsTheNotesInMemory) {
    daemon.setDoc(KPStore::kNotesPath, R"({"notes":[{"id":"n1","text":"daemon","updated":1}]})");
    started();
    ASSERT_TRUE(store->noteWithId("n1"));
    // A cache that differs is not read again once something was loaded.
    writeFile(file("notes.json"), R"({"notes":[{"id":"n9","text":"cache","updated":1}]})");
    // Without a count the fault lasts until heal, so the notes would fail on retries as well.
    daemon.fail("GET", std::string(KPStore::kNotesPath), {500, "", ""});
    store->load();
    settle();
    EXPECT_TRUE(store->noteWithId("n1"));
    EXPECT_FALSE(store->noteWithId("n9"));
    EXPECT_EQ(store->status(), "Offline: the daemon answered 500. " + kKept);
    EXPECT_EQ(loop.nextDue(), loop.now() + 5000);
    // The daemon answering again clears the message.
    daemon.heal();
    run(5000);
    EXPECT_EQ(store->status(), std::nullopt);
}

TEST_F(SyncTest, BoardsFailingAreFetchedThirteenTimesThenLeftAlone) {
    writeFile(file("boards.json"),
              R"({"items":[{"id":"b1","name":"Cached","created":1,"updated":1}],"version":1})");
    daemon.fail("GET", std::string(KPStore::kBoardsPath), {500, "", ""});
    started();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_TRUE(store->boardsKnown());
    EXPECT_EQ(store->nameOfBoard("b1"), "Cached");
    EXPECT_FALSE(store->canChangeBoards());
    EXPECT_EQ(store->status(), std::nullopt);  // only the notes set the message

    // The start made the first fetch, so twelve retries, 5000 ms apart, bring the count to 13.
    for (size_t tries = 2; tries <= 13; ++tries) {
        run(5000);
        EXPECT_EQ(daemon.count("GET", KPStore::kBoardsPath), tries);
    }
    // Time for twelve more retries; the count stays at 13 and no timer is left.
    run(60000);
    EXPECT_EQ(daemon.count("GET", KPStore::kBoardsPath), 13u);
    EXPECT_EQ(loop.timerCount(), 0u);
    // Refused with a null result, although the cached boards are shown: a change needs boards read
    // from the daemon.
    EXPECT_FALSE(store->newBoardNamed("New"));

    // Something else starting a load tries again; once read, boards can change.
    daemon.heal();
    store->onMain(KTMakeObject({{"do", "reload"}}));
    settle();
    EXPECT_EQ(daemon.count("GET", KPStore::kBoardsPath), 14u);
    EXPECT_TRUE(store->canChangeBoards());
}

TEST_F(SyncTest, StartMakesBoardsUnchangeableUntilReadAgain) {
    started();
    ASSERT_TRUE(store->canChangeBoards());
    daemon.fail("GET", std::string(KPStore::kBoardsPath), {});
    // A second start withdraws the permission at once, before its fetch has ended. The failed
    // fetch does not give it back, but the boards read earlier stay known.
    store->start();
    EXPECT_FALSE(store->canChangeBoards());
    settle();
    EXPECT_FALSE(store->canChangeBoards());
    EXPECT_TRUE(store->boardsKnown());
}

TEST_F(SyncTest, FailingSettingsKeepTheirValuesAndAnnounceNothing) {
    // Fails once, so the load further down reads the settings normally.
    daemon.fail("GET", std::string(KPStore::kSettingsPath), {500, "", ""}, 1);
    started();
    EXPECT_FALSE(store->isSettingsLoaded());
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "KPSettingsChanged"), 0);
    EXPECT_EQ(store->status(), std::nullopt);

    daemon.setDoc(KPStore::kSettingsPath, R"({"size":16,"face":"serif"})");
    store->load();
    settle();
    EXPECT_EQ(store->fontSize(), 16);
    // Now values are held that a failed fetch could wipe out: size 16 and serif must stay, and no
    // settings change may be posted.
    daemon.fail("GET", std::string(KPStore::kSettingsPath), {}, 1);
    posted.clear();
    store->load();
    settle();
    EXPECT_EQ(store->fontSize(), 16);
    EXPECT_EQ(store->fontFace(), "serif");
    EXPECT_EQ(posted, (std::vector<std::string>{"KPStoreChanged", "KPStoreState"}));
}

TEST_F(SyncTest, TheNotesCacheIsTheDocumentAsReadWrittenOutAside) {
    started();
    // Spaces and keys out of order: the file holds the document, compact and sorted.
    const std::string sent =
        R"({ "v": 3, "notes": [ {"updated": 5, "text": "a\u00e9", "id": "w1"} ] })";
    daemon.setDoc(KPStore::kNotesPath, sent);
    KTJob job;
    // Called directly to look at what the worker hands to the main thread: a KTObject inside the
    // std::any, with one entry per document.
    const std::any outcome = store->loadOnWorker(job);
    const KTObject notes = std::any_cast<KTObject>(outcome)->ktDict("notes");
    ASSERT_TRUE(notes && notes->ktString("received"));
    EXPECT_EQ(*notes->ktString("received"), sent);
    // Only the notes document travels with its text.
    EXPECT_FALSE(std::any_cast<KTObject>(outcome)->ktDict("settings")->find("received"));

    store->load();
    settle();
    ASSERT_TRUE(store->noteWithId("w1"));
    const std::string compact = R"({"notes":[{"id":"w1","text":"aé","updated":5}],"v":3})";
    EXPECT_EQ(fileText("notes.json"), compact);
    // A load whose notes are not there yet writes the empty document it merged.
    daemon.fail("GET", std::string(KPStore::kNotesPath), {404, "", ""}, 1);
    store->load();
    settle();
    // w1 had come from the daemon and was no unsent edit, so the missing document removes it from
    // the cache, together with "v".
    EXPECT_EQ(fileText("notes.json"), R"({"notes":[]})");
}

TEST_F(SyncTest, ALoadMergesTheDaemonsNotesAndAnnouncesTheChange) {
    started();
    const KTObject mine = write("mine");
    // Lets the upload be accepted, so the note no longer waits to be sent. An unsent note would
    // survive the load below, as the one from pending.json does.
    run(800);
    daemon.setDoc(KPStore::kNotesPath,
                  R"({"notes":[{"id":"t1","text":"theirs","created":2,"updated":2}],"v":2})");
    posted.clear();
    store->load();
    settle();
    // The daemon lost nothing of ours it held: its document now rules.
    EXPECT_FALSE(store->noteWithId(*mine->ktString("id")));
    ASSERT_TRUE(store->noteWithId("t1"));
    EXPECT_EQ(fileText("notes.json"),
              R"({"notes":[{"created":2,"id":"t1","text":"theirs","updated":2}],"v":2})");
    EXPECT_EQ(posted,
              (std::vector<std::string>{"KPSettingsChanged", "KPStoreChanged", "KPStoreState"}));
    // The merge took the daemon's document as it was, so there is nothing to send back.
    EXPECT_FALSE(store->isBusy());
}
