// A listener on 127.0.0.1 that never accepts, its backlog filled at once, so
// that a further connect to it stays unanswered until the caller's timeout.
// Owned by one test.
#pragma once

#include <string>
#include <vector>

class FullListener {
  public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int listen_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};
