#include "KTHTTPWire.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A head larger than this, or trailers larger than this, count as never ending:
// a server that keeps sending header lines must not hold a request for ever.
constexpr size_t kMaxHead = 1048576;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    return out;
}

bool equals_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// Decodes the UTF-8 character at s[i]; gives its code point and length.
uint32_t decode_at(std::string_view s, size_t i, size_t* len) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    n = std::min(n, s.size() - i);
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    *len = n;
    return cp;
}

// White space as the header rules mean it: the tab and the space separators.
bool is_white(uint32_t cp) {
    return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string trim_white(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t n;
        if (!is_white(decode_at(s, start, &n))) break;
        start += n;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the first byte of the last character.
        size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        size_t n;
        if (!is_white(decode_at(s, k, &n)) || k + n != end) break;
        end = k;
    }
    return std::string(s.substr(start, end - start));
}

// The byte offset after the first n characters of a UTF-8 text (or its size).
size_t char_offset(std::string_view s, size_t n) {
    size_t i = 0;
    while (n > 0 && i < s.size()) {
        size_t len;
        decode_at(s, i, &len);
        i += len;
        --n;
    }
    return i;
}

size_t char_count(std::string_view s) {
    size_t count = 0;
    for (const char ch : s) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
    }
    return count;
}

void put(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

KTHeadResult kt_read_head(hbody& b, std::string_view method, const std::string& host,
                          const std::string& url, std::optional<KTResponse>* response,
                          std::string* error) {
    const std::optional<std::string> statusLine = rd_line(b.r, 8192);
    if (!statusLine) {
        put(error, "no answer from " + host);
        return KTHeadResult::noAnswer;
    }
    const std::string& line = *statusLine;
    if (line.compare(0, 7, "HTTP/1.") != 0 || char_count(line) <= 11) {
        put(error, "not an HTTP answer");
        return KTHeadResult::failed;
    }
    // The status is the number in the three characters after the first nine.
    const size_t from = char_offset(line, 9);
    const std::string code = line.substr(from, char_offset(line, 12) - from);
    const int status = int(std::strtol(code.c_str(), nullptr, 10));
    KTHeaders headers;
    headers[":version"] = line.substr(0, char_offset(line, 8));
    size_t headBytes = line.size();
    for (;;) {
        const std::optional<std::string> header = rd_line(b.r, 16384);
        headBytes += header ? header->size() + 2 : 0;
        if (!header || headBytes > kMaxHead) {
            put(error, "the answer's headers do not end");
            return KTHeadResult::failed;
        }
        if (header->empty()) break;
        const size_t colon = header->find(':');
        if (colon == std::string::npos) continue;
        headers[lower_ascii(std::string_view(*header).substr(0, colon))] =
            trim_white(std::string_view(*header).substr(colon + 1));
    }
    const auto te = headers.find("transfer-encoding");
    const auto cl = headers.find("content-length");
    if (method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status <= 199)) {
        b.mode = KT_BODY_NONE;
    } else if (te != headers.end() &&
               lower_ascii(te->second).find("chunked") != std::string::npos) {
        b.mode = KT_BODY_CHUNKED;
    } else if (cl != headers.end()) {
        b.mode = KT_BODY_LENGTH;
        b.remaining = std::strtoll(cl->second.c_str(), nullptr, 10);
    } else {
        b.mode = KT_BODY_CLOSE;
    }
    const auto conn = headers.find("connection");
    if (b.mode == KT_BODY_CLOSE ||
        (conn != headers.end() && equals_nocase(conn->second, "close")) ||
        headers[":version"] != "HTTP/1.1") {
        b.failed = 2;
    }
    response->emplace(status, std::move(headers), url);
    return KTHeadResult::ok;
}

bool kt_read_body(hbody& b, std::string* out) {
    char piece[16384];
    for (;;) {
        const ssize_t n = body_read(b, piece, sizeof piece);
        if (n <= 0) break;
        out->append(piece, size_t(n));
        if (out->size() > KT_MAX_BODY) {
            b.failed = 1;
            break;
        }
    }
    return b.failed != 1;
}

std::optional<std::string> kt_inflate(std::string_view in, size_t limit) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // 15 + 32: a zlib or a gzip header is recognised by itself.
    if (inflateInit2(&zs, 47) != Z_OK) return std::nullopt;
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};
    // One byte past the limit shows that the limit was passed. A gzip stream
    // ends with its size (checked by zlib at the end): believed as far as
    // deflate can compress, it sizes the text at once, with a byte to spare
    // for the stream's end, instead of growing it by doubling.
    size_t cap = in.size() * 4 + 1024;
    if (in.size() >= 18 && uint8_t(in[0]) == 0x1f && uint8_t(in[1]) == 0x8b) {
        const auto* end = reinterpret_cast<const uint8_t*>(in.data() + in.size() - 4);
        const size_t told =
            size_t(end[0]) | size_t(end[1]) << 8 | size_t(end[2]) << 16 | size_t(end[3]) << 24;
        if (told / 1032 <= in.size()) cap = told + 1;
    }
    cap = std::min(cap, limit + 1);
    std::string out(cap, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    int rc;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
        zs.avail_out = uInt(cap - zs.total_out);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (zs.total_out > limit) return std::nullopt;
        if (rc != Z_OK) break;
        if (zs.avail_out == 0) {
            cap = std::min(cap * 2, limit + 1);
            out.resize(cap);
        }
    }
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(zs.total_out);
    return out;
}
