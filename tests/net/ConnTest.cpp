// kt_conn over plain TCP and over TLS against the scripted servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "FullListener.h"
#include "KTCancel.h"
#include "KTConn.h"
#include "ScriptServer.h"
#include "TestCerts.h"

using namespace script;

namespace {

// Bounds the wait for a helper thread. It is shorter than the 30 and 60 second timeouts given to
// the connections below, so a call that merely ran into its own timeout would still fail its test.
constexpr auto kWait = std::chrono::seconds(10);

// Reads until kt_conn_read gives 0 or less and hands that value out through last, so a test can
// tell an orderly end (0) from a failure (-1) even when bytes came first.
std::string readAll(kt_conn* c, ssize_t* last) {
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = kt_conn_read(c, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    *last = n;
    return out;
}

// Binding port 0 lets the kernel pick a port, which getsockname reads back. The socket never
// listens and is closed before the return, so a connect to that port is refused while nobody else
// takes it.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

class ConnTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The TLS tests need this anchor: without it the
    // handshake with the good certificate would fail as well.
    static void SetUpTestSuite() {
        const TestCerts& certs = TestCerts::get();
        ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
        char msg[256] = {};
        ASSERT_GT(kt_net_load_anchors(certs.caCert.c_str(), msg, sizeof msg), 0) << msg;
    }
    const TestCerts& certs = TestCerts::get();
};

TEST_F(ConnTest, PlainConnectionCarriesBytesBothWaysAndEndsAtZero) {
    ScriptServer server;
    server.add({request(), send("pong"), close()});
    char msg[256] = {};
    KTConnPtr c(kt_conn_open("127.0.0.1", server.port(), 0, 5000, msg, sizeof msg));
    ASSERT_TRUE(c) << msg;
    const std::string req = "PING / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(kt_conn_write(c.get(), req.data(), req.size()), 0);
    EXPECT_EQ(kt_conn_flush(c.get()), 0);
    ssize_t last;
    EXPECT_EQ(readAll(c.get(), &last), "pong");
    EXPECT_EQ(last, 0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].requestLine, "PING / HTTP/1.1");
}

// Two stages can fail, the name lookup and the connect, and each has its own wording. The names
// under .invalid are reserved and never resolve.
TEST_F(ConnTest, OpenFailuresNameTheHost) {
    char msg[256] = {};
    EXPECT_EQ(kt_conn_open("no-such-host.invalid", 80, 0, 2000, msg, sizeof msg), nullptr);
    // rfind from position 0 checks the beginning only; what follows is the resolver's own text,
    // which differs between systems.
    EXPECT_EQ(std::string(msg).rfind("cannot find no-such-host.invalid: ", 0), 0u) << msg;

    const int port = freePort();
    EXPECT_EQ(kt_conn_open("127.0.0.1", port, 0, 2000, msg, sizeof msg), nullptr);
    EXPECT_EQ(std::string(msg),
              "cannot connect to 127.0.0.1: " + std::string(strerror(ECONNREFUSED)));
}

// The listener's queue is full, so nothing answers the connect and the 300 ms limit has to end it.
// The message then carries the text of ETIMEDOUT, in the same form as a refused connect.
TEST_F(ConnTest, UnansweredConnectGivesUpAfterTheTimeout) {
    const FullListener full;
    char msg[256] = {};
    EXPECT_EQ(kt_conn_open("127.0.0.1", full.port(), 0, 300, msg, sizeof msg), nullptr);
    EXPECT_EQ(std::string(msg), "cannot connect to 127.0.0.1: " + std::string(strerror(ETIMEDOUT)));
}

TEST_F(ConnTest, MessagesAreCutToTheCallersBuffer) {
    const std::string host(240, 'a');
    char msg[64];
    // Filled without a terminator, so that the length of 63 found below proves that the cut
    // message was ended with a zero byte inside the 64 bytes. The host alone has 248 characters,
    // far more than fits.
    std::memset(msg, 'x', sizeof msg);
    EXPECT_EQ(kt_conn_open((host + ".invalid").c_str(), 80, 0, 1000, msg, sizeof msg), nullptr);
    EXPECT_EQ(std::strlen(msg), sizeof msg - 1);
    EXPECT_EQ(std::string(msg).rfind("cannot find aaaa", 0), 0u);
}

