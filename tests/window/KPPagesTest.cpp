// The choices over the listed notes: positions, the note kept or taken after
// a refresh, page numbers and the next note, turning, following the note on
// the pad to its board, what a delete asks, and the range marked after an edit.
#include "KPPages.h"
#include "KPStoreProbe.h"

namespace {

// The text is not empty by default, which matters where an empty note is treated differently, as
// in DeleteKinds.
KTObject n(const char* id, const char* text = "x") {
    return KTMakeObject({{"id", id}, {"text", text}});
}

std::string idOf(const KTObject& note) {
    return note ? *note->ktString("id") : "<none>";
}

}  // namespace

TEST(Pages, PageOf) {
    // "a" is listed twice on purpose: the first place counts.
    const std::vector<KTObject> pages = {n("a"), n("b"), n("a")};
    EXPECT_EQ(pageOf(pages, "a"), 0);
    EXPECT_EQ(pageOf(pages, "b"), 1);
    EXPECT_EQ(pageOf(pages, "c"), -1);
    EXPECT_EQ(pageOf(pages, ""), -1);
    EXPECT_EQ(pageOf({}, "a"), -1);
    // A note without an id is not found by an empty one.
    EXPECT_EQ(pageOf({KTMakeObject({{"text", "no id"}})}, ""), -1);
}

// `was` is the selected note's position before the refresh. A note still listed stays chosen
// wherever it is now. Otherwise the note now at `was` is taken, held within the list: with two
// notes left, 9 becomes 1 and gives "c", and -1 gives the first.
TEST(Pages, NoteAfterRefresh) {
    const KTObject a = n("a"), b = n("b"), c = n("c");
    const std::vector<KTObject> abc = {a, b, c}, ac = {a, c};
    const struct {
        const char* name;
        std::vector<KTObject> pages;
        KTObject selected;
        int was;
        const char* shown;
    } cases[] = {
        {"still listed", abc, b, 1, "b"},
        {"still listed elsewhere", ac, c, 0, "c"},
        {"deleted: the next takes its place", ac, b, 1, "c"},
        {"deleted last: the new last", ac, n("d"), 2, "c"},
        {"far past the end", ac, b, 9, "c"},
        {"none selected", abc, nullptr, -1, "a"},
        {"was not listed", abc, n("z"), -1, "a"},
        {"empty list", {}, b, 1, "<none>"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(idOf(KPNoteAfterRefresh(k.pages, k.selected, k.was)), k.shown) << k.name;
}

TEST(Pages, PageNumberAndNextNote) {
    const KTObject a = n("a"), b = n("b");
    const std::vector<KTObject> pages = {a, b};
    // Page numbers count from 1, and 0 means the note is not listed; `next` is null then, as after
    // the last page.
    EXPECT_EQ(KPPageFor(pages, a).page, 1);
    EXPECT_EQ(KPPageFor(pages, a).next, b);
    EXPECT_EQ(KPPageFor(pages, b).page, 2);
    EXPECT_EQ(KPPageFor(pages, b).next, nullptr);
    EXPECT_EQ(KPPageFor(pages, n("z")).page, 0);
    EXPECT_EQ(KPPageFor(pages, n("z")).next, nullptr);
    EXPECT_EQ(KPPageFor(pages, nullptr).page, 0);
}

TEST(Pages, TurnTargets) {
    const std::vector<KTObject> pages = {n("a"), n("b"), n("c")};
    // The target is an index counted from 0, unlike the page number above.
    EXPECT_EQ(KPTurnTarget(pages, "b", 1), 2);
    EXPECT_EQ(KPTurnTarget(pages, "b", -1), 0);
    EXPECT_EQ(KPTurnTarget(pages, "c", 1), std::nullopt);   // the last page beeps
    EXPECT_EQ(KPTurnTarget(pages, "a", -1), std::nullopt);  // the first page beeps
    // An unlisted id behaves like position -1: one step forward is 0, one step back is outside the
    // list.
    EXPECT_EQ(KPTurnTarget(pages, "z", 1), 0);              // from no page: forward to the first
    EXPECT_EQ(KPTurnTarget(pages, "z", -1), std::nullopt);
    EXPECT_EQ(KPTurnTarget({}, "", 1), std::nullopt);
}

// A note already deleted is refused even though it has text. One with empty or missing text goes
// without a question; only words make it ask.
TEST(Pages, DeleteKinds) {
    EXPECT_EQ(KPDeleteKindOf(nullptr), KPDeleteKind::Refuse);
    EXPECT_EQ(KPDeleteKindOf(KTMakeObject({{"id", "a"}, {"text", "x"}, {"deleted", 5}})),
              KPDeleteKind::Refuse);
    EXPECT_EQ(KPDeleteKindOf(n("a", "")), KPDeleteKind::Delete);
    EXPECT_EQ(KPDeleteKindOf(KTMakeObject({{"id", "a"}})), KPDeleteKind::Delete);
    EXPECT_EQ(KPDeleteKindOf(n("a", "words")), KPDeleteKind::Ask);
}

TEST(Pages, EditedRange) {
    // The arguments are the start, the length and the whole text's length. A range that does not
    // fit gives the whole text: 9+2 is 11, past 10, while 10+0 just fits as a caret at the end.
    EXPECT_EQ(KPEditedRange(3, 2, 10), (KPRange{3, 2}));
    EXPECT_EQ(KPEditedRange(10, 0, 10), (KPRange{10, 0}));
    EXPECT_EQ(KPEditedRange(-1, 2, 10), (KPRange{0, 10}));
    EXPECT_EQ(KPEditedRange(9, 2, 10), (KPRange{0, 10}));
    EXPECT_EQ(KPEditedRange(11, 0, 10), (KPRange{0, 10}));
}

class Follow : public StoreTest {
  protected:
    void SetUp() override {
        // Has to come first, as the lines below already use the store.
        StoreTest::SetUp();
        // Only "w" is a known board, so the stray note's "gone" leads nowhere.
        readBoards({board("w", "Work", 1)});
        store->adoptDisk(J("{'notes':[{'id':'a','text':'one','created':1,'updated':1},"
                           "{'id':'b','text':'two','board':'w','created':2,'updated':2},"
                           "{'id':'s','text':'stray','board':'gone','created':3,'updated':3},"
                           "{'id':'x','text':'old','board':'w','created':4,'updated':4,"
                           "'deleted':5}]}")
                             .object());
    }
};

// The last two arguments tell whether the corkboard shows and which board the window is on. An
// empty answer is the first board, where notes without a known board belong; nullopt means stay,
// and it is not the same as "".
TEST_F(Follow, ThePadsNoteTakesTheWindowToItsBoard) {
    EXPECT_EQ(KPBoardToFollow(*store, note("b"), false, ""), "w");
    EXPECT_EQ(KPBoardToFollow(*store, note("a"), false, "w"), "");
    EXPECT_EQ(KPBoardToFollow(*store, note("s"), false, "w"), "");  // unknown board: the first
    EXPECT_EQ(KPBoardToFollow(*store, note("b"), false, "w"), std::nullopt);
    EXPECT_EQ(KPBoardToFollow(*store, note("b"), true, ""), std::nullopt);   // corkboard shows
    EXPECT_EQ(KPBoardToFollow(*store, note("x"), false, ""), std::nullopt);  // deleted
    EXPECT_EQ(KPBoardToFollow(*store, nullptr, false, "w"), std::nullopt);
}
