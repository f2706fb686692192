/*
 * Relays HTTP requests from a loopback port to an upstream port, one thread per connection, and
 * breaks chosen ones on purpose. start() opens the listener and runs acceptLoop(), which hands
 * each connection it does not refuse to serve(); that reads the request, asks take() whether the
 * rule applies, then forwards, cuts, delays or withholds. The rule, the counters and the set of
 * open sockets are shared under lock_, and changed_ wakes waitFor() and the threads waiting for a
 * release or a stop. The destructor ends the accept thread first, then shuts the sockets down so
 * that blocked workers return and can be joined.
 */
#include "E2EProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxHead = 65536;

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; without it SIGPIPE could end the whole test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}
bool sendAll(int fd, const std::string& data) {
    return sendAll(fd, data.data(), data.size());
}

// Closes with a reset instead of an orderly end, as a refusing or crashing peer does.
void reset(int fd) {
    // Lingering on with a time of zero makes the later close() drop unsent data and send a reset,
    // so this must run before the close.
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

std::string lower(std::string s) {
    // tolower() is undefined for negative values, which a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

struct Request {
    std::string method, path;
    std::string head;  // rewritten: "Connection: close", ending in the blank line
    std::string body;
};

// Reads one request head and its Content-Length body. False when the client
// went away or sent something this proxy does not take.
bool readRequest(int fd, Request& req) {
    std::string data;
    size_t end = std::string::npos;
    char chunk[16384];
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        // Checked before each read, so the buffer can exceed the limit by at most one chunk.
        if (data.size() > kMaxHead) return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        data.append(chunk, size_t(n));
    }
    const std::string head = data.substr(0, end + 2);  // each line with its CR LF
    // The last read may already have brought part of the body; the loop at the end fetches the
    // rest.
    req.body = data.substr(end + 4);

    size_t length = 0;
    size_t pos = 0;
    bool first = true;
    req.head.clear();
    while (pos < head.size()) {
        const size_t eol = head.find("\r\n", pos);
        const std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            first = false;
            // The path lies between the first and the last space: in "GET /a HTTP/1.1" a is 3 and
            // b is 6, which gives the two characters "/a". A line with fewer than two spaces is
            // refused.
            const size_t a = line.find(' '), b = line.rfind(' ');
            if (a == std::string::npos || b == a) return false;
            req.method = line.substr(0, a);
            req.path = line.substr(a + 1, b - a - 1);
            req.head += line + "\r\n";
            continue;
        }
        const std::string name = lower(line.substr(0, line.find(':')));
        if (name == "connection") continue;
        // The body is measured by Content-Length alone, so a chunked one could not be delimited.
        if (name == "transfer-encoding") return false;
        if (name == "content-length") length = std::stoul(line.substr(line.find(':') + 1));
        req.head += line + "\r\n";
    }
    // Asks the upstream to close after its answer; relay() and readToEnd() take that close as the
    // end of the answer.
    req.head += "Connection: close\r\n\r\n";
    while (req.body.size() < length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        req.body.append(chunk, size_t(n));
    }
    return true;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies from one socket to the other until either side ends.
void relay(int from, int to) {
    pollfd fds[2] = {{from, POLLIN, 0}, {to, POLLIN, 0}};
    char chunk[16384];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) return;
        // Watching the receiver too lets a quiet event stream end when its client leaves, rather
        // than at the next failed send. Bytes it sends are read and dropped, or poll() would keep
        // reporting them.
        if (fds[1].revents) {  // the receiving side closed (or sent something it should not)
            if (::recv(to, chunk, sizeof chunk, MSG_DONTWAIT) <= 0) return;
        }
        if (fds[0].revents) {
            const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
            if (n <= 0 || !sendAll(to, chunk, size_t(n))) return;
        }
    }
}

std::string readToEnd(int fd) {
    std::string all;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return all;
        all.append(chunk, size_t(n));
    }
}

}  // namespace

