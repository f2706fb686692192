// Whole requests over the scripted servers: the request head, body framing,
// connection reuse, redirects, gzip and the failures of a bad answer.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <future>

#include "KTGzip.h"
#include "KTHTTP.h"
#include "ScriptServer.h"
#include "TestCerts.h"

using namespace script;

namespace {

// The pool of idle connections belongs to the whole process. Emptying it before and after each
// test keeps idleCount() and the servers' accept counts free of connections left by another test.
class HTTPTest : public ::testing::Test {
  protected:
    void SetUp() override { KTHTTP::closeIdle(); }
    void TearDown() override { KTHTTP::closeIdle(); }
};

// Builds the expected value apart from the client's own code, from the machine name that uname
// gives; on x86_64 it ends in "(X11; Linux x86_64)".
std::string userAgent() {
    utsname u;
    uname(&u);
    return std::string("KestrelNotes/0.1 (X11; Linux ") + u.machine + ")";
}

TEST_F(HTTPTest, RequestHeadFollowsTheFixedOrder) {
    ScriptServer server;
    server.add({request(), send(answer("stored", "201 Created", "X-Reply: yes\r\n"))});
    std::string error;
    // The headers are passed with X-Seq first but expected with Authorization first: the caller's
    // headers come after the fixed ones and not in the order given. The fragment stays in url()
    // but is not sent.
    const auto r = KTHTTP::request("PUT", server.url("/a?b#frag"),
                                   {{"X-Seq", "7"}, {"Authorization", "Bearer t0k"}},
                                   std::string("{\"n\":1}"), &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->status(), 201);
    EXPECT_EQ(r->body(), "stored");
    // The server wrote X-Reply, so this lookup also shows that header names are matched without
    // regard to case.
    EXPECT_EQ(r->header("x-reply"), "yes");
    // The version of the status line is kept among the headers under a name that no real header
    // can have, since it starts with a colon.
    EXPECT_EQ(r->header(":version"), "HTTP/1.1");
    EXPECT_EQ(r->url(), server.url("/a?b#frag"));
    ASSERT_EQ(server.requests().size(), 1u);
    const ReceivedRequest q = server.requests()[0];
    EXPECT_EQ(q.head,
              "PUT /a?b HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\n"
                  "User-Agent: " +
                  userAgent() +
                  "\r\n"
                  "Accept-Encoding: gzip\r\n"
                  "Content-Length: 7\r\n"
                  "Authorization: Bearer t0k\r\n"
                  "X-Seq: 7\r\n\r\n");
    EXPECT_EQ(q.body, "{\"n\":1}");
    EXPECT_EQ(KTHTTP::userAgent(), userAgent());
}

// An empty string is a body of length 0, whereas a missing one is no body at all. Only the first
// announces a length; "<absent>" is what the script server gives for a header that was not sent.
TEST_F(HTTPTest, EmptyBodyStillSendsItsLengthAndNoBodySendsNone) {
    ScriptServer server;
    server.add({request(), send(answer("a")), request(), send(answer("b"))});
    std::string error;
    ASSERT_TRUE(KTHTTP::request("POST", server.url("/"), {}, std::string(), &error)) << error;
    ASSERT_TRUE(KTHTTP::get(server.url("/"), &error)) << error;
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].header("Content-Length"), "0");
    EXPECT_EQ(server.requests()[1].header("Content-Length"), "<absent>");
}

// One scripted answer with the result the client must make of it. The name becomes the end of the
// test's name, so it may hold only letters, digits and underscores.
struct FramingCase {
    const char* name;
    Script script;
    std::string method;
    int status;
    std::string body;
    int parked;  // connections in the pool afterwards
};

// Built on HTTPTest for its clearing of the pool, so that the count after a single request is that
// request's own.
class Framing : public HTTPTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, BodyEndsWhereItsFramingSaysAndDecidesReuse) {
    const FramingCase& c = GetParam();
    ScriptServer server;
    server.add(c.script);
    std::string error;
    const auto r = KTHTTP::request(c.method, server.url("/"), {}, std::nullopt, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->status(), c.status);
    EXPECT_EQ(r->body(), c.body);
    // A connection is parked only when the end of the body was certain, the server did not ask to
    // close and no byte was left over. Otherwise the next request could read the remains of this
    // answer.
    EXPECT_EQ(KTHTTP::idleCount(), c.parked);
}

