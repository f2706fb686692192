// The line and body readers and the head rules, over connections fed from memory.
#include <gtest/gtest.h>

#include "KTGzip.h"
#include "KTHTTPWire.h"
#include "KTRead.h"

namespace {

// A body reader over the given pieces; each read hands out at most one piece.
KTBodyPtr reader(std::vector<std::string> pieces, int mode = KT_BODY_NONE, int64_t remaining = 0) {
    KTBodyPtr b(new hbody);
    b->r.c = kt_conn_from_memory(std::move(pieces));
    // Framing is set by hand here, the values kt_read_head would otherwise derive from the
    // headers, so body rules can be tested without a head.
    b->mode = mode;
    b->remaining = remaining;
    return b;
}

// One byte per piece puts a load boundary between every two bytes, which exposes a parser that
// expects a line or chunk to arrive whole.
std::vector<std::string> bytewise(const std::string& s) {
    std::vector<std::string> out;
    for (const char ch : s) out.emplace_back(1, ch);
    return out;
}

// Reads the body to its end; gives the bytes and the last result (0 or -1).
std::string drain(hbody& b, ssize_t* last, size_t piece = 7) {
    // The small default piece makes a longer body take several reads, and the size is capped at
    // the buffer's 64 bytes. Bytes gathered before a failure are kept, so a test can check what
    // was delivered ahead of the -1.
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = body_read(b, buf, std::min(piece, sizeof buf))) > 0) out.append(buf, size_t(n));
    *last = n;
    return out;
}

TEST(ReadTest, LinesEndInLineFeedWithOrWithoutCarriageReturn) {
    auto b = reader({"HTTP/1.1 200 OK\r\nA: 1\nlast"});
    EXPECT_EQ(rd_line(b->r, 100), "HTTP/1.1 200 OK");
    EXPECT_EQ(rd_line(b->r, 100), "A: 1");
    // The end of the connection gives the partial line, then none.
    EXPECT_EQ(rd_line(b->r, 100), "last");
    EXPECT_EQ(rd_line(b->r, 100), std::nullopt);
}

TEST(ReadTest, LineNotUtf8ReadsAsLatin1UnlessItIsAPartialLine) {
    // The byte e9 is not valid UTF-8 on its own; read as Latin-1 it is U+00E9, which becomes c3
    // a9. The tail has no line feed, so it gets no such second reading and yields no line.
    auto b = reader({"X: caf\xe9\r\n", "tail \xff"});
    EXPECT_EQ(rd_line(b->r, 100), "X: caf\xc3\xa9");
    EXPECT_EQ(rd_line(b->r, 100), std::nullopt);
}

TEST(ReadTest, LineLimitAppliesAtLoadBoundariesOnly) {
    const std::string longLine(50, 'a');
    // The line feed arrives in the same load: accepted although longer than the limit.
    auto same = reader({longLine + "\n"});
    EXPECT_EQ(rd_line(same->r, 10), longLine);
    // More than the limit gathered without a line feed at a load's end: refused.
    auto split = reader({longLine, "\n"});
    EXPECT_EQ(rd_line(split->r, 10), std::nullopt);
    // Five bytes at the first load's end are within 10, so reading goes on and the second load
    // completes the line.
    auto within = reader({"abcde", "fgh\n"});
    EXPECT_EQ(rd_line(within->r, 10), "abcdefgh");
}

TEST(ReadTest, ChunkedBodyWithExtensionEndsCleanly) {
    const std::string wire = "5;ext=1\r\nhello\r\n0\r\n\r\n";
    // The same bytes arrive once as a single load and once byte by byte; the result must not
    // depend on the split.
    for (const auto& pieces : {std::vector<std::string>{wire}, bytewise(wire)}) {
        auto b = reader(pieces, KT_BODY_CHUNKED);
        ssize_t last;
        EXPECT_EQ(drain(*b, &last), "hello");
        EXPECT_EQ(last, 0);
        EXPECT_EQ(b->done, 1);
        EXPECT_EQ(b->failed, 0);
        // The reader must also consume the empty line after the last chunk; left unread, it would
        // be taken for the start of the next answer on a kept connection.
        EXPECT_EQ(b->r.pos, b->r.len);
        EXPECT_EQ(rd_fill(b->r), 0) << "nothing may follow the body";
    }
}

