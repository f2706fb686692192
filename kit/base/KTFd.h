// An owned file descriptor, closed when its owner's scope ends. Plain RAII for
// the kit's POSIX code; belongs to one thread at a time.
#pragma once

#include <unistd.h>

class KTFd {
  public:
    explicit KTFd(int fd) : fd_(fd) {}
    ~KTFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    KTFd(const KTFd&) = delete;
    KTFd& operator=(const KTFd&) = delete;
    KTFd(KTFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    KTFd& operator=(KTFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the result: a delayed write error shows here.
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

  private:
    int fd_;
};
