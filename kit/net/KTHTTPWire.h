// The wire steps of KTHTTP that need no pool or socket of their own: reading an
// answer's head and choosing its body framing, reading a whole body, and
// inflating gzip. Used by KTHTTP, and by the tests and the fuzzer over a
// connection fed from memory. Plain functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KTRead.h"
#include "KTResponse.h"

// The largest body read whole (64 MiB) and the largest inflated gzip body (256 MiB).
constexpr size_t KT_MAX_BODY = 67108864;
constexpr size_t KT_MAX_INFLATED = 268435456;

enum class KTHeadResult {
    ok,
    noAnswer,  // no status line came: a parked connection may be replaced and the request sent
               // again
    failed,    // a malformed head
};

// Reads the status line and headers from b, makes the response and sets b's
// body mode and reuse flag. On failure the message names host.
KTHeadResult kt_read_head(hbody& b, std::string_view method, const std::string& host,
                          const std::string& url, std::optional<KTResponse>* response,
                          std::string* error);

// Reads the rest of the body into out in pieces of 16384 bytes; past KT_MAX_BODY
// it stops and sets failed. False when the body broke off (failed = 1).
bool kt_read_body(hbody& b, std::string* out);

// Inflates a gzip or zlib body; none when it does not decode or passes KT_MAX_INFLATED.
std::optional<std::string> kt_inflate(std::string_view in, size_t limit = KT_MAX_INFLATED);
