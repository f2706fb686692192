/*
 * Carries a cancel to a blocked thread in two ways: an eventfd that wakes a poll, and an abort of
 * the attached connection. lock_ guards the flag and the connection pointer together.
 */
#include "KTCancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "KTConn.h"

KTCancel::KTCancel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

KTCancel::~KTCancel() {
    if (fd_ >= 0) close(fd_);
}

void KTCancel::cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_) return;
    cancelled_ = true;
    if (fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
    }
    // Still under lock_, so detach waits for the abort to end and the connection cannot be freed
    // during it.
    kt_conn_abort(conn_);
}

void KTCancel::rearm() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!cancelled_) return;
    cancelled_ = false;
    if (fd_ >= 0) {
        uint64_t count = 0;
        // Reading resets the eventfd's counter to zero, so waitFd stops being readable.
        [[maybe_unused]] const ssize_t n = read(fd_, &count, sizeof count);
    }
}

bool KTCancel::cancelled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return cancelled_;
}

bool KTCancel::attach(kt_conn* c) {
    std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_) return false;
    conn_ = c;
    return true;
}

void KTCancel::detach() {
    std::lock_guard<std::mutex> hold(lock_);
    conn_ = nullptr;
}
