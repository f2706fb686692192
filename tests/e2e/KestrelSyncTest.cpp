// Several clients of one arkd: kestrel watchers that learn of every other
// client's change through the event stream alone, and two stores in one
// process editing the same and different notes until they agree.
#include <csignal>
#include <functional>

#include "E2EFixture.h"
#include "E2EStores.h"

namespace {

using Line = std::function<bool(const std::string&)>;

Line noteLine(const std::string& id, const std::string& title) {
    return [=](const std::string& line) { return isNoteLine(line, id, title); };
}
Line exactly(const std::string& want) {
    return [=](const std::string& line) { return line == want; };
}
Line startsWith(const std::string& head) {
    return [=](const std::string& line) { return line.rfind(head, 0) == 0; };
}

// Whether the child printed such a line already or prints one before the deadline.
bool printed(KTChild& child, const Line& wanted, std::chrono::milliseconds timeout = 60s) {
    for (const auto& line : child.seen())
        if (wanted(line)) return true;
    return child.readUntil(wanted, timeout).has_value();
}

}  // namespace

class KestrelSync : public E2EFixture {};

TEST_F(KestrelSync, WatchersSeeEveryOtherClientsChangesThroughTheEventStream) {
    auto w1 = spawnKestrel({"watch"}, "w1");
    auto w2 = spawnKestrel({"watch"}, "w2");
    ASSERT_TRUE(w1 && w2);
    ASSERT_TRUE(printed(*w1, startsWith("state\tlive\t")));
    ASSERT_TRUE(printed(*w2, startsWith("state\tlive\t")));
    const std::vector<KTChild*> watchers = {w1.get(), w2.get()};

    // Different notes from two clients.
    const std::string x = kestrel({"add", "x from a"}, "a").firstLine();
    const std::string y = kestrel({"add", "--color", "blue", "y from b"}, "b").firstLine();
    ASSERT_FALSE(x.empty());
    ASSERT_FALSE(y.empty());
    for (KTChild* w : watchers) {
        EXPECT_TRUE(printed(*w, exactly("note\t" + x + "\twhite\tCorkboard\tx from a")));
        EXPECT_TRUE(printed(*w, exactly("note\t" + y + "\tblue\tCorkboard\ty from b")));
    }

    // Each client edits the other's note, then both edit the same note in turn.
    EXPECT_EQ(kestrel({"edit", y, "y by a"}, "a").code, 0);
    EXPECT_EQ(kestrel({"edit", x, "x by b"}, "b").code, 0);
    EXPECT_EQ(kestrel({"edit", x, "x again by a"}, "a").code, 0);
    EXPECT_EQ(kestrel({"edit", x, "x last by b"}, "b").code, 0);
    for (KTChild* w : watchers) {
        EXPECT_TRUE(printed(*w, noteLine(y, "y by a")));
        EXPECT_TRUE(printed(*w, noteLine(x, "x last by b")));
    }
    EXPECT_EQ(textOnArk(x), "x last by b");
    EXPECT_EQ(textOnArk(y), "y by a");

    // Boards and deletions travel the same way.
    const std::string board = kestrel({"board", "add", "Shared"}, "b").firstLine();
    EXPECT_EQ(kestrel({"move", x, board}, "a").code, 0);
    EXPECT_EQ(kestrel({"rm", y}, "a").code, 0);
    for (KTChild* w : watchers) {
        EXPECT_TRUE(printed(*w, exactly("board\t" + board + "\tShared")));
        EXPECT_TRUE(printed(*w, exactly("note\t" + x + "\twhite\tShared\tx last by b")));
        EXPECT_TRUE(printed(*w, exactly("gone\t" + y)));
    }

    // The two editing clients agree with each other and with a newcomer.
    const std::string listed = kestrel({"list", "--search", "x"}, "a").out;
    EXPECT_EQ(listed, x + "\twhite\tShared\tx last by b\n");
    EXPECT_EQ(kestrel({"list", "--search", "x"}, "b").out, listed);
    EXPECT_EQ(kestrel({"list", "--search", "x"}, "c").out, listed);

    // A stop signal ends a watcher cleanly.
    w1->signal(SIGINT);
    w2->signal(SIGTERM);
    EXPECT_EQ(w1->wait(30s), 0);
    EXPECT_EQ(w2->wait(30s), 0);
}

