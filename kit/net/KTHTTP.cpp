#include "KTHTTP.h"

#include <sys/utsname.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "KTClock.h"
#include "KTConn.h"
#include "KTHTTPWire.h"
#include "KTURL.h"

#ifndef KT_APP_NAME
#define KT_APP_NAME ""
#endif
#ifndef KT_APP_VERSION
#define KT_APP_VERSION ""
#endif

namespace {

constexpr int kConnectTimeout = 30000;
constexpr int kPoolSize = 8;
constexpr int64_t kIdleSeconds = 20;
constexpr int kMaxRedirects = 4;

void put(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::string lower_ascii(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    return s;
}

// The pool of parked connections, oldest first. g_lock guards it and is never
// held while a request is sent or an answer read.
struct idle_conn {
    KTConnPtr c;
    std::string key;
    int64_t when = 0;  // whole seconds
};

struct Pool {
    std::mutex g_lock;
    idle_conn g_idle[kPoolSize];
    int g_nidle = 0;
};

// Never destroyed: threads may still use it while the process exits.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

int64_t now_seconds() {
    return kt_now_ms() / 1000;
}

// The most recently parked live connection for key; expired ones are closed on the way.
KTConnPtr take_parked(const std::string& key) {
    const int64_t now = now_seconds();
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.g_lock);
    KTConnPtr taken;
    for (int i = p.g_nidle - 1; i >= 0; --i) {
        idle_conn& e = p.g_idle[i];
        if (now - e.when > kIdleSeconds) {
            e.c.reset();
        } else if (!taken && e.key == key) {
            taken = std::move(e.c);
        }
    }
    int kept = 0;
    for (int i = 0; i < p.g_nidle; ++i) {
        if (p.g_idle[i].c) {
            if (kept != i) p.g_idle[kept] = std::move(p.g_idle[i]);
            ++kept;
        }
    }
    for (int i = kept; i < p.g_nidle; ++i) p.g_idle[i] = idle_conn{};
    p.g_nidle = kept;
    return taken;
}

void park(KTConnPtr c, const std::string& key) {
    const int64_t now = now_seconds();
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.g_lock);
    if (p.g_nidle == kPoolSize) {
        p.g_idle[0].c.reset();
        for (int i = 1; i < kPoolSize; ++i) p.g_idle[i - 1] = std::move(p.g_idle[i]);
        p.g_nidle = kPoolSize - 1;
    }
    p.g_idle[p.g_nidle++] = idle_conn{std::move(c), key, now};
}

// A request under way: its target, the answer's head and the body reader that
// owns the connection.
struct started {
    target t;
    std::optional<KTResponse> response;
    KTBodyPtr body;
};

