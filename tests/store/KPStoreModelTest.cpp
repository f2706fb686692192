// The note model: ids and stamps, titles, queries and their orders, the edits
// with their refusals, and the notifications with their user info.
#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "KPStoreProbe.h"
#include "KTText.h"

namespace {

// Keeps the order of the records, so comparing two results checks the sorting as well as the
// members. Each record must hold a string "id": the pointer from ktString is dereferenced without
// a test.
std::vector<std::string> ids(const std::vector<KTObject>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(*r->ktString("id"));
    return out;
}

std::string infoId(const Posted& p) {
    const KTObject info = p.info.object();
    const std::string* id = info ? info->ktString("id") : nullptr;
    return id ? *id : "<none>";
}

// The note ids that "KPStoreChanged" carried, in order.
std::vector<std::string> changedIds(const std::vector<Posted>& posted) {
    // State notifications are skipped, so a test can check which notes were announced without
    // counting the "KPStoreState" posts that go with them.
    std::vector<std::string> out;
    for (const Posted& p : posted)
        if (p.name == "KPStoreChanged") out.push_back(infoId(p));
    return out;
}

}  // namespace

// --- Identifiers and stamps ---

TEST(KPStoreIds, Base36) {
    // The values sit where the digit count changes: 35 is the last single digit, 36 starts the
    // second, and 1295 = 35 * 36 + 35 is the last number of two digits. A negative number gives
    // "0" and no sign, and the largest int64_t needs thirteen digits.
    const struct {
        int64_t n;
        const char* text;
    } cases[] = {{0, "0"},
                 {35, "z"},
                 {36, "10"},
                 {-7, "0"},
                 {1295, "zz"},
                 {1700000000000, "loyw3v28"},
                 {std::numeric_limits<int64_t>::max(), "1y2p0ij32e8e7"}};
    for (const auto& c : cases) EXPECT_EQ(KPStore::base36(c.n), c.text) << c.n;
}

TEST(KPStoreIds, TimePartThenFourRandomDigits) {
    // The three bytes form one number, highest byte first, taken modulo 36^4 = 1679616 and padded
    // with zeros to four digits. So 256 = 7 * 36 + 4 gives "74" and then "0074". For the last row
    // nine times 1679616 is taken off 16777215, which leaves 1660671, or "zldr". Without the
    // padding, ids would differ in length and no longer sort by time.
    const struct {
        unsigned char bytes[3];
        const char* tail;
    } cases[] = {
        {{0, 0, 5}, "0005"},
        {{0, 0, 0}, "0000"},
        {{0, 1, 0}, "0074"},          // 256
        {{0xFF, 0xFF, 0xFF}, "zldr"}  // 16777215 mod 1679616 = 1660671
    };
    for (const auto& c : cases)
        EXPECT_EQ(KPStore::idFrom(1700000000000, c.bytes), std::string("loyw3v28") + c.tail);
}

TEST_F(StoreTest, NewIdsAreTwelveCharactersOfTheClockAndSortByTime) {
    // Eight digits of time and four random ones make the twelve. Only the time part can be
    // foretold, so the tail is checked by its length alone.
    const std::string first = store->newId();
    EXPECT_EQ(first.size(), 12u);
    EXPECT_EQ(first.substr(0, 8), KPStore::base36(clock));
    // One millisecond turns the time part from "loyw3v28" into "loyw3v29". The ids therefore
    // differ before the random digits are reached, and the comparison holds whatever those digits
    // are.
    clock += 1;
    EXPECT_LT(first, store->newId());
}

TEST_F(StoreTest, ClientIdIsSixteenHexDigitsNewForEachStore) {
    const std::string id = store->clientId();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // This store gets an empty root and no ark, which is enough here because only its client id is
    // read.
    KPStore other({.loop = &loop, .notify = &center, .root = "", .ark = nullptr});
    EXPECT_NE(other.clientId(), id);
}

TEST_F(StoreTest, BumpedAlwaysGrows) {
    const int64_t top = std::numeric_limits<int64_t>::max();
    // The rule behind the rows is the larger of the clock and the old stamp plus one. With the old
    // stamp 60000 ahead, the result is clock + 60001, not the clock. The string row holds a number
    // larger than the clock, so reading it as a number would give a different result from reading
    // it as 0.
    const struct {
        const char* what;
        KTValue updated;
        int64_t expected;
    } cases[] = {
        {"older stamp takes the clock", KTValue(clock - 5000), clock},
        {"same millisecond adds one", KTValue(clock), clock + 1},
        {"clock gone back adds one", KTValue(clock + 60000), clock + 60001},
        {"absent reads as 0", KTValue(), clock},
        {"a string reads as 0", KTValue("99999999999999"), clock},
        {"a fraction is truncated", KTValue(double(clock) + 0.9), clock + 1},
        {"the top stamp cannot wrap", KTValue(top), top},
    };
    for (const auto& c : cases) {
        // Each row gets a record of its own, so no stamp carries over from the row before.
        KTObject r = KTMakeObject();
        r->set("updated", c.updated);
        EXPECT_EQ(KPStore::bumped(r), c.expected) << c.what;
    }
}

