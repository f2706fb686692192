#include "ArkServer.h"

#include <KTJSON.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "ArkDesk.h"
#include "ArkGzip.h"
#include "ArkStore.h"
#include "ArkTaskQueue.h"

namespace {

using Clock = std::chrono::steady_clock;
using httplib::Request;
using httplib::Response;
using Handled = httplib::Server::HandlerResponse;

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kJSON = "application/json";
constexpr const char* kDocument = R"(/v1/apps/([^/]+)/data/([^/]+))";

// Workers: enough to hold thousands of event streams, each of which keeps one.
constexpr size_t kLeastWorkers = 8;
constexpr size_t kMostWorkers = 8192;
constexpr auto kWorkerIdle = std::chrono::seconds(30);

// Room for the gzip forms of the documents most read (a 3 MB notes document
// takes about 4 MB with its plain bytes).
constexpr size_t kGzipCacheBytes = size_t(64) << 20;

// When the current request's head was read: one request at a time per worker.
thread_local Clock::time_point t_started;
thread_local bool t_timed = false;

// The listening socket's backlog is fixed small inside the library; a second
// listen() on the bound socket widens it so that bursts of connections wait.
template <class Base>
class Listener : public Base {
  public:
    using Base::Base;
    void widenBacklog() { ::listen(this->svr_sock_, 4096); }
};

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

void logLine(const std::string& line) {
    // One fputs per line: stdio's lock keeps lines from different workers whole.
    fputs((line + "\n").c_str(), stderr);
}

std::string message(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 401:
            return "a valid token is needed";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 413:
            return "body over 64 MiB";
        case 414:
            return "address too long";
        case 500:
            return "server error";
        default:
            return "error";
    }
}

// "/v1/apps/APP/data/NAME" with APP and NAME free of slashes, as the route matches.
bool isDocumentPath(std::string_view path) {
    constexpr std::string_view kApps = "/v1/apps/";
    constexpr std::string_view kData = "/data/";
    if (path.substr(0, kApps.size()) != kApps) return false;
    path.remove_prefix(kApps.size());
    const size_t slash = path.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    path.remove_prefix(slash);
    if (path.substr(0, kData.size()) != kData) return false;
    path.remove_prefix(kData.size());
    return !path.empty() && path.find('/') == std::string_view::npos;
}

// A non-negative decimal number that fits in 64 bits.
std::optional<int64_t> decimal(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

ArkServer::ArkServer(const ArkConfig& config, ArkStore& store)
    : config_(config), store_(store), token_(config.apiToken), gzipCache_(kGzipCacheBytes) {}

ArkServer::~ArkServer() = default;

std::string ArkServer::url() const {
    const bool v6 = config_.host.find(':') != std::string::npos;
    return std::string(config_.tls() ? "https://" : "http://") + (v6 ? "[" : "") + config_.host +
           (v6 ? "]" : "") + ":" + std::to_string(port_);
}

bool ArkServer::bind(std::string* error) {
    if (config_.tls()) {
        auto tls = std::make_unique<Listener<httplib::SSLServer>>(config_.tlsCert.c_str(),
                                                                  config_.tlsKey.c_str());
        if (!tls->is_valid()) {
            if (error)
                *error = "cannot load the TLS certificate " + config_.tlsCert + " or key " +
                         config_.tlsKey;
            return false;
        }
        server_ = std::move(tls);
    } else {
        server_ = std::make_unique<Listener<httplib::Server>>();
    }
    server_->new_task_queue = [] {
        return new ArkTaskQueue(kLeastWorkers, kMostWorkers, kWorkerIdle);
    };
    // Plain address reuse: a second daemon on a busy port fails rather than sharing it.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_keep_alive_max_count(1000);
    // Small answers on kept-alive connections must not wait for a delayed ACK.
    server_->set_tcp_nodelay(true);
    routes();

    if (config_.port == 0) {
        port_ = server_->bind_to_any_port(config_.host);
    } else {
        port_ = server_->bind_to_port(config_.host, config_.port) ? config_.port : -1;
    }
    if (port_ <= 0) {
        if (error) *error = "cannot listen on " + config_.host + ":" + std::to_string(config_.port);
        return false;
    }
    if (config_.tls()) {
        static_cast<Listener<httplib::SSLServer>*>(server_.get())->widenBacklog();
    } else {
        static_cast<Listener<httplib::Server>*>(server_.get())->widenBacklog();
    }
    return true;
}

void ArkServer::run() {
    server_->listen_after_bind();
}

void ArkServer::stop() {
    events_.close();
    server_->stop();
}

void ArkServer::cutConnections() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        struct stat st {};
        if (fd <= 2 || fd == dirfd(dir) || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        int localPort = -1;
        if (local.ss_family == AF_INET) {
            localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        } else if (local.ss_family == AF_INET6) {
            localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        }
        // Only connections accepted on our port; the socket stays open for its worker to close.
        if (localPort == port_) ::shutdown(fd, SHUT_RDWR);
    }
    closedir(dir);
}

