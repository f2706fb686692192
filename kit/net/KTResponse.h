// KTResponse: one HTTP answer as the client hands it out: status, headers by
// lower-case name (plus ":version"), body bytes and the URL requested last.
// A plain value owned by the caller of KTHTTP::request; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Header names to values. Requests send them in the map's order; answers
// keep them by lower-case name.
using KTHeaders = std::map<std::string, std::string>;

class KTResponse {
  public:
    KTResponse(int status, KTHeaders headers, std::string url);

    int status() const { return status_; }
    const KTHeaders& headers() const { return headers_; }
    const std::string& body() const { return body_; }
    const std::string& url() const { return url_; }
    void setBody(std::string body) { body_ = std::move(body); }
    // Moves the body out, leaving it empty.
    std::string takeBody() { return std::move(body_); }

    // The value of a header, its name in any letter case; none when absent.
    std::optional<std::string> header(std::string_view name) const;
    // The body as UTF-8 text; none when it is not valid UTF-8.
    std::optional<std::string> bodyString() const;

  private:
    int status_;
    KTHeaders headers_;
    std::string body_;
    std::string url_;
};