TEST_F(StoreTest, TwoEditsInOneMillisecondAndAFutureStampStillIncrease) {
    KTObject n = store->newNoteOnBoard("");
    store->setText("a", n);
    // The stamp is copied out before the second edit, because setText changes the same record in
    // place.
    const int64_t first = n->ktLong("updated");
    store->setText("ab", n);
    EXPECT_EQ(first, clock + 1);  // created at clock, so the first edit already adds one
    EXPECT_EQ(n->ktLong("updated"), first + 1);

    // Written straight into the record, past the store's edits, to imitate a stamp an hour ahead.
    // Taking the plain clock for the next edit would move the stamp backwards, so the edit must
    // give 3600000 + 1 instead.
    n->set("updated", clock + 3600000);  // another client's clock runs ahead
    store->setColor("blue", n);
    EXPECT_EQ(n->ktLong("updated"), clock + 3600001);
}

// --- Titles and colours ---

TEST(KPNoteTitleTest, FirstLineThatIsNotBlank) {
    // Lines that hold only white space are skipped, and the first other line is trimmed at both
    // ends. In the second row two blank lines are passed before "  Plan  " gives "Plan". When no
    // line is left, the title is "Blank Page".
    const struct {
        const char* text;
        const char* title;
    } cases[] = {
        {"Groceries\nmilk", "Groceries"},
        {"\n  \t\n  Plan  \nrest", "Plan"},
        {"\xC2\xA0\xE3\x80\x80Wide\xE2\x80\x83", "Wide"},  // no-break, ideographic, em spaces
        // A carriage return ends a line too (CR LF as one end).
        {"Dos line\r\nnext", "Dos line"},
        {"\r\n \r\nTitle \r\nbody", "Title"},
        {"Old Mac\rnext", "Old Mac"},
        {"\r\n\r\n", "Blank Page"},
        {"", "Blank Page"},
        {" \n\t\n", "Blank Page"},
    };
    // The explicit string_view picks the form that takes a text; the two calls below use the form
    // that takes a note record.
    for (const auto& c : cases) EXPECT_EQ(KPNoteTitle(std::string_view(c.text)), c.title);
    EXPECT_EQ(KPNoteTitle(KTMakeObject({{"id", "x"}})), "Blank Page");
    // A "text" that is not a string counts as no text, so the number 5 is not turned into a title.
    EXPECT_EQ(KPNoteTitle(KTMakeObject({{"text", 5}})), "Blank Page");
}

TEST(KPColorNamesTest, SixNamesInMenuOrder) {
    EXPECT_EQ(KPColorNames(),
              (std::vector<std::string>{"yellow", "blue", "green", "pink", "purple", "gray"}));
    // KPFirstBoard is compared by its characters; a plain EXPECT_EQ on two C strings would compare
    // their addresses.
    EXPECT_STREQ(KPFirstBoard, "Corkboard");
}

// --- Queries ---

TEST_F(StoreTest, SearchWordsBoardsDraftsAndOrder) {
    readBoards({board("b1", "Work", 10)});
    // Each note covers one rule. n1 holds both words inside a longer one, n2 lacks "bar", n3 has
    // the words in reverse, and n4 is deleted. n5 has no text at all, n6 has letters outside ASCII
    // and a tab between its words, and n7 has a negative deletion stamp, which does not hide a
    // note from these lists.
    store->adoptDisk(J("{'notes':["
                       "{'id':'n1','text':'FOOTBAR','created':100,'updated':100},"
                       "{'id':'n2','text':'foo only','created':200,'updated':200,'board':'b1'},"
                       "{'id':'n3','text':'bar foo','created':300,'updated':300,'board':'b1'},"
                       "{'id':'n4','text':'foo bar','created':50,'updated':50,'deleted':50},"
                       "{'id':'n5','created':400,'updated':400},"
                       "{'id':'n6','text':'Ünïcode FOO\\tbar','created':150,'updated':150},"
                       "{'id':'n7','text':'neg bar foo','created':120,'updated':120,"
                       "'deleted':-1}]}")
                         .object());
    KTObject draft = store->newNoteOnBoard("b1");  // created at clock: newest of all
    // The end of the id is random, so the expected lists take it from the record.
    const std::string d = *draft->ktString("id");

    // An empty filter lists the board asked for, and a filter with words searches all boards, so "
    // foo " on "b1" also finds n6, n7 and n1. Words may stand in any order and inside other words:
    // "foo" and "bar" both occur in "footbar". The draft is in each search result, even for
    // "nothing", but an unknown board with no filter lists nothing.
    const struct {
        const char* board;
        const char* filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"", "", {"n5", "n6", "n7", "n1"}},
        {"b1", "", {d, "n3", "n2"}},
        {"", "Foo  bar", {d, "n3", "n6", "n7", "n1"}},  // every board, drafts kept
        {"b1", " foo ", {d, "n3", "n2", "n6", "n7", "n1"}},
        {"", "ünïcode", {d, "n6"}},  // Unicode lower-casing
        {"", "ÜNÏCODE", {d, "n6"}},
        {"", "foo\tbar", {d, "n6"}},  // a tab is part of a word
        {"", "nothing", {d}},
        {"missing", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(store->notesOnBoard(c.board, c.filter)), c.expected)
            << "board '" << c.board << "' filter '" << c.filter << "'";
}

