// The daemon client: address normalisation, the token in the keychain and in
// the header, GET and PUT, and the check's four outcomes against arkd and a
// scripted server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "KPStoreProbe.h"
#include "KTHTTP.h"
#include "KTLog.h"

namespace {

// A keychain that never answers, as on a desktop without a Secret Service.
class DeadKeychain : public KTKeychain {
  public:
    // Fails in both ways a caller can look at: no value, and an error text when a place for one is
    // given. The text is what tells a keychain out of reach from one that merely lacks the item,
    // which gives no value too.
    std::optional<std::string> find(std::string_view, std::string_view, std::string* e) override {
        if (e) *e = "no keychain";
        ++calls;
        return std::nullopt;
    }
    bool replace(std::string_view, std::string_view, std::string_view, std::string*) override {
        ++calls;
        return false;
    }
    bool remove(std::string_view, std::string_view, std::string*) override {
        ++calls;
        return false;
    }
    bool add(std::string_view, std::string_view, std::string_view, std::string*) override {
        ++calls;
        return false;
    }
    // Counts calls of all four operations, so a test can show that the keychain was really tried
    // and that its refusal was what the client had to cope with.
    int calls = 0;
};

// A keychain whose lookups wait until the test lets them answer, as a Secret
// Service that is slow to start would.
class SlowKeychain : public KTMemoryKeychain {
  public:
    // Announces the first lookup through asked, then blocks until the test fulfils open, and only
    // then looks the item up. What it returns is therefore the store's content after the gate
    // opened, not at the time of the call.
    std::optional<std::string> find(std::string_view service, std::string_view account,
                                    std::string* e) override {
        // The count before the increment is 0 for the first lookup alone. A promise can be
        // fulfilled once, and a second set_value would throw std::future_error.
        if (!calls++) asked.set_value();
        answer.wait_for(std::chrono::seconds(10));  // a bound, so a fault fails instead of hanging
        return KTMemoryKeychain::find(service, account, e);
    }
    std::promise<void> asked, open;
    // Shared, because more than one lookup may wait on it; once open is fulfilled it stays ready
    // and later lookups pass straight through. It must be declared after open, whose future its
    // initialiser takes.
    std::shared_future<void> answer = open.get_future().share();
    // Atomic since lookups can come from a thread other than the test's.
    std::atomic<int> calls = 0;
};

// One request as a transport or the scripted server saw it.
struct Seen {
    // A transport records the full URL here, the scripted server only the target of the request
    // line, such as /v1/auth.
    std::string method, url;
    KTHeaders headers;
    // Absent when the request had no body. The scripted server also leaves it absent for a
    // Content-Length of 0, so there an empty body and none look the same.
    std::optional<std::string> body;
};

// A loopback HTTP server that answers every request with the next scripted
// status (the last one repeats) and records what it was sent.
class ScriptedServer {
  public:
    // Binds to port 0, so the system picks a free port and tests can run side by side. The list
    // must hold at least one status, because the last index is computed as size() - 1, which would
    // wrap around for an empty list.
    explicit ScriptedServer(std::vector<int> statuses) : statuses_(std::move(statuses)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        // The port is known only after bind; until this call addr still holds the 0 that was asked
        // for.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns: the connection waits in the backlog until serve() accepts it.
        listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. The flag is set first so that the loop ends at its next check, and the
    // descriptor is closed only after the join, since the thread still polls it and a closed
    // number could be handed out again to something else.
    ~ScriptedServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock, so the caller can look through it while the server goes
    // on recording.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

  private:
    void serve() {
        for (size_t n = 0; !stop_; ++n) {
            // The 100 ms limit makes the loop come back to stop_ even when nobody connects; a bare
            // accept could keep the destructor waiting in join.
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            answer(c, statuses_[std::min(n, statuses_.size() - 1)]);
            close(c);
        }
    }
    // Reads one request, records it and writes one reply; serve() closes the connection. If the
    // peer closes before the blank line that ends the headers, it returns with nothing recorded
    // and nothing sent.
    void answer(int c, int status) {
        std::string in;
        char buf[4096];
        size_t end;
        // A request may arrive in several pieces, so the search is repeated over everything read
        // so far. When the loop ends, end is the position of the blank line, and whatever was read
        // beyond it is already the start of the body.
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = read(c, buf, sizeof buf);
            if (got <= 0) return;
            in.append(buf, size_t(got));
        }
        Seen s;
        std::string head = in.substr(0, end);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        s.method = first.substr(0, first.find(' '));
        // The target lies between the first and the last space. For "GET /v1/auth HTTP/1.1" these
        // are at 3 and 12, which gives substr(4, 8), "/v1/auth".
        s.url = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        size_t length = 0;
        while (lineEnd != std::string::npos) {
            // lineEnd always points at the break before the next header. On the last header next
            // is npos; the length computed from it is then huge, and substr cuts it at the end of
            // head.
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
            const size_t colon = line.find(':');
            // Expects the form "Name: value" and skips the colon and one space.
            std::string name = line.substr(0, colon), value = line.substr(colon + 2);
            // Joining keeps a repeated header visible: two content types would be recorded as
            // "application/json, application/json" and fail a comparison with the single value.
            if (s.headers.count(name)) value = s.headers[name] + ", " + value;  // seen twice
            s.headers[name] = value;
            if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
            lineEnd = next;
        }
        std::string body = in.substr(end + 4);
        // Part of the body may have come along with the headers, so only the remainder is read. If
        // the peer closes early, the shorter body is recorded as it is.
        while (body.size() < length) {
            const ssize_t got = read(c, buf, sizeof buf);
            if (got <= 0) break;
            body.append(buf, size_t(got));
        }
        if (length) s.body = body;
        {
            // Recorded before the reply is written. A test that has its answer can therefore call
            // seen() at once and find the request there.
            std::lock_guard<std::mutex> hold(lock_);
            seen_.push_back(std::move(s));
        }
        // The length of 2 is that of the "{}" body. "Connection: close" tells the client not to
        // reuse a connection that serve() closes after this one answer.
        const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                                  " Scripted\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        (void)!write(c, reply.data(), reply.size());
    }

