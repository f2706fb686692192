// The store's three-way merge on the virtual clock: a note edited here while
// another client changed it on the daemon keeps both edits and is uploaded;
// the base of an unsent edit survives a restart; without a usable base the
// newer stamp decides, as before.
#include <fstream>

#include "KPSyncFixture.h"
#include "KTLog.h"

namespace {

const std::string kNotes(KPStore::kNotesPath);

// The daemon's notes document holding note A alone.
std::string docWithA(std::string_view text, int64_t updated, std::string_view extra = "") {
    KTObject note =
        KTMakeObject({{"id", "A"}, {"text", text}, {"created", 1}, {"updated", updated}});
    if (!extra.empty()) note->set("color", extra);
    KTArray list = KTMakeArray();
    list->push_back(note);
    return KTJSON::dataWithObject(KTMakeObject({{"notes", list}}));
}

KTObject noteA(const std::string& doc) {
    const KTObject parsed = KTJSON::parse(doc).object();
    const KTArray notes = parsed ? parsed->ktArray("notes") : nullptr;
    return notes && !notes->empty() ? (*notes)[0].object() : nullptr;
}

class MergeSync : public SyncTest {
  protected:
    // A is read from the daemon at stamp 100, edited here to `mine` while the
    // daemon takes no upload, and changed there meanwhile to `theirs` (200).
    void editWhileAnotherClientEdits(std::string_view mine, std::string_view theirs,
                                     std::string_view theirColour = "") {
        daemon.setDoc(kNotes, docWithA("one two three", 100));
        started();
        store->setText(mine, store->noteWithId("A"));
        daemon.fail("PUT", kNotes, {});
        run(800);
        ASSERT_TRUE(store->isBusy());
        daemon.setDoc(kNotes, docWithA(theirs, 200, theirColour));
    }

    // Ends this run of the store and starts the next one over the same folder.
    void restart() {
        endEvents();
        probe.reset();
        store.reset();
        store = makeStore(root.path());
        probe = std::make_unique<KPStoreProbe>(*store);
    }

    std::string basesFile() const {
        return root.path() + "/Kestrel Notes/127.0.0.1_7777/bases.json";
    }