// Searches keep each text's lower-case form between searches; an edit, a
// merged text or a note replaced under the same id must be searched afresh.
TEST_F(StoreTest, SearchFollowsTextsChangedBetweenSearches) {
    store->adoptDisk(J("{'notes':[{'id':'a','text':'Apple pie','created':1,'updated':1},"
                       "{'id':'b','text':'pear','created':2,'updated':2}]}")
                         .object());
    // This first search makes the store work out the lower-case texts; without it the edits below
    // would have no earlier form to replace.
    EXPECT_EQ(ids(store->notesOnBoard("", "apple")), std::vector<std::string>{"a"});
    store->setText("Plum cake", note("a"));
    EXPECT_TRUE(ids(store->notesOnBoard("", "apple")).empty());
    EXPECT_EQ(ids(store->notesOnBoard("", "PLUM")), std::vector<std::string>{"a"});
    // The stamp 9 is later than the 2 that "b" has, so the text read here replaces the old one.
    // Note "a" is not in this document and stays in the store with its edited text.
    store->adoptDisk(
        J("{'notes':[{'id':'b','text':'Apple tart','created':2,'updated':9}]}").object());
    EXPECT_EQ(ids(store->notesOnBoard("", "apple")), std::vector<std::string>{"b"});
    EXPECT_TRUE(ids(store->notesOnBoard("", "pear")).empty());
}

// What a search of the first board gives, found the plain way: every note
// that is not deleted; with no words those of the first board (none but "b1"
// exists), with words drafts whatever they hold and the others when they hold
// every word; newest first.
static std::vector<std::string> searchedPlainly(const std::vector<KTObject>& notes,
                                                const std::set<std::string>& drafts,
                                                std::string_view filter) {
    // Lower-casing comes before splitting, and each note's text is lowered the same way below, so
    // both sides compare in one form. A filter of spaces alone gives no words and is treated as a
    // board listing.
    const std::vector<std::string> words = kt_split_words(kt_lower(filter));
    std::vector<KTObject> found;
    for (const KTObject& n : notes) {
        // Only a positive stamp hides a note, so a negative one must pass here as it does in the
        // store.
        if (n->ktLong("deleted") > 0) continue;
        if (words.empty()) {
            // A note with no "board" key belongs to the first board, and so does one that names a
            // board other than "b1", because such a board does not exist in this test.
            if (!n->ktString("board") || *n->ktString("board") != "b1") found.push_back(n);
            continue;
        }
        const std::string text = kt_lower(n->ktString("text") ? *n->ktString("text") : "");
        // A draft is accepted before its text is looked at; the other notes must contain each word
        // somewhere, not as a whole word.
        if (drafts.count(*n->ktString("id")) ||
            std::all_of(words.begin(), words.end(),
                        [&](const std::string& w) { return text.find(w) != text.npos; }))
            found.push_back(n);
    }
    // Notes made at the same time are ordered by the greater id, compared as text: "n9" comes
    // before "n10".
    std::stable_sort(found.begin(), found.end(), [](const KTObject& a, const KTObject& b) {
        if (a->ktLong("created") != b->ktLong("created"))
            return a->ktLong("created") > b->ktLong("created");
        return *a->ktString("id") > *b->ktString("id");
    });
    return ids(found);
}