    std::vector<int> statuses_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Assigned in the constructor's body, when all members, including those declared below it,
    // exist. Starting it in the initialiser list would let serve() run before lock_ and seen_ are
    // built.
    std::thread thread_;
    // Guards seen_, which the server thread appends to and the test thread copies.
    std::mutex lock_;
    std::vector<Seen> seen_;
};

#ifdef KT_ARKD_PATH
// arkd on a free loopback port in its own folder, stopped at the end.
class Arkd {
  public:
    // Starts the daemon and waits for the line that names its address. If anything fails on the
    // way, url() stays empty, so a test has to check it before using the daemon.
    explicit Arkd(const std::string& dir, const std::string& token = "") {
        std::vector<std::string> argv = {KT_ARKD_PATH, "--listen", "127.0.0.1:0", "--data", dir};
        if (!token.empty()) {
            // The stream is a temporary, closed at the end of this statement, so the token is in
            // the file before the daemon starts and reads it.
            std::ofstream(dir + "/token") << token << "\n";
            argv.insert(argv.end(), {"--token-file", dir + "/token"});
        }
        int out[2];
        // Both ends close on exec, so the daemon inherits neither. Its standard output survives
        // because dup2 makes a copy without that flag.
        if (pipe2(out, O_CLOEXEC) != 0) return;
        // If fork fails, pid_ is -1: the code below runs as the parent, finds the pipe at its end
        // and leaves url_ empty.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            // execv takes the end of the argument list from a null pointer. The other pointers
            // lead into the strings of argv, which must stay unchanged until the call.
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv failed. _exit skips the exit handlers and stream buffers
            // copied from the test process, which exit would run a second time here.
            _exit(127);
        }
        // With the parent's copy of the write end closed, the read below sees the end of the pipe
        // as soon as the child dies, instead of waiting out the 20 seconds.
        close(out[1]);
        // The listening line names the address; wait for it with a generous deadline.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c[256];
            const ssize_t got = read(out[0], c, sizeof c);
            if (got <= 0) break;
            line.append(c, size_t(got));
        }
        close(out[0]);
        // Output that begins in any other way leaves url_ empty; otherwise the address is the text
        // from the lead up to the line break.
        const std::string lead = "arkd: listening on ";
        if (line.rfind(lead, 0) == 0)
            url_ = line.substr(lead.size(), line.find('\n') - lead.size());
    }
    ~Arkd() {
        // The check is essential: kill with -1 would signal every process this user may signal.
        // waitpid then reaps the daemon, so it has ended before the fixture's folder goes.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& url() const { return url_; }

  private:
    pid_t pid_ = -1;
    std::string url_;
};
#endif

