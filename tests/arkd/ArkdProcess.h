// One arkd run by a test: started on a free loopback port (unless the test
// names --listen), ready once its listening line has been read. Owned by one
// test; killed when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KTChild.h"

class ArkdProcess {
  public:
    // Starts bin/arkd with args, its log going to logPath; waits for the line
    // "arkd: listening on URL". None, with the log, when it never comes.
    static std::unique_ptr<ArkdProcess> start(std::vector<std::string> args,
                                              const std::string& logPath, std::string* error);

    const std::string& url() const { return url_; }
    int port() const { return port_; }
    const std::string& listeningLine() const { return line_; }
    KTChild& child() { return *child_; }

    // SIGTERM and the exit status; none if it did not end within the deadline.
    std::optional<int> stop();
    void kill9();
    std::string log() const;

  private:
    std::unique_ptr<KTChild> child_;
    std::string logPath_;
    std::string line_;
    std::string url_;
    int port_ = 0;
};
