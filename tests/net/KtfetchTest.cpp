// ktfetch, the client's command-line face, run as a program against the scripted servers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ScriptServer.h"
#include "TestCerts.h"

using namespace script;

namespace {

// Both streams share one pipe, so a single comparison covers printed text and error messages. A
// status of -1 stands for an end without an exit code, such as a signal.
struct Outcome {
    std::string out;
    int status;
};

// Runs ktfetch with the arguments; standard error joins standard output.
Outcome ktfetch(const std::string& args) {
    Outcome r;
    // popen hands the line to the shell, so callers must quote arguments that hold spaces or
    // special characters.
    FILE* p = popen((std::string(KTFETCH) + " " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The pipe has been read to its end by now, so closing it cannot cut the program off while it
    // is still writing.
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(KtfetchTest, PrintsStatusThenBody) {
    ScriptServer server;
    // An HTTP error status is still a complete answer: the exit status stays 0 and the 404 shows
    // in the output alone.
    server.add({request(), send(answer("{\"notes\":[]}", "404 Not Found"))});
    const Outcome r = ktfetch("'" + server.url("/v1/apps/Notes/data/notes.json") + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "404\n{\"notes\":[]}");
}

TEST(KtfetchTest, SendsMethodHeadersAndBodyFromAFile) {
    // The process id in the name keeps test processes running side by side from sharing a file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("ktfetch-body-" + std::to_string(getpid())))
            .string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ktfetch reads it.
    std::ofstream(file) << "{\"a\":1}";
    ScriptServer server;
    server.add({request(), send(answer("ok"))});
    const Outcome r = ktfetch("-X PUT -H 'X-Ark-Seq: 5' -H 'Authorization: Bearer t' -d @" + file +
                              " " + server.url("/doc"));
    // Removed before the checks, since a failing ASSERT leaves the function at once.
    std::filesystem::remove(file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "200\nok");
    ASSERT_EQ(server.requests().size(), 1u);
    const ReceivedRequest q = server.requests()[0];
    EXPECT_EQ(q.requestLine, "PUT /doc HTTP/1.1");
    EXPECT_EQ(q.header("X-Ark-Seq"), "5");
    EXPECT_EQ(q.header("Authorization"), "Bearer t");
    EXPECT_EQ(q.body, "{\"a\":1}");
}

TEST(KtfetchTest, StreamPrintsEachLine) {
    ScriptServer server;
    // The first chunk is "ping" and two line feeds, 6 bytes; the second is "data: x", 7 bytes with
    // no line feed. The output still ends in one, and the empty line is printed too.
    server.add({request(), send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "6\r\nping\n\n\r\n7\r\ndata: x\r\n0\r\n\r\n")});
    const Outcome r = ktfetch("--stream " + server.url("/v1/apps/events"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "200\nping\n\ndata: x\n");
}

TEST(KtfetchTest, FailurePrintsTheClientsMessage) {
    ScriptServer server;
    server.add({request(), send("nonsense\r\n\r\n")});
    Outcome r = ktfetch(server.url("/"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "not an HTTP answer\n");
    r = ktfetch("ftp://example.org/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "not an http or https URL: ftp://example.org/\n");
    // A missing anchors file ends the run with its own message, so no server has to listen here.
    r = ktfetch("--anchors /nonexistent/anchors.pem https://localhost/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "cannot open /nonexistent/anchors.pem: No such file or directory\n");
}

TEST(KtfetchTest, HttpsWithGivenAnchors) {
    const TestCerts& certs = TestCerts::get();
    ASSERT_TRUE(certs.ok);
    const ScriptServer::TlsFiles files{certs.goodCert, certs.goodKey};
    ScriptServer server(&files);
    server.add({request(), send(answer("secure"))});
    const Outcome r = ktfetch("--anchors " + certs.caCert + " " + server.url("/"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "200\nsecure");
}

TEST(KtfetchTest, HttpsWithTheBundledAnchorsRefusesAPrivateAuthority) {
    const TestCerts& certs = TestCerts::get();
    ASSERT_TRUE(certs.ok);
    const ScriptServer::TlsFiles files{certs.goodCert, certs.goodKey};
    ScriptServer server(&files);
    // No answer is scripted, because the client has to give up over the certificate. The server
    // uses the same files as in the test before; only the --anchors argument is absent.
    server.add({request()});
    const Outcome r = ktfetch(server.url("/"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "localhost: the server's certificate is not from a known authority (TLS error 62)\n");
}

}  // namespace
