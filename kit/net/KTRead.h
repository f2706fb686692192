// The reading half of the HTTP client: rd, a buffered line and byte reader over
// one kt_conn, and hbody, the body reader that knows where an answer's body ends.
// Plain records owned by one request or stream and used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KTConn.h"

constexpr size_t KT_RD_BUFSIZE = 16384;

struct rd {
    kt_conn* c = nullptr;  // not owned
    unsigned char buf[KT_RD_BUFSIZE] = {};
    size_t pos = 0;
    size_t len = 0;
};

// Body framing.
enum {
    KT_BODY_NONE = 0,     // no body
    KT_BODY_CLOSE = 1,    // the body runs until the server closes
    KT_BODY_LENGTH = 2,   // a body of known length
    KT_BODY_CHUNKED = 3,  // chunked transfer coding
};

struct hbody {
    rd r;
    int mode = KT_BODY_NONE;
    int64_t remaining = 0;  // length mode: body bytes left; chunked: bytes left of this chunk
    int done = 0;           // the body was read to its proper end
    int failed = 0;         // 1 the body broke off; 2 fine but the connection is not reused
};

// 1 when unconsumed bytes are buffered, 0 when the connection ended, -1 on failure.
int rd_fill(rd& r);
// The next line without its line end (UTF-8, else read as ISO Latin 1), or none.
std::optional<std::string> rd_line(rd& r, size_t max);
// Up to n buffered bytes (filling first when empty); 0 at the end, -1 on failure.
ssize_t rd_read(rd& r, void* dst, size_t n);
// Up to n body bytes; 0 when the body is complete or there is none; -1 when it broke off.
ssize_t body_read(hbody& b, void* dst, size_t n);

// Frees a body reader together with the connection it reads.
struct KTBodyCloser {
    void operator()(hbody* b) const {
        kt_conn_close(b->r.c);
        delete b;
    }
};
using KTBodyPtr = std::unique_ptr<hbody, KTBodyCloser>;

// Whether the bytes are well-formed UTF-8.
bool kt_utf8_valid(std::string_view s);