TEST_F(ConnTest, IPv6AddressIsReachedWhenNoIPv4OneExists) {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    // A machine without an IPv6 loopback cannot run this test, so it is skipped there instead of
    // failing.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 1) != 0) {
        if (fd >= 0) close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    char msg[256] = {};
    // Nobody calls accept: the kernel completes the connect from the listen queue, which is enough
    // for the open to succeed.
    KTConnPtr c(kt_conn_open("::1", ntohs(addr.sin6_port), 0, 2000, msg, sizeof msg));
    EXPECT_TRUE(c) << msg;
    close(fd);
}

TEST_F(ConnTest, ReadTimeoutSaysTimedOut) {
    ScriptServer server;
    server.add({gate("never")});
    char msg[256] = {};
    KTConnPtr c(kt_conn_open("127.0.0.1", server.port(), 0, 5000, msg, sizeof msg));
    ASSERT_TRUE(c) << msg;
    // Replaces the 5000 ms given at the open. The script waits at its gate and sends nothing, so
    // only this limit can end the read.
    kt_conn_set_timeout(c.get(), 100);
    char buf[16];
    EXPECT_EQ(kt_conn_read(c.get(), buf, sizeof buf), -1);
    EXPECT_STREQ(kt_conn_error(c.get()), "timed out");
    server.open("never");
}

TEST_F(ConnTest, AbortFromAnotherThreadEndsABlockedRead) {
    ScriptServer server;
    server.add({gate("end")});
    char msg[256] = {};
    KTConnPtr c(kt_conn_open("127.0.0.1", server.port(), 0, 30000, msg, sizeof msg));
    ASSERT_TRUE(c) << msg;
    // Set by the reader just before it reads. The abort may therefore land shortly before the read
    // blocks or while it does, and both must end in -1.
    std::promise<void> reading;
    auto result = std::async(std::launch::async, [&] {
        reading.set_value();
        char buf[16];
        return kt_conn_read(c.get(), buf, sizeof buf);
    });
    reading.get_future().wait();
    kt_conn_abort(c.get());
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    // An abort is lasting: the connection takes no later write either.
    EXPECT_EQ(kt_conn_write(c.get(), "x", 1), -1);
    server.open("end");
}

TEST_F(ConnTest, ATlsHandshakeWithoutAnAnswerIsCalledOffFromAnotherThread) {
    ScriptServer server;  // plain: it reads the client's hello and never answers
    server.add({readSome(), awaitEnd()});
    KTCancel cancel;
    auto opening = std::async(std::launch::async, [&] {
        char msg[256] = {};
        // With a limit of 60 seconds, an end within kWait can only come from the cancel.
        KTConnPtr c(kt_conn_open("127.0.0.1", server.port(), 1, 60000, msg, sizeof msg, &cancel));
        return std::make_pair(c != nullptr, std::string(msg));
    });
    // Cancelling after the accept makes sure that the TCP connection is there and that it is the
    // handshake which is called off, not the connect.
    ASSERT_TRUE(server.waitAccepted(1));
    cancel.cancel();
    ASSERT_EQ(opening.wait_for(kWait), std::future_status::ready);
    const auto [opened, msg] = opening.get();
    EXPECT_FALSE(opened);
    // Only the host at the head of the message is fixed here; the reason after it is left open.
    EXPECT_EQ(msg.rfind("127.0.0.1: ", 0), 0u) << msg;
    // The failed open must also let go of its socket, which the server sees as the client's close.
    EXPECT_TRUE(server.waitClientClosed(1));
}

TEST_F(ConnTest, NoneIsAcceptedAndAnEmptyErrorReadsUnknown) {
    kt_conn_close(nullptr);
    kt_conn_abort(nullptr);
    KTConnPtr c(kt_conn_from_memory({}));
    // This connection has no bytes and has met no failure, so there is no error to name and the
    // fallback text is given. The same words turn up in HTTP messages about bodies that end too
    // soon.
    EXPECT_STREQ(kt_conn_error(c.get()), "unknown error");
}

