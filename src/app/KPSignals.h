// SIGTERM and SIGINT as calls on the main loop. The handler only writes a
// byte into a pipe (async-signal-safe); a socket notifier on the pipe's other
// end runs the call on the main thread. install() once, early in main, before
// any thread is made; the watcher then lives on the main thread for the run.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

class KPSignals : public QObject {
  public:
    // Opens the pipe and sets the handlers of SIGTERM and SIGINT (a shell's
    // ignored SIGINT included); SIGPIPE is ignored, so a peer gone away gives a
    // failed write. False when the pipe cannot be made.
    static bool install();

    // Main thread: calls onSignal once for each stop signal that arrived,
    // those before it was made included.
    explicit KPSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~KPSignals() override;

  private:
    void drain();

    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
