// The documents and merges: what is written, what survives a merge of notes
// and of boards, and the offline files with their folder per daemon address.
#include <filesystem>
#include <fstream>

#include "KPStoreProbe.h"
#include "KTCaseName.h"

namespace {

// The value is 30 * 86400000 and lies above 2147483647, so it needs a 64-bit type.
constexpr int64_t kMonth = 2592000000;  // 30 days in ms

KTArray arrayOf(const char* json) {
    return J(json).array();
}

// A missing file gives a text that is not JSON, so a comparison fails with a readable message and
// does not stop the test.
std::string readFile(const std::string& path) {
    return KTFiles::readAll(path).value_or("<missing>");
}

// The stream is a temporary, closed at the end of the statement, so the bytes can be read back on
// the next line. It creates the file but not its folder, which must exist.
void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// --- Merging notes ---

struct NotesMerge {
    // Serves as the printed value of a case and, with its index, as the source of the test's name.
    const char* what;
    const char* local;     // the store's notes, in order
    const char* told;      // what the daemon is known to hold
    const char* drafts;    // ids of drafts
    bool saving;           // an upload under way
    const char* doc;       // the incoming document
    const char* expected;  // the notes after the merge
    // Holds the stamps of the incoming document, not those of the notes kept: a local copy stamped
    // 120 that wins over the daemon's 100 leaves 100 here. Ids the document lacks are gone.
    const char* newTold;
    // True after a merge that kept a local note the daemon still has to receive; empty drafts do
    // not count.
    bool dirty;
};

// GoogleTest finds this by argument lookup and prints the description; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const NotesMerge& c, std::ostream* os) {
    *os << c.what;
}

class NotesMergeTest : public StoreTest, public ::testing::WithParamInterface<NotesMerge> {};

// Sets the store's state directly through the probe, runs one merge and compares the three things
// it decides: the notes, the remembered stamps and the dirty mark. No upload or load takes part,
// so each case tests the merge alone.
TEST_P(NotesMergeTest, Merges) {
    const NotesMerge& c = GetParam();
    const KTArray local = arrayOf(c.local), drafts = arrayOf(c.drafts);
    const KTObject toldBefore = J(c.told).object();
    for (const KTValue& n : *local) probe->notes().push_back(n.object());
    for (const auto& [id, v] : *toldBefore) probe->told()[id] = v.toLong();
    for (const KTValue& id : *drafts) probe->drafts().insert(*id.string());
    // Matters when the merge keeps nothing: without an upload the dirty mark is then cleared,
    // during one it is left alone.
    probe->saving() = c.saving;
    probe->dirty() = true;  // a merge must decide it anew

    store->adoptDisk(J(c.doc).object());

    KTArray result = KTMakeArray();
    for (const KTObject& n : store->allNotes()) result->push_back(n);
    // Both sides go through the same serializer, which sorts keys, so a case may list the keys of
    // a note in any order. The order of the notes does count.
    EXPECT_EQ(KTJSON::dataWithObject(result), KTJSON::dataWithObject(J(c.expected)));
    KTObject told = KTMakeObject();
    for (const auto& [id, stamp] : store->told()) told->set(id, stamp);
    EXPECT_EQ(KTJSON::dataWithObject(told), KTJSON::dataWithObject(J(c.newTold)));
    EXPECT_EQ(store->isDirty(), c.dirty);
}

