/*
 * Decides from an Accept-Encoding value whether gzip may be used, and packs a byte string with a
 * single deflate call. offered walks the comma-separated codings and asks refuses about the
 * parameters of each gzip entry.
 */
#include "ArkGzip.h"

#include <zlib.h>

#include <cctype>

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A q value of zero ("q=0", "q=0.0", "q=0.000") refuses the coding.
bool refuses(std::string_view params) {
    while (!params.empty()) {
        const size_t semi = params.find(';');
        const std::string_view p = trim(params.substr(0, semi));
        // The rest is cut off before the continue below, so each pass shortens params. The npos
        // case needs its own branch: npos + 1 wraps to 0 and would start over.
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
        const std::string_view v = p.substr(2);
        for (const char c : v) {
            // "q=0.5" gets as far as the 5 and is therefore no refusal.
            if (c != '0' && c != '.') return false;
        }
        return true;
    }
    return false;
}

}  // namespace

bool ArkGzip::offered(std::string_view accept) {
    while (!accept.empty()) {
        const size_t comma = accept.find(',');
        const std::string_view item = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        const size_t semi = item.find(';');
        const std::string_view coding = trim(item.substr(0, semi));
        const std::string_view params =
            semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
        // A refused entry does not end the search: "gzip;q=0, x-gzip" is still an offer.
        if ((sameWord(coding, "gzip") || sameWord(coding, "x-gzip")) && !refuses(params))
            return true;
    }
    return false;
}

std::optional<std::string> ArkGzip::compress(std::string_view bytes) {
    z_stream z{};
    // Window bits 15 + 16: a gzip header and trailer rather than zlib's. The
    // fastest level: on JSON it takes half the time of the default for a few
    // per cent more bytes, and the answer waits for it.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // deflateBound needs the initialised stream, since the bound depends on its settings. With
    // that much room one Z_FINISH call can complete.
    std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
    // zlib's input pointer is not const by default, but deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const size_t written = out.size() - z.avail_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(written);
    return out;
}