    // A is edited here to "Buy milk and eggs"; the daemon stores that upload
    // but its answer is lost.
    void editTakenWithItsAnswerLost() {
        daemon.setDoc(kNotes, docWithA("Buy milk", 100));
        started();
        store->setText("Buy milk and eggs", store->noteWithId("A"));
        ScriptedDaemon::Fault lost;
        lost.taken = true;
        daemon.fail("PUT", kNotes, lost, 1);
        run(800);
    }
};

TEST_F(MergeSync, BothEditsSurviveAndTheMergeIsUploaded) {
    editWhileAnotherClientEdits("zero one two three", "one two three four", "blue");
    EXPECT_EQ(*store->baseOf("A")->ktString("text"), "one two three");
    daemon.heal();
    run(5000 + 800);

    const KTObject onDaemon = noteA(*daemon.doc(kNotes));
    ASSERT_TRUE(onDaemon);
    EXPECT_EQ(*onDaemon->ktString("text"), "zero one two three four");
    EXPECT_EQ(*onDaemon->ktString("color"), "blue");
    EXPECT_GT(onDaemon->ktLong("updated"), 200);
    EXPECT_EQ(*store->noteWithId("A")->ktString("text"), "zero one two three four");
    EXPECT_FALSE(store->isBusy());
    EXPECT_FALSE(store->baseOf("A"));  // accepted: nothing waits any more
    EXPECT_FALSE(KTFiles::readAll(basesFile()));
}

TEST_F(MergeSync, TheRecordStaysTheOneTheEditorHolds) {
    editWhileAnotherClientEdits("zero one two three", "one two three four");
    const KTObject held = store->noteWithId("A");
    daemon.heal();
    run(5000);
    EXPECT_EQ(store->noteWithId("A"), held);
    EXPECT_EQ(*held->ktString("text"), "zero one two three four");
}

TEST_F(MergeSync, TheBaseSurvivesARestartWithTheEditUnsent) {
    editWhileAnotherClientEdits("zero one two three", "one two three four");
    ASSERT_TRUE(KTFiles::readAll(basesFile()));
    restart();
    daemon.heal();
    started();
    EXPECT_EQ(*store->noteWithId("A")->ktString("text"), "zero one two three four");
    run(800);
    EXPECT_EQ(*noteA(*daemon.doc(kNotes))->ktString("text"), "zero one two three four");
}

// After a restart from "pending.json", before the daemon answered again, an
// edit of a note the daemon held as it was keeps that record as its base, so
// the daemon's newer edit is merged in, not outdone by the newer stamp (seed
// 2100 of the long soak lost a word so).
TEST_F(MergeSync, AnEditBeforeTheFirstLoadAfterARestartKeepsItsBase) {
    daemon.setDoc(kNotes, docWithA("one two three", 100));
    started();
    // Another note's edit waits unsent: the next run starts from pending.json.
    write("other");
    daemon.fail("PUT", kNotes, {});
    run(800);
    restart();
    daemon.heal();
    daemon.hold("GET", kNotes);
    store->start();
    ASSERT_TRUE(daemon.waitHeld());
    store->setText("zero one two three", store->noteWithId("A"));
    ASSERT_TRUE(store->baseOf("A"));
    daemon.setDoc(kNotes, docWithA("one two three four", 200));
    daemon.release();
    run(800);
    EXPECT_EQ(*store->noteWithId("A")->ktString("text"), "zero one two three four");
    EXPECT_EQ(*noteA(*daemon.doc(kNotes))->ktString("text"), "zero one two three four");
}

TEST_F(MergeSync, WithoutABaseTheNewerStampDecides) {
    editWhileAnotherClientEdits("zero one two three", "one two three four");
    restart();
    std::filesystem::remove(basesFile());
    // The other client's edit is newer than this one.
    daemon.setDoc(kNotes, docWithA("one two three four", kEpoch + 100000));
    daemon.heal();
    started();
    EXPECT_EQ(*store->noteWithId("A")->ktString("text"), "one two three four");
}

TEST_F(MergeSync, ADamagedBaseFallsBackToTheStampsAndIsLoggedOnce) {
    editWhileAnotherClientEdits("zero one two three", "one two three four");
    restart();
    std::string bases = *KTFiles::readAll(basesFile());
    const size_t at = bases.find("one two three");
    ASSERT_NE(at, std::string::npos);
    bases.replace(at, 3, "ONE");
    std::ofstream(basesFile()) << bases;

    std::vector<std::string> logged;
    KTLogSetSink([&](std::string_view line) { logged.emplace_back(line); });
    daemon.setDoc(kNotes, docWithA("one two three four", kEpoch + 100000));
    daemon.heal();
    started();
    run(5000);
    KTLogSetSink(nullptr);
    EXPECT_EQ(*store->noteWithId("A")->ktString("text"), "one two three four");
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Kestrel Notes: the base of note A is damaged; the newer stamp decides"});
}

TEST_F(MergeSync, AnEditDuringAnUploadMergesFromWhatThatUploadSent) {
    daemon.setDoc(kNotes, docWithA("one two three", 100));
    started();
    const KTObject a = store->noteWithId("A");
    store->setText("one two three four", a);
    daemon.hold("PUT", kNotes);
    loop.advance(800);
    ASSERT_TRUE(daemon.waitHeld());
    store->setText("zero one two three four", a);
    daemon.release();
    settle();
    daemon.fail("PUT", kNotes, {});  // the next upload fails
    ASSERT_TRUE(store->baseOf("A"));
    EXPECT_EQ(*store->baseOf("A")->ktString("text"), "one two three four");

    run(800);
    const int64_t sent = noteA(*daemon.doc(kNotes))->ktLong("updated");
    daemon.setDoc(kNotes, docWithA("one two three four five", sent + 1));
    daemon.heal();
    run(5000 + 800);
    EXPECT_EQ(*noteA(*daemon.doc(kNotes))->ktString("text"), "zero one two three four five");
}

// The daemon stores an upload of A but its answer never comes, so the
// daemon's copy is this client's own earlier text. Typed on after that, in
// this run or the next, it must not be merged in as if another client wrote it.
class LostAnswer : public MergeSync, public ::testing::WithParamInterface<bool> {};

TEST_P(LostAnswer, TheOwnUploadIsNotMergedInAgain) {
    const bool restarting = GetParam();
    editTakenWithItsAnswerLost();
    ASSERT_EQ(*noteA(*daemon.doc(kNotes))->ktString("text"), "Buy milk and eggs");
    ASSERT_TRUE(store->isBusy());
    if (restarting) {
        // Quit at once; the next run is typed into before the daemon is read.
        restart();
        daemon.hold("GET", kNotes);
        store->start();
        ASSERT_TRUE(daemon.waitHeld());
        store->setText("Buy milk and eggs today", store->noteWithId("A"));
        daemon.release();
        run(800);
    } else {
        store->setText("Buy milk and eggs today", store->noteWithId("A"));
        run(5000 + 800);
    }
    EXPECT_EQ(*store->noteWithId("A")->ktString("text"), "Buy milk and eggs today");
    EXPECT_EQ(*noteA(*daemon.doc(kNotes))->ktString("text"), "Buy milk and eggs today");
    EXPECT_FALSE(store->isBusy());
}

TEST_F(MergeSync, ALostAnswerWithNothingTypedAfterEndsWithTheNextLoad) {
    editTakenWithItsAnswerLost();
    EXPECT_EQ(store->status(),
              "Offline: connection refused. Edits are kept here until ark answers.");
    run(5000);  // the retry's load finds the edit on the daemon: nothing to send
    EXPECT_EQ(store->status(), std::nullopt);
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(daemon.count("PUT"), 1u);
}

// The same, and another client edits what the daemon took before this one
// hears from the daemon again: its edit and the typing both stay, once each.
TEST_F(MergeSync, AnotherEditOnTopOfATakenUploadIsMergedFromThatUpload) {
    editTakenWithItsAnswerLost();
    const int64_t taken = noteA(*daemon.doc(kNotes))->ktLong("updated");
    daemon.setDoc(kNotes, docWithA("Tuesday: Buy milk and eggs", taken + 1));
    store->setText("Buy milk and eggs today", store->noteWithId("A"));
    run(5000 + 800);
    EXPECT_EQ(*store->noteWithId("A")->ktString("text"), "Tuesday: Buy milk and eggs today");
    EXPECT_EQ(*noteA(*daemon.doc(kNotes))->ktString("text"), "Tuesday: Buy milk and eggs today");
}

INSTANTIATE_TEST_SUITE_P(MergeSync, LostAnswer, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "AcrossARestart" : "InOneRun";
                         });