// A local note survives when its stamp differs from the told one and is newer than the daemon's
// copy, if there is one. With told 80 and the daemon at 100, a local 120 stays and a local 90 or
// 100 gives way. With told 120, a local 120 is unchanged and follows the daemon even back to 110.
// For a note missing there only the told stamp decides: 50 against 50 goes, 60 against 50 stays. A
// surviving note still takes place and placed from the daemon, and loses placed when the daemon's
// copy has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesMergeTest,
    ::testing::Values(
        NotesMerge{"changed here and by another client later: the daemon's copy wins",
                   "[{'id':'A','text':'mine','updated':90}]", "{'A':80}", "[]", false,
                   "{'notes':[{'id':'A','text':'theirs','updated':100}]}",
                   "[{'id':'A','text':'theirs','updated':100}]", "{'A':100}", false},
        NotesMerge{"changed here last: kept, with the daemon's place and placed",
                   "[{'id':'A','text':'mine','updated':120,'place':'old','placed':1}]", "{'A':80}",
                   "[]", false,
                   "{'notes':[{'id':'A','text':'theirs','updated':100,'place':'new'}]}",
                   "[{'id':'A','place':'new','text':'mine','updated':120}]", "{'A':100}", true},
        NotesMerge{"the daemon went back: an unchanged copy follows it",
                   "[{'id':'A','text':'mine','updated':120}]", "{'A':120}", "[]", false,
                   "{'notes':[{'id':'A','text':'older','updated':110}]}",
                   "[{'id':'A','text':'older','updated':110}]", "{'A':110}", false},
        NotesMerge{"equal stamps take the daemon's copy",
                   "[{'id':'A','text':'mine','updated':100}]", "{'A':80}", "[]", false,
                   "{'notes':[{'id':'A','text':'theirs','updated':100}]}",
                   "[{'id':'A','text':'theirs','updated':100}]", "{'A':100}", false},
        NotesMerge{"missing there, held there in this version: dropped",
                   "[{'id':'B','text':'x','updated':50}]", "{'B':50}", "[]", false, "{'notes':[]}",
                   "[]", "{}", false},
        NotesMerge{"missing there, never uploaded: kept", "[{'id':'B','text':'x','updated':50}]",
                   "{}", "[]", false, "{'notes':[]}", "[{'id':'B','text':'x','updated':50}]", "{}",
                   true},
        NotesMerge{"missing there, changed since: kept", "[{'id':'B','text':'x','updated':60}]",
                   "{'B':50}", "[]", false, "{'notes':[]}", "[{'id':'B','text':'x','updated':60}]",
                   "{}", true},
        NotesMerge{"missing there, local stamp older than told: a note is still kept",
                   "[{'id':'B','text':'x','updated':40}]", "{'B':50}", "[]", false, "{'notes':[]}",
                   "[{'id':'B','text':'x','updated':40}]", "{}", true},
        NotesMerge{"an empty draft stays and does not make the store dirty",
                   "[{'id':'D','text':'','created':5,'updated':5}]", "{}", "['D']", false,
                   "{'notes':[]}", "[{'created':5,'id':'D','text':'','updated':5}]", "{}", false},
        NotesMerge{"order: the daemon's notes in its order, then local-only ones",
                   "[{'id':'L1','updated':1},{'id':'A','updated':2},{'id':'L2','updated':3}]",
                   "{'A':2}", "[]", false,
                   "{'notes':[{'id':'Z','updated':9},{'id':'A','updated':4}]}",
                   "[{'id':'Z','updated':9},{'id':'A','updated':4},{'id':'L1','updated':1},"
                   "{'id':'L2','updated':3}]",
                   "{'A':4,'Z':9}", true},
        NotesMerge{"the same id twice: two records, the later stamp remembered", "[]", "{}", "[]",
                   false, "{'notes':[{'id':'A','updated':5},{'id':'A','updated':7}]}",
                   "[{'id':'A','updated':5},{'id':'A','updated':7}]", "{'A':7}", false},
        NotesMerge{"notes that are not an array merge as none",
                   "[{'id':'A','updated':10},{'id':'B','updated':20}]", "{'A':10,'B':15}", "[]",
                   false, "{'notes':{'id':'A'},'other':1}", "[{'id':'B','updated':20}]", "{}",
                   true},
        NotesMerge{"entries without a usable id are ignored", "[]", "{}", "[]", false,
                   "{'notes':[1,'x',null,[],{},{'id':''},{'id':5},{'text':'no id'},"
                   "{'id':'ok','updated':'soon'}]}",
                   "[{'id':'ok','updated':'soon'}]", "{'ok':0}", false},
        NotesMerge{"without stamps on either side the daemon's copy is taken",
                   "[{'id':'A','text':'mine'}]", "{}", "[]", false,
                   "{'notes':[{'id':'A','text':'theirs'}]}", "[{'id':'A','text':'theirs'}]",
                   "{'A':0}", false},
        NotesMerge{"nothing kept during an upload: dirty stays as it was",
                   "[{'id':'A','updated':10}]", "{'A':10}", "[]", true,
                   "{'notes':[{'id':'A','updated':10}]}", "[{'id':'A','updated':10}]", "{'A':10}",
                   true}),
    [](const auto& info) { return KTCaseName(info.param.what, long(info.index)); });