TEST_F(ConnTest, TlsErrorTable) {
    struct Case {
        int code;
        const char* text;
    };
    // The cases sit on the edges of the ranges: 256 to 511 are alerts from the server, and from
    // 512 on alerts from this side, each with the alert's number added. Alert 40, a handshake
    // failure, thus gives 296 when received and 552 when sent. Codes without a sentence of their
    // own, such as 255 just below the first range, give null.
    const Case cases[] = {
        {14, "the TLS handshake failed"},
        {53, "the clock is not set"},
        {54, "the server's certificate is expired or not yet valid (is the clock right?)"},
        {56, "the server's certificate is for another name"},
        {62, "the server's certificate is not from a known authority"},
        {256, "the server ended the TLS connection with an alert"},
        {296, "the server ended the TLS connection with an alert"},
        {511, "the server ended the TLS connection with an alert"},
        {512, "this computer ended the TLS connection with an alert"},
        {552, "this computer ended the TLS connection with an alert"},
        {0, nullptr},
        {31, nullptr},
        {55, nullptr},
        {255, nullptr},
    };
    for (const Case& c : cases) {
        const char* text = kt_tls_error_text(c.code);
        if (c.text) {
            EXPECT_STREQ(text, c.text) << c.code;
        } else {
            EXPECT_EQ(text, nullptr) << c.code;
        }
    }
}

// The server's close() ends the TLS session in order, so the last read gives 0. Compare the next
// test, where drop() follows the answer.
TEST_F(ConnTest, TlsRoundTripThenOrderlyCloseReadsZero) {
    const ScriptServer::TlsFiles files{certs.goodCert, certs.goodKey};
    ScriptServer server(&files);
    server.add({request(), send("secret answer"), close()});
    char msg[256] = {};
    KTConnPtr c(kt_conn_open("localhost", server.port(), 1, 5000, msg, sizeof msg));
    ASSERT_TRUE(c) << msg;
    const std::string req = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(kt_conn_write(c.get(), req.data(), req.size()), 0);
    ASSERT_EQ(kt_conn_flush(c.get()), 0);
    ssize_t last;
    EXPECT_EQ(readAll(c.get(), &last), "secret answer");
    EXPECT_EQ(last, 0);
}

// The bytes that came before the drop are still delivered, and only then does the read fail. If it
// gave 0 here, an answer cut off on its way would look complete.
TEST_F(ConnTest, TlsDroppedSocketIsAFailure) {
    const ScriptServer::TlsFiles files{certs.goodCert, certs.goodKey};
    ScriptServer server(&files);
    server.add({request(), send("partial"), drop()});
    char msg[256] = {};
    KTConnPtr c(kt_conn_open("localhost", server.port(), 1, 5000, msg, sizeof msg));
    ASSERT_TRUE(c) << msg;
    const std::string req = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(kt_conn_write(c.get(), req.data(), req.size()), 0);
    ASSERT_EQ(kt_conn_flush(c.get()), 0);
    ssize_t last;
    EXPECT_EQ(readAll(c.get(), &last), "partial");
    EXPECT_EQ(last, -1);
    EXPECT_STREQ(kt_conn_error(c.get()), "the server closed the connection");
}

TEST_F(ConnTest, TlsCertificateFailuresGiveTheirMessages) {
    struct Case {
        std::string cert, key, message;
    };
    // Each case differs from a good server in one point only: the dates, the name or the issuer.
    // The message is made of the host, the sentence from the error table and the code in brackets.
    const Case cases[] = {
        {certs.expiredCert, certs.expiredKey,
         "localhost: the server's certificate is expired or not yet valid (is the clock right?) "
         "(TLS error 54)"},
        {certs.otherNameCert, certs.otherNameKey,
         "localhost: the server's certificate is for another name (TLS error 56)"},
        {certs.unknownCaCert, certs.unknownCaKey,
         "localhost: the server's certificate is not from a known authority (TLS error 62)"},
    };
    for (const Case& tc : cases) {
        const ScriptServer::TlsFiles files{tc.cert, tc.key};
        ScriptServer server(&files);
        // The script waits for a request that never comes, since the handshake inside kt_conn_open
        // already fails and no connection is handed out.
        server.add({request()});
        char msg[256] = {};
        KTConnPtr c(kt_conn_open("localhost", server.port(), 1, 5000, msg, sizeof msg));
        EXPECT_FALSE(c);
        EXPECT_EQ(std::string(msg), tc.message);
    }
}

