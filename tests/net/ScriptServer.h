// A scripted server for wire-level tests: it listens on 127.0.0.1 and runs one
// script per accepted connection, in order: read a request, send bytes, wait
// for the test, close politely or drop. With a certificate it is the TLS twin
// (OpenSSL on the server side). Owned by one test; runs its own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One request as the server received it.
struct ReceivedRequest {
    int conn = 0;             // 1 for the first accepted connection
    std::string head;         // request line and header lines, CR LF included
    std::string body;         // Content-Length bytes after the head
    std::string requestLine;  // first line without its line end
    // The value of a header (name in any case), or "<absent>".
    std::string header(const std::string& name) const;
};

struct Step {
    enum Kind {
        request,   // read one request (head, then Content-Length bytes)
        readSome,  // read whatever arrives (at least one byte)
        send,      // send bytes
        gate,      // wait until the test opens the named gate
        close,     // end the connection politely (TLS: close_notify first)
        drop,      // close the socket without any TLS goodbye
        reset,     // close with a TCP reset
        awaitEnd,  // read until the client closes, then close
    };
    Kind kind;
    std::string text;  // bytes to send, or the gate's name
};

namespace script {
inline Step request() {
    return {Step::request, {}};
}
inline Step readSome() {
    return {Step::readSome, {}};
}
inline Step send(std::string bytes) {
    return {Step::send, std::move(bytes)};
}
inline Step gate(std::string name) {
    return {Step::gate, std::move(name)};
}
inline Step close() {
    return {Step::close, {}};
}
inline Step drop() {
    return {Step::drop, {}};
}
inline Step reset() {
    return {Step::reset, {}};
}
inline Step awaitEnd() {
    return {Step::awaitEnd, {}};
}
// A whole answer with a Content-Length.
std::string answer(const std::string& body, const std::string& status = "200 OK",
                   const std::string& extraHeaders = "");
}  // namespace script

using Script = std::vector<Step>;

class ScriptServer {
  public:
    struct TlsFiles {
        std::string cert;
        std::string key;
    };
    // Plain server; or the TLS twin when tls is given.
    explicit ScriptServer(const TlsFiles* tls = nullptr);
    ~ScriptServer();

    int port() const { return port_; }
    // "http://127.0.0.1:port" + path, or "https://localhost:port" + path for TLS.
    std::string url(const std::string& path = "/") const;

    // The script for the next connection not yet given one. A connection
    // without a script is closed at once. A script that ends without closing
    // waits for the client to close.
    void add(Script s);
    void open(const std::string& gateName);

    int accepted() const;
    std::vector<ReceivedRequest> requests() const;
    // Waits (up to 10 s) until the client closed connection n (1-based), or
    // until n connections have been accepted.
    bool waitClientClosed(int n);
    bool waitAccepted(int n);
    // Waits until every accepted connection's script has run to its end.
    bool waitIdle();

  private:
    struct Conn;
    void acceptLoop();
    void runConn(std::shared_ptr<Conn> conn, Script s);
    bool waitUntil(const std::function<bool()>& done);

    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    bool tls_ = false;
    void* sslCtx_ = nullptr;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Script> scripts_;
    std::vector<std::string> openGates_;
    std::vector<ReceivedRequest> requests_;
    std::vector<int> clientClosed_;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> threads_;
    int accepted_ = 0;
    int running_ = 0;
    bool stopping_ = false;
    std::thread acceptThread_;
};
