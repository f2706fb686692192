// Hand-made HTTP/1.1 over a plain socket, for what a library client would
// tidy away: exact headers, undecoded paths, unread bodies, event streams
// read as raw bytes. Each object belongs to one test thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

class ArkdRaw {
  public:
    struct Answer {
        int status = 0;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;                            // as sent (not decoded)
    };

    explicit ArkdRaw(int port);
    ~ArkdRaw();
    ArkdRaw(const ArkdRaw&) = delete;
    ArkdRaw& operator=(const ArkdRaw&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // Reads until `needle` has arrived (true) or the stream ends or the
    // timeout passes (false). Everything read stays in received().
    bool waitFor(const std::string& needle, std::chrono::milliseconds timeout);
    // Reads one answer whose body has a Content-Length (or none).
    std::optional<Answer> answer(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Whether the server ended the connection within the timeout.
    bool ended(std::chrono::milliseconds timeout);
    const std::string& received() const { return in_; }

    // Sends one request with "Connection: close" and reads its answer.
    static std::optional<Answer> request(int port, const std::string& method,
                                         const std::string& target, const std::string& headers = "",
                                         const std::string& body = "");

  private:
    // false at the end of the stream or the deadline.
    bool more(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string in_;
    size_t used_ = 0;
    bool eof_ = false;
};
