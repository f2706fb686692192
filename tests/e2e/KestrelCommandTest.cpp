// kestrel's commands against a real arkd: what each prints, what reaches the
// daemon, what is refused, and that the window's own settings stay untouched.
#include <filesystem>
#include <regex>

#include "E2EFixture.h"
#include "KPArk.h"
#include "KTSecretKeychain.h"

namespace {

// The daemon's record of the note with the id, or null.
KTObject recordIn(const KTObject& doc, const std::string& arrayKey, const std::string& id) {
    // A missing document, a missing array and an id that is not there all give null, so the result
    // of a failed fetch can be passed straight in. A caller that goes on to read fields has to
    // tell these apart from a found record itself.
    if (!doc || !doc->ktArray(arrayKey)) return nullptr;
    for (const KTValue& v : *doc->ktArray(arrayKey)) {
        const KTObject record = v.object();
        // A record without an id is passed over; the string is tested before it is dereferenced.
        if (record && record->ktString("id") && *record->ktString("id") == id) return record;
    }
    return nullptr;
}

// regex_match wants the whole string to fit, so a trailing line feed, a prefix or a thirteenth
// character fails, not just a wrong letter.
bool isId(const std::string& text) {
    return std::regex_match(text, std::regex("[0-9a-z]{12}"));
}

}  // namespace

class KestrelCommand : public E2EFixture {
  protected:
    // Reads the boards straight from the daemon over HTTP, past kestrel and its caches, so a check
    // on it shows what was really uploaded. A failed request or a status other than 200 gives
    // null, which recordIn accepts.
    KTObject boardsOnArk() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_bearer_token_auth(token_);
        const auto res = c.Get("/v1/apps/Notes/data/boards.json");
        // The result tests false when no answer came at all, so it has to be tested before the
        // status is read.
        if (!res || res->status != 200) return nullptr;
        return KTJSON::parse(res->body).object();
    }
};