// Searches typed letter by letter look only through the last one's hits while
// the words grow; with edits between the letters (new, changed, moved, deleted
// notes, drafts) every search must still give what a plain search gives.
TEST_F(StoreTest, SearchesTypedLetterByLetterGiveWhatAPlainSearchGives) {
    readBoards({board("b1", "Work", 10)});
    // The words overlap on purpose. "lasagne" and "LASAGNA" part only at the last letter, "bean"
    // is the start of "beans", and "apple" and "Apfel" share "ap", so another letter typed can
    // shrink the hits. Mixed case and "ü" exercise the lower-casing.
    const char* const vocabulary[] = {"apple", "Apfel", "pie",     "PIE",     "coffee",  "beans",
                                      "bean",  "tea",   "lasagne", "LASAGNA", "ünïcode", "x\ty"};
    // A fixed seed makes each run use the same notes and edits, so a failure can be repeated.
    uint32_t seed = 7;
    // Gives a number from 0 to n - 1, so n must not be 0. The multiplication wraps in unsigned
    // arithmetic, which is well defined. The low eight bits are dropped because they repeat after
    // short cycles in a generator of this kind.
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    // One to five words, with a space after about two of three. The others run into the next word,
    // as in "piebeans", so matches in the middle of a run of letters occur too.
    const auto someText = [&] {
        std::string text;
        for (uint32_t k = 0, words = 1 + next(5); k < words; ++k)
            text += std::string(vocabulary[next(std::size(vocabulary))]) + (next(3) ? " " : "");
        return text;
    };
    std::string doc = "{\"notes\":[";
    // With 300 notes and only 40 possible values of "created", many stamps are equal and the order
    // by id gets tested. The remainders of 7, 11 and 5 leave some notes without text, delete some
    // and put some on "b1", in overlapping groups.
    for (int i = 0; i < 300; ++i) {
        doc += (i ? "," : "") + std::string("{\"id\":\"n") + std::to_string(i) +
               "\",\"created\":" + std::to_string(next(40)) + ",\"updated\":1";
        // stringify adds the quotes and escapes the tab in "x\ty", which would not be valid inside
        // a JSON string as it is.
        if (i % 7) doc += ",\"text\":" + KTJSON::stringify(KTValue(someText()));
        if (i % 11 == 0) doc += ",\"deleted\":5";
        if (i % 5 == 0) doc += ",\"board\":\"b1\"";
        doc += "}";
    }
    store->adoptDisk(KTJSON::parse(doc + "]}").object());

    // Filled by the test itself, so the expected result does not depend on the store's own record
    // of its drafts.
    std::set<std::string> drafts;
    const auto check = [&](const std::string& filter) {
        EXPECT_EQ(ids(store->notesOnBoard("", filter)),
                  searchedPlainly(probe->notes(), drafts, filter))
            << "filter '" << filter << "'";
    };
    // One of the edits the window may see between two key presses.
    const auto edit = [&](int kind) {
        // The ids n0 to n299 stay findable throughout, because deleting one of these notes leaves
        // a tombstone in its place. A tombstone may be picked here too. Notes added by case 4 have
        // other ids and are never picked, so nothing has to be taken out of the set of drafts.
        const KTObject n = note("n" + std::to_string(next(300)));
        switch (kind % 5) {
            case 0:
                // The added words complete the first three queries, so a note that an earlier,
                // shorter search had ruled out becomes a hit. A search that looked only through
                // its old hits would miss it.
                store->setText(someText() + " lasagne coffee beans apple pie", n);
                break;
            case 1:
                // The opposite change: a note that was a hit can lose the words being typed and
                // must drop out.
                store->setText("plain", n);
                break;
            case 2:
                store->deleteNote(n);
                break;
            case 3:
                store->moveNote(n, "b1");
                break;
            case 4: {
                const KTObject d = store->newNoteOnBoard("");
                // Half of these new notes get a text at once, which ends the draft, so they must
                // match by their words. The others stay empty drafts and are expected in each
                // search.
                if (next(2)) {
                    store->setText("LASAGNE and COFFEE BEANS", d);
                } else {
                    drafts.insert(*d->ktString("id"));
                }
                break;
            }
        }
    };
    int step = 0;
    for (const std::string query : {"lasagne", "coffee beans", "pie apple", "ünï", "a  p"}) {
        std::string typed;
        // Steps by bytes, not letters. In UTF-8 "ü" takes two, so the search also sees a text that
        // ends in half a letter.
        for (const char c : query) {
            typed += c;
            check(typed);
            // Each third key press is followed by an edit and the same search again. The words
            // have not grown, yet the hits may have changed. The quotient step / 3 goes up by one
            // each time, so the kinds of edit take turns.
            if (++step % 3 == 0) {
                edit(step / 3);
                check(typed);
            }
        }
        // Taking letters away widens the search: "lasagn" also matches "LASAGNA", which "lasagne"
        // had ruled out. The last round has an empty filter and checks the plain board listing.
        while (!typed.empty()) {
            typed.pop_back();
            check(typed);
        }
    }
    // The search's index of ids gives the first record of an id, tombstones too.
    probe->notes().push_back(J("{'id':'n3','text':'second n3','created':1,'updated':1}").object());
    // Run for its effect on the index, after a second "n3" was added directly to the list; the
    // result itself is not needed.
    store->notesOnBoard("", "pie");
    for (const KTObject& n : probe->notes()) {
        const std::string id = *n->ktString("id");
        const auto first =
            std::find_if(probe->notes().begin(), probe->notes().end(),
                         [&](const KTObject& o) { return *o->ktString("id") == id; });
        // For the added copy this expects the earlier "n3", not the record the loop is at.
        EXPECT_EQ(store->noteWithId(id), *first) << id;
    }
    EXPECT_EQ(store->noteWithId("nope"), nullptr);
    EXPECT_EQ(store->noteWithId(""), nullptr);
}

