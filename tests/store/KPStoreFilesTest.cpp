// A cache folder that cannot be written: the status line says so, edits stay
// in memory and still reach the daemon, and the first write that works again
// clears the status. Files written aside land in order, are read only once
// they landed, and a failed one still shows in the status.
#include <algorithm>
#include <filesystem>

#include "KPSyncFixture.h"

namespace {

const std::string kCannot = "Cannot save to the cache folder; edits are kept until it can.";
const std::string kNotes(KPStore::kNotesPath);

// Where a file stands in for a folder: root runs the tests, and a file in the
// way stops its writes where permissions would not.
struct Blocker {
    const char* what;
    const char* path;  // under the application-support folder
};

void PrintTo(const Blocker& c, std::ostream* os) {
    *os << c.what;
}

class UnwritableCacheTest : public SyncTest, public ::testing::WithParamInterface<Blocker> {};

TEST_P(UnwritableCacheTest, StatusSaysSoEditsStayAndAWorkingWriteClearsIt) {
    const std::string blocker = root.path() + "/" + GetParam().path;
    ASSERT_TRUE(KTFiles::makeDirs(std::filesystem::path(blocker).parent_path()));
    ASSERT_TRUE(KTFiles::writeAtomic(blocker, "not a folder"));
    started();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_TRUE(store->cannotSave());
    EXPECT_EQ(store->status(), kCannot);
    EXPECT_FALSE(KTFiles::exists(file("notes.json")));

    // An edit is held in memory and the status keeps saying why it is not on disk.
    posted.clear();
    const KTObject note = write("kept");
    EXPECT_EQ(store->status(), kCannot);
    EXPECT_TRUE(store->isBusy());
    EXPECT_FALSE(KTFiles::exists(file("pending.json")));
    EXPECT_NE(std::find(posted.begin(), posted.end(), KPStoreStateNotification), posted.end());
    run(800);
    EXPECT_EQ(textsIn(daemon.doc(kNotes).value_or("")), std::vector<std::string>{"kept"});
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(store->status(), kCannot);

    // Offline as well: the daemon's absence is told first, the edit is kept.
    daemon.failAll({});
    store->setText("kept offline", note);
    run(800);
    EXPECT_EQ(store->status(),
              "Offline: connection refused. Edits are kept here until ark answers.");
    EXPECT_EQ(*store->noteWithId(*note->ktString("id"))->ktString("text"), "kept offline");

    // The folder can be written again and the daemon is back: the next load
    // writes its files and the status clears once the edit went up.
    ASSERT_TRUE(KTFiles::removeFile(blocker));
    daemon.heal();
    run(6000);
    EXPECT_FALSE(store->cannotSave());
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_EQ(textsIn(daemon.doc(kNotes).value_or("")), std::vector<std::string>{"kept offline"});
    EXPECT_EQ(textsIn(fileText("notes.json").value_or("")),
              std::vector<std::string>{"kept offline"});
    EXPECT_TRUE(KTFiles::exists(file("boards.json")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnwritableCacheTest,
    ::testing::Values(Blocker{"the program's folder is a file", "Kestrel Notes"},
                      Blocker{"the address's folder is a file", "Kestrel Notes/127.0.0.1_7777"}));

TEST_F(SyncTest, AWriteThatWorksAfterAFailedOneClearsTheStatusAtTheNextEdit) {
    started();
    const KTObject note = write("one");
    run(800);
    EXPECT_EQ(store->status(), std::nullopt);
    // pending.json's place taken by a folder: the next edit cannot be kept on disk.
    const std::string pending = file("pending.json");
    ASSERT_TRUE(KTFiles::makeDirs(pending + "/inside"));
    store->setText("two", note);
    EXPECT_EQ(store->status(), kCannot);
    EXPECT_FALSE(KTFiles::exists(file("bases.json")));
    run(800);
    EXPECT_EQ(textsIn(daemon.doc(kNotes).value_or("")), std::vector<std::string>{"two"});
    // notes.json could be written after the upload: nothing to report any more.
    EXPECT_EQ(store->status(), std::nullopt);
    std::filesystem::remove_all(pending);
    store->setText("three", note);
    EXPECT_EQ(store->status(), "Edited");
    EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), std::vector<std::string>{"three"});
}

// A store that writes its cache files on the writer's thread.
class AsideTest : public SyncTest {
  protected:
    void SetUp() override {
        writeAside = true;
        SyncTest::SetUp();
    }
    // Every file queued so far is written and its outcome taken.
    void landed() {
        store->settleFiles();
        settle();
    }
};

TEST_F(AsideTest, FilesLandInOrderAndReadsWaitForThem) {
    started();
    landed();
    EXPECT_EQ(fileText("notes.json"), R"({"notes":[]})");
    EXPECT_TRUE(KTFiles::exists(file("boards.json")));

    // A burst of writes to one file: the last one asked for is what stays.
    for (int i = 0; i < 30; ++i) store->writeFile(file("order.txt"), std::to_string(i));
    store->settleFiles();
    EXPECT_EQ(fileText("order.txt"), "29");

    // Edits: each one's pending file replaces the one before.
    const KTObject note = write("one");
    store->setText("two", note);
    store->setText("three", note);
    store->settleFiles();
    EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), std::vector<std::string>{"three"});
    // A removal queued after a write comes after it.
    store->writePending();
    store->dropPending();
    store->settleFiles();
    EXPECT_FALSE(KTFiles::exists(file("pending.json")));

    // The upload's answer writes notes.json and drops the pending file again.
    store->setText("four", note);
    run(800);
    store->settleFiles();
    EXPECT_EQ(textsIn(daemon.doc(kNotes).value_or("")), std::vector<std::string>{"four"});
    EXPECT_EQ(textsIn(fileText("notes.json").value_or("")), std::vector<std::string>{"four"});
    EXPECT_FALSE(KTFiles::exists(file("pending.json")));

    // A read of a file sees the write queued just before it.
    store->writeCache(R"({"notes":[{"id":"q","text":"queued"}]})");
    const KTObject cached = store->readCache();
    ASSERT_TRUE(cached);
    EXPECT_EQ(textsIn(KTJSON::dataWithObject(cached)), std::vector<std::string>{"queued"});
    landed();
    EXPECT_FALSE(store->cannotSave());
}