// Each test gets a fresh fixture, and so empty defaults and an empty keychain. Clients are handed
// both and are created inside the test bodies or held by pointers there, so they are gone before
// these members are destroyed.
class ArkTest : public ::testing::Test {
  protected:
    // A client whose requests are recorded here instead of sent.
    std::shared_ptr<KPArk> recording() {
        // Every request succeeds with status 200. The transport captures the fixture and appends
        // to sent without a lock, so requests through it should come from one thread.
        return std::make_shared<KPArk>(
            defaults, keychain,
            [this](const std::string& method, const std::string& url, const KTHeaders& headers,
                   const std::optional<std::string>& body, std::string*) {
                sent.push_back({method, url, headers, body});
                return std::optional<KTResponse>(KTResponse(200, {}, url));
            });
    }
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    std::vector<Seen> sent;
    TempDir dir;
};

}  // namespace

TEST_F(ArkTest, AddressIsNormalisedAndKeptInTheDefaults) {
    const struct {
        const char* typed;
        const char* base;  // nullptr: no address
    } cases[] = {
        {"  notes.local:7777/ ", "http://notes.local:7777"},
        {"https://notes.local:7777//", "https://notes.local:7777"},
        {"\n\thttp://h:1/sub/\r\n", "http://h:1/sub"},
        {"h///", "http://h"},
        {"ftp://elsewhere", "ftp://elsewhere"},
        {"\xC2\xA0h\xE2\x80\x83", "http://h"},  // Unicode spaces are white space too
        {"   ", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    auto ark = recording();
    for (const auto& c : cases) {
        // Each round starts from a known address. Without it, a case that stored nothing could
        // pass on the value of the round before, and the cases without an address could not show
        // that the old one is cleared.
        ark->setBase("http://before");
        ark->setBase(c.typed);
        if (c.base) {
            ASSERT_TRUE(ark->base()) << c.typed;
            EXPECT_EQ(*ark->base(), c.base);
            EXPECT_EQ(defaults.string("ArkURL"), c.base);
        } else {
            EXPECT_FALSE(ark->base()) << c.typed;
            EXPECT_TRUE(defaults.get("ArkURL").isAbsent()) << c.typed;
        }
    }
}

TEST_F(ArkTest, StartsFromTheDefaultsAndTheKeychain) {
    defaults.set("ArkURL", " notes.local:7777/ ");
    // Stored with blanks at both ends: a token read from the keychain is used as it is, while
    // setToken trims what is typed.
    keychain.add("Kestrel Notes", "ark token", " kept as stored ");
    KPArk ark(defaults, keychain);
    EXPECT_EQ(*ark.base(), "http://notes.local:7777");
    EXPECT_EQ(defaults.string("ArkURL"), "http://notes.local:7777");  // written back
    EXPECT_EQ(*ark.token(), " kept as stored ");

    // The byte 0xFF occurs in no valid UTF-8 text, so this item cannot be read as a string.
    keychain.replace("Kestrel Notes", "ark token", "bad \xFF bytes");
    EXPECT_FALSE(KPArk(defaults, keychain).token());  // not UTF-8: no token
    keychain.remove("Kestrel Notes", "ark token");
    defaults.remove("ArkURL");
    KPArk empty(defaults, keychain);
    EXPECT_FALSE(empty.token());
    EXPECT_FALSE(empty.base());
    EXPECT_TRUE(empty.headers().empty());
}

TEST_F(ArkTest, TokenGoesToTheKeychainAndTheHeader) {
    auto ark = recording();
    ark->setToken("  s3cret-one \n");
    EXPECT_EQ(*ark->token(), "s3cret-one");
    EXPECT_EQ(keychain.find("Kestrel Notes", "ark token"), "s3cret-one");
    EXPECT_EQ(ark->headers(), (KTHeaders{{"Authorization", "Bearer s3cret-one"}}));

    ark->setToken("s3cret-two");
    EXPECT_EQ(keychain.find("Kestrel Notes", "ark token"), "s3cret-two");
    // Still one item: the second token took the place of the first instead of being added beside
    // it.
    EXPECT_EQ(keychain.size(), 1u);

    // White space alone trims to nothing, which removes the item from the keychain and the header
    // with it.
    ark->setToken(" \t ");
    EXPECT_FALSE(ark->token());
    EXPECT_EQ(keychain.size(), 0u);
    EXPECT_TRUE(ark->headers().empty());
    ark->setToken("");  // nothing to remove: nothing happens
    EXPECT_EQ(keychain.size(), 0u);
}

TEST_F(ArkTest, AnAddressThatIsNotAURLIsRefusedAndNothingIsStored) {
    const char* const refused[] = {
        "notes local:7777",           // a blank inside
        "http://notes.local\n:7777",  // a line break inside
        "http://",                    // no host
        "http://:7777",               // no host before the port
        "notes.local:port",           // a port that is not a number
        "notes.local:99999",          // a port past 65535
        "http://notes.local:0",       // port 0
        "1http://h",                  // not a scheme
        "http://no<tes>.local",       // characters a URL cannot hold
    };
    auto ark = recording();
    ark->setBase("http://kept:7777");
    // A refusal must change nothing: the error is given, and both the address in use and the one
    // in the defaults stay at the value set before the loop.
    for (const char* typed : refused) {
        std::string error;
        EXPECT_FALSE(ark->setBase(typed, &error)) << typed;
        EXPECT_EQ(error, "the address is not a URL") << typed;
        ASSERT_TRUE(ark->base()) << typed;
        EXPECT_EQ(*ark->base(), "http://kept:7777") << typed;
        EXPECT_EQ(defaults.string("ArkURL"), "http://kept:7777") << typed;
    }
    std::string error;
    // The colons inside the brackets belong to the IPv6 address, and only the one after them
    // starts the port.
    EXPECT_TRUE(ark->setBase("[::1]:7777", &error)) << error;
    EXPECT_EQ(*ark->base(), "http://[::1]:7777");

    // A stored value that is not a URL is not taken, nor rewritten.
    defaults.set("ArkURL", "bad host/");
    KPArk loaded(defaults, keychain);
    EXPECT_FALSE(loaded.base());
    EXPECT_EQ(defaults.string("ArkURL"), "bad host/");
}

TEST_F(ArkTest, ATokenWithALineBreakOrControlCharacterIsRefusedAndNeverReachesAHeader) {
    const struct {
        const char* typed;
        const char* message;
    } cases[] = {
        {"abc\ndef", "the token holds a line break"},
        {"abc\r\nX-Evil: 1", "the token holds a line break"},
        {"abc\vdef", "the token holds a line break"},
        {"abc\xC2\x85"
         "def",
         "the token holds a line break"},  // NEL
        {"abc\xE2\x80\xA8"
         "def",
         "the token holds a line break"},  // line separator
        {"abc\tdef", "the token holds a control character"},
        {"abc\x01"
         "def",
         "the token holds a control character"},
        {"abc\x7F"
         "def",
         "the token holds a control character"},
        {"abc\xC2\x9B"
         "def",
         "the token holds a control character"},  // CSI
    };
    auto ark = recording();
    ark->setBase("http://h:7777");
    ark->setToken("good");
    // Put into a header, "abc\r\nX-Evil: 1" would end the Authorization line and begin a header of
    // its own. So the token is refused whole, not shortened, and the good one stays both in the
    // client and in the keychain.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ark->setToken(c.typed, &error)) << c.typed;
        EXPECT_EQ(error, c.message) << c.typed;
        EXPECT_EQ(*ark->token(), "good") << c.typed;
        EXPECT_EQ(keychain.find("Kestrel Notes", "ark token"), "good") << c.typed;
    }
    EXPECT_TRUE(ark->setToken("  \n good-two \t\n"));  // breaks at the ends are trimmed
    EXPECT_EQ(*ark->token(), "good-two");

    // One put into the keychain by other means is treated as absent.
    keychain.replace("Kestrel Notes", "ark token", "evil\r\nX-Injected: 1");
    KPArk loaded(defaults, keychain,
                 [this](const std::string& method, const std::string& url, const KTHeaders& headers,
                        const std::optional<std::string>& body, std::string*) {
                     sent.push_back({method, url, headers, body});
                     return std::optional<KTResponse>(KTResponse(200, {}, url));
                 });
    loaded.setBase("http://h:7777");
    EXPECT_FALSE(loaded.token());
    EXPECT_TRUE(loaded.headers().empty());
    sent.clear();
    // The request still goes out, but without an Authorization header; a bad stored token does not
    // block the client.
    loaded.get("/v1/auth");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers.count("Authorization"), 0u);
}

