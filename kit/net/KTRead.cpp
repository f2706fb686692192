/*
 * Turns the bytes of a connection into lines and body bytes. rd_fill reads from the network, and
 * only once the buffer is used up; rd_line and rd_read take from that buffer, and body_read sits
 * on both, with rd_line for chunk sizes and trailers and rd_read for data. Lines and body bytes
 * share one buffer, so body bytes that arrive together with the headers are not lost. The mode and
 * remaining of an hbody must be set before the first body_read, which then keeps remaining, done
 * and failed up to date.
 */
#include "KTRead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool kt_utf8_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        // C0 and C1 could only begin overlong two-byte forms, so the range starts at C2 and the
        // check after the loop needs no case for extra == 1.
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // With two bytes left and extra 2, the character is cut short.
        if (n - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

namespace {

// A byte from 0x80 up becomes two: 0xE9 gives 0xC3 0xA9. Twice the input size is therefore enough.
std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(char(0xC0 | (b >> 6)));
            out.push_back(char(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace

int rd_fill(rd& r) {
    if (r.pos < r.len) return 1;
    const ssize_t n = kt_conn_read(r.c, r.buf, sizeof r.buf);
    if (n < 0) return -1;
    if (n == 0) return 0;
    r.pos = 0;
    r.len = size_t(n);
    return 1;
}

std::optional<std::string> rd_line(rd& r, size_t max) {
    std::string line;
    for (;;) {
        // Text before the end of the connection still counts as a line if it is valid UTF-8.
        if (rd_fill(r) != 1) {
            if (line.empty() || !kt_utf8_valid(line)) return std::nullopt;
            return line;
        }
        const unsigned char* start = r.buf + r.pos;
        const size_t avail = r.len - r.pos;
        const void* lf = std::memchr(start, '\n', avail);
        if (lf) {
            const size_t k = size_t(static_cast<const unsigned char*>(lf) - start);
            line.append(reinterpret_cast<const char*>(start), k);
            r.pos += k + 1;
            // The CR is removed from the joined line, so it is found even when it came in an
            // earlier buffer than its LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (kt_utf8_valid(line)) return line;
            return latin1_to_utf8(line);
        }
        line.append(reinterpret_cast<const char*>(start), avail);
        r.pos = r.len;
        if (line.size() > max) return std::nullopt;
    }
}

ssize_t rd_read(rd& r, void* dst, size_t n) {
    const int filled = rd_fill(r);
    if (filled != 1) return filled;
    const size_t k = std::min(n, r.len - r.pos);
    std::memcpy(dst, r.buf + r.pos, k);
    r.pos += k;
    return ssize_t(k);
}

ssize_t body_read(hbody& b, void* dst, size_t n) {
    if (b.done || b.mode == KT_BODY_NONE) return 0;
    // In this mode the end of the connection is the proper end of the body, so 0 sets done and not
    // failed.
    if (b.mode == KT_BODY_CLOSE) {
        const ssize_t got = rd_read(b.r, dst, n);
        if (got == 0) b.done = 1;
        if (got < 0) b.failed = 1;
        return got;
    }
    // Nothing remaining means that the reader stands at a size line, before the first chunk or
    // after a finished one.
    if (b.mode == KT_BODY_CHUNKED && b.remaining == 0) {
        const std::optional<std::string> sizeLine = rd_line(b.r, 1024);
        if (!sizeLine) {
            b.failed = 1;
            return -1;
        }
        // strtoll stops at the first non-hexadecimal character, so extensions are ignored.
        const long long size = std::strtoll(sizeLine->c_str(), nullptr, 16);
        if (size < 0) {
            b.failed = 1;
            return -1;
        }
        if (size == 0) {
            while (true) {
                const std::optional<std::string> trailer = rd_line(b.r, 8192);
                if (!trailer || trailer->empty()) break;
            }
            b.done = 1;
            return 0;
        }
        b.remaining = size;
    }
    if (b.mode == KT_BODY_LENGTH && b.remaining == 0) {
        b.done = 1;
        return 0;
    }
    size_t want = n;
    // With 100 bytes remaining and n 16384 only 100 are asked for; what follows them stays in the
    // buffer for the next read.
    if (b.remaining >= 0 && uint64_t(b.remaining) < n) want = size_t(b.remaining);
    const ssize_t got = rd_read(b.r, dst, want);
    if (got <= 0) {
        b.failed = 1;
        return -1;
    }
    // A negative length never reaches 0 however much is read; it must not wrap around either.
    if (b.remaining >= 0) b.remaining -= got;
    // A chunk's data is followed by a line end of its own, taken here so that the next call starts
    // at a size line.
    if (b.mode == KT_BODY_CHUNKED && b.remaining == 0) {
        if (!rd_line(b.r, 16)) {
            b.failed = 1;
            return -1;
        }
    }
    return got;
}