// In chunkedSplit the pieces break between CR and LF and inside a chunk, and the extension x=y is
// ignored: 4 bytes "wiki" and 5 bytes "pedia" make "wikipedia". The HEAD cases announce bytes that
// never come, so waiting for them would hang, and an empty body must not be sent through the gzip
// decoder. The 204 ends with its headers though it has no length. In untilClose the close itself
// is the end of the body, so nothing remains to be parked, and bytesLeftOver has the start of a
// second answer behind the first.
INSTANTIATE_TEST_SUITE_P(
    HTTPTest, Framing,
    ::testing::Values(
        FramingCase{"length", {request(), send(answer("hello"))}, "GET", 200, "hello", 1},
        FramingCase{
            "chunkedSplit",
            {request(), send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r"),
             send("\nwiki\r\n5\r\npe"), send("dia\r\n0\r\n\r\n")},
            "GET",
            200,
            "wikipedia",
            1},
        FramingCase{"untilClose",
                    {request(), send("HTTP/1.1 200 OK\r\n\r\nall of it"), close()},
                    "GET",
                    200,
                    "all of it",
                    0},
        FramingCase{"noContent",
                    {request(), send("HTTP/1.1 204 No Content\r\n\r\n")},
                    "DELETE",
                    204,
                    "",
                    1},
        FramingCase{"headWithLength",
                    {request(), send("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n")},
                    "HEAD",
                    200,
                    "",
                    1},
        FramingCase{"http10",
                    {request(), send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")},
                    "GET",
                    200,
                    "ok",
                    0},
        FramingCase{"connectionClose",
                    {request(), send(answer("ok", "200 OK", "Connection: close\r\n"))},
                    "GET",
                    200,
                    "ok",
                    0},
        FramingCase{"bytesLeftOver",
                    {request(), send(answer("ok") + "HTTP/1.1 200 OK\r\n")},
                    "GET",
                    200,
                    "ok",
                    0},
        FramingCase{"lengthNotANumber",
                    {request(), send("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n")},
                    "GET",
                    200,
                    "",
                    1},
        FramingCase{"headWithGzip",
                    {request(), send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                                     "30\r\n\r\n")},
                    "HEAD",
                    200,
                    "",
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// Both exchanges stand in one script, which serves one accepted connection; a second connection
// would find no script to answer it.
TEST_F(HTTPTest, KeptAliveConnectionIsReused) {
    ScriptServer server;
    server.add({request(), send(answer("one")), request(), send(answer("two"))});
    std::string error;
    EXPECT_EQ(KTHTTP::get(server.url("/1"), &error)->body(), "one");
    EXPECT_EQ(KTHTTP::get(server.url("/2"), &error)->body(), "two");
    EXPECT_EQ(server.accepted(), 1);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].requestLine, "GET /2 HTTP/1.1");
}

// HTTP/1.0 does not keep connections by default, so the first one is given up although its length
// was known and its body complete.
TEST_F(HTTPTest, ClosedAfterUseWhenNotReusable) {
    ScriptServer server;
    server.add({request(), send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none")});
    server.add({request(), send(answer("two"))});
    std::string error;
    EXPECT_EQ(KTHTTP::get(server.url("/"), &error)->body(), "one");
    // The script does not close, so it is the client that must do so, and before its next request.
    EXPECT_TRUE(server.waitClientClosed(1));
    EXPECT_EQ(KTHTTP::get(server.url("/"), &error)->body(), "two");
    EXPECT_EQ(server.accepted(), 2);
}

TEST_F(HTTPTest, GzipBodiesAreInflated) {
    std::string text;
    // Makes 48890 bytes: 5000 times six fixed characters and 18890 digits. That is much more than
    // the compressed body, so the output has to grow well past the input.
    for (int i = 0; i < 5000; ++i) text += "note " + std::to_string(i) + " ";
    ScriptServer server;
    // The first answer writes the coding as "GZip", which must be recognised in any case. The
    // second claims gzip but holds plain text.
    server.add({request(),
                send(answer(compress_body(text), "200 OK", "Content-Encoding: GZip\r\n")),
                request(), send(answer("not gzip", "200 OK", "Content-Encoding: gzip\r\n"))});
    std::string error;
    const auto r = KTHTTP::get(server.url("/"), &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->body(), text);
    // A body that does not decode is a failure; its raw bytes are not handed to the caller.
    EXPECT_FALSE(KTHTTP::get(server.url("/"), &error));
    EXPECT_EQ(error, "the answer's gzip does not decode");
}

TEST_F(HTTPTest, SeeOtherTurnsIntoGetWithoutBody) {
    ScriptServer server;
    server.add({request(), send(answer("", "303 See Other", "Location: /result?id=1\r\n")),
                request(), send(answer("done"))});
    std::string error;
    // A 303 means that the result is to be fetched elsewhere, so the PUT becomes a GET and neither
    // the payload nor its length goes along.
    const auto r = KTHTTP::request("PUT", server.url("/doc"), {{"Authorization", "Bearer t"}},
                                   std::string("payload"), &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->body(), "done");
    // url() gives the address that answered in the end, with the relative Location resolved, not
    // the one asked for.
    EXPECT_EQ(r->url(), server.url("/result?id=1"));
    const auto q = server.requests();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].requestLine, "GET /result?id=1 HTTP/1.1");
    EXPECT_EQ(q[1].header("Content-Length"), "<absent>");
    EXPECT_EQ(q[1].body, "");
    EXPECT_EQ(q[1].header("Authorization"), "Bearer t") << "same host keeps the credential";
}

TEST_F(HTTPTest, TemporaryRedirectRepeatsMethodAndBody) {
    ScriptServer server;
    server.add({request(), send(answer("", "307 Temporary Redirect", "Location: other\r\n")),
                request(), send(answer("stored"))});
    std::string error;
    const auto r =
        KTHTTP::request("PUT", server.url("/dir/doc"), {}, std::string("payload"), &error);
    ASSERT_TRUE(r) << error;
    const auto q = server.requests();
    ASSERT_EQ(q.size(), 2u);
    // "other" has no leading slash, so it replaces the last segment of /dir/doc and gives
    // /dir/other.
    EXPECT_EQ(q[1].requestLine, "PUT /dir/other HTTP/1.1");
    // A 307 keeps the method and the body, so the client must still hold the payload after having
    // sent it once.
    EXPECT_EQ(q[1].body, "payload");
}

TEST_F(HTTPTest, AuthorizationStaysWithTheCallersHost) {
    // 127.0.0.1 sends the client to localhost, which sends it back.
    ScriptServer first;
    ScriptServer second;
    // Both names lead to this machine, but the hosts are compared as written, so localhost counts
    // as another host than 127.0.0.1.
    const std::string toSecond = "http://localhost:" + std::to_string(second.port()) + "/x";
    first.add({request(), send(answer("", "301 Moved", "Location: " + toSecond + "\r\n")),
               request(), send(answer("home"))});
    second.add(
        {request(), send(answer("", "308 Permanent", "Location: " + first.url("/y") + "\r\n"))});
    std::string error;
    // The name is given in lower case here: it must be recognised as the credential all the same,
    // or it would go along to the other host.
    const auto r = KTHTTP::request("GET", first.url("/start"), {{"authorization", "Bearer secret"}},
                                   std::nullopt, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->body(), "home");
    const auto there = second.requests();
    const auto home = first.requests();
    ASSERT_EQ(there.size(), 1u);
    ASSERT_EQ(home.size(), 2u);
    EXPECT_EQ(home[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(there[0].header("Authorization"), "<absent>");
    EXPECT_EQ(home[1].requestLine, "GET /y HTTP/1.1");
    // The credential is back because the target is compared with the host the caller named, not
    // with the hop before it. Dropping the header for good at the first foreign host would fail
    // here.
    EXPECT_EQ(home[1].header("Authorization"), "Bearer secret");
}

TEST_F(HTTPTest, FourRedirectsAreFollowedAndTheFifthFails) {
    const std::string hop = answer("", "302 Found", "Location: /next\r\n");
    ScriptServer server;
    // The first get takes four hops and the answer, five requests. The second takes five hops, the
    // last of which is received but not followed, so it makes five requests too and the server
    // counts ten in all.
    server.add({request(), send(hop), request(), send(hop), request(),
                send(hop), request(), send(hop), request(), send(answer("arrived")),
                request(), send(hop), request(), send(hop), request(),
                send(hop), request(), send(hop), request(), send(hop)});
    std::string error;
    const auto r = KTHTTP::get(server.url("/"), &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->body(), "arrived");
    EXPECT_FALSE(KTHTTP::get(server.url("/"), &error));
    EXPECT_EQ(error, "too many redirects");
    EXPECT_EQ(server.requests().size(), 10u);
}

TEST_F(HTTPTest, RedirectsThatCannotBeFollowedAreAnswers) {
    ScriptServer server;
    // Three reasons not to follow a Location: a target with a space is no valid address, a 300
    // leaves the choice to the caller, and a 200 is no redirect at all. In each case the answer
    // itself is returned, not an error.
    server.add({request(), send(answer("a", "302 Found", "Location: /with space\r\n")), request(),
                send(answer("b", "300 Multiple Choices", "Location: /x\r\n")), request(),
                send(answer("c", "200 OK", "Location: /x\r\n"))});
    std::string error;
    for (const auto& [status, body] : {std::pair{302, "a"}, {300, "b"}, {200, "c"}}) {
        const auto r = KTHTTP::get(server.url("/"), &error);
        ASSERT_TRUE(r) << error;
        EXPECT_EQ(r->status(), status);
        EXPECT_EQ(r->body(), body);
    }
    // One request for each get shows that no Location was tried.
    EXPECT_EQ(server.requests().size(), 3u);
}

// A scripted bad answer and the exact error it must give.
struct FailureCase {
    const char* name;
    Script script;
    std::string message;  // "%h" stands for the host
};

class Failures : public HTTPTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, BadAnswersGiveTheirMessageAndLeaveNothingParked) {
    const FailureCase& c = GetParam();
    ScriptServer server;
    server.add(c.script);
    std::string error;
    EXPECT_FALSE(KTHTTP::get(server.url("/"), &error));
    std::string want = c.message;
    if (const size_t at = want.find("%h"); at != std::string::npos)
        want.replace(at, 2, "127.0.0.1");
    EXPECT_EQ(error, want);
    // After a failure it is unknown where the next answer would begin, so the connection must not
    // go back to the pool.
    EXPECT_EQ(KTHTTP::idleCount(), 0);
}

// The message tells how far the answer came: not a byte, a first line that is not HTTP, headers
// without their blank line, or a body that is too short. lyingLength promises 10 bytes and sends
// 4; brokenChunk announces A, hexadecimal for 10, and sends 3. "unknown error" stands there
// because an orderly close leaves the connection with no error of its own to name. A reset before
// the first byte reads the same as a silent close.
INSTANTIATE_TEST_SUITE_P(
    HTTPTest, Failures,
    ::testing::Values(
        FailureCase{"silentClose", {request(), close()}, "no answer from %h"},
        FailureCase{"notHttp", {request(), send("SSH-2.0-OpenSSH\r\n\r\n")}, "not an HTTP answer"},
        FailureCase{"headersCut",
                    {request(), send("HTTP/1.1 200 OK\r\nA: b\r\n"), close()},
                    "the answer's headers do not end"},
        FailureCase{"lyingLength",
                    {request(), send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfour"), close()},
                    "the answer from %h broke off: unknown error"},
        FailureCase{
            "brokenChunk",
            {request(), send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\nabc"),
             close()},
            "the answer from %h broke off: unknown error"},
        FailureCase{"reset", {request(), reset()}, "no answer from %h"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPTest, BodyPastSixtyFourMebibytesBreaksOff) {
    ScriptServer server;
    // 64 times 1048576 is 67108864, so this body is one byte over the limit. All the announced
    // bytes are sent, so it is the size that fails and not a short body.
    server.add({request(), send("HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n"),
                send(std::string(67108865, 'z'))});
    std::string error;
    EXPECT_FALSE(KTHTTP::get(server.url("/"), &error));
    EXPECT_EQ(error, "the answer from 127.0.0.1 broke off: unknown error");
}

TEST_F(HTTPTest, RefusedBeforeSending) {
    // Has no script and expects no connection: the count of 0 at the end shows that each refusal
    // came before the connect.
    ScriptServer server;
    std::string error;
    EXPECT_FALSE(KTHTTP::get("ftp://127.0.0.1/", &error));
    EXPECT_EQ(error, "not an http or https URL: ftp://127.0.0.1/");
    // The scheme is right but the host is empty, which is refused with the same message as a
    // foreign scheme.
    EXPECT_FALSE(KTHTTP::get("http:///x", &error));
    EXPECT_EQ(error, "not an http or https URL: http:///x");
    // A token pasted with its line break must not write a header of its own.
    EXPECT_FALSE(KTHTTP::request("GET", server.url("/"),
                                 {{"Authorization", "Bearer abc\r\nX-Evil: 1"}}, std::nullopt,
                                 &error));
    EXPECT_EQ(error, "the header Authorization holds a line break");
    // A line break in the name is refused like one in the value, but this message does not repeat
    // the name, which would bring the break into the error text.
    EXPECT_FALSE(KTHTTP::request("GET", server.url("/"), {{"X-A\nB", "v"}}, std::nullopt, &error));
    EXPECT_EQ(error, "a header name holds a line break");
    EXPECT_EQ(server.accepted(), 0);
}

TEST_F(HTTPTest, ConnectFailureIsTheConnectionsMessage) {
    int port;
    {
        // Lives only for this block, to obtain a port on which nobody listens once the server is
        // gone.
        ScriptServer gone;
        port = gone.port();
    }
    std::string error;
    EXPECT_FALSE(KTHTTP::get("http://127.0.0.1:" + std::to_string(port) + "/", &error));
    // The text from kt_conn_open reaches the caller unchanged, with nothing put before it.
    EXPECT_EQ(error, "cannot connect to 127.0.0.1: " + std::string(strerror(ECONNREFUSED)));
}

// The error slot may be null: the failure then shows only in the empty result, and no message may
// be written through the pointer.
TEST_F(HTTPTest, NoSlotIsFine) {
    EXPECT_FALSE(KTHTTP::get("nonsense", nullptr));
}

// Adds the test CA as an anchor once for the suite, so that its tests can make HTTPS requests to
// localhost.
class HTTPSTest : public HTTPTest {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(TestCerts::get().ok);
        std::string error;
        ASSERT_TRUE(KTHTTP::setUpWithAnchors(TestCerts::get().caCert, &error)) << error;
    }
};

TEST_F(HTTPSTest, SecureRequestsReuseTheirConnection) {
    const TestCerts& certs = TestCerts::get();
    const ScriptServer::TlsFiles files{certs.goodCert, certs.goodKey};
    ScriptServer server(&files);
    // The second answer is compressed, so reuse and inflating are both checked over TLS.
    server.add({request(), send(answer("one")), request(),
                send(answer(compress_body("two"), "200 OK", "Content-Encoding: gzip\r\n"))});
    std::string error;
    const auto r1 = KTHTTP::get(server.url("/1"), &error);
    ASSERT_TRUE(r1) << error;
    EXPECT_EQ(r1->body(), "one");
    const auto r2 = KTHTTP::get(server.url("/2"), &error);
    ASSERT_TRUE(r2) << error;
    EXPECT_EQ(r2->body(), "two");
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(server.requests()[0].header("Host"), "localhost:" + std::to_string(server.port()));
    // Loading again succeeds at once.
    EXPECT_TRUE(KTHTTP::setUpWithAnchors("/no/such/file.pem", &error));
}

TEST_F(HTTPSTest, ParkedConnectionThatTheServerEndedIsReplaced) {
    const TestCerts& certs = TestCerts::get();
    const ScriptServer::TlsFiles files{certs.goodCert, certs.goodKey};
    ScriptServer server(&files);
    // The answer does not announce the close, so the client parks the connection in good faith.
    server.add({request(), send(answer("first")), close()});
    server.add({request(), send(answer("second"))});
    std::string error;
    ASSERT_TRUE(KTHTTP::get(server.url("/"), &error)) << error;
    // Waits until the server is through with its script and the close has been made; without this
    // the second request could still race with it.
    ASSERT_TRUE(server.waitIdle());
    // The pool has not noticed the server's close: the dead connection still counts as idle.
    EXPECT_EQ(KTHTTP::idleCount(), 1);
    // The end is found only when the parked connection is used again. The request must then go out
    // on a new one, without the caller seeing an error.
    const auto r = KTHTTP::get(server.url("/"), &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->body(), "second");
    EXPECT_EQ(server.accepted(), 2);
}

TEST_F(HTTPTest, AnchorsLoadedAsideHoldBackOnlyHTTPS) {
    ASSERT_TRUE(TestCerts::get().ok);
    std::promise<void> release;
    // Shared, because the loader keeps a copy of its own and a plain future cannot be copied.
    std::shared_future<void> released = release.get_future().share();
    // The loader has to run on another thread: it waits for a release that this test gives only
    // further down, so a call in place would never return.
    KTHTTP::setUpAnchorsAside([released] {
        released.wait();
        std::string error;
        EXPECT_TRUE(KTHTTP::setUpWithAnchors(TestCerts::get().caCert, &error)) << error;
    });
    // Plain HTTP goes while the anchors are still loading.
    ScriptServer plain;
    plain.add({request(), send(answer("plain"))});
    std::string error;
    const auto r = KTHTTP::get(plain.url("/"), &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->body(), "plain");
    // HTTPS waits for them instead of failing for want of anchors.
    const TestCerts& certs = TestCerts::get();
    const ScriptServer::TlsFiles files{certs.goodCert, certs.goodKey};
    ScriptServer secure(&files);
    secure.add({request(), send(answer("secure"))});
    auto pending = std::async(std::launch::async, [&secure] {
        std::string why;
        const auto answer = KTHTTP::get(secure.url("/"), &why);
        return answer ? answer->body() : "failed: " + why;
    });
    // Still pending after 200 ms shows that the request waits for the anchors; without that wait
    // it would have failed or been answered by then.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The wait comes before the connect, so the server has not seen the client yet.
    EXPECT_EQ(secure.accepted(), 0);
    release.set_value();
    EXPECT_EQ(pending.get(), "secure");
}

TEST_F(HTTPTest, AKeptLoaderRunsAtTheFirstHTTPSConnectionOnly) {
    ASSERT_TRUE(TestCerts::get().ok);
    // Atomic because the loader may run on another thread than the one that reads the count.
    std::atomic<int> loads = 0;
    // Setting the loader only keeps it; the count of 0 below shows that nothing has run by then.
    KTHTTP::setAnchorLoader([&loads] {
        ++loads;
        std::string error;
        EXPECT_TRUE(KTHTTP::setUpWithAnchors(TestCerts::get().caCert, &error)) << error;
    });
    ScriptServer plain;
    plain.add({request(), send(answer("plain"))});
    std::string error;
    ASSERT_TRUE(KTHTTP::get(plain.url("/"), &error)) << error;
    // With no load under way this returns without starting one; otherwise the count would be 1
    // already.
    KTHTTP::awaitAnchors();
    EXPECT_EQ(loads, 0);  // plain HTTP never needs them
    const TestCerts& certs = TestCerts::get();
    const ScriptServer::TlsFiles files{certs.goodCert, certs.goodKey};
    ScriptServer secure(&files);
    // Two scripts of one request each, so the second get needs a second connection. It must find
    // the anchors in place and not load them again.
    secure.add({request(), send(answer("one"))});
    secure.add({request(), send(answer("two"))});
    for (const char* body : {"one", "two"}) {
        const auto r = KTHTTP::get(secure.url("/"), &error);
        ASSERT_TRUE(r) << error;
        EXPECT_EQ(r->body(), body);
    }
    EXPECT_EQ(loads, 1);
    KTHTTP::loadAnchorsAside();  // started already: nothing more
    KTHTTP::awaitAnchors();
    EXPECT_EQ(loads, 1);
}

// The handshake's message passes through the HTTP layer word for word, with the host and the code,
// so the caller learns the reason and not just that no answer came.
TEST_F(HTTPSTest, CertificateFailureReachesTheCaller) {
    const TestCerts& certs = TestCerts::get();
    const ScriptServer::TlsFiles files{certs.otherNameCert, certs.otherNameKey};
    ScriptServer server(&files);
    server.add({request()});
    std::string error;
    EXPECT_FALSE(KTHTTP::get(server.url("/"), &error));
    EXPECT_EQ(error, "localhost: the server's certificate is for another name (TLS error 56)");
}

}  // namespace