TEST_F(ArkTest, AKeychainThatDoesNotAnswerKeepsTheTokenForTheRunAndNowhereElse) {
    DeadKeychain dead;
    std::vector<std::string> logged;
    // The sink holds a reference to logged, so it has to be taken out again before that vector
    // goes. The client lives in the inner scope, which puts whatever it logs up to its destruction
    // under the check as well.
    KTLogSetSink([&](std::string_view line) { logged.emplace_back(line); });
    {
        KPArk ark(defaults, dead,
                  [](auto&&...) { return std::optional<KTResponse>(KTResponse(401, {}, "")); });
        ark.setBase("h:1");
        ark.setToken("made-up-token-81f3");
        EXPECT_EQ(*ark.token(), "made-up-token-81f3");
        EXPECT_EQ(ark.headers().at("Authorization"), "Bearer made-up-token-81f3");
        EXPECT_EQ(ark.check(), "the daemon does not take this token");
    }
    KTLogSetSink(nullptr);
    // Shows that the keychain was tried, so the token above was kept in spite of its failure.
    EXPECT_GT(dead.calls, 0);
    for (const std::string& line : logged)
        EXPECT_EQ(line.find("made-up-token-81f3"), std::string::npos) << line;
    EXPECT_TRUE(defaults.get("token").isAbsent());
    EXPECT_TRUE(defaults.get("ark token").isAbsent());
}

