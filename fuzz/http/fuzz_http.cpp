// Feeds arbitrary bytes to the HTTP readers as a server's answer. The first byte
// picks the method (GET or HEAD) and the reader (whole body or stream lines);
// the second seeds how the answer is cut into the pieces that reads hand out.
// Beyond the sanitizers' checks, every result must keep the readers' promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KTHTTPWire.h"
#include "KTStream.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> cut(const uint8_t* data, size_t size, uint8_t seed) {
    std::vector<std::string> pieces;
    if (seed == 0) {
        pieces.emplace_back(reinterpret_cast<const char*>(data), size);
        return pieces;
    }
    uint32_t state = seed;
    size_t at = 0;
    while (at < size) {
        state = state * 1103515245u + 12345u;
        // Mostly small pieces, now and then a large one.
        const size_t n = (state >> 16) % 8 == 0 ? 1 + (state >> 8) % 20000 : 1 + (state >> 8) % 40;
        const size_t take = std::min(n, size - at);
        pieces.emplace_back(reinterpret_cast<const char*>(data) + at, take);
        at += take;
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const uint8_t seed = data[1];
    data += 2;
    size -= 2;
    const char* method = (flags & 1) ? "HEAD" : "GET";
    const bool lines = flags & 2;

    KTBodyPtr body(new hbody);
    body->r.c = kt_conn_from_memory(cut(data, size, seed));
    std::optional<KTResponse> response;
    std::string error;
    const KTHeadResult head =
        kt_read_head(*body, method, "fuzz.example", "http://fuzz.example/", &response, &error);
    check((head == KTHeadResult::ok) == response.has_value());
    check((head == KTHeadResult::ok) == error.empty());
    if (head != KTHeadResult::ok) return 0;
    check(response->header(":version").has_value());
    check(body->mode >= KT_BODY_NONE && body->mode <= KT_BODY_CHUNKED);

    if (lines) {
        KTStream stream(std::move(body), response->status());
        size_t total = 0;
        while (const auto line = stream.readLine()) {
            check(line->find('\n') == std::string::npos);
            check(line->size() <= 1048576);
            total += line->size();
            check(total <= size);
        }
        // A bad line gives none without ending the body; after close nothing is read.
        stream.close();
        check(!stream.readLine());
        return 0;
    }

    std::string out;
    const bool whole = kt_read_body(*body, &out);
    check(whole == (body->failed != 1));
    check(out.size() <= size);
    if (body->mode == KT_BODY_NONE) check(out.empty());
    if (whole && body->done && body->mode == KT_BODY_LENGTH) {
        const auto length = response->header("content-length");
        check(length && out.size() == size_t(std::strtoll(length->c_str(), nullptr, 10)));
    }
    // Nothing is left to read once a body ended cleanly, and reading on gives nothing.
    if (body->done) {
        char more[16];
        check(body_read(*body, more, sizeof more) == 0);
    }
    if (whole) {
        const auto encoding = response->header("content-encoding");
        if (encoding && (*encoding == "gzip" || *encoding == "GZIP")) {
            if (const auto inflated = kt_inflate(out)) check(inflated->size() <= KT_MAX_INFLATED);
        }
    }
    return 0;
}