void ArkServer::answer(const Request& req, Response& res, int status, std::string body,
                       const char* type, const std::string& cacheKey) {
    res.status = status;
    if (body.empty()) return;
    std::shared_ptr<const std::string> bytes;
    if (body.size() > ArkGzip::kThreshold) {
        res.set_header("Vary", "Accept-Encoding");
        if (ArkGzip::offered(req.get_header_value("Accept-Encoding"))) {
            if (!cacheKey.empty()) {
                bytes = gzipCache_.gzip(cacheKey, body);
            } else if (auto gz = ArkGzip::compress(body)) {
                bytes = std::make_shared<const std::string>(std::move(*gz));
            }
            if (bytes) res.set_header("Content-Encoding", "gzip");
        }
    }
    if (!bytes) bytes = std::make_shared<const std::string>(std::move(body));
    // A provider of known length: the library sends it as it is, without
    // compressing it again (it would compress every size otherwise).
    res.set_content_provider(bytes->size(), type,
                             [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(bytes->data() + offset, length);
                             });
}

void ArkServer::refuse(const Request& req, Response& res, bool early, int status,
                       const std::string& text) {
    if (!early) return answer(req, res, status, text, kText);
    // The library writes the answer to "Expect: 100-continue" as it stands,
    // without framing or compression: give it a plain body and its length.
    res.status = status;
    res.set_content(text, kText);
    res.set_header("Content-Length", std::to_string(text.size()));
}

bool ArkServer::gate(const Request& req, Response& res, bool early) {
    t_started = Clock::now();
    t_timed = true;
    const std::string authorization = req.get_header_value("Authorization");
    if (req.path == "/") {
        if (!token_.acceptsBasic(authorization) && !token_.acceptsBearer(authorization)) {
            res.set_header("WWW-Authenticate", R"(Basic realm="arkd", charset="UTF-8")");
            refuse(req, res, early, 401, "a valid token is needed\n");
            return true;
        }
    } else if (!token_.acceptsBearer(authorization)) {
        res.set_header("WWW-Authenticate", R"(Bearer realm="arkd")");
        refuse(req, res, early, 401, "a valid token is needed\n");
        return true;
    }
    const bool hasBody =
        req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (req.method != "PUT" && hasBody) {
        // Only PUT reads a body, and only PUT limits its size while reading.
        refuse(req, res, early, 400, "this request takes no body\n");
        return true;
    }
    if (req.has_header("Content-Length") && !decimal(req.get_header_value("Content-Length"))) {
        refuse(req, res, early, 400, "bad Content-Length\n");
        return true;
    }
    if (req.has_header("Content-Length") &&
        uint64_t(*decimal(req.get_header_value("Content-Length"))) > kMaxBody) {
        refuse(req, res, early, 400, "body over 64 MiB\n");
        return true;
    }
    return false;
}

void ArkServer::routes() {
    httplib::Server& s = *server_;
    s.set_pre_routing_handler([this](const Request& req, Response& res) {
        return gate(req, res, false) ? Handled::Handled : Handled::Unhandled;
    });
    // Refuse early, before the client sends a body it announced.
    // Refuse early, before the client sends a body it announced.
    s.set_expect_100_continue_handler([this](const Request& req, Response& res) {
        return gate(req, res, true) ? res.status : 100;
    });
    s.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const Request& req, Response& res) {
            if (!res.body.empty() || res.content_provider_) return Handled::Unhandled;
            const int status = res.status == 413 ? 400 : res.status;
            answer(req, res, status, message(res.status) + "\n", kText);
            return Handled::Handled;
        }));
    s.set_exception_handler([this](const Request& req, Response& res, std::exception_ptr) {
        answer(req, res, 500, "server error\n", kText);
    });
    s.set_logger([](const Request& req, const Response& res) {
        long long ms = 0;
        if (t_timed) {
            using namespace std::chrono;
            ms = duration_cast<milliseconds>(Clock::now() - t_started).count();
        }
        t_timed = false;
        // Method, path, status and time only: never a header (the token) or a body.
        logLine("arkd: " + printable(req.method) + " " + printable(req.path) + " " +
                std::to_string(res.status) + " " + std::to_string(ms) + "ms");
    });

    s.Get("/", [this](const Request& req, Response& res) { desk(req, res); });
    s.Get("/v1/auth", [](const Request&, Response& res) { res.status = 204; });
    s.Get("/v1/apps/events", [this](const Request& req, Response& res) { stream(req, res); });
    s.Get(kDocument, [this](const Request& req, Response& res) { getDocument(req, res); });
    s.Put(kDocument,
          [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
              putDocument(req, res, reader);
          });
    const auto refuseMethod = [this](const Request& req, Response& res) { notAllowed(req, res); };
    s.Put(".*", [this](const Request& req, Response& res, const httplib::ContentReader&) {
        this->notAllowed(req, res);
    });
    s.Post(".*", refuseMethod);
    s.Delete(".*", refuseMethod);
    s.Patch(".*", refuseMethod);
    s.Options(".*", refuseMethod);
}

void ArkServer::notAllowed(const Request& req, Response& res) {
    const bool known = req.path == "/" || req.path == "/v1/auth" || req.path == "/v1/apps/events";
    if (known || isDocumentPath(req.path)) {
        res.set_header("Allow", known ? "GET, HEAD" : "GET, HEAD, PUT");
        answer(req, res, 405, "method not allowed\n", kText);
    } else {
        answer(req, res, 404, "not found\n", kText);
    }
}