// Read aside, the token holds up neither the constructor nor anything but its
// first reader, which gets the stored token; a token set meanwhile is kept.
TEST_F(ArkTest, ATokenReadAsideHoldsUpOnlyItsFirstReader) {
    // Both passes meet a lookup in flight: in one the reader only asks for the headers, in the
    // other it sets a token first, which must win over the stored one.
    for (const bool setMeanwhile : {false, true}) {
        SCOPED_TRACE(setMeanwhile);
        SlowKeychain slow;
        slow.add("Kestrel Notes", "ark token", "stored-token");
        defaults.set("ArkURL", "h:1");
        std::optional<KPArk> ark;
        ark.emplace(defaults, slow, nullptr, std::string(KPArk::kAccount), KPArk::TokenRead::Aside);
        EXPECT_EQ(*ark->base(), "http://h:1");  // while the keychain has not answered
        // Waits until the lookup has really begun; otherwise the reader could come before it and
        // the test would not cover the overlap.
        slow.asked.get_future().wait();

        std::promise<KTHeaders> seen;
        std::thread reader([&] {
            if (setMeanwhile) ark->setToken("typed-token");
            seen.set_value(ark->headers());
        });
        std::future<KTHeaders> headers = seen.get_future();
        // The gate is still closed, so no headers may have come yet. A client that did not wait
        // would deliver them within these 50 ms, without the stored token.
        EXPECT_EQ(headers.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        slow.open.set_value();
        reader.join();
        const std::string want = setMeanwhile ? "typed-token" : "stored-token";
        EXPECT_EQ(headers.get().at("Authorization"), "Bearer " + want);
        EXPECT_EQ(*ark->token(), want);
        ark.reset();
        // Calls the base class's lookup directly, past the gate and the count, once the client is
        // gone: what is compared is what it left in the store.
        EXPECT_EQ(slow.KTMemoryKeychain::find("Kestrel Notes", "ark token", nullptr), want);
    }
}

TEST_F(ArkTest, RequestsWithoutAnAddressFail) {
    auto ark = recording();
    std::string error;
    EXPECT_FALSE(ark->get("/v1/auth", &error));
    EXPECT_EQ(error, "no ark address is set");
    // Emptied so that the next comparison proves that put itself wrote the message.
    error.clear();
    EXPECT_FALSE(ark->put("/v1/apps/Notes/data/notes.json", "{}", {}, &error));
    EXPECT_EQ(error, "no ark address is set");
    EXPECT_EQ(ark->check(), "no ark address is set");
    // The missing address is noticed before the transport is called.
    EXPECT_TRUE(sent.empty());
}

TEST_F(ArkTest, PutAlwaysSendsJsonAndLetsTheCallerReplaceTheToken) {
    auto ark = recording();
    ark->setBase("http://h:7777");
    ark->setToken("tok");
    const struct {
        const char* what;
        KTHeaders extra;
        KTHeaders expected;
    } cases[] = {
        {"no extras", {}, {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}},
        {"sequence and client",
         {{"X-Ark-Seq", "17"}, {"X-Ark-Client", "00112233aabbccdd"}},
         {{"Authorization", "Bearer tok"},
          {"Content-Type", "application/json"},
          {"X-Ark-Client", "00112233aabbccdd"},
          {"X-Ark-Seq", "17"}}},
        {"a content type of the caller's",
         {{"Content-Type", "text/plain"}},
         {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}},
        {"in other letter case too",
         {{"content-type", "text/plain"}},
         {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}},
        {"another token",
         {{"Authorization", "Bearer other"}},
         {{"Authorization", "Bearer other"}, {"Content-Type", "application/json"}}},
        {"another token in lower case",
         {{"authorization", "Bearer other"}},
         {{"Content-Type", "application/json"}, {"authorization", "Bearer other"}}},
    };
    // The two headers follow opposite rules: the caller's Authorization replaces the client's,
    // while the caller's Content-Type gives way to JSON. Names match in any letter case, so
    // "authorization" must not leave a second token beside it.
    for (const auto& c : cases) {
        sent.clear();
        ASSERT_TRUE(ark->put("/v1/apps/Notes/data/notes.json", "{\"notes\":[]}", c.extra));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "PUT");
        EXPECT_EQ(sent[0].url, "http://h:7777/v1/apps/Notes/data/notes.json");
        EXPECT_EQ(sent[0].body, "{\"notes\":[]}");
        EXPECT_EQ(sent[0].headers, c.expected) << c.what;
    }
    sent.clear();
    // A GET has neither a body nor a content type; the token is its only header here.
    ark->get("/v1/apps/Notes/data/boards.json");
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].url, "http://h:7777/v1/apps/Notes/data/boards.json");
    EXPECT_FALSE(sent[0].body);
    EXPECT_EQ(sent[0].headers, (KTHeaders{{"Authorization", "Bearer tok"}}));
}