TEST_F(StoreTest, MergeTakesCopiesKeepsOtherKeysAndCachesTheDocumentAsReceived) {
    store->adoptDisk(J("{'notes':[{'id':'A','text':'local','updated':10}]}").object());
    // Moves the clock on so that setText, which stamps the note with it, makes A differ from the
    // told stamp 10. It is also newer than the 5 that arrives next, so the merge keeps A.
    clock += 1;
    store->setText("changed", note("A"));
    const KTObject kept = note("A");

    KTObject doc = J("{'notes':[{'id':'A','text':'old','updated':5},{'id':'N','updated':1}],"
                     "'owner':'desk','v':2}")
                       .object();
    store->adoptDisk(doc);
    EXPECT_EQ(note("A"), kept);  // the very record stays
    // The store holds its own copy of N. If it shared the record with the document, the edit below
    // would change the received document too.
    EXPECT_NE(note("N"), (*doc->ktArray("notes"))[1].object());
    note("N")->set("text", "edited");
    EXPECT_FALSE((*doc->ktArray("notes"))[1].object()->contains("text"));

    // The cache keeps what the daemon sent, with A still "old" at stamp 5, although the store now
    // holds "changed".
    EXPECT_EQ(readFile(file("notes.json")), KTJSON::dataWithObject(doc));
    KPStamps stamps;
    // Keys beside the notes, here owner and v, come from the last document merged and are written
    // back, so an upload does not erase what other clients put there.
    EXPECT_EQ(
        store->serialize(&stamps),
        "{\"notes\":[{\"id\":\"A\",\"text\":\"changed\",\"updated\":" + std::to_string(clock) +
            "},{\"id\":\"N\",\"text\":\"edited\",\"updated\":1}],\"owner\":\"desk\",\"v\":2}");
    // The stamps are those of the notes just written. N still has 1 because its text was set on
    // the record itself and not through setText.
    EXPECT_EQ(stamps, (KPStamps{{"A", clock}, {"N", 1}}));
}

// --- Merging boards ---

struct BoardsMerge {
    const char* what;
    const char* local;
    const char* told;
    bool saving;
    const char* doc;  // nullptr: no document at all
    const char* expected;
    const char* newTold;
    // Follows the same rule as for notes: true when a local board was kept, unchanged when nothing
    // was kept during an upload.
    bool dirty;
};

void PrintTo(const BoardsMerge& c, std::ostream* os) {
    *os << c.what;
}

class BoardsMergeTest : public StoreTest, public ::testing::WithParamInterface<BoardsMerge> {};

// Same plan as for the notes, with the boards' own lists, stamps and marks. There are no drafts
// here, and a case may come without any document.
TEST_P(BoardsMergeTest, Merges) {
    const BoardsMerge& c = GetParam();
    const KTArray local = arrayOf(c.local);
    const KTObject toldBefore = J(c.told).object();
    for (const KTValue& b : *local) probe->boards().push_back(b.object());
    for (const auto& [id, v] : *toldBefore) probe->boardsTold()[id] = v.toLong();
    probe->boardsSaving() = c.saving;
    probe->boardsDirty() = true;

    // The pointer is tested first, so J is never given a null text; the merge receives a null
    // object instead.
    store->adoptBoards(c.doc ? J(c.doc).object() : nullptr);

    KTArray result = KTMakeArray();
    for (const KTObject& b : store->allBoards()) result->push_back(b);
    EXPECT_EQ(KTJSON::dataWithObject(result), KTJSON::dataWithObject(J(c.expected)));
    KTObject told = KTMakeObject();
    for (const auto& [id, stamp] : store->boardsTold()) told->set(id, stamp);
    EXPECT_EQ(KTJSON::dataWithObject(told), KTJSON::dataWithObject(J(c.newTold)));
    EXPECT_EQ(store->isBoardsDirty(), c.dirty);
}

