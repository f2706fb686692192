// What goes over the wire: gzip above 1 KB, HTTPS with a certificate made
// now, curl as an outside client (GET, PUT, the event stream), the desk with
// its escaping and HTTP Basic, the request log, flags and the listening line.
#include <KTJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>

#include "ArkdFixture.h"
#include "ArkdRaw.h"

namespace {

using namespace std::chrono_literals;

class ArkdWire : public ArkdFixture {};

// Inflates in 64 KB pieces until zlib reports the end of the stream. Plain, damaged or cut-off
// input gives "(bad)" instead of partial text, so comparing the result with a document also proves
// that the bytes really were gzip.
std::string gunzip(const std::string& bytes) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib accept the gzip wrapper only, not a zlib
    // one.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "(bad)";
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is the length of this piece.
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "(bad)";
}

// Builds a valid notes document of roughly the asked size. The fixed text takes 32 characters and
// the filler bytes - 40, so 600 gives 592 and 5000 gives 4992: one clearly below a kilobyte, one
// clearly above. At 40 or less, a single x is the filler.
std::string notesOfSize(size_t bytes) {
    std::string doc = R"({"notes":[{"id":"a","text":")";
    doc += std::string(bytes > 40 ? bytes - 40 : 1, 'x');
    doc += R"("}]})";
    return doc;
}

// Uses ArkdRaw for the reads because it sends just the Accept-Encoding given and leaves the body
// as it came, so both the header and the compressed bytes can be checked.
TEST_F(ArkdWire, AnswersOverOneKilobyteAreGzippedWhenTheClientOffersGzip) {
    startArkd();
    auto cli = client();
    const std::string small = notesOfSize(600);
    const std::string large = notesOfSize(5000);
    ASSERT_EQ(cli->Put(docPath("Notes", "small.json"), small, "application/json")->status, 200);
    ASSERT_EQ(cli->Put(docPath("Notes", "large.json"), large, "application/json")->status, 200);
    struct Case {
        const char* doc;
        const char* accept;  // empty: no Accept-Encoding header
        bool gzipped;
    } cases[] = {
        {"large.json", "gzip", true},      {"large.json", "gzip, deflate, br", true},
        {"large.json", "br, GZIP", true},  {"large.json", "deflate, br", false},
        {"large.json", "gzip;q=0", false}, {"large.json", "", false},
        {"small.json", "gzip", false},     {"small.json", "gzip, br", false},
    };
    // The table covers a list of codings, a name in upper case, a refusal by q=0 and no header at
    // all. The small document stays plain whatever is offered.
    for (const auto& c : cases) {
        const std::string header =
            *c.accept ? std::string("Accept-Encoding: ") + c.accept + "\r\n" : "";
        auto a = ArkdRaw::request(arkd->port(), "GET", docPath("Notes", c.doc), header);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->status, 200);
        const bool gzipped =
            a->headers.count("content-encoding") && a->headers["content-encoding"] == "gzip";
        EXPECT_EQ(gzipped, c.gzipped) << c.doc << " " << c.accept;
        // Counting the header as well as comparing its value makes a plain answer with some other
        // coding name fail too.
        EXPECT_EQ(a->headers.count("content-encoding"), c.gzipped ? 1u : 0u)
            << c.doc << " " << c.accept;
        const std::string body = gzipped ? gunzip(a->body) : a->body;
        EXPECT_EQ(body, std::string(c.doc) == "large.json" ? large : small)
            << c.doc << " " << c.accept;
    }
    // A changed document is never answered with the gzip form of its old bytes.
    const std::string changed = notesOfSize(6000);
    // The new text has 5992 characters, still over the threshold, so the next read goes through
    // compression again under the same name.
    ASSERT_EQ(cli->Put(docPath("Notes", "large.json"), changed, "application/json")->status, 200);
    auto again = ArkdRaw::request(arkd->port(), "GET", docPath("Notes", "large.json"),
                                  "Accept-Encoding: gzip\r\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(gunzip(again->body), changed);

    // Small answers of every kind stay plain even when br and gzip are offered.
    for (const char* target : {"/v1/auth", "/nothing", "/v1/apps/Notes/data/none"}) {
        auto a = ArkdRaw::request(arkd->port(), "GET", target, "Accept-Encoding: gzip, br\r\n");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->headers.count("content-encoding"), 0u) << target;
    }
    // The stream is never compressed.
    ArkdRaw stream(arkd->port());
    // The request has no "Connection: close" and the answer is an open stream, so it is read with
    // waitFor and not with answer().
    ASSERT_TRUE(stream.send(
        "GET /v1/apps/events HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, br\r\n\r\n"));
    // The greeting comes after the head, so once it has arrived all the response headers are in
    // received() for the check below.
    ASSERT_TRUE(stream.waitFor(": arkd\n", 30s));
    EXPECT_EQ(stream.received().find("Content-Encoding"), std::string::npos);
}