TEST_F(StoreTest, EqualStampsOrderNotesByGreaterIdAndBoardsBySmallerId) {
    // Boards go the other way from notes, oldest first: "c" was created at 1 and leads, then the
    // two made at 5 follow by id.
    readBoards({board("bb", "B", 5), board("ba", "A", 5), board("c", "C", 1)});
    store->adoptDisk(J("{'notes':[{'id':'a','text':'x','created':7,'updated':7},"
                       "{'id':'c','text':'x','created':7,'updated':9},"
                       "{'id':'b','text':'x','created':8,'updated':1}]}")
                         .object());
    // Only "created" decides the order. Note "b" comes first with 8 although its "updated" is the
    // lowest, and the 9 in "c" plays no part.
    EXPECT_EQ(ids(store->notesOnBoard("", "")), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(ids(store->boards()), (std::vector<std::string>{"c", "ba", "bb"}));
}

TEST_F(StoreTest, BoardQueries) {
    // b2 has no name, and "gone" and "neg" are deleted with a positive and a negative stamp. The
    // notes below refer to these boards to show where their notes end up.
    readBoards({board("b1", "Work", 10), KTMakeObject({{"id", "b2"}, {"created", 20}}),
                J("{'id':'gone','name':'Old','created':5,'updated':9,'deleted':9}").object(),
                J("{'id':'neg','name':'Neg','created':6,'updated':9,'deleted':-3}").object()});
    store->adoptDisk(J("{'notes':[{'id':'n1','text':'x','board':'b1','created':1,'updated':1},"
                       "{'id':'n2','text':'x','board':'gone','created':2,'updated':2},"
                       "{'id':'n3','text':'x','board':'neg','created':3,'updated':3},"
                       "{'id':'n4','text':'x','board':'b1','created':4,'updated':4,"
                       "'deleted':4},"
                       "{'id':'n5','text':'x','board':'b1','created':5,'updated':5,"
                       "'deleted':-2}]}")
                         .object());
    KTObject draft = store->newNoteOnBoard("b1");

    EXPECT_EQ(ids(store->boards()), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(store->boardWithId(""), nullptr);
    EXPECT_EQ(store->boardWithId("gone"), nullptr);
    EXPECT_EQ(store->boardWithId("neg"), nullptr);  // any stamp but 0 deletes a board
    // The first board has no record, so boardWithId("") is null although the board exists. Test
    // for a board with hasBoard, not with the record.
    EXPECT_TRUE(store->hasBoard(""));
    EXPECT_FALSE(store->hasBoard("gone"));
    EXPECT_EQ(store->boardOf(note("n1")), "b1");
    EXPECT_EQ(store->boardOf(note("n2")), "");  // deleted board: shown on the first
    EXPECT_EQ(store->nameOfBoard(""), "Corkboard");
    EXPECT_EQ(store->nameOfBoard("gone"), "Corkboard");
    EXPECT_EQ(store->nameOfBoard("b1"), "Work");
    EXPECT_EQ(store->nameOfBoard("b2"), "");
    // Live notes and the negative stamp count as deleted here; drafts never count.
    EXPECT_EQ(store->countOnBoard("b1"), 1u);
    EXPECT_EQ(store->countOnBoard("gone"), 1u);
    // Counting goes by the "board" key as it is stored. n2 and n3 appear on the first board but
    // still name their deleted boards, so they are not counted for "".
    EXPECT_EQ(store->countOnBoard(""), 0u);
    EXPECT_EQ(ids(store->notesOnBoard("", "")), (std::vector<std::string>{"n3", "n2"}));
    EXPECT_EQ(ids(store->notesOnBoard("b1", "")),
              (std::vector<std::string>{*draft->ktString("id"), "n5", "n1"}));
    EXPECT_EQ(store->noteWithId("n4"), note("n4"));  // tombstones are still found
    EXPECT_EQ(store->noteWithId(""), nullptr);
    EXPECT_EQ(store->noteWithId("nope"), nullptr);
}

// --- Edits ---

TEST_F(StoreTest, NewDraftDiscardedLeavesNoTraceAndPostsItsIdTwice) {
    store->adoptDisk(J("{'notes':[{'id':'n1','text':'x','created':1,'updated':1}]}").object());
    // A copy of the list, so the comparison after the discard checks both the members and their
    // order.
    const auto before = store->allNotes();
    KTObject n = store->newNoteOnBoard("unknown");
    EXPECT_FALSE(n->contains("board"));
    EXPECT_EQ(n->ktLong("created"), clock);
    EXPECT_EQ(n->ktLong("updated"), clock);
    EXPECT_EQ(*n->ktString("text"), "");
    EXPECT_TRUE(store->isDraft(n));
    EXPECT_EQ(store->allNotes().front(), n);
    store->discardIfEmptyDraft(n);
    EXPECT_EQ(store->allNotes(), before);
    EXPECT_FALSE(store->isDraft(n));
    EXPECT_FALSE(store->isDirty());
    EXPECT_FALSE(KTFiles::exists(file("pending.json")));

    const std::string id = *n->ktString("id");
    // The list is not cleared in this test, so exactly four entries also show that adoptDisk
    // posted nothing. The assertion stops the test before an index could run past the end.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].name, "KPStoreChanged");
    EXPECT_EQ(infoId(posted[0]), id);
    EXPECT_EQ(posted[1].name, "KPStoreState");
    EXPECT_TRUE(posted[1].info.isAbsent());
    EXPECT_EQ(posted[2].name, "KPStoreChanged");
    EXPECT_EQ(infoId(posted[2]), id);
    EXPECT_EQ(posted[3].name, "KPStoreState");
}

TEST_F(StoreTest, DraftEndsWithTheFirstTextAndSavesFromThen) {
    readBoards({board("b1", "Work", 1)});
    KTObject n = store->newNoteOnBoard("b1");
    EXPECT_EQ(*n->ktString("board"), "b1");
    posted.clear();

    // The clock moves on so that a bump would show; within the same millisecond as the creation
    // the check would be less clear.
    clock += 10;
    store->setText("", n);  // the text is "" already: nothing at all
    EXPECT_EQ(n->ktLong("updated"), clock - 10);

    // With the key gone, the stored text is absent and no longer equal to "", so the same call now
    // counts as a change.
    n->remove("text");
    store->setText("", n);  // stores "" and bumps, but stays a draft
    EXPECT_EQ(n->ktLong("updated"), clock);
    EXPECT_TRUE(store->isDraft(n));
    EXPECT_FALSE(store->isDirty());

    store->setColor("pink", n);  // kept in memory, not saved
    EXPECT_FALSE(store->isDirty());
    EXPECT_FALSE(KTFiles::exists(file("pending.json")));

    store->setText("a", n);
    EXPECT_FALSE(store->isDraft(n));
    EXPECT_TRUE(store->isDirty());
    // Nothing has run the loop, so the file must have been written within setText itself. An edit
    // is on disk before any upload starts.
    EXPECT_TRUE(KTFiles::exists(file("pending.json")));
    EXPECT_EQ(store->status(), "Edited");

    store->setText("", n);  // no draft any more: the empty text is saved
    const KTObject pending = store->readPending();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->ktArray("notes")->size(), 1u);
    EXPECT_EQ(*(*pending->ktArray("notes"))[0].object()->ktString("text"), "");

    // Typing posts no "KPStoreChanged"; the save tells the state.
    EXPECT_EQ(changedIds(posted), std::vector<std::string>{*n->ktString("id")});  // the colour
}

TEST_F(StoreTest, UnchangedTextChangesNothing) {
    store->adoptDisk(J("{'notes':[{'id':'n1','text':'same','created':1,'updated':1}]}").object());
    posted.clear();
    store->setText("same", note("n1"));
    EXPECT_EQ(note("n1")->ktLong("updated"), 1);
    EXPECT_FALSE(store->isDirty());
    EXPECT_TRUE(posted.empty());
}

TEST_F(StoreTest, ColourIsSetRemovedAndRebumpedEvenWhenUnchanged) {
    store->adoptDisk(J("{'notes':[{'id':'n1','text':'x','created':1,'updated':1}]}").object());
    KTObject n = note("n1");
    store->setColor("blue", n);
    EXPECT_EQ(*n->ktString("color"), "blue");
    EXPECT_EQ(n->ktLong("updated"), clock);
    // Unlike setText, setColor does not compare with the old value: the same colour still raises
    // the stamp by one.
    store->setColor("blue", n);
    EXPECT_EQ(n->ktLong("updated"), clock + 1);
    store->setColor(std::nullopt, n);
    EXPECT_FALSE(n->contains("color"));
    EXPECT_TRUE(store->isDirty());
}

TEST_F(StoreTest, MovesAndTheirRefusals) {
    readBoards({board("b1", "Work", 1), board("b2", "Home", 2),
                J("{'id':'gone','created':3,'updated':3,'deleted':3}").object()});
    store->adoptDisk(J("{'notes':[{'id':'n1','text':'x','board':'b1','created':1,'updated':1},"
                       "{'id':'t','text':'','created':1,'updated':5,'deleted':5}]}")
                         .object());
    KTObject n = note("n1");
    // The rows share one note and run in order. The refusals come first and rely on n1 still being
    // on "b1"; the last two move it to "b2" and then to the first board.
    const struct {
        const char* what;
        KTObject note;
        const char* to;
        bool moves;
        const char* board;  // "" means no "board" key
    } cases[] = {
        {"to the board it is on", n, "b1", false, "b1"},
        {"to a deleted board", n, "gone", false, "b1"},
        {"to an unknown board", n, "nope", false, "b1"},
        {"a tombstone", note("t"), "b2", false, ""},
        {"no note", nullptr, "b2", false, ""},
        {"to another board", n, "b2", true, "b2"},
        {"to the first board", n, "", true, ""},
    };
    for (const auto& c : cases) {
        posted.clear();
        const int64_t before = c.note ? c.note->ktLong("updated") : 0;
        store->moveNote(c.note, c.to);
        EXPECT_EQ(!posted.empty(), c.moves) << c.what;
        // Without a note there is no record to look at, so silence is all that can be checked.
        if (!c.note) continue;
        EXPECT_EQ(c.note->ktLong("updated") != before, c.moves) << c.what;
        const std::string* board = c.note->ktString("board");
        EXPECT_EQ(board ? *board : "", c.board) << c.what;
        // An absent key and an empty string read alike above, so this makes sure the key is really
        // removed for the first board.
        if (!*c.board) {
            EXPECT_FALSE(c.note->contains("board")) << c.what;
        }
        if (c.moves) {
            EXPECT_EQ(changedIds(posted), std::vector<std::string>{"n1"});
        }
    }
}

TEST_F(StoreTest, DeletingGivesATombstoneInPlace) {
    readBoards({board("b1", "Work", 1)});
    store->adoptDisk(J("{'notes':[{'id':'n0','text':'x','created':1,'updated':1},"
                       "{'id':'n1','text':'x','color':'pink','board':'b1','place':3,"
                       "'created':2,'updated':2},"
                       "{'id':'n2','text':'x','updated':2}]}")
                         .object());
    posted.clear();
    store->deleteNote(note("n1"));
    // The tombstone keeps the place of the note it replaces, second of three.
    const KTObject t = store->allNotes()[1];
    // Compares whole records, so "color", "board" and "place" must be gone. What is left is the
    // id, the old "created", an empty text and one time for both "updated" and "deleted".
    EXPECT_EQ(*t, *J("{'id':'n1','text':'','created':2,'updated':" + std::to_string(clock) +
                     ",'deleted':" + std::to_string(clock) + "}")
                       .object());
    EXPECT_TRUE(store->notesOnBoard("b1", "").empty());
    EXPECT_EQ(store->noteWithId("n1"), t);
    EXPECT_TRUE(store->isDirty());
    EXPECT_EQ(changedIds(posted), std::vector<std::string>{"n1"});
    // The save tells the state before the change is announced, which tells it again.
    EXPECT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].name, "KPStoreState");

    store->deleteNote(note("n2"));  // no "created": the deletion time stands in
    EXPECT_EQ(note("n2")->ktLong("created"), clock);

    // A record that is not the store's own, even with a known id, is refused.
    posted.clear();
    // The store looks for the very record, not for its id. Edits must therefore be made with a
    // record obtained from the store, not with a copy.
    store->deleteNote(KTMakeObject({{"id", "n0"}, {"text", "x"}}));
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(note("n0")->ktLong("deleted"), 0);
}

