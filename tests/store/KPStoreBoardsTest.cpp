// Boards uploads: sent at once, one at a time, a failed one followed by a
// full reload every 5 seconds, a stale one by a reload and a new upload.
#include "KPSyncFixture.h"

namespace {

const std::string kBoards(KPStore::kBoardsPath);

// Lists the names in document order. Bytes that do not parse, or a document without an items
// array, give an empty list, and an entry without a name is passed over.
std::vector<std::string> namesIn(const std::string& bytes) {
    std::vector<std::string> names;
    const KTObject doc = KTJSON::parse(bytes).object();
    const KTArray items = doc ? doc->ktArray("items") : nullptr;
    if (items)
        for (const KTValue& item : *items)
            if (const std::string* name = item.object()->ktString("name")) names.push_back(*name);
    return names;
}

}  // namespace

// The board is put on the daemon before the store starts, so the first load reads b1 with stamp 1
// and every test begins with boards that may be changed.
class BoardsTest : public SyncTest {
  protected:
    void SetUp() override {
        SyncTest::SetUp();
        daemon.setDoc(
            kBoards,
            R"({"items":[{"id":"b1","name":"Work","created":1,"updated":1}],"version":1})");
        started();
        ASSERT_TRUE(store->canChangeBoards());
    }
};

TEST_F(BoardsTest, TwoQuickRenamesGoOutOneAfterTheOther) {
    daemon.hold("PUT", kBoards);
    store->renameBoard("b1", "One");
    ASSERT_TRUE(daemon.waitHeld());
    EXPECT_EQ(store->status(), "Saving\u2026");
    store->renameBoard("b1", "Two");
    // With the first upload held, the second rename leaves only the dirty mark; the upload that
    // follows the first one's answer picks it up.
    EXPECT_TRUE(store->isBoardsDirty());
    EXPECT_EQ(daemon.count("PUT"), 1u);

    daemon.release();
    settle();
    const std::vector<Seen> puts = daemon.seen("PUT", kBoards);
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(namesIn(puts[0].body), std::vector<std::string>{"One"});
    EXPECT_EQ(namesIn(puts[1].body), std::vector<std::string>{"Two"});
    // The sequence headers are compared as numbers, because as text "10" would sort before "9".
    EXPECT_LT(std::stoll(puts[0].headers.at("X-Ark-Seq")),
              std::stoll(puts[1].headers.at("X-Ark-Seq")));
    EXPECT_EQ(puts[1].headers.at("X-Ark-Client"), store->clientId());
    // The remembered stamp must be that of the second rename. A stamp left at the first would make
    // the board look unsent at the next merge.
    EXPECT_EQ(store->boardsTold().at("b1"), store->boardWithId("b1")->ktLong("updated"));
    EXPECT_EQ(namesIn(fileText("boards.json").value_or("")), std::vector<std::string>{"Two"});
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_FALSE(store->isBusy());
}

TEST_F(BoardsTest, AFailedUploadReloadsAndSendsTheSurvivorAgain) {
    daemon.fail("PUT", kBoards, {500, "", ""}, 1);
    store->renameBoard("b1", "Renamed");
    settle();
    EXPECT_EQ(store->status(),
              "Offline: the daemon answered 500. Edits are kept here until ark answers.");
    // After a failure boards are locked until a reload succeeds, so the next rename changes
    // nothing, not even in memory.
    EXPECT_FALSE(store->canChangeBoards());
    store->renameBoard("b1", "Refused");
    EXPECT_EQ(store->nameOfBoard("b1"), "Renamed");
    EXPECT_TRUE(store->isBusy());

    const size_t gets = daemon.count("GET", kBoards);
    // The reload is due at exactly 5000 ms: nothing after 4999, one more GET after the last
    // millisecond.
    run(4999);
    EXPECT_EQ(daemon.count("GET", kBoards), gets);
    run(1);
    EXPECT_EQ(daemon.count("GET", kBoards), gets + 1);
    // The renamed board is newer than the one the daemon holds: kept and sent.
    EXPECT_EQ(daemon.count("PUT", kBoards), 2u);
    EXPECT_EQ(namesIn(*daemon.doc(kBoards)), std::vector<std::string>{"Renamed"});
    EXPECT_TRUE(store->canChangeBoards());
    EXPECT_EQ(store->status(), std::nullopt);
}

TEST_F(BoardsTest, AStaleUploadReloadsMergesAndSendsAgain) {
    // A stale answer comes with status 200, so the store has to read the body to learn that its
    // upload was refused.
    daemon.fail("PUT", kBoards, {200, R"({"status":"stale"})", ""}, 1);
    // Another client added a board meanwhile.
    daemon.setDoc(kBoards, R"({"items":[{"id":"b1","name":"Work","created":1,"updated":1},)"
                           R"({"id":"b2","name":"Home","created":2,"updated":2}],"version":1})");
    store->renameBoard("b1", "Office");
    settle();
    ASSERT_EQ(daemon.count("PUT", kBoards), 2u);
    EXPECT_EQ(daemon.count("GET", kBoards), 2u);
    // The rename gave b1 a stamp newer than the daemon's 1, so "Office" is kept, while the unknown
    // b2 is taken over. Local survivors stand before the daemon's boards.
    EXPECT_EQ(namesIn(*daemon.doc(kBoards)), (std::vector<std::string>{"Office", "Home"}));
    EXPECT_EQ(store->nameOfBoard("b2"), "Home");
    EXPECT_EQ(store->status(), std::nullopt);
}

TEST_F(BoardsTest, BoardsThatWaitedGoOutAfterTheNotes) {
    // Board changes left unsent with no upload under way (a load merged them
    // but could not fetch the notes) follow the next accepted notes upload.
    probe->boardsDirty() = true;
    // 800 ms is the delay before a changed note is uploaded; its acceptance is what sends the
    // boards.
    write("a note");
    run(800);
    EXPECT_EQ(daemon.count("PUT", KPStore::kNotesPath), 1u);
    EXPECT_EQ(daemon.count("PUT", kBoards), 1u);
    EXPECT_FALSE(store->isBusy());
}

TEST_F(BoardsTest, NothingIsSentBeforeTheBoardsWereRead) {
    // The fixture has loaded once already. After this second start the read of the boards fails,
    // and saveBoards must neither send nor mark them dirty: an upload carries the whole list and
    // would put an unread one in place of the daemon's.
    daemon.fail("GET", kBoards, {});
    store->start();
    store->saveBoards();
    settle();
    EXPECT_FALSE(store->isBoardsDirty());
    EXPECT_EQ(daemon.count("PUT"), 0u);
}