TEST_F(ArkTest, GetSendsTheCallersHeadersWithTheToken) {
    auto ark = recording();
    ark->setBase("http://h:7777");
    ark->setToken("tok");
    const struct {
        const char* what;
        KTHeaders extra;
        KTHeaders expected;
    } cases[] = {
        {"no extras", {}, {{"Authorization", "Bearer tok"}}},
        {"the client",
         {{"X-Ark-Client", "00112233aabbccdd"}},
         {{"Authorization", "Bearer tok"}, {"X-Ark-Client", "00112233aabbccdd"}}},
        {"another token in lower case",
         {{"authorization", "Bearer other"}},
         {{"authorization", "Bearer other"}}},
    };
    for (const auto& c : cases) {
        sent.clear();
        std::string error;
        ASSERT_TRUE(ark->get("/v1/apps/Notes/data/notes.json", c.extra, &error)) << error;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].url, "http://h:7777/v1/apps/Notes/data/notes.json");
        EXPECT_FALSE(sent[0].body);
        EXPECT_EQ(sent[0].headers, c.expected) << c.what;
    }
}

TEST_F(ArkTest, CheckOutcomesAgainstAScriptedServer) {
    const struct {
        int status;
        const char* token;
        std::optional<std::string> outcome;
    } cases[] = {
        {200, "", std::nullopt},
        {204, "t", std::nullopt},
        {401, "t", "the daemon does not take this token"},
        {401, "", "the daemon wants a token"},
        {404, "", "the address answered 404, which is not an ark daemon"},
        {500, "t", "the address answered 500, which is not an ark daemon"},
        {302, "", "the address answered 302, which is not an ark daemon"},
    };
    for (const auto& c : cases) {
        // One server per case, so that seen() holds the request of this round alone.
        ScriptedServer server({c.status});
        KPArk ark(defaults, keychain);
        ark.setBase(server.url());
        // The keychain is shared by all rounds, so an empty token does real work here: it removes
        // the one left by the round before, as when the 401 case without a token follows the one
        // with "t".
        ark.setToken(c.token);
        EXPECT_EQ(ark.check(), c.outcome) << c.status;
        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].url, "/v1/auth");
        // *c.token is the first character, which is zero for an empty string: no token, no header.
        EXPECT_EQ(seen[0].headers.count("Authorization"), *c.token ? 1u : 0u);
    }
    KTHTTP::closeIdle();
}