// A board must be newer than the told stamp as well as newer than the daemon's copy to survive.
// With told 20 and the daemon at 25, a local 30 stays and 25 is remembered; with the daemon also
// at 30 its copy is taken. Two more things differ from notes: a repeated id counts once, with its
// first entry, and the local survivors come before the daemon's boards, as in K1, K2, D1, D2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardsMergeTest,
    ::testing::Values(
        BoardsMerge{"newer than told and than the daemon's: kept",
                    "[{'id':'B','name':'mine','updated':30}]", "{'B':20}", false,
                    "{'items':[{'id':'B','name':'theirs','updated':25}]}",
                    "[{'id':'B','name':'mine','updated':30}]", "{'B':25}", true},
        BoardsMerge{"older than told and missing there: a board is dropped",
                    "[{'id':'B','updated':15}]", "{'B':20}", false, "{'items':[]}", "[]", "{}",
                    false},
        BoardsMerge{"as new as the daemon's: the daemon's copy",
                    "[{'id':'B','name':'mine','updated':30}]", "{'B':20}", false,
                    "{'items':[{'id':'B','name':'theirs','updated':30}]}",
                    "[{'id':'B','name':'theirs','updated':30}]", "{'B':30}", false},
        BoardsMerge{"never uploaded and missing there: kept", "[{'id':'B','updated':10}]", "{}",
                    false, "{'items':[]}", "[{'id':'B','updated':10}]", "{}", true},
        BoardsMerge{"held there in this version and missing now: dropped",
                    "[{'id':'B','updated':20}]", "{'B':20}", false, "{'items':[]}", "[]", "{}",
                    false},
        BoardsMerge{"the same id twice: only the first counts", "[]", "{}", false,
                    "{'items':[{'id':'B','name':'first','updated':1},"
                    "{'id':'B','name':'second','updated':2}]}",
                    "[{'id':'B','name':'first','updated':1}]", "{'B':1}", false},
        BoardsMerge{"order: local survivors, then the daemon's in document order",
                    "[{'id':'K1','updated':5},{'id':'D2','updated':1},{'id':'K2','updated':6}]",
                    "{'D2':1}", false,
                    "{'items':[{'id':'D1','updated':3},{'id':'D2','updated':4}]}",
                    "[{'id':'K1','updated':5},{'id':'K2','updated':6},{'id':'D1','updated':3},"
                    "{'id':'D2','updated':4}]",
                    "{'D1':3,'D2':4}", true},
        BoardsMerge{"no document merges as an empty one", "[{'id':'B','updated':20}]", "{'B':20}",
                    false, nullptr, "[]", "{}", false},
        BoardsMerge{"items that are not an array, and bad entries", "[]", "{}", false,
                    "{'items':[5,{'id':''},{'name':'x'},{'id':3}],'other':[]}", "[]", "{}", false},
        BoardsMerge{"nothing kept during an upload: dirty stays", "[{'id':'B','updated':20}]",
                    "{'B':20}", true, "{'items':[{'id':'B','updated':20}]}",
                    "[{'id':'B','updated':20}]", "{'B':20}", true}),
    [](const auto& info) { return KTCaseName(info.param.what, long(info.index)); });

TEST_F(StoreTest, BoardsDocumentKeepsOtherKeysAndAlwaysSaysVersionOne) {
    readBoards({});
    store->adoptBoards(J("{'version':7,'theme':'cork','items':[{'id':'b','updated':1,"
                         "'created':1,'name':'B'}]}")
                           .object());
    EXPECT_EQ(*store->allBoards()[0], *J("{'id':'b','updated':1,'created':1,'name':'B'}").object());
    KPStamps stamps;
    // The version read was 7 and the one written is 1, while theme passes through unchanged. Keys
    // come out sorted, whatever their order in the input.
    EXPECT_EQ(store->serializeBoards(&stamps),
              "{\"items\":[{\"created\":1,\"id\":\"b\",\"name\":\"B\",\"updated\":1}],"
              "\"theme\":\"cork\",\"version\":1}");
    EXPECT_EQ(stamps, (KPStamps{{"b", 1}}));
}

