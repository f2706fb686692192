/*
 * Plays scripted connections for tests over loopback TCP, with or without TLS. One thread accepts;
 * each connection takes the script at the front of the queue and runs it on a thread of its own,
 * which also closes the socket. Scripts, gates, recorded requests and counters are shared under
 * one mutex, and a single condition variable announces their changes to the waiting test and to
 * scripts held at a gate. A script must be queued before its client connects, because a connection
 * that finds the queue empty is shut down. Destruction wakes blocked threads first, then joins
 * them, then frees what they used.
 */
#include "ScriptServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Bounds the test's waits and also a script's gate step, which goes on with the next step once
// this time is up.
constexpr auto kDeadline = std::chrono::seconds(10);

std::string lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Starts after the first CR LF, so the request line is not searched. The colon in the wanted text
// keeps "Accept" from matching "Accept-Encoding". The first match wins: for "Host: a" the five
// characters "host:" are cut and the leading space is dropped, giving "a".
std::string header_in(const std::string& head, const std::string& name) {
    const std::string want = lower(name) + ":";
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const size_t start = pos + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        if (lower(line.substr(0, want.size())) == want) {
            std::string value = line.substr(want.size());
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
        pos = end;
    }
    return "<absent>";
}

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
    return header_in(head, name);
}

std::string script::answer(const std::string& body, const std::string& status,
                           const std::string& extraHeaders) {
    // The extra headers must bring their own CR LF after each line, since what follows them is
    // just the blank line that ends the head. The body "parked" gives Content-Length: 6.
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

// The connection's thread does the reading, writing and closing. The destructor of the server
// touches fd too, so fd is changed under mu_ once the connection is listed. There is no destructor
// here: closeFd() must be called.
struct ScriptServer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    int index = 0;
    std::string pending;  // received, not yet used by a step

    // Returns the byte count, 0 for an orderly end (close_notify under TLS) and -1 for an error,
    // which includes the receive timeout set in acceptLoop().
    ssize_t readSome(char* buf, size_t n) {
        if (ssl) {
            const int got = SSL_read(ssl, buf, int(n));
            return got > 0 ? got : (SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        for (;;) {
            const ssize_t got = recv(fd, buf, n, 0);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    }
    // One call may take just part of the bytes, so off advances until the whole text is out. A
    // failed write or a send timeout gives false.
    bool sendAll(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n;
            if (ssl) {
                n = SSL_write(ssl, bytes.data() + off, int(bytes.size() - off));
            } else {
                n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            off += size_t(n);
        }
        return true;
    }
    // Reads until the buffer holds n bytes; false if the client ended first.
    bool fill(size_t n) {
        char buf[16384];
        // A read may bring more than n bytes; the surplus stays in pending for the next step.
        while (pending.size() < n) {
            const ssize_t got = readSome(buf, sizeof buf);
            if (got <= 0) return false;
            pending.append(buf, size_t(got));
        }
        return true;
    }
    // SSL_free() does not close a descriptor given by SSL_set_fd(), so the socket is closed
    // separately. Resetting both members makes a second call harmless.
    void closeFd() {
        if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

ScriptServer::ScriptServer(const TlsFiles* tls) {
    // The TLS side writes through OpenSSL's socket calls; a client that is gone
    // must not end the test program with a signal.
    signal(SIGPIPE, SIG_IGN);
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listenFd_, 64);
    // The port was left at 0, so the kernel picked a free one at bind(); it is read back here for
    // url().
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (pipe(wakePipe_) != 0) wakePipe_[0] = wakePipe_[1] = -1;
    if (tls) {
        tls_ = true;
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, tls->cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM);
        sslCtx_ = ctx;
    }
    // Started last, because the loop and the connection threads read the sockets, tls_ and sslCtx_
    // without the lock.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptServer::~ScriptServer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        for (const auto& c : conns_) {
            // Shutting down wakes a thread blocked in a read or write, while the descriptor stays
            // reserved until that thread closes it.
            if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
        }
    }
    cv_.notify_all();
    if (wakePipe_[1] >= 0) (void)!write(wakePipe_[1], "x", 1);
    acceptThread_.join();
    // Just the accept loop adds to threads_, so the list can be walked without the lock once that
    // loop has been joined. The TLS context goes after these joins, as handshakes use it.
    for (auto& t : threads_) t.join();
    ::close(listenFd_);
    if (wakePipe_[0] >= 0) ::close(wakePipe_[0]);
    if (wakePipe_[1] >= 0) ::close(wakePipe_[1]);
    if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

std::string ScriptServer::url(const std::string& path) const {
    // TLS uses the host name because the test certificate names DNS:localhost, not the address.
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void ScriptServer::add(Script s) {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.push_back(std::move(s));
}

// The name stays in the list, so a gate may be opened before a script reaches it, and one call
// releases every connection waiting on that name.
void ScriptServer::open(const std::string& gateName) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        openGates_.push_back(gateName);
    }
    cv_.notify_all();
}

int ScriptServer::accepted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
}

std::vector<ReceivedRequest> ScriptServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

// The predicate runs with mu_ held. It must read members directly; calling accepted() or
// requests() from it would lock the same mutex twice.
bool ScriptServer::waitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kDeadline, done);
}