TEST_F(ArkTest, PutOnTheWireCarriesOneJsonContentType) {
    ScriptedServer server({200});
    KPArk ark(defaults, keychain);
    // The added slash must be dropped, or the path would reach the server as "//v1/apps/...".
    ark.setBase(server.url() + "/");
    ark.setToken("wire-token");
    std::string error;
    const auto answer = ark.put("/v1/apps/Notes/data/notes.json", "{\"notes\":[]}",
                                {{"content-type", "text/plain"}, {"X-Ark-Seq", "5"}}, &error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ(answer->status(), 200);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].url, "/v1/apps/Notes/data/notes.json");
    EXPECT_EQ(seen[0].body, "{\"notes\":[]}");
    EXPECT_EQ(seen[0].headers.at("Authorization"), "Bearer wire-token");
    EXPECT_EQ(seen[0].headers.at("X-Ark-Seq"), "5");
    // Counted over all recorded names regardless of letter case, since "content-type" and
    // "Content-Type" could stand side by side as two entries.
    size_t contentTypes = 0;
    for (const auto& [name, value] : seen[0].headers)
        if (strcasecmp(name.c_str(), "Content-Type") == 0) {
            ++contentTypes;
            EXPECT_EQ(value, "application/json");
        }
    EXPECT_EQ(contentTypes, 1u);
    KTHTTP::closeIdle();
}