TEST_F(ArkdWire, ServesHttpsWithATestCertificate) {
    std::string output;
    ASSERT_EQ(KTChild::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", tmp / "key.pem",
                            "-out", tmp / "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1"},
                           &output),
              0)
        << output;
    startArkd({"--tls-cert", tmp / "cert.pem", "--tls-key", tmp / "key.pem"});
    EXPECT_EQ(arkd->url().rfind("https://127.0.0.1:", 0), 0u) << arkd->url();

    httplib::Client cli(arkd->url());
    // A self-signed certificate is its own issuer, so handing it over as the CA lets verification
    // stay on.
    cli.set_ca_cert_path((tmp / "cert.pem").c_str());
    cli.enable_server_certificate_verification(true);
    cli.set_read_timeout(60);
    auto put = cli.Put(docPath("Notes", "notes.json"), R"({"notes":["tls"]})", "application/json");
    ASSERT_TRUE(put) << httplib::to_string(put.error());
    EXPECT_EQ(put->status, 200);
    auto got = cli.Get(docPath("Notes", "notes.json"));
    ASSERT_TRUE(got);
    EXPECT_EQ(KTJSON::parse(got->body), KTJSON::parse(R"({"notes":["tls"]})"));

    ASSERT_EQ(KTChild::run({"curl", "-sS", "--cacert", tmp / "cert.pem", "-o", "/dev/null", "-w",
                            "%{http_code}", arkd->url() + "/v1/auth"},
                           &output),
              0);
    // The -w format has no line feed of its own; the one expected here comes from how KTChild::run
    // collects the output.
    EXPECT_EQ(output, "204\n");
    // Plain HTTP on the TLS port gets no answer.
    EXPECT_FALSE(ArkdRaw::request(arkd->port(), "GET", "/v1/auth"));
}

TEST_F(ArkdWire, CurlGetsPutsAndFollowsTheStream) {
    // The file ends in a line feed while the header below carries the bare token, so arkd has to
    // drop the line end for the two to match.
    writeFile(tmp / "token", "curl-token\n");
    startArkd({"--token-file", tmp / "token"});
    const std::string url = arkd->url() + docPath("Notes", "notes.json");
    const std::string auth = "Authorization: Bearer curl-token";
    std::string output;
    ASSERT_EQ(KTChild::run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", auth, url},
                           &output),
              0);
    // A 404 shows that the token was accepted and only the document is absent; a refused token
    // would give 401.
    EXPECT_EQ(output, "404\n");

    std::string error;
    // -N switches off curl's output buffering. Without it an event could sit inside curl while
    // readLine waits.
    auto stream = KTChild::spawn({"curl", "-sN", "-H", auth, "-H", "Accept: text/event-stream",
                                  arkd->url() + "/v1/apps/events"},
                                 {.keepInput = true}, &error);
    ASSERT_TRUE(stream) << error;
    // Reading the greeting before the PUT makes sure the stream is already open when the document
    // changes; otherwise the event could be sent before curl was listening.
    EXPECT_EQ(stream->readLine(30s), ": arkd");

    writeFile(tmp / "doc.json", R"({"notes":[{"id":"c1","text":"from curl"}]})");
    ASSERT_EQ(
        KTChild::run({"curl", "-s", "-X", "PUT", "-H", auth, "-H", "Content-Type: application/json",
                      "-H", "X-Ark-Seq: 1", "-H", "X-Ark-Client: 00000000000000ff", "--data-binary",
                      "@" + tmp / "doc.json", url},
                     &output),
        0);
    EXPECT_EQ(KTJSON::parse(output), KTJSON::parse(R"({"status":"ok"})"));

    std::optional<std::string> line;
    // Passes over any other lines of the stream until the data line. The loop also ends when no
    // line comes, which the assertion after it reports.
    do {
        line = stream->readLine(30s);
    } while (line && line->rfind("data:", 0) != 0);
    ASSERT_TRUE(line);
    // Five characters are the length of "data:". Parsed values are compared, so spacing in the
    // JSON does not matter. The client id is the one sent with the PUT.
    EXPECT_EQ(KTJSON::parse(line->substr(5)),
              KTJSON::parse(R"({"app":"Notes","client":"00000000000000ff","doc":"notes.json"})"));
    EXPECT_EQ(stream->readLine(30s), "");  // the blank line that ends the event

    // With --compressed curl offers the codings it knows and decodes the answer, so the output is
    // the document's text either way.
    ASSERT_EQ(KTChild::run({"curl", "-s", "--compressed", "-H", auth, url}, &output), 0);
    EXPECT_EQ(KTJSON::parse(output),
              KTJSON::parse(R"({"notes":[{"id":"c1","text":"from curl"}]})"));
}

