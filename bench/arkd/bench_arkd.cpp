// A load generator for arkd: starts the daemon in a temporary folder on a free
// loopback port, then measures GET and PUT of the 3 MB notes document with 1
// and 8 concurrent keep-alive clients, and opens ever more event streams,
// timing a GET and the fan-out of one event at each step.
//   bench_arkd [--seconds S] [--streams N1,N2,...]
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KBNotesDoc.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The clock is the steady one, so a change of the system time during a run cannot bend a figure.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The daemon under test, stopped with SIGTERM when the object goes.
class Daemon {
  public:
    // Learns the port from the daemon's first line of output, read through a pipe. If the pipe or
    // the fork fails, the child dies early or the line has another form, port_ stays 0, which main
    // takes as a failed start.
    explicit Daemon(const std::string& dir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        // In the child, the pipe becomes standard output before the exec. _exit is reached only
        // when execl fails; the pipe then closes without a line and the parent reads an empty one.
        if (pid_ == 0) {
            dup2(fds[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);  // one log line per request would only slow the run
            execl(ARKD_PATH, "arkd", "--listen", "127.0.0.1:0", "--data", dir.c_str(), nullptr);
            _exit(127);
        }
        // The parent must drop its own write end, or the read below would never see end of file
        // when the child dies before finishing its line.
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        const size_t colon = line.rfind(':');
        if (line.rfind("arkd: listening on ", 0) == 0 && colon != std::string::npos) {
            port_ = std::atoi(line.c_str() + colon + 1);
        }
    }
    ~Daemon() {
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // signal, so only a real child is stopped. Waiting for its exit also means that main
        // deletes the data folder when nothing writes there any more.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

std::unique_ptr<httplib::Client> client(int port) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_keep_alive(true);
    c->set_decompress(false);  // the daemon's work is measured, not the client's
    c->set_read_timeout(60);
    c->set_write_timeout(60);
    return c;
}

// Runs `clients` threads doing `one` back to back for `seconds`; requests per second.
template <class Request>
double rate(int clients, double seconds, Request one) {
    // All threads share one start time and begin no request after `seconds`, but a request already
    // under way runs to its end. The count is therefore divided by the time measured after the
    // last join: 4100 requests in 5.125 s give 800 per second. A single failed request turns the
    // whole figure into -1.
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        // `i` is captured by value because the loop changes it while the thread starts. Each
        // thread makes its own state, so no client is shared, while `one` is shared and used only
        // through const methods.
        threads.emplace_back([&, i] {
            auto state = one.make(i);
            while (secondsSince(start) < seconds) {
                if (!one.run(*state)) {
                    // Only this thread stops; the others go on until the time is up.
                    failed = true;
                    return;
                }
                ++done;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double elapsed = secondsSince(start);
    return failed ? -1 : double(done) / elapsed;
}

struct GetNotes {
    int port;
    bool gzip;
    struct State {
        std::unique_ptr<httplib::Client> c;
    };
    std::unique_ptr<State> make(int) const { return std::make_unique<State>(State{client(port)}); }
    bool run(State& s) const {
        httplib::Headers h;
        if (gzip) h.emplace("Accept-Encoding", "gzip");
        auto r = s.c->Get("/v1/apps/Notes/data/notes.json", h);
        if (r && r->status == 200) return true;
        fprintf(stderr, "GET failed: %s\n",
                r ? std::to_string(r->status).c_str() : httplib::to_string(r.error()).c_str());
        return false;
    }
};

struct PutNotes {
    int port;
    // Borrowed, not owned: the text must outlive each run, as the notes string in main does.
    const std::string* body;
    struct State {
        std::unique_ptr<httplib::Client> c;
        std::string id;
        long seq = 0;
    };
    std::unique_ptr<State> make(int) const {
        // A new writer each time, so no run's sequence numbers meet an earlier run's.
        static std::atomic<unsigned> writers{0};
        char id[17];
        // Sixteen hex digits and the terminator fill the 17 bytes. The first writer is
        // 000000000000be00 and the next ends in be01; the counter is atomic because the threads
        // call make at the same time.
        snprintf(id, sizeof id, "%016x", 0xbe00 + writers++);
        return std::make_unique<State>(State{client(port), id, 0});
    }
    bool run(State& s) const {
        // Numbers start at 1 and rise by one per request within a writer. Only the thread that
        // owns the state touches the counter, so it needs no lock.
        httplib::Headers h = {{"X-Ark-Client", s.id}, {"X-Ark-Seq", std::to_string(++s.seq)}};
        auto r = s.c->Put("/v1/apps/Notes/data/notes.json", h, *body, "application/json");
        // The body is compared too, so a 200 with any other answer counts as a failure and is
        // printed.
        if (r && r->status == 200 && r->body == R"({"status":"ok"})") return true;
        fprintf(stderr, "PUT failed: %s\n",
                r ? (std::to_string(r->status) + " " + r->body).c_str()
                  : httplib::to_string(r.error()).c_str());
        return false;
    }
};

// One open event stream over a plain socket.
class Stream {
  public:
    // Connects and sends the request but reads nothing; the answer is left for waitAll. On any
    // failure fd() is -1, which main checks after each new stream.
    explicit Stream(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string head =
            "GET /v1/apps/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n";
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            send(fd_, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Stream() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    // Everything received so far, never cleared, so a needle split between two reads is still
    // found.
    std::string seen;

  private:
    int fd_ = -1;
};

// Reads every stream until each has shown `needle` or the deadline passes; how many did.
size_t waitAll(std::vector<std::unique_ptr<Stream>>& streams, const std::string& needle,
               Clock::time_point deadline) {
    std::vector<Stream*> waiting;
    for (auto& s : streams) {
        // Streams that already hold the needle are not polled again: when going from 100 to 250
        // streams, only the 150 new ones still lack the greeting.
        if (s->seen.find(needle) == std::string::npos) waiting.push_back(s.get());
    }
    const size_t total = streams.size();
    while (!waiting.empty() && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        // Built in the order of `waiting`, so index i means the same stream in both vectors below.
        for (Stream* s : waiting) fds.push_back({s->fd(), POLLIN, 0});
        // The 200 ms limit brings the loop back to its deadline check even when no stream has
        // anything to read.
        if (poll(fds.data(), fds.size(), 200) <= 0) continue;
        std::vector<Stream*> still;
        for (size_t i = 0; i < waiting.size(); ++i) {
            // Any event counts, not just POLLIN, because poll also reports errors and hang-ups,
            // which the recv then picks up.
            if (fds[i].revents) {
                char buf[4096];
                const ssize_t n = recv(waiting[i]->fd(), buf, sizeof buf, 0);
                if (n <= 0) continue;  // ended: counted as missing
                waiting[i]->seen.append(buf, size_t(n));
            }
            if (waiting[i]->seen.find(needle) == std::string::npos) still.push_back(waiting[i]);
        }
        waiting.swap(still);
    }
    return total - waiting.size();
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    std::vector<int> steps = {100, 250, 500, 1000, 2000, 4000, 8000};
    // Arguments are taken in pairs, so a last flag without a value is ignored, as are unknown
    // flags.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
        if (flag == "--streams") {
            steps.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');) steps.push_back(std::atoi(n.c_str()));
        }
    }
    // Writing to a connection the daemon has closed then returns an error instead of killing the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Every stream costs a descriptor, and 8000 is beyond the common soft limit of 1024. The limit
    // is raised before the fork because the daemon inherits it and needs a descriptor for its end
    // as well.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    const std::string dir =
        (std::filesystem::temp_directory_path() / ("bench-arkd-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    int status = 0;
    {
        // The inner block ends the daemon's life before the folder is removed. The streams are
        // declared later, so they close first.
        Daemon arkd(dir);
        if (arkd.port() <= 0) {
            fprintf(stderr, "arkd did not start\n");
            return 1;
        }
        const std::string notes = KBNotesDocText(10000);
        printf("arkd on loopback, notes document %.2f MB (10000 notes), %.0f s per figure\n",
               double(notes.size()) / 1e6, seconds);
        // Stores the document that the GET rows will fetch.
        if (auto r = client(arkd.port())
                         ->Put("/v1/apps/Notes/data/notes.json", notes, "application/json");
            !r || r->status != 200) {
            fprintf(stderr, "the first PUT failed\n");
            return 1;
        }
        printf("%-34s %12s %12s\n", "requests per second", "1 client", "8 clients");
        const auto row = [&](const char* name, auto request) {
            const double one = rate(1, seconds, request);
            const double eight = rate(8, seconds, request);
            printf("%-34s %12.1f %12.1f\n", name, one, eight);
            // Shows each row as soon as it is measured, even when the output goes to a pipe or a
            // file.
            fflush(stdout);
        };
        row("GET notes.json, gzip offered", GetNotes{arkd.port(), true});
        row("GET notes.json, no gzip", GetNotes{arkd.port(), false});
        row("PUT notes.json (stored, fsynced)", PutNotes{arkd.port(), &notes});

        // Event streams: each holds a worker; ordinary requests must still get one.
        std::vector<std::unique_ptr<Stream>> streams;
        int held = 0;
        printf("%-10s %18s %22s\n", "streams", "GET answered in", "event reached all in");
        for (const int target : steps) {
            // Streams stay open from step to step, so only the difference is opened.
            while (int(streams.size()) < target) {
                streams.push_back(std::make_unique<Stream>(arkd.port()));
                if (streams.back()->fd() < 0) break;
            }
            if (int(streams.size()) < target || streams.back()->fd() < 0) {
                printf("%-10d cannot open more connections here\n", target);
                break;
            }
            // Waiting for the greeting keeps the opening of streams out of the two timings that
            // follow.
            const size_t greeted = waitAll(streams, ": arkd\n", Clock::now() + 60s);
            auto probe = client(arkd.port());
            // Without keep-alive each probe needs a new connection, so the GET time includes being
            // accepted while all the streams are held.
            probe->set_keep_alive(false);
            const auto start = Clock::now();
            auto r = probe->Get("/v1/auth");
            const double getMs = secondsSince(start) * 1000;
            const auto putStart = Clock::now();
            const std::string tag = "step" + std::to_string(target);
            auto put = probe->Put("/v1/apps/Bench/data/" + tag, "{}", "application/json");
            // The closing quote belongs to the needle: without it, step100 would also match
            // step1000. The time runs from before the PUT, so it includes storing the document.
            const size_t reached = waitAll(streams, "\"doc\":\"" + tag + "\"", Clock::now() + 60s);
            const double fanMs = secondsSince(putStart) * 1000;
            const bool ok = r && r->status == 204 && put && put->status == 200;
            printf("%-10d %15.1f ms %19.1f ms%s\n", target, getMs, fanMs,
                   greeted == streams.size() && reached == streams.size() && ok
                       ? ""
                       : "  (some streams failed)");
            fflush(stdout);
            // Leaving before `held` is set keeps the last step that passed: if 4000 streams take
            // 1200 ms after 2000 took 300, the result is 2000. The stream counts only mark the row
            // and do not end the run.
            if (!ok || getMs >= 1000) break;
            held = target;
        }
        printf("held %d open event streams while answering a GET within a second\n", held);
    }
    std::filesystem::remove_all(dir);
    return status;
}