TEST_F(ConnTest, TlsServerFailuresDuringTheHandshake) {
    struct Case {
        Script script;
        std::string message;
    };
    // The byte strings are built with an explicit length because they hold zero bytes, at which a
    // plain literal would be cut. The three cases cover an alert, a hang-up, which has no TLS code
    // and so no bracket, and a message that breaks the protocol.
    const Case cases[] = {
        // A fatal handshake_failure alert in answer to the client's hello.
        {{readSome(), send(std::string("\x15\x03\x03\x00\x02\x02\x28", 7)), close()},
         "localhost: the server ended the TLS connection with an alert (TLS error 296)"},
        // A server that hangs up instead of answering the hello.
        {{readSome(), drop()}, "localhost: the server closed the connection"},
        // A hello request that carries a body, which no handshake allows.
        {{readSome(), send(std::string("\x16\x03\x03\x00\x05\x00\x00\x00\x01\x00", 10)),
          gate("end")},
         "localhost: the TLS handshake failed (TLS error 14)"},
    };
    for (const Case& tc : cases) {
        ScriptServer server;
        server.add(tc.script);
        char msg[256] = {};
        KTConnPtr c(kt_conn_open("localhost", server.port(), 1, 5000, msg, sizeof msg));
        EXPECT_FALSE(c);
        EXPECT_EQ(std::string(msg), tc.message);
        // Only the last script waits at this gate. Holding the socket open there makes sure that
        // the failure comes from the bad message and not from a close.
        server.open("end");
    }
}

TEST_F(ConnTest, AnchorsLoadFromCertificatesOnly) {
    char msg[256] = {};
    // The return value is the running total of anchors in the process, not the number just read,
    // so the expectations below are relative to it.
    const int before = kt_net_load_anchors(certs.caCert.c_str(), msg, sizeof msg);
    ASSERT_GT(before, 0) << msg;
    // One certificate and one private key: one anchor more.
    EXPECT_EQ(kt_net_load_anchors(certs.keyAndCert.c_str(), msg, sizeof msg), before + 1);

    // A file without any certificate is a failure, not a load of zero.
    EXPECT_EQ(kt_net_load_anchors(certs.noCert.c_str(), msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), "no certificates read from " + certs.noCert);

    const std::string missing = certs.dir + "/missing.pem";
    EXPECT_EQ(kt_net_load_anchors(missing.c_str(), msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), "cannot open " + missing + ": " + strerror(ENOENT));

    // Without a final newline the last certificate still counts.
    std::ifstream in(certs.caCert);
    // The final newlines are stripped so that the file ends right after the closing marker line.
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!pem.empty() && pem.back() == '\n') pem.pop_back();
    const std::string bare = certs.dir + "/bare.pem";
    std::ofstream(bare) << pem;
    // One more than after keyAndCert: the two failed loads in between added nothing, and a
    // certificate that was loaded before counts again.
    EXPECT_EQ(kt_net_load_anchors(bare.c_str(), msg, sizeof msg), before + 2);

    const std::string broken = certs.dir + "/broken.pem";
    // The markers are right but the content between them is not base64, so the block yields no
    // anchor.
    std::ofstream(broken) << "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(kt_net_load_anchors(broken.c_str(), msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), "no certificates read from " + broken);
}

TEST_F(ConnTest, SystemBundleBuiltIntoTheResourcesLoads) {
    char msg[256] = {};
    const std::string bundle = std::string(KT_RESOURCE_DIR) + "/cacert.pem";
    const int before = kt_net_load_anchors(certs.caCert.c_str(), msg, sizeof msg);
    // The total already includes the test anchors, so comparing with before + 50 makes the bundle
    // itself bring more than fifty.
    EXPECT_GT(kt_net_load_anchors(bundle.c_str(), msg, sizeof msg), before + 50) << msg;
}

}  // namespace