TEST_F(ArkdWire, TheDeskEscapesEveryTextAndAsksForTheTokenWithBasic) {
    writeFile(tmp / "token", "desk-pass\n");
    startArkd({"--token-file", tmp / "token"});
    auto cli = client("desk-pass");
    // The board name holds an angle bracket pair, an ampersand and double quotes, each of which
    // needs escaping in HTML. The second board is marked deleted and must not show.
    ASSERT_EQ(
        cli->Put(
               docPath("Notes", "boards.json"),
               R"({"version":1,"items":[{"id":"b1","name":"<Work & \"Play\">","created":5,"updated":5},)"
               R"({"id":"b2","name":"Gone","created":6,"updated":7,"deleted":7}]})",
               "application/json")
            ->status,
        200);
    // The first note starts with an empty line and an indented one, so its markup is found only
    // past leading blank text. The second has nothing but spaces, and the third is deleted.
    ASSERT_EQ(
        cli->Put(
               docPath("Notes", "notes.json"),
               R"({"notes":[{"id":"n1","text":"\n  <script>alert('x')</script>\nrest","color":"pink",)"
               R"("board":"b1","created":1718000000000,"updated":1718000000000},)"
               R"({"id":"n2","text":"   ","created":2,"updated":2},)"
               R"({"id":"n3","text":"","created":3,"updated":4,"deleted":4}]})",
               "application/json")
            ->status,
        200);
    ASSERT_EQ(cli->Put(docPath("<evil>", "x"), "{}", "application/json")->status, 400);

    // A raw request shows the 401 and its challenge exactly as sent. The check on the header
    // compares only its beginning, so further parameters after the realm are allowed.
    auto refused = ArkdRaw::request(arkd->port(), "GET", "/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->headers["www-authenticate"].rfind("Basic realm=\"arkd\"", 0), 0u);
    httplib::Client browser(arkd->url());
    browser.set_basic_auth("anyone", "wrong");
    EXPECT_EQ(browser.Get("/")->status, 401);

    // The user name is the same as in the refused try, so the password alone makes the difference.
    browser.set_basic_auth("anyone", "desk-pass");
    auto page = browser.Get("/");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string& html = page->body;
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos)
        << html;
    EXPECT_NE(html.find("&lt;Work &amp; &quot;Play&quot;&gt;"), std::string::npos) << html;
    // These two searches complete the ones above: the escaped form must be present and the raw
    // form absent. The page itself can therefore hold no plain script tag either.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<Work"), std::string::npos);
    // No stored document contains this word, so the page must supply it.
    EXPECT_NE(html.find("Corkboard"), std::string::npos);
    EXPECT_NE(html.find("Blank Page"), std::string::npos);  // n2: blank lines only
    EXPECT_NE(html.find("pink"), std::string::npos);
    EXPECT_NE(html.find("notes.json"), std::string::npos);
    EXPECT_EQ(html.find("Gone"), std::string::npos);  // a deleted board is not listed
    // The desk's notes sit under their board: the title after the board's heading.
    EXPECT_LT(html.find("&lt;Work"), html.find("&lt;script&gt;"));
    // The token works as a bearer too.
    EXPECT_EQ(cli->Get("/")->status, 200);
}