// The two rules side by side: a local copy older than the remembered stamp.
TEST_F(StoreTest, NotesKeepWhatDiffersFromToldBoardsOnlyWhatIsNewer) {
    // Both records have stamp 40 against a told 50. 40 differs from 50, so the note stays; 40 is
    // not above 50, so the board goes.
    probe->notes().push_back(J("{'id':'x','text':'t','updated':40}").object());
    probe->told()["x"] = 50;
    probe->boards().push_back(J("{'id':'x','name':'n','updated':40}").object());
    probe->boardsTold()["x"] = 50;
    store->adoptDisk(J("{'notes':[]}").object());
    store->adoptBoards(J("{'items':[]}").object());
    EXPECT_EQ(store->allNotes().size(), 1u);
    EXPECT_TRUE(store->allBoards().empty());
}

// --- Serializing ---

TEST_F(StoreTest, DocumentsLeaveOutEmptyDraftsAndOldTombstones) {
    // Gives the stamp that lies the given time before the clock, as text to splice into the JSON.
    // The cases sit on the limit: a tombstone of exactly 30 days is still written, one a
    // millisecond older is not.
    const auto at = [&](int64_t ago) { return std::to_string(clock - ago); };
    store->adoptDisk(J("{'notes':["
                       "{'id':'keep','text':'x','updated':1},"
                       "{'id':'month','text':'','updated':" +
                       at(kMonth) + ",'deleted':" + at(kMonth) +
                       "},"
                       "{'id':'older','text':'','updated':" +
                       at(kMonth + 1) + ",'deleted':" + at(kMonth + 1) +
                       "},"
                       "{'id':'neg','text':'y','updated':2,'deleted':-5}]}")
                         .object());
    // Boards treat a negative deletion stamp differently from notes: bn counts as deleted long ago
    // and is left out, while the note neg is written as if it were not deleted.
    readBoards({J("{'id':'bm','updated':1,'deleted':" + at(kMonth) + "}").object(),
                J("{'id':'bo','updated':1,'deleted':" + at(kMonth + 1) + "}").object(),
                J("{'id':'bn','updated':1,'deleted':-5}").object(),
                J("{'id':'live','updated':1}").object()});
    // Stays without text, so it is held in memory but appears in neither the document nor the
    // stamps.
    KTObject empty = store->newNoteOnBoard("");
    KTObject typed = store->newNoteOnBoard("");
    typed->set("text", "not saved through setText");  // a draft with text is written

    KPStamps stamps;
    const KTObject doc = J(store->serialize(&stamps)).object();
    std::vector<std::string> written;
    for (const KTValue& n : *doc->ktArray("notes")) written.push_back(*n.object()->ktString("id"));
    // A new note goes to the front of the list, which is why the typed draft precedes the four
    // adopted notes, of which older is left out.
    EXPECT_EQ(written, (std::vector<std::string>{*typed->ktString("id"), "keep", "month", "neg"}));
    EXPECT_EQ(stamps.size(), 4u);
    EXPECT_EQ(stamps.at("month"), clock - kMonth);
    // Four adopted notes and two drafts: the tombstone and the empty draft that were not written
    // are still here.
    EXPECT_EQ(store->allNotes().size(), 6u);  // nothing leaves memory by writing

    const KTObject boards = J(store->serializeBoards(nullptr)).object();
    std::vector<std::string> boardIds;
    for (const KTValue& b : *boards->ktArray("items"))
        boardIds.push_back(*b.object()->ktString("id"));
    EXPECT_EQ(boardIds, (std::vector<std::string>{"bm", "live"}));
    EXPECT_EQ(boards->get("version"), KTValue(1));

    // The tombstone leaves memory at the next merge without it.
    store->adoptDisk(J("{'notes':[{'id':'keep','text':'x','updated':1}]}").object());
    // Its stamp equals the one remembered from the first merge, so its absence from the new
    // document counts as a removal.
    EXPECT_EQ(store->noteWithId("older"), nullptr);
}