bool ScriptServer::waitClientClosed(int n) {
    // Just clientGone() in runConn() fills this list, so a connection ended by the script's own
    // close, drop or reset does not satisfy the wait.
    return waitUntil([&] {
        return std::find(clientClosed_.begin(), clientClosed_.end(), n) != clientClosed_.end();
    });
}

bool ScriptServer::waitAccepted(int n) {
    return waitUntil([&] { return accepted_ >= n; });
}

bool ScriptServer::waitIdle() {
    // Also true before the first connection, so wait for the accept first if one is expected.
    return waitUntil([&] { return running_ == 0; });
}

void ScriptServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The pipe is checked before the listening socket, so a stop wins over a client that
        // arrives at the same moment.
        if (fds[1].revents) return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        Script s;
        bool hasScript = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Numbering, script choice and the running count change under one lock, so a test that
            // sees the new accepted count also sees the connection as running.
            conn->index = ++accepted_;
            if (!scripts_.empty()) {
                s = std::move(scripts_.front());
                scripts_.erase(scripts_.begin());
                hasScript = true;
            }
            // The destructor may already have walked conns_ and would miss this connection, so it
            // is shut down instead of played.
            if (stopping_) hasScript = false;
            ++running_;
            conns_.push_back(conn);
            threads_.emplace_back([this, conn, s = std::move(s), hasScript]() mutable {
                if (hasScript) {
                    runConn(conn, std::move(s));
                } else {
                    shutdown(conn->fd, SHUT_RDWR);
                }
                // The lock covers the close, so the destructor sees either an open descriptor or
                // -1, not a number the system has since given to another socket.
                std::lock_guard<std::mutex> lock(mu_);
                conn->closeFd();
                --running_;
                cv_.notify_all();
            });
        }
        cv_.notify_all();
    }
}

void ScriptServer::runConn(std::shared_ptr<Conn> conn, Script s) {
    if (tls_) {
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
        SSL_set_fd(ssl, conn->fd);
        // A client that refuses the certificate ends up here. Its script is used up, but the
        // connection is not noted as closed by the client.
        if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            SSL_free(ssl);
            return;
        }
        conn->ssl = ssl;
    }
    bool ended = false;
    auto clientGone = [&] {
        std::lock_guard<std::mutex> lock(mu_);
        clientClosed_.push_back(conn->index);
        cv_.notify_all();
    };
    for (const Step& step : s) {
        switch (step.kind) {
            case Step::request: {
                size_t headEnd;
                while ((headEnd = conn->pending.find("\r\n\r\n")) == std::string::npos) {
                    // Asks for at least one byte more than is held, then searches again, so a head
                    // may arrive in any number of pieces.
                    if (!conn->fill(conn->pending.size() + 1)) {
                        clientGone();
                        return;
                    }
                }
                ReceivedRequest r;
                r.conn = conn->index;
                r.head = conn->pending.substr(0, headEnd + 4);
                r.requestLine = r.head.substr(0, r.head.find("\r\n"));
                const std::string cl = header_in(r.head, "Content-Length");
                const size_t n = cl == "<absent>" ? 0 : std::stoul(cl);
                // With the blank line found at 40 and a Content-Length of 5, the body starts at 44
                // and 49 bytes are needed. Bytes after those remain for the next request step.
                if (!conn->fill(headEnd + 4 + n)) {
                    clientGone();
                    return;
                }
                r.body = conn->pending.substr(headEnd + 4, n);
                conn->pending.erase(0, headEnd + 4 + n);
                std::lock_guard<std::mutex> lock(mu_);
                requests_.push_back(std::move(r));
                cv_.notify_all();
                break;
            }
            case Step::readSome:
                // Bytes left over from an earlier step count as arrived, so this may finish
                // without touching the socket.
                if (conn->pending.empty() && !conn->fill(1)) {
                    clientGone();
                    return;
                }
                conn->pending.clear();
                break;
            case Step::send:
                if (!conn->sendAll(step.text)) return;
                break;
            case Step::gate: {
                std::unique_lock<std::mutex> lock(mu_);
                cv_.wait_for(lock, kDeadline, [&] {
                    return stopping_ || std::find(openGates_.begin(), openGates_.end(),
                                                  step.text) != openGates_.end();
                });
                break;
            }
            case Step::close:
                // Sends close_notify without waiting for the client's own; the socket is closed by
                // the calling thread after the return.
                if (conn->ssl) SSL_shutdown(conn->ssl);
                ended = true;
                break;
            case Step::drop:
                ended = true;
                break;
            case Step::reset: {
                // Lingering switched on with a time of 0 makes the later close() discard unsent
                // data and send a reset.
                const linger l{1, 0};
                setsockopt(conn->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ended = true;
                break;
            }
            // Needs no action: the waiting is done by the read loop after the last step.
            case Step::awaitEnd:
                break;
        }
        if (ended) return;
    }
    // Read until the client closes, so a kept-alive connection lives as long as the client wants.
    char buf[4096];
    for (;;) {
        const ssize_t got = conn->readSome(buf, sizeof buf);
        if (got > 0) continue;
        // On a plain socket the receive timeout is not an end, so a quiet client is kept until it
        // closes or the server stops.
        if (got < 0 && !conn->ssl && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::lock_guard<std::mutex> lock(mu_);
            if (!stopping_) continue;
        }
        break;
    }
    clientGone();
}
