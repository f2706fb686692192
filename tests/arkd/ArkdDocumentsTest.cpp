// Documents over HTTP: auth, 404 then PUT then GET, stale writes (per client
// seq, and writes built on an older read), names, malformed and huge bodies,
// methods, and kill -9 between acknowledged PUTs.
#include <KTJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ArkdFixture.h"
#include "ArkdRaw.h"

namespace {

using namespace std::chrono_literals;

class ArkdDocuments : public ArkdFixture {};

struct AuthCase {
    const char* authorization;  // header value, empty for none
    int expected;
};

TEST_F(ArkdDocuments, WithoutATokenEveryRequestIsAccepted) {
    startArkd();
    for (const char* header : {"", "Authorization: Bearer anything\r\n"}) {
        auto a = ArkdRaw::request(arkd->port(), "GET", "/v1/auth", header);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 204) << header;
    }
}

TEST_F(ArkdDocuments, WithATokenOnlyTheBearerOfItGetsIn) {
    writeFile(tmp / "token", "s3cret-Token\n");
    startArkd({"--token-file", tmp / "token"});
    const AuthCase cases[] = {
        {"", 401},
        {"Bearer wrong", 401},
        {"Bearer s3cret-Token", 204},
        {"bearer s3cret-Token", 204},
        {"Bearer s3cret-Token-and-more", 401},
        {"Bearer s3cret", 401},
        {"Basic eDpzM2NyZXQtVG9rZW4=", 401},  // Basic is for the desk only
        {"s3cret-Token", 401},
    };
    for (const auto& c : cases) {
        const std::string header =
            *c.authorization ? std::string("Authorization: ") + c.authorization + "\r\n" : "";
        for (const char* target :
             {"/v1/auth", "/v1/apps/Notes/data/notes.json", "/v1/apps/events"}) {
            if (c.expected == 204 && std::string(target) != "/v1/auth") continue;
            auto a = ArkdRaw::request(arkd->port(), "GET", target, header);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, c.expected) << c.authorization << " " << target;
            if (a->status == 401) {
                EXPECT_EQ(a->headers["www-authenticate"].rfind("Bearer", 0), 0u);
            }
        }
    }
    // A PUT without the token stores nothing.
    auto put = ArkdRaw::request(arkd->port(), "PUT", "/v1/apps/Notes/data/x", "", "{}");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 401);
    auto cli = client("s3cret-Token");
    EXPECT_EQ(cli->Get("/v1/apps/Notes/data/x")->status, 404);
}