// last is the final body_read result: 0 for an end, -1 for a failure. done is set when the framing
// itself was completed, failed when the body broke off or could not be framed.
struct BodyCase {
    const char* name;
    std::vector<std::string> pieces;
    int mode;
    int64_t remaining;
    std::string body;
    ssize_t last;
    int done;
    int failed;
};

class BodyFraming : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyFraming, GivesTheBodyAndItsEnd) {
    const BodyCase& c = GetParam();
    auto b = reader(c.pieces, c.mode, c.remaining);
    ssize_t last;
    EXPECT_EQ(drain(*b, &last), c.body);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(b->done, c.done);
    EXPECT_EQ(b->failed, c.failed);
}

// A length of 10 takes 10 of the 15 bytes and leaves "extra" unread. A negative length delivers
// everything up to the close and then fails, so the bytes are not passed off as a whole body. A
// size line without hex digits counts as 0 and ends the body, while "-5" is refused.
// "chunkCutShort" still delivers "hel", but "chunkWithoutClosingLine" delivers nothing: the read
// that completes a chunk also needs the line end after it, and its failure takes the place of the
// five bytes. With no body, done stays 0.
INSTANTIATE_TEST_SUITE_P(
    ReadTest, BodyFraming,
    ::testing::Values(
        BodyCase{"length", {"0123456789extra"}, KT_BODY_LENGTH, 10, "0123456789", 0, 1, 0},
        BodyCase{"lengthZero", {"next"}, KT_BODY_LENGTH, 0, "", 0, 1, 0},
        BodyCase{"lengthCutShort", {"0123"}, KT_BODY_LENGTH, 10, "0123", -1, 0, 1},
        BodyCase{"negativeLength", {"abc", "def"}, KT_BODY_LENGTH, -1, "abcdef", -1, 0, 1},
        BodyCase{
            "mostNegativeLength", {"abc", "def"}, KT_BODY_LENGTH, INT64_MIN, "abcdef", -1, 0, 1},
        BodyCase{"untilClose", {"abc", "def"}, KT_BODY_CLOSE, 0, "abcdef", 0, 1, 0},
        BodyCase{"none", {"ignored"}, KT_BODY_NONE, 0, "", 0, 0, 0},
        BodyCase{"chunksSplit",
                 {"3\r\nab", "c\r\n4\r", "\ndefg\r\n0\r\n\r\n"},
                 KT_BODY_CHUNKED,
                 0,
                 "abcdefg",
                 0,
                 1,
                 0},
        BodyCase{"trailers",
                 {"1\r\nx\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n"},
                 KT_BODY_CHUNKED,
                 0,
                 "x",
                 0,
                 1,
                 0},
        BodyCase{"noHexDigitEndsLikeLastChunk", {"zz\r\n\r\n"}, KT_BODY_CHUNKED, 0, "", 0, 1, 0},
        BodyCase{"negativeChunk", {"-5\r\nhello\r\n"}, KT_BODY_CHUNKED, 0, "", -1, 0, 1},
        BodyCase{"chunkCutShort", {"5\r\nhel"}, KT_BODY_CHUNKED, 0, "hel", -1, 0, 1},
        BodyCase{"chunkWithoutClosingLine", {"5\r\nhello"}, KT_BODY_CHUNKED, 0, "", -1, 0, 1},
        BodyCase{"noSizeLine", {}, KT_BODY_CHUNKED, 0, "", -1, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTest, NoBodyReadsNothing) {
    auto b = reader({"HTTP/1.1 200 OK\r\n"}, KT_BODY_NONE);
    char buf[8];
    EXPECT_EQ(body_read(*b, buf, sizeof buf), 0);
    // A length of 0 shows that nothing was loaded, so bytes waiting on the connection are
    // untouched and the call cannot block on them.
    EXPECT_EQ(b->r.len, 0u) << "the connection was not read";
}

// For a result other than ok, just result and error are compared; the zeros in the remaining
// fields are fillers.
struct HeadCase {
    const char* name;
    std::string wire;
    const char* method;
    KTHeadResult result;
    int status;
    int mode;
    int64_t remaining;
    int failed;
    std::string error;
};

class HeadRules : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadRules, ReadsStatusHeadersAndFraming) {
    const HeadCase& c = GetParam();
    auto b = reader({c.wire});
    std::optional<KTResponse> response;
    std::string error;
    EXPECT_EQ(kt_read_head(*b, c.method, "example.org", "http://example.org/", &response, &error),
              c.result);
    EXPECT_EQ(error, c.error);
    // Without a complete head there is no response to look at, and the framing fields are not
    // checked.
    if (c.result != KTHeadResult::ok) return;
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->url(), "http://example.org/");
    EXPECT_EQ(b->mode, c.mode);
    EXPECT_EQ(b->remaining, c.remaining);
    EXPECT_EQ(b->failed, c.failed);
}

