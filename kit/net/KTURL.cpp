/*
 * Takes URLs apart and joins them again as plain text. kt_parse_target scans a request's URL by
 * itself, while kt_resolve_url and kt_url_host share split_uri. Resolving splits the reference and
 * the base, picks each part from one of the two, removes dot segments from a path the reference
 * had a share in, and joins the result with compose. The flags in uri_parts tell an absent part
 * from one that is present but empty. No state is kept between calls.
 */
#include "KTURL.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    return out;
}

// The five parts of a URI reference (RFC 3986, appendix B).
struct uri_parts {
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
    std::string scheme, authority, path, query, fragment;
};

uri_parts split_uri(std::string_view s) {
    uri_parts u;
    // A colon ends a scheme only when it comes before the first slash, question mark or hash: in
    // "a/b:c" it belongs to the path.
    const size_t colon = s.find(':');
    const size_t stop = s.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 &&
        (stop == std::string_view::npos || colon < stop)) {
        u.hasScheme = true;
        u.scheme = std::string(s.substr(0, colon));
        s.remove_prefix(colon + 1);
    }
    if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
        const size_t end = s.find_first_of("/?#");
        u.hasAuthority = true;
        u.authority = std::string(s.substr(0, end));
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    const size_t pathEnd = s.find_first_of("?#");
    u.path = std::string(s.substr(0, pathEnd));
    s.remove_prefix(pathEnd == std::string_view::npos ? s.size() : pathEnd);
    if (!s.empty() && s.front() == '?') {
        const size_t end = s.find('#');
        u.hasQuery = true;
        // s still starts with the question mark here. In "?a=1#x" the hash is at 4, so 3
        // characters from offset 1 give "a=1".
        u.query = std::string(s.substr(1, end == std::string_view::npos ? end : end - 1));
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    if (!s.empty() && s.front() == '#') {
        u.hasFragment = true;
        u.fragment = std::string(s.substr(1));
    }
    return u;
}

bool valid_scheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (const char ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.') {
            return false;
        }
    }
    return true;
}

// Only the characters a URL may hold, and percent signs followed by two hex digits.
bool valid_reference(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // strchr would also match a zero byte, as the end of its list, but the first test has
        // already refused that.
        if (b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}", b)) return false;
        if (b == '%' &&
            (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
             !std::isxdigit(static_cast<unsigned char>(s[i + 2])))) {
            return false;
        }
    }
    return true;
}

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    // Each round moves one segment to out or drops one. For "/a/b/../c", out grows to "/a/b"; then
    // "/../c" becomes "/c" and out shrinks to "/a", which gives "/a/c".
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // Takes the last segment off together with its slash. At the root out is already empty
            // and stays so: "/../x" gives "/x".
            const size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 because a leading slash belongs to the segment it opens.
            const size_t next = in.find('/', 1);
            const size_t n = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }
    return out;
}

std::string compose(const uri_parts& u) {
    std::string s;
    // The flags decide about the delimiters, so a present but empty query keeps its question mark.
    if (u.hasScheme) s += u.scheme + ":";
    if (u.hasAuthority) s += "//" + u.authority;
    s += u.path;
    if (u.hasQuery) s += "?" + u.query;
    if (u.hasFragment) s += "#" + u.fragment;
    return s;
}

}  // namespace

// t is partly written before the host and port are checked, so its fields hold a usable target
// only when this returns true.
bool kt_parse_target(std::string_view url, target* t) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string scheme = lower_ascii(url.substr(0, sep));
    if (scheme == "https") {
        t->tls = 1;
    } else if (scheme == "http") {
        t->tls = 0;
    } else {
        return false;
    }
    std::string_view rest = url.substr(sep + 3);
    const size_t stop = rest.find_first_of("/?#");
    std::string_view hostPart = rest.substr(0, stop);
    std::string path = stop == std::string_view::npos ? "/" : std::string(rest.substr(stop));
    if (path[0] == '?') path.insert(0, "/");
    const size_t hash = path.find('#');
    if (hash != std::string::npos) path.erase(hash);
    // A URL whose host is followed by a fragment alone still asks for the root.
    if (path.empty()) path = "/";
    int port = t->tls ? 443 : 80;
    const size_t colon = hostPart.rfind(':');
    if (colon != std::string_view::npos) {
        // Digits up to the first other character; none reads as 0.
        long value = 0;
        for (const char ch : hostPart.substr(colon + 1)) {
            if (ch < '0' || ch > '9') break;
            value = value * 10 + (ch - '0');
            // Stopping here keeps value from overflowing however many digits follow; it is at most
            // 167772159, which fits the int below.
            if (value > 0xFFFFFF) break;
        }
        port = int(value);
        hostPart = hostPart.substr(0, colon);
    }
    // An empty port, or one that does not start with a digit, has become 0 and is refused here.
    if (hostPart.empty() || hostPart.size() > 255 || port <= 0) return false;
    t->host = std::string(hostPart);
    t->port = port;
    t->path = std::move(path);
    t->key = scheme + "://" + t->host + ":" + std::to_string(port);
    return true;
}

std::optional<std::string> kt_resolve_url(std::string_view base, std::string_view ref) {
    if (!valid_reference(ref)) return std::nullopt;
    const uri_parts r = split_uri(ref);
    if (r.hasScheme && !valid_scheme(r.scheme)) return std::nullopt;
    const uri_parts b = split_uri(base);
    if (!b.hasScheme) return std::nullopt;
    uri_parts t;
    if (r.hasScheme) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        t.hasScheme = true;
        t.scheme = b.scheme;
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = remove_dot_segments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            t.hasAuthority = b.hasAuthority;
            t.authority = b.authority;
            if (r.path.empty()) {
                t.path = b.path;
                t.hasQuery = r.hasQuery || b.hasQuery;
                t.query = r.hasQuery ? r.query : b.query;
            } else {
                if (r.path[0] == '/') {
                    t.path = remove_dot_segments(r.path);
                } else {
                    // Merge (section 5.2.3): the base path up to its last slash, then the
                    // reference.
                    std::string merged;
                    if (b.hasAuthority && b.path.empty()) {
                        merged = "/" + r.path;
                    } else {
                        // Base path "/a/b/c" and reference "../d" merge to "/a/b/../d", which
                        // becomes "/a/d" below.
                        const size_t slash = b.path.rfind('/');
                        merged = (slash == std::string::npos ? "" : b.path.substr(0, slash + 1)) +
                                 r.path;
                    }
                    t.path = remove_dot_segments(merged);
                }
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
        }
    }
    // The fragment comes from the reference alone; one in the base is dropped.
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return compose(t);
}

std::string kt_url_host(std::string_view url) {
    const uri_parts u = split_uri(url);
    if (!u.hasAuthority) return {};
    std::string_view host = u.authority;
    const size_t at = host.rfind('@');
    if (at != std::string_view::npos) host.remove_prefix(at + 1);
    // A bracketed address has colons of its own, so it ends at the bracket and not at a colon:
    // "[::1]:80" gives "[::1]", brackets kept.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        return lower_ascii(
            host.substr(0, close == std::string_view::npos ? host.size() : close + 1));
    }
    const size_t colon = host.rfind(':');
    return lower_ascii(host.substr(0, colon));
}