// Held, the writes queue up unwritten; released, they land in order. A read
// ends the hold, since it must see what was queued before it.
TEST_F(AsideTest, HeldFilesWaitAndLandInOrderOnceReleasedOrRead) {
    for (const bool byRead : {false, true}) {
        SCOPED_TRACE(byRead);
        started();
        landed();
        store->holdFiles();
        store->writeFile(file("order.txt"), "first");
        store->writeCache(R"({"notes":[{"id":"h","text":"held"}]})");
        store->writeFile(file("order.txt"), "last");
        // A fifth of a second in which the writer's thread could have written.
        EXPECT_FALSE(loop.runUntil([&] { return KTFiles::exists(file("order.txt")); }, 200));
        if (byRead) {
            const KTObject cached = store->readCache();
            ASSERT_TRUE(cached);
            EXPECT_EQ(textsIn(KTJSON::dataWithObject(cached)), std::vector<std::string>{"held"});
        } else {
            store->releaseFiles();
        }
        landed();
        EXPECT_EQ(fileText("order.txt"), "last");
        ASSERT_TRUE(KTFiles::removeFile(file("order.txt")));
    }
}

TEST_F(AsideTest, AFailedWriteAsideStillShowsItsStatus) {
    // The status as each "KPStoreState" tells it.
    std::vector<std::optional<std::string>> told;
    center.observe(&told, KPStoreStateNotification, store.get(),
                   [&](const KTNote&) { told.push_back(store->status()); });
    const std::string blocker = root.path() + "/Kestrel Notes/127.0.0.1_7777";
    ASSERT_TRUE(KTFiles::makeDirs(root.path() + "/Kestrel Notes"));
    ASSERT_TRUE(KTFiles::writeAtomic(blocker, "not a folder"));
    started();
    landed();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_TRUE(store->cannotSave());
    // The outcome comes back after the load was told: it is told anew.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), kCannot);

    // The folder can be written again: the next write's outcome clears it.
    ASSERT_TRUE(KTFiles::removeFile(blocker));
    const KTObject note = write("kept");
    EXPECT_EQ(told.back(), kCannot);  // not known yet
    landed();
    EXPECT_FALSE(store->cannotSave());
    EXPECT_EQ(told.back(), "Edited");
    EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), std::vector<std::string>{"kept"});
    center.removeObserver(&told);
}

// Whether edits exist in memory alone follows the pending file itself, not
// the other cache files: a notes cache written fine does not keep them.
TEST_F(AsideTest, EditsAreInMemoryAloneWhileTheirPendingFileCannotBeWritten) {
    started();
    landed();
    ASSERT_TRUE(KTFiles::makeDirs(file("pending.json") + "/inside"));
    daemon.failAll({});
    const KTObject note = write("one");
    landed();
    EXPECT_TRUE(store->editsOnlyInMemory());
    store->writeCache(R"({"notes":[]})");
    landed();
    EXPECT_FALSE(store->cannotSave());
    EXPECT_TRUE(store->editsOnlyInMemory());
    EXPECT_FALSE(store->keepEditsNow());
    EXPECT_TRUE(store->cannotSave());

    // Written at once when the folder takes the file again.
    std::filesystem::remove_all(file("pending.json"));
    EXPECT_TRUE(store->keepEditsNow());
    EXPECT_FALSE(store->editsOnlyInMemory());
    EXPECT_FALSE(store->cannotSave());
    EXPECT_EQ(textsIn(fileText("pending.json").value_or("")), std::vector<std::string>{"one"});

    // Blocked again, the edit is in memory alone until ark takes it.
    ASSERT_TRUE(std::filesystem::remove(file("pending.json")));
    ASSERT_TRUE(KTFiles::makeDirs(file("pending.json") + "/inside"));
    store->setText("two", note);
    landed();
    EXPECT_TRUE(store->editsOnlyInMemory());
    daemon.heal();
    run(6000);
    landed();
    EXPECT_EQ(textsIn(daemon.doc(kNotes).value_or("")), std::vector<std::string>{"two"});
    EXPECT_FALSE(store->isBusy());
    EXPECT_FALSE(store->editsOnlyInMemory());
}

}  // namespace
