// A cache folder that cannot be written: the status line says so, edits stay
// in memory and still reach the daemon, and the first write that works again
// clears the status.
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

}  // namespace