TEST_F(StoreTest, DeletingADraftRemovesItOutright) {
    KTObject n = store->newNoteOnBoard("");
    // A colour does not end the draft, so the deletion still leaves no tombstone and nothing to
    // save.
    store->setColor("gray", n);
    store->deleteNote(n);
    EXPECT_TRUE(store->allNotes().empty());
    EXPECT_FALSE(store->isDraft(n));
    EXPECT_FALSE(store->isDirty());
}

TEST_F(StoreTest, DiscardKeepsDraftsWithTextAndOrdinaryNotes) {
    store->adoptDisk(J("{'notes':[{'id':'n1','text':'','created':1,'updated':1}]}").object());
    store->discardIfEmptyDraft(note("n1"));  // empty but no draft
    KTObject d = store->newNoteOnBoard("");
    // Set on the record directly, because setText would end the draft and the discard would then
    // be refused for another reason.
    d->set("text", "typed");  // as if the editor's text were already there
    posted.clear();
    store->discardIfEmptyDraft(d);
    EXPECT_EQ(store->allNotes().size(), 2u);
    EXPECT_TRUE(posted.empty());
}

TEST_F(StoreTest, BoardEditsAndTheirRefusals) {
    readBoards({board("b1", "Work", 1)});
    // Counts the boards, not the notes, and includes deleted ones.
    const auto notesBefore = [&] { return store->allBoards().size(); };

    // Refusals: nothing changes and nothing is posted.
    const struct {
        const char* what;
        bool read;
        std::optional<std::string> away;
        std::function<void()> edit;
    } refusals[] = {
        {"new, boards unread", false, {}, [&] { EXPECT_FALSE(store->newBoardNamed("X")); }},
        {"new, offline", true, "no answer", [&] { EXPECT_FALSE(store->newBoardNamed("X")); }},
        {"new, empty name", true, {}, [&] { EXPECT_FALSE(store->newBoardNamed("")); }},
        {"rename, unknown", true, {}, [&] { store->renameBoard("nope", "X"); }},
        {"rename, first board", true, {}, [&] { store->renameBoard("", "X"); }},
        {"rename, same name", true, {}, [&] { store->renameBoard("b1", "Work"); }},
        {"rename, empty", true, {}, [&] { store->renameBoard("b1", ""); }},
        {"rename, offline", true, "down", [&] { store->renameBoard("b1", "X"); }},
        {"rename, unread", false, {}, [&] { store->renameBoard("b1", "X"); }},
        {"delete, first board", true, {}, [&] { store->deleteBoard(""); }},
        {"delete, unknown", true, {}, [&] { store->deleteBoard("nope"); }},
        {"delete, offline", true, "down", [&] { store->deleteBoard("b1"); }},
    };
    for (const auto& r : refusals) {
        // Both flags are set again for each row, so the rows do not depend on each other. An empty
        // "away" means the daemon answers.
        probe->boardsRead() = r.read;
        probe->away() = r.away;
        posted.clear();
        r.edit();
        EXPECT_TRUE(posted.empty()) << r.what;
        EXPECT_EQ(notesBefore(), 1u) << r.what;
        EXPECT_EQ(store->nameOfBoard("b1"), "Work") << r.what;
        EXPECT_FALSE(store->isBoardsDirty()) << r.what;
    }
    // The last row leaves the store offline, and the edits below need boards that are read and a
    // daemon that answers.
    probe->boardsRead() = true;
    probe->away().reset();

    posted.clear();
    const auto id = store->newBoardNamed("Home");
    ASSERT_TRUE(id);
    EXPECT_EQ(
        *store->boardWithId(*id),
        *KTMakeObject({{"id", *id}, {"name", "Home"}, {"created", clock}, {"updated", clock}}));
    // The boards go out at once: the upload is under way and the status says so.
    EXPECT_FALSE(store->isBoardsDirty());
    // The start of the upload tells the state first, then the change is announced, and that tells
    // the state once more. A change to the boards carries no id.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].name, "KPStoreState");
    EXPECT_EQ(posted[1].name, "KPStoreChanged");
    EXPECT_TRUE(posted[1].info.isAbsent());
    EXPECT_EQ(store->status(), "Saving\u2026");

    // A change during that upload waits for its answer.
    store->renameBoard("b1", "Office");
    EXPECT_EQ(store->nameOfBoard("b1"), "Office");
    EXPECT_EQ(store->boardWithId("b1")->ktLong("updated"), clock);
    // The upload under way was started before the new name, so the boards stay marked as changed
    // and need another one.
    EXPECT_TRUE(store->isBoardsDirty());

    // Deleting keeps the notes' "board" keys; they show on the first board.
    store->adoptDisk(
        J("{'notes':[{'id':'n1','text':'x','board':'b1','created':1,'updated':1}]}").object());
    store->deleteBoard("b1");
    const KTObject gone = store->allBoards()[0];
    // The rename already used the clock's value and the clock has not moved, so the deletion gets
    // one more.
    EXPECT_EQ(gone->ktLong("deleted"), clock + 1);
    EXPECT_EQ(gone->ktLong("updated"), clock + 1);
    EXPECT_FALSE(gone->contains("name"));
    EXPECT_EQ(ids(store->notesOnBoard("", "")), std::vector<std::string>{"n1"});
    EXPECT_EQ(*note("n1")->ktString("board"), "b1");
    // The count goes by the stored key, so it still finds n1 under the deleted board while the
    // first board is the one that lists it.
    EXPECT_EQ(store->countOnBoard("b1"), 1u);
    EXPECT_EQ(ids(store->boards()), std::vector<std::string>{*id});
}

