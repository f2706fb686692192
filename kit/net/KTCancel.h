// KTCancel: lets any thread call off a connection attempt that another thread
// is blocked in: the wait for the connect, the TLS handshake, and the wait for
// the answer's head. The opening thread passes it down; the layers that block
// attach their connection to it for as long as they wait. Reusable: the owner
// rearms it before the next attempt.
#pragma once

#include <mutex>

struct kt_conn;

class KTCancel {
  public:
    KTCancel();
    ~KTCancel();
    KTCancel(const KTCancel&) = delete;
    KTCancel& operator=(const KTCancel&) = delete;

    // Any thread: the attempt under way fails at once, and so does the next
    // one until rearm.
    void cancel();
    // Owner thread, between attempts.
    void rearm();
    bool cancelled() const;
    // Readable while cancelled, for a poll beside a socket.
    int waitFd() const { return fd_; }

    // While a connection waits: attached, cancel aborts it. False, and nothing
    // attached, when the attempt is cancelled already. The caller detaches it
    // before it frees or hands on the connection.
    bool attach(kt_conn* c);
    void detach();

  private:
    mutable std::mutex lock_;
    kt_conn* conn_ = nullptr;
    bool cancelled_ = false;
    int fd_ = -1;  // an eventfd, counting while cancelled
};

// Attaches a connection for one scope; nothing when the cancel is none.
class KTCancelHold {
  public:
    KTCancelHold(KTCancel* cancel, kt_conn* c) : cancel_(cancel) {
        held_ = cancel_ && cancel_->attach(c);
    }
    ~KTCancelHold() {
        if (held_) cancel_->detach();
    }
    KTCancelHold(const KTCancelHold&) = delete;
    KTCancelHold& operator=(const KTCancelHold&) = delete;
    // False when the attempt was cancelled before it could be attached.
    bool ok() const { return !cancel_ || held_; }

  private:
    KTCancel* cancel_;
    bool held_ = false;
};