bool has_line_break(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// A header holding a line break would let a pasted token write headers of its own.
bool check_headers(const KTHeaders& headers, std::string* error) {
    for (const auto& [name, value] : headers) {
        if (has_line_break(name)) {
            put(error, "a header name holds a line break");
            return false;
        }
        if (has_line_break(value)) {
            put(error, "the header " + name + " holds a line break");
            return false;
        }
    }
    return true;
}

std::string compose_head(const std::string& method, const target& t, const KTHeaders& headers,
                         const std::optional<std::string>& body, bool stream) {
    std::string head;
    head.reserve(256);
    head += method + " " + t.path + " HTTP/1.1\r\n";
    head += "Host: " + t.host;
    if (t.port != (t.tls ? 443 : 80)) head += ":" + std::to_string(t.port);
    head += "\r\nUser-Agent: " + KTHTTP::userAgent() + "\r\n";
    if (!stream) head += "Accept-Encoding: gzip\r\n";
    if (body) head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

// Sends the request and reads the answer's head, on a parked connection when
// one fits (never for a stream) and once more on a new one if that failed early.
// A cancel calls off the connect and the wait for the head from another thread.
bool start(const std::string& method, const std::string& url, const KTHeaders& headers,
           const std::optional<std::string>& body, bool stream, started* s, std::string* error,
           KTCancel* cancel = nullptr) {
    if (!kt_parse_target(url, &s->t)) {
        put(error, "not an http or https URL: " + url);
        return false;
    }
    if (!check_headers(headers, error)) return false;
    const target& t = s->t;
    // Head and body leave in one write, so a small body never waits for the head's ACK.
    std::string wire = compose_head(method, t, headers, body, stream);
    if (body) wire += *body;
    for (int attempt = 0; attempt < 2; ++attempt) {
        KTConnPtr c;
        if (attempt == 0 && !stream) c = take_parked(t.key);
        const bool parked = c != nullptr;
        if (!c) {
            // The anchors may still be loading aside; plain HTTP never waits for them.
            if (t.tls) {
                KTHTTP::loadAnchorsAside();
                KTHTTP::awaitAnchors();
            }
            char msg[256] = {};
            c.reset(kt_conn_open(t.host.c_str(), t.port, t.tls, kConnectTimeout, msg, sizeof msg,
                                 cancel));
            if (!c) {
                put(error, msg);
                return false;
            }
        }
        KTHeadResult head = KTHeadResult::failed;
        {
            // Attached while it waits; detached before the connection is freed or kept.
            const KTCancelHold hold(cancel, c.get());
            if (!hold.ok()) {
                put(error,
                    std::string("cannot connect to ") + t.host + ": " + std::strerror(ECANCELED));
                return false;
            }
            if (kt_conn_write(c.get(), wire.data(), wire.size()) != 0 ||
                kt_conn_flush(c.get()) != 0) {
                put(error, kt_conn_error(c.get()));
                if (parked) continue;
                return false;
            }
            s->body.reset(new hbody);
            s->body->r.c = c.release();
            head = kt_read_head(*s->body, method, t.host, url, &s->response, error);
        }
        if (head == KTHeadResult::ok) return true;
        s->body.reset();
        if (head == KTHeadResult::noAnswer && parked) continue;
        return false;
    }
    return false;
}

// Parks the connection if its body ended cleanly with nothing left over; else closes it.
void finish(started& s) {
    hbody& b = *s.body;
    kt_conn* c = b.r.c;
    bool clean = b.done && b.failed == 0 && b.r.pos == b.r.len;
    // Under TLS, received bytes may also wait inside the engine.
    if (clean && c->tls && (br_ssl_engine_current_state(&c->sc.eng) & BR_SSL_RECVAPP))
        clean = false;
    if (clean) {
        b.r.c = nullptr;
        park(KTConnPtr(c), s.t.key);
    }
    s.body.reset();
}

std::atomic<bool> loaded{false};

// The load started aside, if any; the mutex guards the handle, the future the anchors.
std::mutex asideMutex;
std::shared_future<void> aside;
std::function<void()> armed;  // the loader set up but not started yet

}  // namespace

void KTHTTP::setUpAnchorsAside(std::function<void()> load) {
    setAnchorLoader(std::move(load));
    loadAnchorsAside();
}

void KTHTTP::setAnchorLoader(std::function<void()> load) {
    std::lock_guard<std::mutex> lock(asideMutex);
    armed = std::move(load);
}

void KTHTTP::loadAnchorsAside() {
    std::lock_guard<std::mutex> lock(asideMutex);
    if (!armed) return;
    // Set up under the lock, so that a connection that finds the loader gone
    // finds its load to wait for; it runs after any earlier one (one writer).
    std::packaged_task<void()> task([load = std::move(armed), previous = aside] {
        if (previous.valid()) previous.wait();
        load();
    });
    armed = nullptr;
    aside = task.get_future().share();
    std::thread(std::move(task)).detach();
}

void KTHTTP::awaitAnchors() {
    std::shared_future<void> pending;
    {
        std::lock_guard<std::mutex> lock(asideMutex);
        pending = aside;
    }
    if (pending.valid()) pending.wait();
}

bool KTHTTP::setUpWithAnchors(const std::string& path, std::string* error) {
    if (loaded.load()) return true;
    char msg[256] = {};
    if (kt_net_load_anchors(path.c_str(), msg, sizeof msg) < 0) {
        put(error, msg);
        return false;
    }
    loaded.store(true);
    return true;
}

const std::string& KTHTTP::userAgent() {
    static const std::string ua = [] {
        std::string name = KT_APP_NAME;
        std::string version = KT_APP_VERSION;
        if (name.empty()) name = "KestrelKit";
        if (version.empty()) version = "0";
        std::erase(name, ' ');
        utsname u;
        const std::string machine = uname(&u) == 0 ? u.machine : "unknown";
        return name + "/" + version + " (X11; Linux " + machine + ")";
    }();
    return ua;
}

std::optional<KTResponse> KTHTTP::request(const std::string& method, const std::string& url,
                                          const KTHeaders& headers,
                                          const std::optional<std::string>& body,
                                          std::string* error) {
    const std::string firstHost = kt_url_host(url);
    std::string hopMethod = method;
    std::string hopUrl = url;
    std::optional<std::string> hopBody = body;
    for (int redirects = 0;; ++redirects) {
        KTHeaders hopHeaders = headers;
        if (kt_url_host(hopUrl) != firstHost) {
            std::erase_if(hopHeaders,
                          [](const auto& h) { return lower_ascii(h.first) == "authorization"; });
        }
        started s;
        if (!start(hopMethod, hopUrl, hopHeaders, hopBody, false, &s, error)) return std::nullopt;
        std::string data;
        if (!kt_read_body(*s.body, &data)) {
            put(error, "the answer from " + s.t.host + " broke off: " + kt_conn_error(s.body->r.c));
            finish(s);
            return std::nullopt;
        }
        const bool noBody = s.body->mode == KT_BODY_NONE;
        if (noBody) s.body->done = 1;
        finish(s);
        KTResponse response = std::move(*s.response);
        // An answer without a body (HEAD, 304) has nothing to inflate, whatever its encoding.
        const auto encoding = response.header("content-encoding");
        if (!noBody && encoding && lower_ascii(*encoding) == "gzip") {
            std::optional<std::string> inflated = kt_inflate(data);
            if (!inflated) {
                put(error, "the answer's gzip does not decode");
                return std::nullopt;
            }
            data = std::move(*inflated);
        }
        response.setBody(std::move(data));
        const auto location = response.header("location");
        const int status = response.status();
        if (!location ||
            !(status == 301 || status == 302 || status == 303 || status == 307 || status == 308)) {
            return response;
        }
        std::optional<std::string> next = kt_resolve_url(hopUrl, *location);
        if (!next) return response;
        if (redirects + 1 > kMaxRedirects) {
            put(error, "too many redirects");
            return std::nullopt;
        }
        if (status == 303) {
            hopMethod = "GET";
            hopBody.reset();
        }
        hopUrl = std::move(*next);
    }
}

std::optional<KTResponse> KTHTTP::get(const std::string& url, std::string* error) {
    return request("GET", url, {}, std::nullopt, error);
}

std::unique_ptr<KTStream> KTHTTP::stream(const std::string& method, const std::string& url,
                                         const KTHeaders& headers,
                                         const std::optional<std::string>& body, int readTimeout,
                                         std::string* error, KTCancel* cancel) {
    started s;
    std::string local;
    if (!start(method, url, headers, body, true, &s, error ? error : &local, cancel))
        return nullptr;
    kt_conn_set_timeout(s.body->r.c, readTimeout);
    return std::make_unique<KTStream>(std::move(s.body), s.response->status());
}

std::unique_ptr<KTStream> KTHTTP::openStream(const std::string& url, const KTHeaders& headers,
                                             int readTimeout, std::string* error,
                                             KTCancel* cancel) {
    return stream("GET", url, headers, std::nullopt, readTimeout, error, cancel);
}

void KTHTTP::closeIdle() {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.g_lock);
    for (int i = 0; i < p.g_nidle; ++i) p.g_idle[i] = idle_conn{};
    p.g_nidle = 0;
}

int KTHTTP::idleCount() {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.g_lock);
    return p.g_nidle;
}
