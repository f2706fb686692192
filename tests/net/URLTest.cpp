// Request targets and the resolution of redirect locations.
#include <gtest/gtest.h>

#include "KTURL.h"

namespace {

// One row of the table: a URL, the verdict kt_parse_target must return for it, and the target's
// fields. Rows with ok false leave the fields blank, as the loop goes no further than the verdict
// for them.
struct TargetCase {
    std::string url;
    bool ok;
    std::string host;
    int port;
    int tls;
    std::string path;
    std::string key;
};

TEST(URLTest, TargetsTakeHostPortAndPathAsSent) {
    const TargetCase cases[] = {
        {"http://example.org", true, "example.org", 80, 0, "/", "http://example.org:80"},
        {"https://example.org:8443/a?b#c", true, "example.org", 8443, 1, "/a?b",
         "https://example.org:8443"},
        {"http://example.org?x=1", true, "example.org", 80, 0, "/?x=1", "http://example.org:80"},
        {"HTTPS://Host/p#frag", true, "Host", 443, 1, "/p", "https://Host:443"},
        {"http://h:7777x/", true, "h", 7777, 0, "/", "http://h:7777"},
        {"http://h#only", true, "h", 80, 0, "/", "http://h:80"},
        {"ftp://example.org/", false, "", 0, 0, "", ""},
        {"http:///path", false, "", 0, 0, "", ""},
        {"http://h:/", false, "", 0, 0, "", ""},
        {"http://h:0/", false, "", 0, 0, "", ""},
        {"example.org/path", false, "", 0, 0, "", ""},
        {"http://" + std::string(256, 'a') + "/", false, "", 0, 0, "", ""},
    };
    for (const TargetCase& c : cases) {
        target t;
        // A wrong verdict ends the test here, so the fields of a target that failed to parse are
        // not compared.
        ASSERT_EQ(kt_parse_target(c.url, &t), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.tls, c.tls) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
        EXPECT_EQ(t.key, c.key) << c.url;
    }
}

TEST(URLTest, ReferencesResolveAsRfc3986Says) {
    // The examples of RFC 3986, section 5.4, against its base.
    const std::string base = "http://a/b/c/d;p?q";
    // Steps above the root are dropped, and dots in a query are left alone. "http:g" stays whole:
    // a scheme makes a reference absolute even when the base has the same one.
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"http:g", "http:g"},
        {"https://other:8443/x", "https://other:8443/x"},
    };
    for (const auto& [ref, want] : cases) {
        EXPECT_EQ(kt_resolve_url(base, ref), std::optional<std::string>(want)) << ref;
    }
    EXPECT_EQ(kt_resolve_url("http://h:81", "next"), "http://h:81/next");
    // The empty path stays empty here, where kt_parse_target would put a slash before the query.
    EXPECT_EQ(kt_resolve_url("http://h?x=1", "?y=2"), "http://h?y=2");
}

TEST(URLTest, MalformedReferencesGiveNone) {
    // "1x:/y" fits neither form: a scheme cannot begin with a digit, and a relative path cannot
    // have a colon in its first segment.
    for (const char* ref : {"/with space", "/a\r\nb", "/bad%zz", "/%4", "/\xc3\xa9", "1x:/y"}) {
        EXPECT_EQ(kt_resolve_url("http://h/", ref), std::nullopt) << ref;
    }
}

TEST(URLTest, HostLeavesOutUserPortAndCase) {
    // Lower case here, while a target's host keeps its capitals.
    EXPECT_EQ(kt_url_host("http://Example.ORG:81/x"), "example.org");
    EXPECT_EQ(kt_url_host("https://user:pw@host/"), "host");
    EXPECT_EQ(kt_url_host("http://[::1]:8080/"), "[::1]");
    EXPECT_EQ(kt_url_host("mailto:x@y"), "");
}

}  // namespace
