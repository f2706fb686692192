// URLs as the HTTP client needs them: the target of a request (host, port,
// TLS, path as sent, pool key) and RFC 3986 resolution of a redirect's
// location. Plain functions on values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct target {
    std::string host;  // host name or address text, 1 to 255 characters
    int port = 0;      // from the URL, else 443 for https and 80 for http
    int tls = 0;       // 1 for https
    std::string path;  // path and query as sent on the request line
    std::string key;   // pool key: scheme://host:port
};

// Parses an absolute http or https URL; false when it is not one.
bool kt_parse_target(std::string_view url, target* t);

// The reference resolved against an absolute base URL (RFC 3986, section 5);
// none when the reference is not a well-formed URL reference.
std::optional<std::string> kt_resolve_url(std::string_view base, std::string_view ref);

// The host of an absolute URL's authority (no user information, no port), or
// an empty text when it has none.
std::string kt_url_host(std::string_view url);