TEST_F(TwoStores, EditsOfEitherReachTheOtherAndBothConverge) {
    ASSERT_TRUE(startBoth());

    // A's new note reaches B with no load asked for: the event stream brings it.
    const KTObject x = a_->store->newNoteOnBoard("");
    const std::string xid = *x->ktString("id");
    a_->store->setText("x by A", x);
    const int bChanges = b_->changes;
    ASSERT_TRUE(runUntil([&] { return textIn(*b_, xid) == "x by A"; }));
    EXPECT_GT(b_->changes, bChanges);

    // B edits A's note and makes one of its own; A sees both.
    b_->store->setText("x by B", b_->store->noteWithId(xid));
    const KTObject y = b_->store->newNoteOnBoard("");
    const std::string yid = *y->ktString("id");
    b_->store->setText("y by B", y);
    ASSERT_TRUE(
        runUntil([&] { return textIn(*a_, xid) == "x by B" && textIn(*a_, yid) == "y by B"; }));

    // Both edit the same note within the same moment: they settle on one text,
    // the daemon's.
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    a_->store->setText("x at once by A", a_->store->noteWithId(xid));
    b_->store->setText("x at once by B", b_->store->noteWithId(xid));
    ASSERT_TRUE(runUntil([&] {
        return settled() && textIn(*a_, xid) == textIn(*b_, xid) &&
               textOnArk(xid) == textIn(*a_, xid);
    }));
    const auto agreed = textIn(*a_, xid);
    EXPECT_TRUE(agreed == "x at once by A" || agreed == "x at once by B") << agreed.value_or("-");
    EXPECT_EQ(a_->store->serialize(nullptr), b_->store->serialize(nullptr));
}

// Two whole-document uploads of the same moment: the daemon refuses the one
// built on a document it has since replaced, and its client merges and sends again.
TEST_F(TwoStores, EditsOfDifferentNotesAtTheSameMomentAreBothKept) {
    ASSERT_TRUE(startBoth());
    const KTObject x = a_->store->newNoteOnBoard("");
    const std::string xid = *x->ktString("id");
    a_->store->setText("x", x);
    const KTObject y = b_->store->newNoteOnBoard("");
    const std::string yid = *y->ktString("id");
    b_->store->setText("y", y);
    ASSERT_TRUE(runUntil(
        [&] { return settled() && textIn(*a_, yid) == "y" && textIn(*b_, xid) == "x"; }, 30s))
        << "ark: x=" << textOnArk(xid).value_or("-") << " y=" << textOnArk(yid).value_or("-")
        << "; A: x=" << textIn(*a_, xid).value_or("-") << " y=" << textIn(*a_, yid).value_or("-")
        << "; B: x=" << textIn(*b_, xid).value_or("-") << " y=" << textIn(*b_, yid).value_or("-");

    // Each edits a different note; both uploads leave within the same moment.
    a_->store->setText("x edited by A", a_->store->noteWithId(xid));
    b_->store->setText("y edited by B", b_->store->noteWithId(yid));
    EXPECT_TRUE(runUntil(
        [&] {
            return settled() && textOnArk(xid) == "x edited by A" &&
                   textOnArk(yid) == "y edited by B" && textIn(*a_, yid) == "y edited by B" &&
                   textIn(*b_, xid) == "x edited by A";
        },
        30s))
        << "ark: x=" << textOnArk(xid).value_or("-") << " y=" << textOnArk(yid).value_or("-")
        << "; A: y=" << textIn(*a_, yid).value_or("-")
        << "; B: x=" << textIn(*b_, xid).value_or("-");
}

// A client that keeps the plain stamp rule (it reads without naming itself
// and writes whole documents) changes a note that a merging client is
// editing: the merge keeps both edits with a stamp above both, which the
// plain client then takes as it is, so all agree.
TEST_F(TwoStores, APlainStampClientBesideMergingOnesConverges) {
    ASSERT_TRUE(startBoth());
    const KTObject x = a_->store->newNoteOnBoard("");
    const std::string xid = *x->ktString("id");
    a_->store->setText("one two three", x);
    ASSERT_TRUE(runUntil([&] {
        return settled() && textOnArk(xid) == "one two three" &&
               textIn(*b_, xid) == "one two three";
    }));

    a_->store->setText("zero one two three", a_->store->noteWithId(xid));
    // The plain client: read, change the note with a newer stamp, write back.
    const KTObject doc = notesOnArk();
    ASSERT_TRUE(doc);
    int64_t plainStamp = 0;
    for (const KTValue& v : *doc->ktArray("notes")) {
        const KTObject note = v.object();
        if (*note->ktString("id") != xid) continue;
        plainStamp = KPStore::bumped(note);
        note->set("text", "one two three four");
        note->set("updated", plainStamp);
    }
    httplib::Client http("127.0.0.1", port_);
    http.set_bearer_token_auth(token_);
    const auto put = http.Put("/v1/apps/Notes/data/notes.json",
                              {{"X-Ark-Client", "0123456789abcdef"}, {"X-Ark-Seq", "1"}},
                              KTJSON::dataWithObject(doc), "application/json");
    ASSERT_TRUE(put && put->status == 200);

    ASSERT_TRUE(runUntil([&] {
        return settled() && textOnArk(xid) == "zero one two three four" &&
               textIn(*a_, xid) == textOnArk(xid) && textIn(*b_, xid) == textOnArk(xid);
    })) << "ark: "
        << textOnArk(xid).value_or("-") << "; A: " << textIn(*a_, xid).value_or("-")
        << "; B: " << textIn(*b_, xid).value_or("-");
    // Above the plain client's stamp: by its own rule it takes the merge.
    EXPECT_GT(a_->store->noteWithId(xid)->ktLong("updated"), plainStamp);
    EXPECT_EQ(a_->store->serialize(nullptr), b_->store->serialize(nullptr));
}
