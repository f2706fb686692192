/*
 * Keeps an answer's values and finds a header by folding the asked name to lower case, so headers_
 * must be filled with lower-case names.
 */
#include "KTResponse.h"

#include "KTRead.h"

KTResponse::KTResponse(int status, KTHeaders headers, std::string url)
    : status_(status), headers_(std::move(headers)), url_(std::move(url)) {}

std::optional<std::string> KTResponse::header(std::string_view name) const {
    std::string key(name);
    for (char& ch : key) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    const auto it = headers_.find(key);
    if (it == headers_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> KTResponse::bodyString() const {
    // body() still gives the bytes when this check fails.
    if (!kt_utf8_valid(body_)) return std::nullopt;
    return body_;
}