// --- Files ---

TEST(KPStoreFolders, OneFolderPerDaemonAddress) {
    const std::string longHost(300, 'h');
    // Colons and slashes become underscores. A name made only of one or two dots would mean the
    // folder itself or its parent, so its dots are replaced too, while in "x_.." they are part of
    // an ordinary name. An address with no host still gives "_", never an empty name.
    const struct {
        const char* base;
        std::string name;
    } cases[] = {
        {"http://notes.local:7777", "notes.local_7777"},
        {"http://notes.local", "notes.local"},
        {"https://host:7777/sub/dir", "host_7777_sub_dir"},
        {"http://[::1]:7777", "[__1]_7777"},
        {"http://a://b:9", "b_9"},  // only what follows the last "://"
        {"host:1", "host_1"},
        {"http://.", "_"},
        {"http://..", "__"},
        {"http://", "_"},
        {"http://x/..", "x_.."},
    };
    for (const auto& c : cases) EXPECT_EQ(KPStore::cacheFolderName(c.base), c.name) << c.base;

    // Too long for a file name: a head and a hash of the whole, 255 bytes at most.
    const std::string a = KPStore::cacheFolderName("http://" + longHost);
    // Differs from the first address only in its last byte, far beyond the head that is kept, so
    // the hash alone must tell the two folders apart.
    const std::string b = KPStore::cacheFolderName("http://" + longHost + "x");
    EXPECT_LE(a.size(), 255u);
    EXPECT_EQ(a.substr(0, 200), longHost.substr(0, 200));
    EXPECT_NE(a, b);
    // 255 bytes still fit and are used as they are, without a hash; shortening starts above that.
    EXPECT_EQ(KPStore::cacheFolderName("http://" + longHost.substr(0, 255)),
              longHost.substr(0, 255));
    // A cut never splits a character.
    std::string wide;
    while (wide.size() < 300) wide += "\xC3\xA9";  // é
    // The leading "h" puts each two-byte character at an odd offset, so one of them covers bytes
    // 199 and 200. A plain cut after 200 bytes would keep only its first half.
    const std::string cut = KPStore::cacheFolderName("http://h" + wide);
    EXPECT_LE(cut.size(), 255u);
    // The last underscore parts the head from the hash, so its position is the length of the head.
    const size_t head = cut.rfind('_');
    EXPECT_EQ((head - 1) % 2, 0u);  // "h" then whole two-byte characters
}

TEST_F(StoreTest, NoAddressCanLeadOutsideTheCacheFolder) {
    const std::filesystem::path app = std::filesystem::path(root.path()) / "Kestrel Notes";
    // The last address has a zero byte in the middle. Its length of 10 is given explicitly,
    // because a string built from the bare literal would end at that byte.
    for (const std::string& base :
         std::vector<std::string>{"http://.", "http://..", "http://" + std::string(400, 'z'),
                                  std::string("http://a\0b", 10)}) {
        ark->setBase(base);
        const auto folder = store->cacheFolder();
        ASSERT_TRUE(folder) << base;
        // This compares path text only, and a folder named ".." would pass it as well. The
        // directory listings after the loop show where the files really went.
        EXPECT_EQ(std::filesystem::path(*folder).parent_path(), app) << base;
        store->writeCache("{\"notes\":[]}");
        EXPECT_TRUE(std::filesystem::is_regular_file(*folder + "/notes.json")) << base;
    }
    // Nothing but folders landed in "Kestrel Notes", and nothing beside it.
    for (const auto& entry : std::filesystem::directory_iterator(app))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    // The one entry expected is "Kestrel Notes" itself; a file written through a parent folder
    // would add another.
    size_t atRoot = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root.path()))
        ++atRoot;
    EXPECT_EQ(atRoot, 1u);
}