std::unique_ptr<E2EProxy> E2EProxy::start(int upstreamPort, std::string* error) {
    std::unique_ptr<E2EProxy> proxy(new E2EProxy);
    proxy->upstream_ = upstreamPort;
    proxy->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so bind() picks a free one and getsockname() reads it back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (proxy->listener_ < 0 ||
        ::bind(proxy->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(proxy->listener_, 64) != 0 ||
        ::getsockname(proxy->listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
        ::pipe2(proxy->wake_, O_CLOEXEC) != 0) {
        if (error) *error = std::string("proxy: ") + std::strerror(errno);
        // The destructor closes whatever was opened before the failure; the descriptors start at
        // -1 and the accept thread is not yet running.
        return nullptr;
    }
    proxy->port_ = ntohs(addr.sin_port);
    proxy->acceptor_ = std::thread([p = proxy.get()] { p->acceptLoop(); });
    return proxy;
}

E2EProxy::~E2EProxy() {
    stopping_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    // Joined before threads_ is taken, so no worker can be added afterwards.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        // stopping_ was set before this lock is taken, so a worker waiting on changed_ either sees
        // it in its check or is already asleep and gets the notify below.
        std::lock_guard hold(lock_);
        for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (auto& t : threads) t.join();
    for (const int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void E2EProxy::set(const Rule& rule) {
    {
        std::lock_guard hold(lock_);
        rule_ = rule;
        // A new rule holds answers again, so a release() meant to outlast a set() or clear() has
        // to come after it.
        released_ = false;
    }
    changed_.notify_all();
}

void E2EProxy::release() {
    {
        std::lock_guard hold(lock_);
        released_ = true;
    }
    changed_.notify_all();
}

int E2EProxy::faulted() const {
    std::lock_guard hold(lock_);
    return faulted_;
}

int E2EProxy::held() const {
    std::lock_guard hold(lock_);
    return held_;
}

int E2EProxy::passed(const std::string& method) const {
    std::lock_guard hold(lock_);
    return method == "PUT" ? passedPut_ : method == "GET" ? passedGet_ : 0;
}

bool E2EProxy::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock hold(lock_);
    // pred takes the lock itself through the counters, so it runs unlocked.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        hold.unlock();
        if (pred()) return true;
        hold.lock();
        if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) {
            hold.unlock();
            // One last check, for a change that came right at the deadline.
            return pred();
        }
    }
}

// Takes lock_ itself, so it must not be called with the lock held.
void E2EProxy::count(int E2EProxy::*counter, int by) {
    {
        std::lock_guard hold(lock_);
        this->*counter += by;
    }
    changed_.notify_all();
}

void E2EProxy::track(int fd, bool add) {
    std::lock_guard hold(lock_);
    if (add)
        open_.insert(fd);
    else
        open_.erase(fd);
}

E2EProxy::Fault E2EProxy::take(const std::string& method, const std::string& path, int* delayMs) {
    std::lock_guard hold(lock_);
    if (rule_.fault == Fault::None || rule_.count == 0) return Fault::None;
    if (!rule_.method.empty() && rule_.method != method) return Fault::None;
    if (path.find(rule_.path) == std::string::npos) return Fault::None;
    // A count of 2 goes to 1, then 0, which switches the rule off; -1 is left alone and never runs
    // out.
    if (rule_.count > 0) --rule_.count;
    *delayMs = rule_.delayMs;
    return rule_.fault;
}

void E2EProxy::acceptLoop() {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stopping_) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (stopping_ || fds[1].revents) return;
        if (!fds[0].revents) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        {
            std::lock_guard hold(lock_);
            // Decided before anything is read, so the rule's method and path play no part here.
            if (rule_.fault == Fault::Refuse && rule_.count != 0) {
                if (rule_.count > 0) --rule_.count;
                ++faulted_;
                reset(client);
                ::close(client);
                changed_.notify_all();
                continue;
            }
            open_.insert(client);
            threads_.emplace_back([this, client] { serve(client); });
        }
    }
}

void E2EProxy::serve(int client) {
    Request req;
    int upstream = -1;
    auto finish = [&](bool hard) {
        if (hard) reset(client);
        // Untracked before the close: the number can be reused at once, and the destructor would
        // then shut down a stranger's socket.
        track(client, false);
        ::close(client);
        if (upstream >= 0) {
            track(upstream, false);
            ::close(upstream);
        }
    };
    if (!readRequest(client, req)) return finish(false);

    const bool stream = req.path.rfind("/v1/apps/events", 0) == 0;
    int delayMs = 0;
    // The event stream skips take(), so it does not use up the rule's count.
    const Fault fault = stream ? Fault::None : take(req.method, req.path, &delayMs);
    // A delayed request is counted after its wait instead.
    if (fault != Fault::None && fault != Fault::Delay) count(&E2EProxy::faulted_);

    if (fault == Fault::Error500) {
        sendAll(client,
                "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
                "Content-Length: 12\r\nConnection: close\r\n\r\nproxy fault\n");
        return finish(false);
    }
    if (fault == Fault::Hold) {
        count(&E2EProxy::held_);
        char chunk[4096];
        // The destructor's shutdown() makes recv() return 0, which ends this wait too.
        while (::recv(client, chunk, sizeof chunk, 0) > 0) {
        }  // until the client goes away or the proxy stops
        count(&E2EProxy::held_, -1);
        return finish(false);
    }
    if (fault == Fault::Delay) {
        std::unique_lock hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(delayMs),
                          [this] { return stopping_.load(); });
        ++faulted_;
    }

    upstream = connectTo(upstream_);
    if (upstream < 0) return finish(true);
    track(upstream, true);
    if (fault == Fault::DropRequest) {
        sendAll(upstream, req.head);
        // Content-Length still announces the whole body, so the upstream sees it end early: of 11
        // bytes it gets 5.
        sendAll(upstream, req.body.data(), req.body.size() / 2);
        return finish(true);
    }
    if (!sendAll(upstream, req.head) || !sendAll(upstream, req.body)) return finish(true);
    if (stream) {
        relay(upstream, client);
        return finish(false);
    }
    if (fault == Fault::DropAnswer) {
        const std::string answer = readToEnd(upstream);
        const size_t bodyAt = answer.find("\r\n\r\n");
        // Keeps the head whole and halves the body: with the blank line at 100 in an answer of 124
        // bytes, the cut is 104 + 10 = 114. Without a blank line, half of everything is sent.
        const size_t cut = bodyAt == std::string::npos
                               ? answer.size() / 2
                               : bodyAt + 4 + (answer.size() - bodyAt - 4) / 2;
        sendAll(client, answer.data(), cut);
        return finish(true);
    }
    if (fault == Fault::HoldAnswer) {
        // Read in full before holding, so the upstream has finished with the request while the
        // client still waits.
        const std::string answer = readToEnd(upstream);
        count(&E2EProxy::held_);
        {
            std::unique_lock hold(lock_);
            changed_.wait(hold, [this] { return released_ || stopping_.load(); });
        }
        count(&E2EProxy::held_, -1);
        sendAll(client, answer);
        return finish(false);
    }
    relay(upstream, client);
    // Reached by unfaulted and delayed requests once the relay ends; a method other than PUT
    // counts as GET.
    count(req.method == "PUT" ? &E2EProxy::passedPut_ : &E2EProxy::passedGet_);
    finish(false);
}
