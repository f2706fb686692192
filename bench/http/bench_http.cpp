// Keep-alive GETs of a small document and of the 3 MB notes document sent with
// gzip, by KTHTTP and by libcurl against the same local server in one run. The
// server answers from prepared bytes, so the clients' own costs dominate.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KBNotesDoc.h"
#include "KTGzip.h"
#include "KTHTTP.h"

namespace {

// A keep-alive server on 127.0.0.1: one thread per connection, answering every
// request for /small or /notes with prepared bytes.
class Server {
  public:
    // All answers are built before the accepting thread starts and never change afterwards, so the
    // connection threads read them without a lock.
    Server() {
        small_ = R"({"id":"lx2k9a1b","text":"Buy milk","color":"yellow","updated":1700000000000})";
        notes_ = KBNotesDocText(10000);
        // Compressed once here, so no request pays for it.
        const std::string gz = compress_body(notes_, true, Z_DEFAULT_COMPRESSION);
        smallAnswer_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(small_.size()) + "\r\n\r\n" + small_;
        notesAnswer_ =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
            "Content-Length: " +
            std::to_string(gz.size()) + "\r\n\r\n" + gz;
        gzipSize_ = gz.size();
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still zero, so the system picks a free one, which getsockname then
        // reads back for url().
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 16);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters. Shutting the listening socket down wakes accept, and once the acceptor is
    // joined no connection or worker can be added. Then each connection is shut down, which ends
    // the recv its worker may be blocked in, and only then can the workers be joined.
    ~Server() {
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (const int c : conns_) shutdown(c, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        close(fd_);
    }
    std::string url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& small() const { return small_; }
    const std::string& notes() const { return notes_; }
    size_t gzipSize() const { return gzipSize_; }

  private:
    void acceptLoop() {
        while (!stopping_) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            const int one = 1;
            // Without this, the last short piece of an answer could be held back until the client
            // acknowledges the earlier ones, and that wait would show up in the timings.
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Held for both additions, so a connection and its worker are recorded together.
            std::lock_guard<std::mutex> lock(mu_);
            conns_.push_back(c);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }
    // Handles one connection until the client closes it or an error occurs. Bytes after a
    // request's blank line stay in `in` for the next round, so requests that arrive together are
    // answered in turn. Only the head is consumed, which is enough for GETs without a body.
    void serve(int c) {
        std::string in;
        char buf[8192];
        for (;;) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(c);
                    return;
                }
                in.append(buf, size_t(n));
            }
            // The 11 characters include the space after the path, so /notes2 would not match. Any
            // other request gets the small answer.
            const bool wantsNotes = in.compare(0, 11, "GET /notes ") == 0;
            in.erase(0, end + 4);
            // A reference, so the large answer is not copied for each request.
            const std::string& answer = wantsNotes ? notesAnswer_ : smallAnswer_;
            size_t off = 0;
            // send may take only part of a large answer, so the rest is sent from where it
            // stopped.
            while (off < answer.size()) {
                const ssize_t n = send(c, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
                if (n <= 0) {
                    close(c);
                    return;
                }
                off += size_t(n);
            }
        }
    }

    std::string small_, notes_, smallAnswer_, notesAnswer_;
    size_t gzipSize_ = 0;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while the accepting thread reads it.
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::vector<int> conns_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// Made on the first call and destroyed at exit, when its destructor joins the threads.
Server& server() {
    static Server s;
    return s;
}

void KTHTTPGet(benchmark::State& state, const char* path, const std::string& expected) {
    const std::string url = server().url(path);
    KTHTTP::closeIdle();
    for (auto _ : state) {
        std::string error;
        const auto r = KTHTTP::get(url, &error);
        // `expected` is the plain text, so for /notes the sizes agree only if the body was
        // unpacked; that work is part of the measured time. Comparing sizes alone keeps the check
        // cheap.
        if (!r || r->body().size() != expected.size()) {
            state.SkipWithError(r ? "wrong body" : error.c_str());
            break;
        }
        benchmark::DoNotOptimize(r->body().data());
    }
    state.SetItemsProcessed(state.iterations());
    KTHTTP::closeIdle();
}

// libcurl may call this many times for one body. Returning any number other than the bytes given
// would make it abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void CurlGet(benchmark::State& state, const char* path, const std::string& expected) {
    const std::string url = server().url(path);
    // One handle serves all iterations, which lets libcurl keep its connection open between
    // requests.
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Asks for gzip and also makes libcurl decode it, so append receives plain text.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, KTHTTP::userAgent().c_str());
    for (auto _ : state) {
        // append only adds, so without this the second body would come out twice as long and fail
        // the size check.
        body.clear();
        long status = 0;
        // The status is read only after a successful transfer; a wrong status or size ends the run
        // as an error.
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200 ||
            body.size() != expected.size()) {
            state.SkipWithError("curl request failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
    curl_easy_cleanup(curl);
}

// The notes document's size and its size as sent.
std::string sizes() {
    // Two 20-digit numbers with the words around them take 58 characters, so 64 are enough.
    char text[64];
    std::snprintf(text, sizeof text, "%zu bytes; %zu with gzip", server().notes().size(),
                  server().gzipSize());
    return text;
}

void BM_small_KTHTTP(benchmark::State& state) {
    KTHTTPGet(state, "/small", server().small());
}
void BM_small_libcurl(benchmark::State& state) {
    CurlGet(state, "/small", server().small());
}
void BM_notesGzip_KTHTTP(benchmark::State& state) {
    KTHTTPGet(state, "/notes", server().notes());
    state.SetLabel(sizes());
}
void BM_notesGzip_libcurl(benchmark::State& state) {
    CurlGet(state, "/notes", server().notes());
    state.SetLabel(sizes());
}

// Counted in real time, because the client spends part of each request waiting on the server's
// thread, which its own CPU time would leave out.
BENCHMARK(BM_small_KTHTTP)->UseRealTime();
BENCHMARK(BM_small_libcurl)->UseRealTime();
BENCHMARK(BM_notesGzip_KTHTTP)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_notesGzip_libcurl)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Done before server() starts any threads, since libcurl's global setup is not thread-safe in
    // every build.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Makes the server now, so generating and compressing the 10,000 notes falls outside the first
    // benchmark.
    server();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