TEST_F(StoreTest, FilesLiveInTheFolderOfTheCurrentAddress) {
    const std::string app = root.path() + "/Kestrel Notes/";
    EXPECT_EQ(store->cachePath(), app + "127.0.0.1_7777/notes.json");
    EXPECT_EQ(store->pendingPath(), app + "127.0.0.1_7777/pending.json");
    EXPECT_EQ(store->boardsCachePath(), app + "127.0.0.1_7777/boards.json");
    // Nothing has been written yet: asking for a path is what creates the folder.
    EXPECT_TRUE(std::filesystem::is_directory(app + "127.0.0.1_7777"));

    store->setText("x", store->newNoteOnBoard(""));
    EXPECT_TRUE(KTFiles::exists(app + "127.0.0.1_7777/pending.json"));
    // The paths are worked out from the address at each call, so the same store moves to another
    // folder at once. The slash at the end of the address leaves no underscore in the name.
    ark->setBase("https://other.example:8443/ark/");
    EXPECT_EQ(store->pendingPath(), app + "other.example_8443_ark/pending.json");
    // The edit was saved under the first address and must not turn up under the second, or one
    // daemon's notes would be sent to another.
    EXPECT_FALSE(store->readPending());
    store->writePending();
    EXPECT_TRUE(store->readPending());
}

TEST_F(StoreTest, WithoutAnAddressEveryFileStepIsSkipped) {
    // An address of blanks counts as none, so there is no folder name to build.
    ark->setBase("  ");
    EXPECT_FALSE(store->cacheFolder());
    EXPECT_FALSE(store->cachePath());
    EXPECT_FALSE(store->pendingPath());
    EXPECT_FALSE(store->boardsCachePath());
    // Each of the next steps would normally write, replace or remove a file. They must run through
    // without one, and at the end not even the application folder may exist.
    readBoards({board("b", "B", 1)});
    store->setText("x", store->newNoteOnBoard(""));
    store->adoptDisk(J("{'notes':[]}").object());
    store->writeBoardsCache();
    store->dropPending();
    EXPECT_FALSE(store->readCache());
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/Kestrel Notes"));

    // The other half of the condition: with an empty root there is no path either, even after a
    // usable address is set.
    KPStore rootless({.loop = &loop, .notify = &center, .root = "", .ark = ark});
    ark->setBase("http://h:1");
    EXPECT_FALSE(rootless.cachePath());
}

TEST_F(StoreTest, CacheFilesHoldWhatTheirOperationsWrite) {
    // Deleted one second ago, well within the 30 days, so the tombstone is still written and the
    // cached list has two entries.
    const std::string recently = std::to_string(clock - 1000);
    readBoards({board("b1", "One", 1),
                J("{'id':'b2','created':2,'updated':" + recently + ",'deleted':" + recently + "}")
                    .object()});
    store->writeBoardsCache();
    EXPECT_EQ(readFile(file("boards.json")), store->serializeBoards(nullptr));
    const KTObject boards = store->readBoardsCache();
    ASSERT_TRUE(boards);
    EXPECT_EQ(boards->get("version"), KTValue(1));
    EXPECT_EQ(boards->ktArray("items")->size(), 2u);  // the deleted board too

    KTObject n = store->newNoteOnBoard("");
    store->setText("hello", n);
    // setText writes the pending file at once, before any upload timer runs, so an edit is on disk
    // even if the program ends right after it.
    EXPECT_EQ(readFile(file("pending.json")), store->serialize(nullptr));
    store->dropPending();
    EXPECT_FALSE(KTFiles::exists(file("pending.json")));
    store->dropPending();  // already gone: nothing happens
    // The bytes are stored as given; writeCache does not check that the entries are notes.
    store->writeCache("{\"notes\":[1]}");
    EXPECT_EQ(readFile(file("notes.json")), "{\"notes\":[1]}");
}

