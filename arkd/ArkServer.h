// The HTTP(S) interface of the daemon: routes, the token check, gzip, the
// event streams and the request log. Owned by main; run() serves on the
// thread that calls it (requests on the worker pool), stop() may be called
// from any other thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ArkConfig.h"
#include "ArkEvents.h"
#include "ArkGzipCache.h"
#include "ArkToken.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

class ArkStore;

class ArkServer {
  public:
    // Documents larger than this are refused.
    static constexpr size_t kMaxBody = size_t(64) << 20;

    ArkServer(const ArkConfig& config, ArkStore& store);
    ~ArkServer();
    ArkServer(const ArkServer&) = delete;
    ArkServer& operator=(const ArkServer&) = delete;

    // Opens the listening socket (and loads the TLS files); false with a message.
    bool bind(std::string* error);
    // The bound port, known after bind().
    int port() const { return port_; }
    // "http://HOST:PORT" or "https://HOST:PORT".
    std::string url() const;

    // Serves until stop(); returns once every worker has ended.
    void run();
    // Stops accepting, ends every event stream and wakes run().
    void stop();
    // Shuts down connections still open (idle kept-alive ones), so that the
    // workers waiting on them end now.
    void cutConnections();

    size_t openStreams() const { return events_.streams(); }

  private:
    using Request = httplib::Request;
    using Response = httplib::Response;

    void routes();
    // Checks the token and the announced body; true when it answered (early:
    // before "100 Continue").
    bool gate(const Request& req, Response& res, bool early);
    void refuse(const Request& req, Response& res, bool early, int status, const std::string& text);
    // Sends body, gzipped when it is over 1 KB and the client offers gzip;
    // a document's gzip form is kept under cacheKey for the next GET.
    void answer(const Request& req, Response& res, int status, std::string body, const char* type,
                const std::string& cacheKey = "");
    void getDocument(const Request& req, Response& res);
    void putDocument(const Request& req, Response& res, const httplib::ContentReader& reader);
    void stream(const Request& req, Response& res);
    void desk(const Request& req, Response& res);
    void notAllowed(const Request& req, Response& res);

    const ArkConfig config_;
    ArkStore& store_;
    const ArkToken token_;
    ArkEvents events_;
    ArkGzipCache gzipCache_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
};