TEST_F(ArkTest, CheckAgainstArkd) {
#ifndef KT_ARKD_PATH
    GTEST_SKIP() << "arkd is not part of this build";
#else
    // Each daemon gets a folder of its own, so the token file of the locked one is out of the open
    // one's reach.
    std::filesystem::create_directory(dir.path() + "/open");
    std::filesystem::create_directory(dir.path() + "/locked");
    Arkd open(dir.path() + "/open");
    ASSERT_FALSE(open.url().empty()) << "arkd did not start";
    Arkd locked(dir.path() + "/locked", "the-right-token");
    ASSERT_FALSE(locked.url().empty()) << "arkd did not start";

    const struct {
        const Arkd* daemon;
        const char* token;
        std::optional<std::string> outcome;
    } cases[] = {
        {&open, "", std::nullopt},
        {&open, "any", std::nullopt},
        {&locked, "", "the daemon wants a token"},
        {&locked, "a-wrong-token", "the daemon does not take this token"},
        {&locked, "the-right-token", std::nullopt},
    };
    // One client serves all rounds and switches between the two daemons, so the check also has to
    // follow each change of address and token.
    KPArk ark(defaults, keychain);
    for (const auto& c : cases) {
        ark.setBase(c.daemon->url());
        ark.setToken(c.token);
        EXPECT_EQ(ark.check(), c.outcome) << c.daemon->url() << " with '" << c.token << "'";
    }
    KTHTTP::closeIdle();
#endif
}

TEST_F(ArkTest, CheckWithoutADaemonGivesTheNetworkMessage) {
    int port;
    {
        ScriptedServer gone({200});  // a port that was just free and is closed again
        // The last colon is the one before the port; the first belongs to "http:". The server is
        // destroyed at the end of this block, and only then does the port refuse connections.
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    KPArk ark(defaults, keychain);
    ark.setBase("127.0.0.1:" + std::to_string(port));
    const auto outcome = ark.check();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->empty());
    // No answer came, so the message must not be the one for a server that answered with an
    // unexpected status.
    EXPECT_EQ(outcome->find("which is not an ark daemon"), std::string::npos);
}

// Readers on other threads see the old or the new address and token whole,
// while the main thread keeps replacing them.
TEST_F(ArkTest, ReadersSeeWholeValuesWhileTheyAreReplaced) {
    auto ark = recording();
    const std::string a = "http://a-long-address.example:7777", b = "https://b.example";
    // The lengths differ widely, 64 and 3, so a mix of the old and the new value would match
    // neither expected string.
    const std::string ta = std::string(64, 'a'), tb = std::string(3, 'b');
    // Both values are set before the readers start: a missing address would count as bad, and at()
    // would throw without an Authorization header.
    ark->setBase(a);
    ark->setToken(ta);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!done) {
                // Address and token are replaced by two separate calls, so a reader may see the
                // new one of the first with the old one of the second. Each is therefore checked
                // by itself, not as a pair.
                const auto base = ark->base();
                const KTHeaders h = ark->headers();
                if (!base || (*base != a && *base != b)) ++bad;
                const std::string& auth = h.at("Authorization");
                if (auth != "Bearer " + ta && auth != "Bearer " + tb) ++bad;
                ++reads;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        ark->setBase(i % 2 ? a : b);
        ark->setToken(i % 2 ? ta : tb);
    }
    // The 2000 replacements may be over before the readers have had much time to run, so the test
    // waits for 1000 reads, though no longer than 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reads < 1000 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Must come before the joins, as the readers loop until they see it.
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GE(reads, 1000);
}
