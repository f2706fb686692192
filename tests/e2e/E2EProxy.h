// A fault-injecting HTTP proxy on loopback, put between a client and arkd by
// end-to-end tests. It passes every request on (one request per connection;
// answers end with the connection) unless a rule says to fault it: refuse the
// connection, cut the request or the answer in the middle of its body, delay
// it, answer 500 itself, or hold it unanswered. The event stream is always
// passed through untouched. Owned by one test; its threads end with it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class E2EProxy {
  public:
    enum class Fault {
        None,         // pass the request on
        Refuse,       // reset the connection before reading anything (any request)
        DropRequest,  // pass the head and half the body on, then cut both sides
        DropAnswer,   // pass the request on, relay half of the answer's body, then cut
        Delay,        // wait delayMs, then pass it on
        Error500,     // answer 500 without asking arkd
        Hold,         // read the request and never answer it
        HoldAnswer,   // pass the request on, keep arkd's answer until release()
    };
    struct Rule {
        Fault fault = Fault::None;
        std::string method;  // "GET" or "PUT"; empty: every document request
        std::string path;    // part of the path; empty: any
        int count = -1;      // how many requests to fault; -1: until cleared
        int delayMs = 0;
    };

    // Listens on a free loopback port and passes requests to upstreamPort.
    static std::unique_ptr<E2EProxy> start(int upstreamPort, std::string* error);
    ~E2EProxy();
    E2EProxy(const E2EProxy&) = delete;
    E2EProxy& operator=(const E2EProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Replaces the rule; clear() goes back to passing everything.
    void set(const Rule& rule);
    void clear() { set(Rule{}); }

    // Sends the answers kept by HoldAnswer, and those kept from now on.
    void release();

    // How many requests were faulted, and how many are held unanswered now
    // (requests held, and answers kept).
    int faulted() const;
    int held() const;
    // How many document requests of the method were passed on and answered.
    int passed(const std::string& method) const;
    // Waits until pred holds (checked whenever a request moves on).
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  private:
    E2EProxy() = default;
    void acceptLoop();
    void serve(int client);
    // Takes the rule's next fault for a request of the method (None when it does not apply).
    Fault take(const std::string& method, const std::string& path, int* delayMs);
    void count(int E2EProxy::*counter, int by = 1);
    void track(int fd, bool add);

    int listener_ = -1;
    int port_ = 0;
    int upstream_ = 0;
    int wake_[2] = {-1, -1};  // written to stop the accept loop
    std::atomic<bool> stopping_{false};

    mutable std::mutex lock_;
    std::condition_variable changed_;
    Rule rule_;
    int faulted_ = 0;
    int held_ = 0;
    bool released_ = false;
    int passedGet_ = 0;
    int passedPut_ = 0;
    std::set<int> open_;  // sockets in use, shut down when the proxy stops
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};