TEST_F(ArkdWire, OneLogLinePerRequestWithoutTokenOrBody) {
    writeFile(tmp / "token", "never-in-the-log\n");
    startArkd({"--token-file", tmp / "token"});
    auto cli = client("never-in-the-log");
    ASSERT_EQ(cli->Put(docPath("Notes", "notes.json"), R"({"secret":"body-text-here"})",
                       "application/json")
                  ->status,
              200);
    ASSERT_EQ(cli->Get(docPath("Notes", "notes.json"))->status, 200);
    ASSERT_EQ(client("wrong-token")->Get("/v1/auth")->status, 401);
    // The path decodes to a line feed followed by "forged 200 1ms", text shaped like the end of a
    // log line. It is sent without a token, so the real status is 401.
    ASSERT_TRUE(ArkdRaw::request(arkd->port(), "GET", "/a%0Aforged%20200%201ms"));
    // The log is read only after arkd has exited, so lines written during shutdown are included. A
    // status of 0 also shows that SIGTERM ends it in good order.
    ASSERT_EQ(arkd->stop(), 0);
    const std::string log = arkd->log();
    EXPECT_EQ(log.find("never-in-the-log"), std::string::npos) << log;
    EXPECT_EQ(log.find("body-text-here"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-token"), std::string::npos) << log;
    // The line feeds at both ends tie the pattern to a whole line, so nothing more than method,
    // path, status and time may stand on it.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\narkd: PUT /v1/apps/Notes/data/notes\\.json 200 [0-9]+ms\n")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("\narkd: GET /v1/auth 401 [0-9]+ms\n"))) << log;
    // A line feed smuggled into a path cannot forge a line of its own.
    EXPECT_NE(log.find("GET /a\\x0aforged 200 1ms 401"), std::string::npos) << log;
}

TEST_F(ArkdWire, ListeningLineHelpAndBadFlags) {
    startArkd();
    EXPECT_TRUE(std::regex_match(arkd->listeningLine(),
                                 std::regex("arkd: listening on http://127\\.0\\.0\\.1:[0-9]+")))
        << arkd->listeningLine();
    EXPECT_GT(arkd->port(), 0);
    // A second daemon on the same port fails instead of sharing it.
    std::string error;
    // The second run has its own data folder, so the port is all the two share. The text looked
    // for in the error can come from the log, which ArkdProcess::start adds to its message.
    auto second = ArkdProcess::start(
        {"--data", tmp / "other", "--listen", "127.0.0.1:" + std::to_string(arkd->port())},
        tmp / "second.log", &error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;

    std::string output;
    EXPECT_EQ(KTChild::run({ARKD_PATH, "--help"}, &output), 0);
    for (const char* flag :
         {"--config", "--listen", "--data", "--token-file", "--tls-cert", "--tls-key", "--ping"}) {
        EXPECT_NE(output.find(flag), std::string::npos) << flag;
    }
    // Status 2 marks a command line that is refused: an unknown flag, a ping of zero, and a
    // certificate without its key.
    EXPECT_EQ(KTChild::run({ARKD_PATH, "--bogus"}), 2);
    EXPECT_EQ(KTChild::run({ARKD_PATH, "--ping", "0"}), 2);
    EXPECT_EQ(KTChild::run({ARKD_PATH, "--tls-cert", "x.pem"}), 2);
}

TEST_F(ArkdWire, TheConfigFileIsReadAndFlagsWin) {
    // Each key gets a value that can be told apart from the command line's: port 1 and confdata
    // must lose to the flags, while the token has no flag against it and must take effect.
    writeFile(tmp / "arkd.conf",
              "# test\napi_token = from-file\nping = 1\ndata = confdata\nlisten = 127.0.0.1:1\n");
    startArkd({"--config", tmp / "arkd.conf", "--listen", "127.0.0.1:0"});
    // 401 without a token and 204 with the file's token together show that api_token was read.
    EXPECT_EQ(client()->Get("/v1/auth")->status, 401);
    EXPECT_EQ(client("from-file")->Get("/v1/auth")->status, 204);
    ArkdRaw stream(arkd->port());
    ASSERT_TRUE(stream.send(
        "GET /v1/apps/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer from-file\r\n\r\n"));
    EXPECT_TRUE(stream.waitFor(": ping\n", 30s));
    // --data on the command line (from the fixture) wins over the file's data key.
    EXPECT_TRUE(std::filesystem::exists(tmp / "data/ark.db"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "confdata"));
}

}  // namespace