TEST_F(MergeSync, DeletedHereEditedThereKeepsTheNote) {
    daemon.setDoc(kNotes, docWithA("one two three", 100));
    started();
    store->deleteNote(store->noteWithId("A"));
    daemon.fail("PUT", kNotes, {});
    run(800);
    daemon.setDoc(kNotes, docWithA("one two three four", 200));
    daemon.heal();
    run(5000 + 800);
    const KTObject onDaemon = noteA(*daemon.doc(kNotes));
    EXPECT_EQ(*onDaemon->ktString("text"), "one two three four");
    EXPECT_FALSE(onDaemon->contains("deleted"));
    EXPECT_EQ(store->notesOnBoard("", "").size(), 1u);
}

// Edited here while another client deleted the note: the edit is kept over
// the deletion. A third client that kept its own edit so reaches the daemon
// first; the two edits are merged from the note as it was before the
// deletion, not from the deletion's empty text, which kept both texts whole.
TEST_F(MergeSync, EditsKeptOverADeletionMergeFromTheNoteBeforeIt) {
    editWhileAnotherClientEdits("zero one two three", "");
    daemon.setDoc(kNotes, R"({"notes":[{"id":"A","text":"","created":1,"updated":200,)"
                          R"("deleted":200}]})");
    run(5000 + 800);  // read, kept over the deletion, its upload fails again
    ASSERT_TRUE(store->isBusy());
    ASSERT_EQ(*store->noteWithId("A")->ktString("text"), "zero one two three");
    daemon.setDoc(kNotes, docWithA("one two three four", 300));
    daemon.heal();
    run(5000 + 800);
    EXPECT_EQ(*noteA(*daemon.doc(kNotes))->ktString("text"), "zero one two three four");
    EXPECT_EQ(*store->noteWithId("A")->ktString("text"), "zero one two three four");
}

}  // namespace
