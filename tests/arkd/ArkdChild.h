// A child program run by a test (arkd, curl, openssl): its standard output
// comes through a pipe read line by line, its standard error goes to a file.
// Owned by one test thread; killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ArkdChild {
  public:
    // Starts argv[0] (a path, or a name looked up on PATH). errPath empty:
    // standard error is inherited.
    static std::unique_ptr<ArkdChild> spawn(const std::vector<std::string>& argv,
                                            const std::string& errPath, std::string* error);
    ~ArkdChild();
    ArkdChild(const ArkdChild&) = delete;
    ArkdChild& operator=(const ArkdChild&) = delete;

    // The next line of standard output without its line feed; none at the end
    // of the output or when the timeout passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Everything left on standard output until the program closes it.
    std::string readAll(std::chrono::milliseconds timeout);

    void signal(int sig);
    // The exit status (128 + the signal when killed by one); none at the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

    // Runs a program to its end and gives its exit status and output.
    static int run(const std::vector<std::string>& argv, std::string* output = nullptr);

  private:
    ArkdChild() = default;

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};