TEST_F(StoreTest, UnusableFilesReadAsAbsent) {
    const struct {
        const char* what;
        std::string bytes;
        // Covers notes.json and pending.json, which are read by the same rule: valid UTF-8 and
        // JSON, an object at the top, and an array under "notes". The boards file needs the array
        // under "items" instead.
        bool notesUsable;
        bool boardsUsable;
    } cases[] = {
        {"empty", "", false, false},
        {"half written", "{\"notes\":[{\"id\":\"a\",\"te", false, false},
        {"not JSON", "notes", false, false},
        {"not UTF-8", "{\"notes\":[\"\xFF\"]}", false, false},
        {"an array", "[]", false, false},
        {"no array", "{\"notes\":{},\"items\":5}", false, false},
        {"notes only", "{\"notes\":[]}", true, false},
        {"items only", "{\"items\":[],\"version\":1}", false, true},
    };
    // The same bytes go into all three files, so a document usable as one kind is also shown to be
    // refused as the other.
    for (const auto& c : cases) {
        for (const char* name : {"notes.json", "pending.json", "boards.json"})
            writeFile(file(name), c.bytes);
        EXPECT_EQ(bool(store->readCache()), c.notesUsable) << c.what;
        EXPECT_EQ(bool(store->readPending()), c.notesUsable) << c.what;
        EXPECT_EQ(bool(store->readBoardsCache()), c.boardsUsable) << c.what;
    }
    // Tests the missing file, and clears the name as well: a folder cannot be created where a file
    // still stands.
    std::filesystem::remove(file("notes.json"));
    EXPECT_FALSE(store->readCache());
    std::filesystem::create_directory(file("notes.json"));  // a folder in its place
    EXPECT_FALSE(store->readCache());
}

TEST_F(StoreTest, PendingNotesComeBackAndMergeAwayOnceTheDaemonHoldsThem) {
    writeFile(file("pending.json"),
              "{\"notes\":[{\"id\":\"p1\",\"text\":\"a\",\"updated\":7},5,"
              "{\"id\":\"p2\",\"text\":\"b\",\"updated\":8}]}");
    // The file has three entries, but the 5 is not a note and is skipped.
    EXPECT_EQ(store->adoptPending(), 2u);
    EXPECT_TRUE(store->isDirty());
    // Pending notes are not recorded as held by the daemon. If they were, a merge with a document
    // that lacks them would drop them as removed there.
    EXPECT_TRUE(store->told().empty());
    EXPECT_EQ(store->adoptPending(), 0u);  // only into an empty store

    // The daemon already holds both (an upload was accepted before a crash).
    store->adoptDisk(J("{'notes':[{'id':'p1','text':'a','updated':7},"
                       "{'id':'p2','text':'b','updated':8}]}")
                         .object());
    // Both stamps equal the daemon's, so its copies are taken and nothing is left to send.
    EXPECT_FALSE(store->isDirty());
    // The merge clears the dirty mark but does not delete the file; that takes a separate call to
    // dropPending.
    EXPECT_TRUE(KTFiles::exists(file("pending.json")));

    // A second store over the same folder finds the pending file still there, so the zero below
    // comes from the loaded mark and not from a missing file.
    KPStore later({.loop = &loop, .notify = &center, .root = root.path(), .ark = ark});
    KPStoreProbe(later).loaded() = true;
    EXPECT_EQ(later.adoptPending(), 0u);  // nothing once a document was read
}

TEST_F(StoreTest, PendingNotesTheDaemonLacksOrHoldsOlderSurviveTheMerge) {
    writeFile(file("pending.json"),
              "{\"notes\":[{\"id\":\"p1\",\"text\":\"new\",\"updated\":9},"
              "{\"id\":\"p2\",\"text\":\"only here\",\"updated\":8}]}");
    store->adoptPending();
    // Nothing is remembered for either note. p1 wins with 9 against 7, and p2, which the daemon
    // does not have, counts as never uploaded; both still have to be sent, so the store stays
    // dirty.
    store->adoptDisk(J("{'notes':[{'id':'p1','text':'old','updated':7}]}").object());
    ASSERT_EQ(store->allNotes().size(), 2u);
    EXPECT_EQ(*note("p1")->ktString("text"), "new");
    EXPECT_EQ(*note("p2")->ktString("text"), "only here");
    EXPECT_TRUE(store->isDirty());
}