// --- Status ---

TEST_F(StoreTest, StatusTextFirstRuleThatApplies) {
    const struct {
        bool loaded, dirty, saving, boardsDirty, boardsSaving;
        std::optional<std::string> away;
        std::optional<std::string> status;
    } cases[] = {
        {false, false, false, false, false, {}, "Loading\u2026"},
        {true, false, false, false, false, {}, std::nullopt},
        {true, true, false, false, false, {}, "Edited"},
        {true, false, false, true, false, {}, "Edited"},
        {true, true, true, false, false, {}, "Saving\u2026"},
        {false, true, false, false, true, {}, "Saving\u2026"},
        {true, true, true, false, false, "no answer",
         "Offline: no answer. Edits are kept here until ark answers."},
        {false, false, false, false, false, "the daemon answered 500",
         "Offline: the daemon answered 500. Nothing to show yet."},
    };
    for (const auto& c : cases) {
        probe->loaded() = c.loaded;
        probe->dirty() = c.dirty;
        probe->saving() = c.saving;
        probe->boardsDirty() = c.boardsDirty;
        probe->boardsSaving() = c.boardsSaving;
        probe->away() = c.away;
        posted.clear();
        // tell posts the state alone, with no change before it, so one entry is expected for each
        // row.
        store->tell();
        EXPECT_EQ(store->status(), c.status);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].name, "KPStoreState");
    }
}

TEST_F(StoreTest, EveryChangeIsFollowedByAStateNotification) {
    store->changed("abc");
    store->changed(std::nullopt);
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(infoId(posted[0]), "abc");
    EXPECT_EQ(posted[1].name, "KPStoreState");
    EXPECT_TRUE(posted[2].info.isAbsent());
    EXPECT_EQ(posted[3].name, "KPStoreState");
    // Nothing has been adopted in this test, and announcing changes does not mark the store as
    // loaded.
    EXPECT_EQ(store->status(), "Loading\u2026");
}
