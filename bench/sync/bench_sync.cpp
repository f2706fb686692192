// Edit-to-listed latency between two clients of one arkd on loopback. arkd runs
// in a temporary folder on a free port; the editing client is a store in this
// process on a Qt main loop, editing one note as a person types (each edit
// goes out after the 0.8-second save delay); the watching client is
// `kestrel watch`, whose note lines are read as they are printed. Each edit is
// timed from setText to the watcher's line with the new title.
//   bench_sync [--edits N] [--notes N]
// --notes seeds the daemon with a notes document of N notes first (0: none).
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KBNotesDoc.h"
#include "KPArk.h"
#include "KPStore.h"
#include "KTJSON.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTQtLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// A child program whose standard output is read through a pipe; killed with
// SIGTERM (then waited for) when the object goes.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
    }
    int out() const { return out_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Reads one line from a descriptor, byte by byte (the lines are short).
bool readLine(int fd, std::string& line) {
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

struct Seen {
    Clock::time_point at;
    std::string line;
};

// Runs the loop until pred holds; false when the deadline passes first. The
// loop sleeps until something happens; a slow tick makes it look at the deadline.
bool runUntil(const std::function<bool()>& pred, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    KTLoop* loop = KTLoop::main();
    const KTLoop::TimerId tick = loop->every(100, [] {});
    bool done = false;
    while (!(done = pred()) && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    loop->cancel(tick);
    return done;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t rank = size_t(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_sync: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int edits = 50;
    int seedNotes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--edits" && i + 1 < argc) {
            edits = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--notes" && i + 1 < argc) {
            seedNotes = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_sync [--edits N] [--notes N]\n");
            return 2;
        }
    }

    const std::string tmp = (std::filesystem::temp_directory_path() / "bench-sync-XXXXXX").string();
    std::vector<char> pattern(tmp.begin(), tmp.end());
    pattern.push_back(0);
    if (!mkdtemp(pattern.data())) return fail("no temporary folder");
    std::unique_ptr<Child> arkd, watcher;
    // The work queue's threads live for the process: it ends without tearing
    // the store down, once the children are stopped and the folder removed.
    auto end = [&](int status) {
        std::fflush(stdout);
        watcher.reset();
        arkd.reset();
        std::error_code ignored;
        std::filesystem::remove_all(pattern.data(), ignored);
        _exit(status);
    };

    int port = 0;
    arkd = std::make_unique<Child>(std::vector<std::string>{
        ARKD_PATH, "--listen", "127.0.0.1:0", "--data", std::string(pattern.data()) + "/ark"});
    {
        std::string line;
        if (!readLine(arkd->out(), line) || line.rfind("arkd: listening on ", 0) != 0)
            end(fail("arkd did not start"));
        port = std::atoi(line.c_str() + line.rfind(':') + 1);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    if (seedNotes > 0) {
        httplib::Client c("127.0.0.1", port);
        const auto res =
            c.Put("/v1/apps/Notes/data/notes.json", KBNotesDocText(seedNotes), "application/json");
        if (!res || res->status != 200) end(fail("the notes document was not stored"));
    }

    // The editor: a store in this process.
    int qargc = 1;
    char qname[] = "bench_sync";
    char* qargv[] = {qname, nullptr};
    QCoreApplication app(qargc, qargv);
    KTQtLoop loop;
    KTLoop::setMain(&loop);
    KTMemoryDefaults defaults;
    defaults.set("ArkURL", url);
    KTMemoryKeychain keychain;
    auto ark = std::make_shared<KPArk>(defaults, keychain);
    auto store = std::make_shared<KPStore>(KPStore::Setup{
        .loop = &loop,
        .notify = &KTNotify::center(),
        .root = std::string(pattern.data()) + "/editor",
        .ark = ark,
        .work = nullptr,
        .events = {},
    });

    // The watcher: kestrel watch, its lines stamped as they are read.
    watcher = std::make_unique<Child>(std::vector<std::string>{
        KESTREL_PATH, "--ark", url, "--cache", std::string(pattern.data()) + "/watcher", "watch"});
    std::deque<Seen> seen;  // main thread
    std::thread([&loop, fd = watcher->out(), &seen] {
        std::string line;
        while (readLine(fd, line)) {
            const auto at = Clock::now();
            loop.post([&seen, at, line] { seen.push_back({at, line}); });
        }
    }).detach();
    // The newest line naming the note with the title.
    auto find = [&](const std::string& id, const std::string& title) -> const Seen* {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            const std::string& l = it->line;
            if (l.rfind("note\t" + id + "\t", 0) == 0 && l.size() > title.size() &&
                l.compare(l.size() - title.size() - 1, std::string::npos, "\t" + title) == 0)
                return &*it;
        }
        return nullptr;
    };

    store->start();
    const auto live = [&] {
        for (const Seen& s : seen)
            if (s.line.rfind("state\tlive\t", 0) == 0) return true;
        return false;
    };
    if (!runUntil([&] { return store->isLoaded() && store->isLive() && live(); },
                  std::chrono::seconds(60)))
        end(fail("the clients did not come up"));

    const KTObject note = store->newNoteOnBoard("");
    const std::string id = *note->ktString("id");
    store->setText("bench warm-up", note);
    if (!runUntil([&] { return find(id, "bench warm-up") && !store->isBusy(); },
                  std::chrono::seconds(60)))
        end(fail("the watcher never listed the first note"));

    std::vector<double> seconds;
    for (int i = 1; i <= edits; ++i) {
        const std::string title = "bench edit " + std::to_string(i);
        seen.clear();
        const auto start = Clock::now();
        store->setText(title + "\nmeasured from setText to the watcher's line", note);
        const Seen* hit = nullptr;
        if (!runUntil([&] { return (hit = find(id, title)) != nullptr; }, std::chrono::seconds(60)))
            end(fail("an edit never reached the watcher"));
        seconds.push_back(std::chrono::duration<double>(hit->at - start).count());
        // The next edit starts once the editor has nothing under way.
        if (!runUntil([&] { return !store->isBusy(); }, std::chrono::seconds(60)))
            end(fail("the editor stayed busy"));
    }

    double sum = 0;
    for (double s : seconds) sum += s;
    std::printf(
        "edit -> listed by a watching client, %d edits, arkd on loopback, %d seeded notes\n", edits,
        seedNotes);
    std::printf("p50 %.3f s   p99 %.3f s   max %.3f s   min %.3f s   mean %.3f s\n",
                percentile(seconds, 50), percentile(seconds, 99),
                *std::max_element(seconds.begin(), seconds.end()),
                *std::min_element(seconds.begin(), seconds.end()), sum / double(seconds.size()));
    std::printf(
        "goal: p50 at most 0.85 s, p99 at most 1.0 s (the 0.8 s save delay is the floor)\n");
    store->stopEvents();
    end(0);
}
