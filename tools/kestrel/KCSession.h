// One run of the companion's store: the daemon client over the window's
// address and token (or those given on the command line, kept in memory so the
// window's settings stay as they are), the store over a cache root of its own,
// and the waits of a run: for the first load, and for the uploads at the end.
// Made once by main on the main thread, after the QCoreApplication; lives for
// the run. Everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KCArgs.h"

class KPArk;
class KPStore;
class KTKeychain;
class KTMemoryDefaults;
class KTQtLoop;

class KCSession {
  public:
    // The loop, the daemon client and the store, not started yet. None with a
    // message when there is no address or the token file cannot be read.
    static std::unique_ptr<KCSession> open(const KCArgs& args, std::string* error);
    ~KCSession();
    KCSession(const KCSession&) = delete;
    KCSession& operator=(const KCSession&) = delete;

    KPStore& store() { return *store_; }
    KPArk& ark() { return *ark_; }
    KTQtLoop& loop() { return *loop_; }
    const std::string& cacheRoot() const { return root_; }

    // Starts the store and waits for the outcome of its first load (from the
    // daemon, from the cache, or a failure). False when none came in time or
    // the run was interrupted first.
    bool startAndLoad();

    // Runs the loop until done() holds (checked after every store notification
    // and every tickMs), the time runs out, or a stop signal comes. Gives done().
    bool runUntil(const std::function<bool()>& done, int64_t timeoutMs, int64_t tickMs = 250);

    // As quitting does: flushes, then polls every 0.25 seconds, flushing
    // again, while the store is busy, for at most 41 ticks. True when nothing
    // is left unsent.
    bool finish();

    // A stop signal came (SIGINT or SIGTERM); counted from 0.
    int stopSignals() const { return signals_; }
    void noteSignal();

  private:
    KCSession() = default;

    std::unique_ptr<KTQtLoop> loop_;
    std::unique_ptr<KTMemoryDefaults> defaults_;
    std::unique_ptr<KTKeychain> keychain_;
    std::shared_ptr<KPArk> ark_;
    std::shared_ptr<KPStore> store_;
    std::string root_;
    int signals_ = 0;
    std::function<void()> wake_;  // quits the wait under way, if any
};