TEST_F(ArkdDocuments, MissingThenStoredThenRead) {
    startArkd();
    auto cli = client();
    const std::string path = docPath("Notes", "notes.json");
    auto missing = cli->Get(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    const std::string doc =
        R"({"notes":[{"id":"a1","text":"Hello \u00e9 😀","created":1,"updated":2}],"x":1.5})";
    auto put = cli->Put(path, doc, "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    EXPECT_EQ(KTJSON::parse(put->body), KTJSON::parse(R"({"status":"ok"})"));

    auto got = cli->Get(path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(KTJSON::parse(got->body), KTJSON::parse(doc));

    // Apps and documents are kept apart.
    EXPECT_EQ(cli->Get(docPath("Other", "notes.json"))->status, 404);
    EXPECT_EQ(cli->Get(docPath("Notes", "boards.json"))->status, 404);

    // A later PUT replaces the whole document.
    ASSERT_EQ(cli->Put(path, R"({"notes":[]})", "application/json")->status, 200);
    EXPECT_EQ(KTJSON::parse(cli->Get(path)->body), KTJSON::parse(R"({"notes":[]})"));
}

TEST_F(ArkdDocuments, StaleWritesAreRefusedPerClientAndDocumentAndAcrossRestarts) {
    startArkd();
    const auto put = [&](const std::string& name, const std::string& body,
                         const httplib::Headers& headers) -> std::string {
        auto cli = client();
        auto r = cli->Put(docPath("Notes", name), headers, body, "application/json");
        if (!r || r->status != 200) return "failed";
        const KTObject answer = KTJSON::parse(r->body).object();
        const std::string* status = answer ? answer->ktString("status") : nullptr;
        return status ? *status : "";
    };
    const auto from = [](const char* client, const char* seq) {
        return httplib::Headers{{"X-Ark-Client", client}, {"X-Ark-Seq", seq}};
    };
    EXPECT_EQ(put("n.json", R"({"v":1})", from("aaaaaaaaaaaaaaaa", "100")), "ok");
    EXPECT_EQ(put("n.json", R"({"v":2})", from("aaaaaaaaaaaaaaaa", "100")), "stale");
    EXPECT_EQ(put("n.json", R"({"v":3})", from("aaaaaaaaaaaaaaaa", "99")), "stale");
    EXPECT_EQ(KTJSON::parse(client()->Get(docPath("Notes", "n.json"))->body).object()->ktLong("v"),
              1);
    EXPECT_EQ(put("n.json", R"({"v":4})", from("aaaaaaaaaaaaaaaa", "101")), "ok");
    // Another client, another document, and a PUT without the headers are not held back.
    EXPECT_EQ(put("n.json", R"({"v":5})", from("bbbbbbbbbbbbbbbb", "1")), "ok");
    EXPECT_EQ(put("m.json", R"({"v":6})", from("aaaaaaaaaaaaaaaa", "1")), "ok");
    EXPECT_EQ(put("n.json", R"({"v":7})", {}), "ok");
    EXPECT_EQ(KTJSON::parse(client()->Get(docPath("Notes", "n.json"))->body).object()->ktLong("v"),
              7);

    // The last seq of each writer survives a restart.
    ASSERT_EQ(arkd->stop(), 0);
    startArkd();
    EXPECT_EQ(put("n.json", R"({"v":8})", from("aaaaaaaaaaaaaaaa", "101")), "stale");
    EXPECT_EQ(put("n.json", R"({"v":9})", from("aaaaaaaaaaaaaaaa", "102")), "ok");
    EXPECT_EQ(put("n.json", R"({"v":10})", from("aaaaaaaaaaaaaaaa", "nope")), "failed");
    EXPECT_EQ(KTJSON::parse(client()->Get(docPath("Notes", "n.json"))->body).object()->ktLong("v"),
              9);
}

// Two clients writing whole documents: one that read the document naming
// itself is refused once another stored it after that read.
class ArkdReadThenWrite : public ArkdDocuments {
  protected:
    void SetUp() override {
        startArkd();
        if (arkd) client_ = client();
    }

    // The status a PUT was answered with; builtOn, when given, is sent as "X-Ark-Read".
    std::string put(const std::string& client, int64_t seq, const std::string& body,
                    const std::string& builtOn = "") {
        httplib::Headers headers = {{"X-Ark-Client", client}, {"X-Ark-Seq", std::to_string(seq)}};
        if (!builtOn.empty()) headers.emplace("X-Ark-Read", builtOn);
        auto r = client_->Put(docPath("Notes", "notes.json"), headers, body, "application/json");
        if (!r || r->status != 200) return "failed";
        lastVersion_ = r->get_header_value("X-Ark-Version");
        const KTObject answer = KTJSON::parse(r->body).object();
        const std::string* status = answer ? answer->ktString("status") : nullptr;
        return status ? *status : "";
    }
    // The status of a GET, naming the client unless it is empty.
    int read(const std::string& client) {
        httplib::Headers headers;
        if (!client.empty()) headers.emplace("X-Ark-Client", client);
        auto r = client_->Get(docPath("Notes", "notes.json"), headers);
        return r ? r->status : -1;
    }
    std::string stored() {
        auto r = client_->Get(docPath("Notes", "notes.json"));
        return r && r->status == 200 ? r->body : "";
    }
    // The version a GET naming the client (unless empty) was answered with.
    std::string version(const std::string& client) {
        httplib::Headers headers;
        if (!client.empty()) headers.emplace("X-Ark-Client", client);
        auto r = client_->Get(docPath("Notes", "notes.json"), headers);
        return r ? r->get_header_value("X-Ark-Version") : "";
    }

    const std::string a = "aaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbb";
    std::unique_ptr<httplib::Client> client_;
    std::string lastVersion_;  // "X-Ark-Version" of the last PUT's answer
};

TEST_F(ArkdReadThenWrite, AWriteBuiltOnAnOlderReadIsStaleUntilTheWriterReadsAgain) {
    // Both read the missing document; A adds a note, then B sends its own without it.
    EXPECT_EQ(read(a), 404);
    EXPECT_EQ(read(b), 404);
    EXPECT_EQ(put(a, 1, R"({"notes":["x"]})"), "ok");
    EXPECT_EQ(put(b, 1, R"({"notes":["y"]})"), "stale");
    EXPECT_EQ(stored(), R"({"notes":["x"]})");
    // A stale answer moves nothing on: the same upload stays stale.
    EXPECT_EQ(put(b, 2, R"({"notes":["y"]})"), "stale");

    // Having read again, B's merged document is stored; A's own later write
    // after B's is now the stale one.
    EXPECT_EQ(read(b), 200);
    EXPECT_EQ(put(b, 3, R"({"notes":["x","y"]})"), "ok");
    EXPECT_EQ(put(a, 2, R"({"notes":["x","z"]})"), "stale");
    EXPECT_EQ(stored(), R"({"notes":["x","y"]})");

    // A writer's own stores never make it stale, and the seq rule still holds.
    EXPECT_EQ(read(a), 200);
    EXPECT_EQ(put(a, 3, R"({"notes":["x","y","z"]})"), "ok");
    EXPECT_EQ(put(a, 4, R"({"notes":["x","y","z","w"]})"), "ok");
    EXPECT_EQ(put(a, 4, R"({"notes":[]})"), "stale");
    EXPECT_EQ(stored(), R"({"notes":["x","y","z","w"]})");
}

// A restart forgets which version each client read; a client that read
// before it could otherwise overwrite, unseen, what another stored before it.
TEST_F(ArkdReadThenWrite, AReadFromBeforeARestartIsReadAgainBeforeAWrite) {
    EXPECT_EQ(read(a), 404);
    EXPECT_EQ(read(b), 404);
    EXPECT_EQ(put(a, 1, R"({"notes":["x"]})"), "ok");
    arkd->kill9();
    startArkd();
    client_ = client();
    EXPECT_EQ(put(b, 1, R"({"notes":["y"]})"), "stale");
    EXPECT_EQ(put(a, 2, R"({"notes":["x","z"]})"), "stale");
    EXPECT_EQ(stored(), R"({"notes":["x"]})");
    EXPECT_EQ(read(b), 200);
    EXPECT_EQ(put(b, 2, R"({"notes":["x","y"]})"), "ok");
    // Writers that never name themselves on a read are not held back by it.
    EXPECT_EQ(put("cccccccccccccccc", 1, R"({"notes":["x","y","w"]})"), "ok");
    EXPECT_EQ(stored(), R"({"notes":["x","y","w"]})");
}

// A writer that names the version its upload was built on is held to that
// version alone: a later read whose answer it has not merged yet (held on its
// way) does not let an upload built on an older one through.
TEST_F(ArkdReadThenWrite, AWriteNamingItsReadIsStoredOnlyOverThatVersion) {
    const std::string absent = version(a);
    EXPECT_EQ(absent, "0");
    EXPECT_EQ(version(b), "0");
    EXPECT_EQ(put(a, 1, R"({"notes":["x"]})", absent), "ok");
    const std::string x = lastVersion_;
    EXPECT_EQ(x.size(), 16u);
    EXPECT_EQ(version(""), x);

    // B's read of A's note is counted, but B's upload is still built on the
    // absent document: without the version it would pass and erase "x".
    EXPECT_EQ(version(b), x);
    EXPECT_EQ(put(b, 1, R"({"notes":["y"]})", absent), "stale");
    EXPECT_EQ(stored(), R"({"notes":["x"]})");
    EXPECT_EQ(put(b, 2, R"({"notes":["x","y"]})", x), "ok");
    const std::string xy = lastVersion_;
    EXPECT_NE(xy, x);

    // The version outlives a restart: no new read is needed, an old one is stale.
    arkd->kill9();
    startArkd();
    client_ = client();
    EXPECT_EQ(put(a, 2, R"({"notes":["x","z"]})", x), "stale");
    EXPECT_EQ(put(a, 3, R"({"notes":["x","y","z"]})", xy), "ok");
    const std::string xyz = lastVersion_;
    // A version that names nothing the daemon held is stale, too.
    EXPECT_EQ(put(b, 3, R"({"notes":[]})", "not a version"), "stale");
    EXPECT_EQ(stored(), R"({"notes":["x","y","z"]})");
    EXPECT_EQ(version(""), xyz);
}

TEST_F(ArkdReadThenWrite, WritersThatNeverNameThemselvesOnAReadAreNotHeldBack) {
    // A reads without naming itself, as older clients do; so does a plain GET.
    EXPECT_EQ(read(""), 404);
    EXPECT_EQ(put(a, 1, R"({"notes":["x"]})"), "ok");
    EXPECT_EQ(put(b, 1, R"({"notes":["y"]})"), "ok");
    EXPECT_EQ(read(""), 200);
    EXPECT_EQ(put(a, 2, R"({"notes":["x","z"]})"), "ok");
    // A named reader is held back by them, never the other way round.
    EXPECT_EQ(read(b), 200);
    EXPECT_EQ(put(a, 3, R"({"notes":["w"]})"), "ok");
    EXPECT_EQ(put(b, 2, R"({"notes":["v"]})"), "stale");
    EXPECT_EQ(put(a, 4, R"({"notes":["u"]})"), "ok");
    EXPECT_EQ(stored(), R"({"notes":["u"]})");
}

TEST_F(ArkdDocuments, BadNamesAreRefusedAndTouchNoFile) {
    startArkd();
    const char* targets[] = {
        "/v1/apps/Notes/data/..",
        "/v1/apps/Notes/data/.",
        "/v1/apps/../data/notes.json",
        "/v1/apps/Notes/data/%2E%2E",
        "/v1/apps/Notes/data/..%2Fark.db",
        "/v1/apps/Notes/data/a%2Fb",
        "/v1/apps/Notes/data/a%20b",
        "/v1/apps/Notes/data/n%C3%A4me",
        "/v1/apps/Notes/data/x$y",
        "/v1/apps/No%00tes/data/x",
        "/v1/apps/Notes/data/../../x",
        "/v1/apps/Notes/data/",
        "/v1/apps/%2E/data/x",
        "/v1/apps/Notes/data/a%5Cb",
    };
    for (const char* target : targets) {
        for (const char* method : {"GET", "PUT"}) {
            auto a = ArkdRaw::request(arkd->port(), method, target, "", R"({"a":1})");
            ASSERT_TRUE(a) << method << " " << target;
            EXPECT_TRUE(a->status == 400 || a->status == 404)
                << method << " " << target << " " << a->status;
        }
    }
    // Every name above failed: the data folder holds nothing but the database.
    for (const auto& entry : std::filesystem::directory_iterator(tmp / "data")) {
        EXPECT_EQ(entry.path().filename().string().rfind("ark.db", 0), 0u) << entry.path();
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
    // Good names of every allowed kind work.
    auto cli = client();
    EXPECT_EQ(cli->Put(docPath("My-App_2.0", "a.B-c_9"), "{}", "application/json")->status, 200);
    EXPECT_EQ(cli->Get(docPath("My-App_2.0", "a.B-c_9"))->status, 200);
}

TEST_F(ArkdDocuments, AnythingButAJsonObjectIsRefusedAndKeepsTheStoredOne) {
    startArkd();
    auto cli = client();
    const std::string path = docPath("Notes", "notes.json");
    ASSERT_EQ(cli->Put(path, R"({"keep":true})", "application/json")->status, 200);
    const char* bodies[] = {"",
                            "{",
                            "[]",
                            "\"text\"",
                            "42",
                            "null",
                            R"({"a":1} {"b":2})",
                            R"({"a":})",
                            "{\"a\":\"\xff\"}",
                            R"({"a":1,})",
                            "not json"};
    for (const char* body : bodies) {
        auto r = cli->Put(path, body, "application/json");
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->status, 400) << body;
        EXPECT_FALSE(r->body.empty()) << body;
    }
    EXPECT_EQ(KTJSON::parse(cli->Get(path)->body), KTJSON::parse(R"({"keep":true})"));
}

TEST_F(ArkdDocuments, HugeBodiesAreRefusedAndTheDaemonKeepsServing) {
    startArkd();
    auto cli = client();
    const std::string path = docPath("Notes", "notes.json");
    ASSERT_EQ(cli->Put(path, R"({"keep":1})", "application/json")->status, 200);

    // Announced too long: refused from the head alone, with or without 100-continue.
    for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
        ArkdRaw raw(arkd->port());
        ASSERT_TRUE(raw.send("PUT " + path +
                             " HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n" + expect +
                             "\r\n"));
        auto a = raw.answer();
        ASSERT_TRUE(a) << expect;
        EXPECT_EQ(a->status, 400) << expect;
        EXPECT_NE(a->body.find("64 MiB"), std::string::npos);
    }

    // Chunked, so the size shows only while reading: 65 MiB of a JSON string.
    size_t sent = 0;
    const size_t total = size_t(65) << 20;
    auto r = cli->Put(
        path,
        [&](size_t, httplib::DataSink& sink) {
            std::string piece(1 << 20, 'a');
            if (sent == 0) piece[0] = '{';
            sent += piece.size();
            if (!sink.write(piece.data(), piece.size())) return false;
            if (sent >= total) sink.done();
            return true;
        },
        "application/json");
    if (r) {
        EXPECT_EQ(r->status, 400);  // or the connection was dropped mid-body
    }

    auto after = client();
    EXPECT_EQ(after->Get("/v1/auth")->status, 204);
    EXPECT_EQ(KTJSON::parse(after->Get(path)->body), KTJSON::parse(R"({"keep":1})"));
}

TEST_F(ArkdDocuments, WrongMethodsAndUnknownPaths) {
    startArkd();
    struct Case {
        const char* method;
        const char* target;
        int expected;
    } cases[] = {
        {"DELETE", "/v1/apps/Notes/data/notes.json", 405},
        {"POST", "/v1/apps/Notes/data/notes.json", 405},
        {"PUT", "/v1/auth", 405},
        {"POST", "/v1/apps/events", 405},
        {"PATCH", "/", 405},
        {"GET", "/nothing", 404},
        {"GET", "/v1/apps/Notes", 404},
        {"DELETE", "/nothing", 404},
        {"GET", "/v1/apps/Notes/data/a/b", 404},
        {"BREW", "/", 400},
    };
    for (const auto& c : cases) {
        auto a = ArkdRaw::request(arkd->port(), c.method, c.target);
        ASSERT_TRUE(a) << c.method << " " << c.target;
        EXPECT_EQ(a->status, c.expected) << c.method << " " << c.target;
        EXPECT_FALSE(a->body.empty()) << c.method << " " << c.target;
    }
    EXPECT_EQ(client()->Get("/v1/auth")->status, 204);
}

TEST_F(ArkdDocuments, TheSeedFillsOnlyMissingDocuments) {
    startArkd({"--seed", ARKD_SEED_DIR});
    auto cli = client();
    const KTObject notes = KTJSON::parse(cli->Get(docPath("Notes", "notes.json"))->body).object();
    const KTObject boards = KTJSON::parse(cli->Get(docPath("Notes", "boards.json"))->body).object();
    ASSERT_TRUE(notes && notes->ktArray("notes"));
    ASSERT_TRUE(boards && boards->ktArray("items"));
    EXPECT_EQ(boards->ktLong("version"), 1);
    std::set<std::string> boardIds;
    for (const KTValue& b : *boards->ktArray("items")) {
        ASSERT_TRUE(b.object() && b.object()->ktString("id") && b.object()->ktString("name"));
        boardIds.insert(*b.object()->ktString("id"));
    }
    EXPECT_GE(boardIds.size(), 2u);
    int coloured = 0, checklists = 0, emoji = 0, onBoards = 0;
    for (const KTValue& n : *notes->ktArray("notes")) {
        const KTObject note = n.object();
        ASSERT_TRUE(note && note->ktString("id") && note->ktString("text"));
        EXPECT_GT(note->ktLong("created"), 0);
        EXPECT_GE(note->ktLong("updated"), note->ktLong("created"));
        const std::string& text = *note->ktString("text");
        coloured += note->ktString("color") != nullptr;
        checklists += text.find("\n- [ ] ") != std::string::npos;
        emoji += text.find('\xF0') != std::string::npos;  // a four-byte UTF-8 character
        if (const std::string* board = note->ktString("board")) {
            EXPECT_TRUE(boardIds.count(*board)) << *board;
            ++onBoards;
        }
    }
    EXPECT_GE(coloured, 3);
    EXPECT_GE(checklists, 1);
    EXPECT_GE(emoji, 1);
    EXPECT_GE(onBoards, 2);

    // A later run with the same seed leaves the stored documents alone.
    ASSERT_EQ(
        cli->Put(docPath("Notes", "notes.json"), R"({"notes":[]})", "application/json")->status,
        200);
    ASSERT_EQ(arkd->stop(), 0);
    startArkd({"--seed", ARKD_SEED_DIR});
    EXPECT_EQ(KTJSON::parse(client()->Get(docPath("Notes", "notes.json"))->body),
              KTJSON::parse(R"({"notes":[]})"));
}

TEST_F(ArkdDocuments, KillNineLosesNothingAcknowledged) {
    startArkd();
    constexpr int kDocs = 8;
    std::mutex lock;
    std::condition_variable progress;
    std::map<std::string, int> acked;  // document -> last acknowledged version
    int ackedCount = 0;
    std::atomic<int> attempted{0};
    std::atomic<bool> stop{false};
    const std::string padding(20000, 'p');

    std::thread writer([&] {
        auto cli = client();
        for (int v = 1; !stop; ++v) {
            const std::string name = "d" + std::to_string(v % kDocs) + ".json";
            attempted = v;
            auto r = cli->Put(docPath("Crash", name),
                              R"({"v":)" + std::to_string(v) + R"(,"pad":")" + padding + "\"}",
                              "application/json");
            if (!r || r->status != 200) break;  // the daemon is gone
            std::lock_guard hold(lock);
            acked[name] = v;
            ++ackedCount;
            progress.notify_all();
        }
    });
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(progress.wait_for(hold, 60s, [&] { return ackedCount >= 40; }));
    }
    arkd->kill9();  // while the writer keeps sending
    stop = true;
    writer.join();

    startArkd();
    auto cli = client();
    ASSERT_EQ(acked.size(), size_t(kDocs));
    for (const auto& [name, version] : acked) {
        auto r = cli->Get(docPath("Crash", name));
        ASSERT_TRUE(r) << name;
        ASSERT_EQ(r->status, 200) << name;
        const KTObject doc = KTJSON::parse(r->body).object();
        ASSERT_TRUE(doc) << name;
        // The acknowledged version, or one sent after it that was stored before the kill.
        EXPECT_GE(doc->ktLong("v"), version) << name;
        EXPECT_LE(doc->ktLong("v"), attempted.load()) << name;
        EXPECT_EQ(*doc->ktString("pad"), padding);
    }
}

}  // namespace