// Runs without a client name act as client "a"; "b" has a cache of its own. Changes made by one
// are read through the other, so they must have passed through the daemon. The steps build on each
// other: the note leaves the board and is deleted before the board is.
TEST_F(KestrelCommand, NotesAndBoardsFromMakingToDeleting) {
    const KestrelRun board = kestrel({"board", "add", "Work"});
    ASSERT_EQ(board.code, 0) << board.err;
    const std::string b = board.firstLine();
    ASSERT_TRUE(isId(b)) << board.out;
    EXPECT_EQ(board.out, b + "\n");  // the id alone

    // The text has two lines on purpose: list prints only the first, while show and the daemon's
    // record must keep both.
    const KestrelRun add = kestrel({"add", "--board", b, "--color", "pink", "Buy milk\nand bread"});
    ASSERT_EQ(add.code, 0) << add.err;
    const std::string n = add.firstLine();
    ASSERT_TRUE(isId(n)) << add.out;
    EXPECT_EQ(add.out, n + "\n");
    KTObject onArk = recordIn(notesOnArk(), "notes", n);
    ASSERT_TRUE(onArk);
    EXPECT_EQ(*onArk->ktString("text"), "Buy milk\nand bread");
    EXPECT_EQ(*onArk->ktString("color"), "pink");
    EXPECT_EQ(*onArk->ktString("board"), b);

    // Another client sees it as the daemon holds it.
    EXPECT_EQ(kestrel({"list", "--board", b}, "b").out, n + "\tpink\tWork\tBuy milk\n");
    // Without --board, list means the first board and not all boards, so the note on Work is
    // absent here.
    EXPECT_EQ(kestrel({"list"}, "b").out, "");  // the first board is empty
    // A search without --board does reach the note on Work. Case and the double space do not
    // matter, and the words need not be adjacent: "MILK" matches in the first line and "bread" in
    // the second.
    EXPECT_EQ(kestrel({"list", "--search", "MILK  bread"}, "b").out,
              n + "\tpink\tWork\tBuy milk\n");
    // The first board's id is the empty string, so its line starts with the tab.
    EXPECT_EQ(kestrel({"boards"}, "b").out, "\tCorkboard\n" + b + "\tWork\n");

    const KestrelRun show = kestrel({"show", n}, "b");
    EXPECT_EQ(show.code, 0);
    // One search for the three lines together also checks their order and that nothing stands
    // between them; what comes before or after is left open.
    EXPECT_NE(show.out.find("id\t" + n + "\ncolour\tpink\nboard\tWork\t" + b + "\n"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("\n\nBuy milk\nand bread\n"), std::string::npos) << show.out;

    // The JSON forms are the records as the daemon holds them.
    const KTObject shown = KTJSON::parse(kestrel({"show", n, "--json"}, "b").out).object();
    ASSERT_TRUE(shown);
    // onArk was fetched before these runs, but it still holds, as only reads by "b" have happened
    // since.
    EXPECT_EQ(*shown, *onArk);
    const KTArray listed =
        KTJSON::parse(kestrel({"list", "--board", b, "--json"}, "b").out).array();
    ASSERT_TRUE(listed && listed->size() == 1);
    EXPECT_EQ(*(*listed)[0].object(), *onArk);
    const KTArray boards = KTJSON::parse(kestrel({"boards", "--json"}, "b").out).array();
    // One board here against two lines in the text form: the first board is printed there but has
    // no record in the JSON.
    ASSERT_TRUE(boards && boards->size() == 1);
    EXPECT_EQ(*(*boards)[0].object(), *recordIn(boardsOnArk(), "items", b));

    // Text from standard input; its final line feed is dropped.
    EXPECT_EQ(kestrel({"edit", n, "-"}, "b", "New title\nsecond line\n").code, 0);
    EXPECT_EQ(textOnArk(n), "New title\nsecond line");
    // White and the first board are the defaults and are stored by leaving the key out. After
    // these two runs the record has neither "color" nor "board", yet list still prints "white" and
    // "Corkboard".
    EXPECT_EQ(kestrel({"color", n, "white"}).code, 0);
    EXPECT_EQ(kestrel({"move", n, ""}).code, 0);
    // The earlier object is a snapshot, so the record has to be fetched again to see the edits.
    onArk = recordIn(notesOnArk(), "notes", n);
    ASSERT_TRUE(onArk);
    EXPECT_FALSE(onArk->contains("color"));
    EXPECT_FALSE(onArk->contains("board"));
    EXPECT_EQ(kestrel({"list"}, "b").out, n + "\twhite\tCorkboard\tNew title\n");

    EXPECT_EQ(kestrel({"board", "rename", b, "Home"}, "b").code, 0);
    EXPECT_EQ(*recordIn(boardsOnArk(), "items", b)->ktString("name"), "Home");
    EXPECT_EQ(kestrel({"boards"}).out, "\tCorkboard\n" + b + "\tHome\n");

    EXPECT_EQ(kestrel({"rm", n}).code, 0);
    onArk = recordIn(notesOnArk(), "notes", n);
    ASSERT_TRUE(onArk);  // a tombstone, so other clients learn of the deletion
    EXPECT_GT(onArk->ktLong("deleted"), 0);
    EXPECT_EQ(kestrel({"list"}, "b").out, "");
    // The record is still on the daemon, but a deleted note counts as unknown to show, which exits
    // with 1.
    EXPECT_EQ(kestrel({"show", n}, "b").code, 1);

    EXPECT_EQ(kestrel({"board", "rm", b}, "b").code, 0);
    // Boards are deleted the same way as notes: the record stays with a positive "deleted", and
    // only the listing drops it.
    EXPECT_GT(recordIn(boardsOnArk(), "items", b)->ktLong("deleted"), 0);
    EXPECT_EQ(kestrel({"boards"}).out, "\tCorkboard\n");
}

TEST_F(KestrelCommand, StatusTellsWhereAndWhat) {
    ASSERT_EQ(kestrel({"add", "one"}).code, 0);
    const KestrelRun status = kestrel({"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("ark\t" + url_ + "\nstatus\tok\nloaded\tyes\n"), std::string::npos)
        << status.out;
    // The board count is 0 because the first board, which is always listed, is not counted.
    EXPECT_NE(
        status.out.find("notes\t1\nboards\t0\npending\tno\ncache\t" + cacheFolder("a") + "\n"),
        std::string::npos)
        << status.out;
    const KTObject json = KTJSON::parse(kestrel({"status", "--json"}).out).object();
    ASSERT_TRUE(json);
    EXPECT_EQ(*json->ktString("ark"), url_);
    EXPECT_EQ(json->ktLong("notes"), 1);
    EXPECT_FALSE(json->ktBool("pending"));
    // The JSON form has null where the text form prints "ok".
    EXPECT_TRUE(json->get("status").isNull());
}

// One row of the table of refused calls: the arguments, a piece of the expected message and, if
// needed, standard input. The name only labels a failure.
struct Refused {
    const char* name;
    std::vector<std::string> args;  // "@" stands for an existing note's id
    const char* says;               // part of the message
    // Set only by the row that adds from "-". Its "\n" loses the final line feed and leaves an
    // empty text, hence "the text is empty".
    std::optional<std::string> input = std::nullopt;
};

TEST_F(KestrelCommand, RefusesBadInputWithStatusOneAndChangesNothing) {
    const std::string id = kestrel({"add", "keep me"}).firstLine();
    ASSERT_TRUE(isId(id));
    // The whole document is kept as text, so a change to any note, or an added one, shows in the
    // comparison after the loop.
    const std::string before = KTJSON::dataWithObject(notesOnArk());

    // The made-up ids have the twelve characters of a real one ("nosuchnote00", "nosuchboard0"),
    // so they are refused for being unknown and not for their shape. "Pink" shows that colour
    // names are case-sensitive.
    const std::vector<Refused> cases = {
        {"no command", {}, "no command given"},
        {"unknown command", {"frob"}, "unknown command frob"},
        {"board without verb", {"board"}, "board wants add, rename or rm"},
        {"missing word", {"show"}, "usage: kestrel show ID"},
        {"extra word", {"rm", "@", "x"}, "usage: kestrel rm ID"},
        {"option of another command", {"list", "--color", "pink"}, "usage: kestrel list"},
        {"json where it has no form", {"add", "--json", "x"}, "usage: kestrel add"},
        {"unknown option", {"list", "--colour-me"}, "unknown option --colour-me"},
        {"option without value", {"list", "--board"}, "--board wants a value"},
        {"unknown note", {"edit", "nosuchnote00", "x"}, "no note with id nosuchnote00"},
        {"unknown note to show", {"show", "nosuchnote00"}, "no note with id nosuchnote00"},
        {"unknown colour", {"color", "@", "mauve"}, "unknown colour mauve"},
        {"unknown colour on add", {"add", "--color", "Pink", "x"}, "unknown colour Pink"},
        {"unknown board", {"move", "@", "nosuchboard0"}, "no board with id nosuchboard0"},
        {"unknown board on add", {"add", "--board", "nosuchboard0", "x"}, "no board with id"},
        {"unknown board to list", {"list", "--board", "nosuchboard0"}, "no board with id"},
        {"empty note", {"add", ""}, "the text is empty"},
        {"empty note from input", {"add", "-"}, "the text is empty", "\n"},
        {"text not UTF-8", {"edit", "@", "bad \xff byte"}, "the text is not UTF-8"},
        {"first board renamed", {"board", "rename", "", "X"}, "the first board keeps its name"},
        {"first board deleted", {"board", "rm", ""}, "the first board stays"},
        {"board without name", {"board", "add", ""}, "a board needs a name"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and the note's id is known only at run time, so "@" is replaced in a
        // copy.
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            if (a == "@") a = id;
        const KestrelRun run = kestrel(args, "a", c.input);
        // Status 1 means that the call itself was refused; 2, in the tests below, means that the
        // daemon could not be reached or did not accept the token.
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(KTJSON::dataWithObject(notesOnArk()), before);
}

TEST_F(KestrelCommand, HelpNamesEveryCommandAndTheExitStatuses) {
    // No address, token file or cache folder is given, so help must work without any of them.
    const KestrelRun help = runKestrel({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* word :
         {"list [--board ID] [--search WORDS]", "show ID", "add [--board ID]", "edit ID TEXT",
          "color ID NAME", "move ID BOARD", "rm ID", "boards", "board add NAME",
          "board rename ID NAME", "board rm ID", "watch", "status", "--json", "--ark URL",
          "--token-file FILE", "--cache DIR", "Exit status: 0"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST_F(KestrelCommand, UsesTheWindowsAddressWithoutChangingItsSettings) {
    // The window's settings file, as the window writes it.
    const std::string conf = tmp / "config/Kestrel Notes/Kestrel Notes.conf";
    std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is read back. The address ends in a slash, which must not show up in the cache folder's
    // name below.
    std::ofstream(conf) << "[General]\nArkURL=" << url_ << "/\n";
    const std::string written = readFile(conf);

    // No --ark: the window's address; no --cache: the companion's own folder.
    const KestrelRun add =
        runKestrel({"--token-file", tmp / "token", "add", "through the window's address"});
    ASSERT_EQ(add.code, 0) << add.err;
    EXPECT_EQ(textOnArk(add.firstLine()), "through the window's address");
    const std::string own = tmp / "data/Kestrel Notes Companion/Kestrel Notes/127.0.0.1_" +
                            std::to_string(port_) + "/notes.json";
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_FALSE(std::filesystem::exists(tmp / "data/Kestrel Notes"));

    // --ark names another daemon: used for the run, never stored.
    std::ofstream(conf) << "[General]\nArkURL=http://127.0.0.1:1\n";
    const std::string other = readFile(conf);
    const KestrelRun list =
        runKestrel({"--ark", url_, "--token-file", tmp / "token", "--cache", tmp / "c", "list"});
    // The settings now name port 1, where the test's arkd does not listen, so success here can
    // only come from --ark.
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, add.firstLine() + "\twhite\tCorkboard\tthrough the window's address\n");
    EXPECT_EQ(readFile(conf), other);
    // Makes sure the file really changed between the two runs, so the check above compared against
    // the new content.
    EXPECT_NE(written, other);

    std::filesystem::remove(conf);
    const KestrelRun none = runKestrel({"--token-file", tmp / "token", "list"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no ark address"), std::string::npos) << none.err;
}

TEST_F(KestrelCommand, WrongTokenIsReportedAndTheEditKept) {
    const std::string id = kestrel({"add", "before"}).firstLine();
    ASSERT_TRUE(isId(id));
    std::ofstream(tmp / "wrong") << "not-the-token\n";
    // The cache folder is the one of client "a", so the note is already known there and the later
    // plain run finds the same pending.json.
    const KestrelRun run = runKestrel({"--ark", url_, "--token-file", tmp / "wrong", "--cache",
                                       tmp / "client-a", "edit", id, "after"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("the daemon wants a token"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("pending.json"), std::string::npos) << run.err;
    EXPECT_EQ(textOnArk(id), "before");
    EXPECT_NE(readFile(cacheFolder("a") + "/pending.json").find("\"after\""), std::string::npos);

    // With the right token the next run sends it.
    EXPECT_EQ(kestrel({"status"}).code, 0);
    EXPECT_EQ(textOnArk(id), "after");
    EXPECT_FALSE(std::filesystem::exists(cacheFolder("a") + "/pending.json"));
}

TEST_F(KestrelCommand, OfflineEditWaitsInPendingForTheDaemon) {
    const std::string id = kestrel({"add", "before"}).firstLine();
    ASSERT_TRUE(isId(id));
    // The note was added while the daemon was up, so the cache already holds it when the edit is
    // made offline.
    stopArkd();

    const KestrelRun offline = kestrel({"edit", id, "written offline"});
    EXPECT_EQ(offline.code, 2);
    EXPECT_NE(offline.err.find("Offline: "), std::string::npos) << offline.err;
    EXPECT_NE(offline.err.find("kept in pending.json and sent on the next run"), std::string::npos)
        << offline.err;
    // Reading still works from the cache, and says that ark is away.
    const KestrelRun list = kestrel({"list"});
    // The listing is complete and includes the unsent edit, but the status is still 2, so a script
    // can tell that it came from the cache.
    EXPECT_EQ(list.code, 2);
    EXPECT_EQ(list.out, id + "\twhite\tCorkboard\twritten offline\n");

    // The same port is needed: the cache folder is named after the address, so on another port the
    // next run would not find the pending edit.
    startArkd(port_);
    // Restarting the daemon delivers nothing by itself; the edit goes out only with the next
    // kestrel run.
    EXPECT_EQ(textOnArk(id), "before");
    const KestrelRun status = kestrel({"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(textOnArk(id), "written offline");
}

TEST_F(KestrelCommand, TakesTheWindowsTokenFromTheKeychainAndLeavesItThere) {
    // The window's own keychain item is used, so only a private session will do.
    if (!std::getenv("KT_IN_SESSION") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the private keyring of scripts/with-session";
    KTSecretKeychain keychain;
    // The account of the settings folder kestrel runs with (its own XDG_CONFIG_HOME).
    const std::string service(KPArk::kService),
        account(KPArk::accountFor(tmp / "config", tmp / "home/.config"));
    // Stops before anything is written if the account were the default one, so that item is never
    // touched.
    ASSERT_NE(account, KPArk::kAccount);
    std::string error;
    // An empty result can mean no item or a failed lookup; only the error text tells them apart.
    // The old value decides between replace and add here, and between restoring and removing at
    // the end.
    const auto before = keychain.find(service, account, &error);
    ASSERT_TRUE(error.empty()) << error;
    if (before)
        ASSERT_TRUE(keychain.replace(service, account, token_, &error)) << error;
    else
        ASSERT_TRUE(keychain.add(service, account, token_, &error)) << error;

    // Without --token-file the keychain is the only source of the token, so a successful add
    // proves it was read.
    const KestrelRun add = runKestrel(
        {"--ark", url_, "--cache", tmp / "client-k", "add", "with the keychain's token"});
    EXPECT_EQ(add.code, 0) << add.err;
    EXPECT_EQ(textOnArk(add.firstLine()), "with the keychain's token");

    // A token file is used for the run only; the keychain keeps the window's token.
    std::ofstream(tmp / "other") << "another-token\n";
    const KestrelRun other = runKestrel(
        {"--ark", url_, "--token-file", tmp / "other", "--cache", tmp / "client-k", "list"});
    // The wrong token from the file wins over the right one in the keychain, so the run fails. The
    // checks from the add onwards are EXPECTs, so a failure still reaches the restoring below.
    EXPECT_EQ(other.code, 2);
    EXPECT_EQ(keychain.find(service, account), token_);

    // Puts the keychain back as it was found: the former token if there was one, otherwise no
    // item.
    if (before)
        keychain.replace(service, account, *before);
    else
        keychain.remove(service, account);
}