void ArkServer::getDocument(const Request& req, Response& res) {
    const std::string app = req.matches[1];
    const std::string name = req.matches[2];
    if (!ArkStore::validName(app) || !ArkStore::validName(name)) {
        return answer(req, res, 400, "names are letters, digits, dot, dash and underscore\n",
                      kText);
    }
    // A client that names itself is noted as having seen this version (or
    // the absence), which its next PUT is checked against.
    if (req.has_header("X-Ark-Client"))
        store_.sawDocument(app, name, req.get_header_value("X-Ark-Client"));
    std::string error;
    auto body = store_.get(app, name, &error);
    if (!body) {
        if (!error.empty()) {
            logLine("arkd: " + error);
            return answer(req, res, 500, "the database cannot be read\n", kText);
        }
        res.set_header("X-Ark-Version", ArkStore::version(std::nullopt));
        return answer(req, res, 404, "no such document\n", kText);
    }
    // What a writer names as the version its upload was built on.
    res.set_header("X-Ark-Version", ArkStore::version(body));
    answer(req, res, 200, std::move(*body), kJSON, app + "/" + name);
}

void ArkServer::putDocument(const Request& req, Response& res,
                            const httplib::ContentReader& reader) {
    const std::string app = req.matches[1];
    const std::string name = req.matches[2];
    if (!ArkStore::validName(app) || !ArkStore::validName(name)) {
        return answer(req, res, 400, "names are letters, digits, dot, dash and underscore\n",
                      kText);
    }
    std::optional<int64_t> seq;
    if (req.has_header("X-Ark-Seq")) {
        seq = decimal(req.get_header_value("X-Ark-Seq"));
        if (!seq) return answer(req, res, 400, "X-Ark-Seq is not a decimal number\n", kText);
    }
    std::optional<std::string> client;
    if (req.has_header("X-Ark-Client")) client = req.get_header_value("X-Ark-Client");
    std::optional<std::string> builtOn;
    if (req.has_header("X-Ark-Read")) builtOn = req.get_header_value("X-Ark-Read");

    std::string body;
    bool tooBig = false;
    // Chunked bodies have no length up front: the limit is kept while reading.
    const bool read = reader([&](const char* data, size_t length) {
        if (body.size() + length > kMaxBody) {
            tooBig = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (tooBig) return answer(req, res, 400, "body over 64 MiB\n", kText);
    if (!read) return answer(req, res, 400, "the body broke off\n", kText);

    std::string parseError;
    const KTValue doc = KTJSON::parse(body, &parseError);
    if (!doc.isObject()) {
        return answer(req, res, 400,
                      parseError.empty() ? "the body is not a JSON object\n"
                                         : "the body is not JSON: " + parseError + "\n",
                      kText);
    }

    std::string error;
    switch (store_.put(app, name, body, client, seq, &error, builtOn)) {
        case ArkStore::Put::Stale:
            return answer(req, res, 200, R"({"status":"stale"})", kJSON);
        case ArkStore::Put::Failed:
            logLine("arkd: " + error);
            return answer(req, res, 500, "the document cannot be stored\n", kText);
        case ArkStore::Put::Stored:
            break;
    }
    KTObject event = KTMakeObject({{"app", app}, {"doc", name}});
    if (client) event->set("client", *client);
    events_.publish("data: " + KTJSON::dataWithObject(event) + "\n\n");
    // The writer's next upload is built on this version.
    res.set_header("X-Ark-Version", ArkStore::version(body));
    answer(req, res, 200, R"({"status":"ok"})", kJSON);
}

void ArkServer::stream(const Request&, Response& res) {
    // Joined here, before the answer starts, so no event after this point is missed.
    auto joined = std::make_shared<ArkEvents::Stream>(events_);
    auto greeted = std::make_shared<bool>(false);
    const auto ping = std::chrono::seconds(config_.pingSeconds);
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    // "text/event-stream" exactly: the library never compresses that type.
    res.set_chunked_content_provider(
        "text/event-stream", [this, joined, greeted, ping](size_t, httplib::DataSink& sink) {
            std::string out;
            if (!*greeted) {
                // A first comment at once tells the client the stream is live.
                *greeted = true;
                out = ": arkd\n\n";
                return sink.write(out.data(), out.size());
            }
            switch (events_.wait(joined->next, Clock::now() + ping, out)) {
                case ArkEvents::Wait::Closed:
                    sink.done();
                    return true;
                case ArkEvents::Wait::Behind:
                    return false;  // it missed events: ending makes the client reload
                case ArkEvents::Wait::Timeout:
                    out = ": ping\n\n";
                    break;
                case ArkEvents::Wait::Event:
                    break;
            }
            return sink.write(out.data(), out.size());
        });
}

void ArkServer::desk(const Request& req, Response& res) {
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set_header("Cache-Control", "no-store");
    answer(req, res, 200, ArkDesk::page(store_), "text/html; charset=utf-8");
}
