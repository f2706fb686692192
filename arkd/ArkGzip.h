// Gzip for answers: whether a request offers it, and the compression itself.
// Plain functions without state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ArkGzip {
// Answers at least this long are compressed when the client offers gzip.
constexpr size_t kThreshold = 1024;

// Whether an "Accept-Encoding" value offers gzip (not with q=0).
bool offered(std::string_view acceptEncoding);

// The gzip form of bytes; none if zlib fails.
std::optional<std::string> compress(std::string_view bytes);
}  // namespace ArkGzip
