// arkd: the local ark daemon. Reads its settings, opens the database, serves
// until SIGTERM or SIGINT, then stops the listener, ends every event stream
// and closes the database.
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArkConfig.h"
#include "ArkSeed.h"
#include "ArkServer.h"
#include "ArkStore.h"

namespace {

// Every open connection holds a descriptor: take as many as the system allows.
void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    bool help = false;
    std::string error;
    const auto config = ArkConfig::fromArgs(args, &help, &error);
    if (help) {
        fputs(ArkConfig::usage(), stdout);
        return 0;
    }
    if (!config) {
        fprintf(stderr, "arkd: %s (see arkd --help)\n", error.c_str());
        return 2;
    }

    // A client that vanishes must give a failed write, not kill the daemon.
    signal(SIGPIPE, SIG_IGN);
    raiseFileLimit();
    // The stop signals are taken by sigwait below; every thread made later
    // inherits the mask. A shell starts background programs with SIGINT
    // ignored, which would throw it away before sigwait could see it.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    auto store = ArkStore::open(config->dataDir, &error);
    if (!store) {
        fprintf(stderr, "arkd: %s\n", error.c_str());
        return 1;
    }
    if (!config->seedDir.empty()) {
        const int stored = ArkSeed::load(config->seedDir, *store, &error);
        if (stored < 0) {
            fprintf(stderr, "arkd: %s\n", error.c_str());
            return 1;
        }
        if (stored > 0) fprintf(stderr, "arkd: stored %d sample documents\n", stored);
    }

    ArkServer server(*config, *store);
    if (!server.bind(&error)) {
        fprintf(stderr, "arkd: %s\n", error.c_str());
        return 1;
    }
    if (config->apiToken.empty())
        fputs("arkd: no api_token is set: every request is accepted\n", stderr);
    fprintf(stderr, "arkd: data in %s\n", config->dataDir.c_str());

    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread serving([&] {
        server.run();
        std::lock_guard hold(lock);
        done = true;
        ended.notify_all();
    });
    // The socket is bound and listening: connections are taken from here on.
    printf("arkd: listening on %s\n", server.url().c_str());
    fflush(stdout);

    int sig = 0;
    sigwait(&stops, &sig);
    fprintf(stderr, "arkd: stopping on %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    server.stop();
    {
        // Requests under way get a moment to finish; idle kept-alive
        // connections would otherwise hold their workers until they time out.
        std::unique_lock hold(lock);
        if (!ended.wait_for(hold, std::chrono::seconds(1), [&] { return done; })) {
            hold.unlock();
            server.cutConnections();
        }
    }
    serving.join();
    store.reset();
    fputs("arkd: stopped\n", stderr);
    return 0;
}
