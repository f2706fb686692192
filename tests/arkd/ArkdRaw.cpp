/*
 * Speaks HTTP/1.1 by hand over one loopback socket. Every read goes through more(), which appends
 * whatever arrives to in_, while used_ marks how far waitFor() and answer() have consumed it.
 * Bytes that come early therefore stay buffered for the next call, and answers can be read one
 * after another from the same connection.
 */
#include "ArkdRaw.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace {
using Clock = std::chrono::steady_clock;
}

ArkdRaw::ArkdRaw(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

ArkdRaw::~ArkdRaw() {
    if (fd_ >= 0) close(fd_);
}

bool ArkdRaw::send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error instead of a SIGPIPE that would end the test
        // program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return fd_ >= 0;
}

bool ArkdRaw::more(Clock::time_point deadline) {
    if (eof_ || fd_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // True here can mean that nothing was read: an interrupted poll with time left only asks the
    // caller to check its buffer and call again.
    if (poll(&p, 1, int(left.count())) <= 0) return Clock::now() < deadline;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    in_.append(chunk, size_t(n));
    return true;
}

bool ArkdRaw::waitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (in_.find(needle, used_) == std::string::npos) {
        if (!more(deadline)) return false;
    }
    // The mark moves past the match, so waiting twice for the same text needs two arrivals.
    used_ = in_.find(needle, used_) + needle.size();
    return true;
}

bool ArkdRaw::ended(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (more(deadline)) {
    }
    return eof_;
}

// used_ moves only once head and body are complete, so after a timeout the bytes read so far are
// still there for another call.
std::optional<ArkdRaw::Answer> ArkdRaw::answer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    size_t end;
    while ((end = in_.find("\r\n\r\n", used_)) == std::string::npos) {
        if (!more(deadline)) return std::nullopt;
    }
    Answer a;
    const std::string head = in_.substr(used_, end - used_);
    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.size() < 12) return std::nullopt;
    // In "HTTP/1.1 200 OK" the code fills positions 9 to 11, which is why a shorter line than 12
    // characters is turned away first.
    a.status = std::stoi(statusLine.substr(9, 3));
    while (lineEnd != std::string::npos) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(
            lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        lineEnd = next;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        a.headers[name] = line.substr(v);
    }
    size_t length = 0;
    if (a.headers.count("content-length")) length = std::stoul(a.headers["content-length"]);
    const size_t bodyStart = end + 4;
    // The body may arrive in later chunks than the head, so reading goes on under the same
    // deadline.
    while (in_.size() < bodyStart + length) {
        if (!more(deadline)) return std::nullopt;
    }
    a.body = in_.substr(bodyStart, length);
    used_ = bodyStart + length;
    return a;
}

std::optional<ArkdRaw::Answer> ArkdRaw::request(int port, const std::string& method,
                                                const std::string& target,
                                                const std::string& headers,
                                                const std::string& body) {
    ArkdRaw raw(port);
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
    // Methods that normally carry a body state its length even when it is zero.
    if (!body.empty() || method == "PUT" || method == "POST" || method == "PATCH")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    if (!raw.send(text)) return std::nullopt;
    return raw.answer();
}