// A failed value of 2 is not an error here: it appears where the connection cannot serve another
// request, that is without a length, under HTTP/1.0 or with "Connection: close" in whatever case.
// Chunked coding overrides a length, and a length or status that is no number reads as 0. HEAD,
// 204, 304 and 101 have no body whatever the headers say. Silence gives noAnswer, kept apart from
// failed, which means that something arrived but was not a usable head.
INSTANTIATE_TEST_SUITE_P(
    ReadTest, HeadRules,
    ::testing::Values(
        HeadCase{"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "GET", KTHeadResult::ok,
                 200, KT_BODY_LENGTH, 5, 0, ""},
        HeadCase{"bareLineFeeds", "HTTP/1.1 201 Created\nContent-Length: 2\n\n", "GET",
                 KTHeadResult::ok, 201, KT_BODY_LENGTH, 2, 0, ""},
        HeadCase{"untilClose", "HTTP/1.1 200 OK\r\n\r\n", "GET", KTHeadResult::ok, 200,
                 KT_BODY_CLOSE, 0, 2, ""},
        HeadCase{"http10", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "GET", KTHeadResult::ok,
                 200, KT_BODY_LENGTH, 0, 2, ""},
        HeadCase{"connectionClose",
                 "HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 0\r\n\r\n", "GET",
                 KTHeadResult::ok, 200, KT_BODY_LENGTH, 0, 2, ""},
        HeadCase{"chunkedWinsOverLength",
                 "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n",
                 "GET", KTHeadResult::ok, 200, KT_BODY_CHUNKED, 0, 0, ""},
        HeadCase{"lengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", "GET",
                 KTHeadResult::ok, 200, KT_BODY_LENGTH, 0, 0, ""},
        HeadCase{"head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "HEAD", KTHeadResult::ok,
                 200, KT_BODY_NONE, 0, 0, ""},
        HeadCase{"noContent", "HTTP/1.1 204 No Content\r\n\r\n", "GET", KTHeadResult::ok, 204,
                 KT_BODY_NONE, 0, 0, ""},
        HeadCase{"notModified", "HTTP/1.1 304 Not Modified\r\n\r\n", "GET", KTHeadResult::ok, 304,
                 KT_BODY_NONE, 0, 0, ""},
        HeadCase{"informational", "HTTP/1.1 101 Switching\r\n\r\n", "GET", KTHeadResult::ok, 101,
                 KT_BODY_NONE, 0, 0, ""},
        HeadCase{"statusNotANumber", "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n", "GET",
                 KTHeadResult::ok, 0, KT_BODY_LENGTH, 0, 0, ""},
        HeadCase{"silent", "", "GET", KTHeadResult::noAnswer, 0, 0, 0, 0,
                 "no answer from example.org"},
        HeadCase{"http2", "HTTP/2 200\r\n\r\n", "GET", KTHeadResult::failed, 0, 0, 0, 0,
                 "not an HTTP answer"},
        HeadCase{"tooShort", "HTTP/1.1 20\r\n\r\n", "GET", KTHeadResult::failed, 0, 0, 0, 0,
                 "not an HTTP answer"},
        HeadCase{"headersCutOff", "HTTP/1.1 200 OK\r\nA: b\r\n", "GET", KTHeadResult::failed, 0, 0,
                 0, 0, "the answer's headers do not end"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTest, HeaderNamesAreLowerCasedAndValuesTrimmed) {
    // The head mixes the odd cases: a repeated name whose later value replaces the earlier one, a
    // line without a colon that is skipped, and a Latin-1 value ending in a0, a no-break space
    // that is trimmed like the blanks and tabs.
    auto b =
        reader({"HTTP/1.1 200 OK\r\nX-One:  \t spaced \t\r\nno colon here\r\nX-ONE: again\r\n"
                "X-Latin: caf\xe9\xa0\r\nX-Empty:\r\n\r\n"});
    std::optional<KTResponse> response;
    std::string error;
    ASSERT_EQ(kt_read_head(*b, "GET", "h", "http://h/", &response, &error), KTHeadResult::ok);
    // The protocol version is stored among the headers under ":version", so it has to be part of
    // the expected map.
    const KTHeaders expected = {
        {":version", "HTTP/1.1"}, {"x-one", "again"}, {"x-latin", "caf\xc3\xa9"}, {"x-empty", ""}};
    EXPECT_EQ(response->headers(), expected);
    EXPECT_EQ(response->header("X-Latin"), "caf\xc3\xa9");
    // An absent header gives nullopt, unlike X-Empty, which is present with an empty value.
    EXPECT_EQ(response->header("missing"), std::nullopt);
}

TEST(ReadTest, EndlessHeadersAreRefused) {
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\n"};
    // Each line is 10 + 1000 + 2 = 1012 bytes, so 1200 of them make over 1.2 million bytes of
    // headers with no empty line to end them.
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    for (int i = 0; i < 1200; ++i) pieces.push_back(line);
    auto b = reader(pieces);
    std::optional<KTResponse> response;
    std::string error;
    EXPECT_EQ(kt_read_head(*b, "GET", "h", "http://h/", &response, &error), KTHeadResult::failed);
    EXPECT_EQ(error, "the answer's headers do not end");
}

TEST(ReadTest, WholeBodyStopsPastTheLimit) {
    // The first piece fills the limit exactly, so the single "y" is the byte that goes past it.
    auto b = reader({std::string(KT_MAX_BODY, 'x'), "y", "more"}, KT_BODY_CLOSE);
    std::string body;
    EXPECT_FALSE(kt_read_body(*b, &body));
    EXPECT_EQ(b->failed, 1);
    // A body of exactly the limit is accepted, which pins the boundary from the other side.
    auto fits = reader({std::string(KT_MAX_BODY, 'x')}, KT_BODY_CLOSE);
    std::string whole;
    EXPECT_TRUE(kt_read_body(*fits, &whole));
    EXPECT_EQ(whole.size(), KT_MAX_BODY);
}

TEST(ReadTest, InflateTakesGzipAndZlibAndRefusesGarbage) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    // Both settings of the flag must come back unchanged although kt_inflate is not told which was
    // used; it has to recognise the format from the data.
    EXPECT_EQ(kt_inflate(compress_body(text, true)), text);
    EXPECT_EQ(kt_inflate(compress_body(text, false)), text);
    // Far more than four times the compressed size plus 1024 bytes.
    const std::string zeros(5 << 20, '\0');
    EXPECT_EQ(kt_inflate(compress_body(zeros)), zeros);
    const std::string gz = compress_body(text);
    // Half a stream yields nullopt rather than the text unpacked so far, so a caller cannot
    // mistake a part for the whole.
    EXPECT_EQ(kt_inflate(gz.substr(0, gz.size() / 2)), std::nullopt) << "cut short";
    EXPECT_EQ(kt_inflate("not gzip at all"), std::nullopt);
    EXPECT_EQ(kt_inflate(""), std::nullopt);
    // A gzip stream whose closing size is not the text's: refused, whether
    // the size told is smaller, larger, or past what deflate can compress.
    for (const uint32_t told : {100u, 20000u, 0xfffffff0u}) {
        std::string lying = gz;
        // Gzip ends with the unpacked size in four bytes, lowest first: 20000 is 4e20 in hex and
        // is written as 20 4e 00 00.
        for (int k = 0; k < 4; ++k) lying[lying.size() - 4 + k] = char(told >> (8 * k));
        EXPECT_EQ(kt_inflate(lying), std::nullopt) << told;
    }
}

TEST(ReadTest, InflateStopsPastItsLimit) {
    const std::string data(4096, 'a');
    const std::string gz = compress_body(data);
    // The limit is inclusive and applies to the unpacked size: 4096 bytes pass at 4096 and are
    // refused at 4095, with no shortened result.
    EXPECT_EQ(kt_inflate(gz, 4096), data);
    EXPECT_EQ(kt_inflate(gz, 4095), std::nullopt);
}

}  // namespace
