// A child program run by a test (arkd, kestrel, curl, openssl): its standard
// input is given up front, its standard output comes through a pipe read line
// by line, its standard error goes to a file. Owned by one test thread; killed
// and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KTChild {
  public:
    struct Options {
        // Each with an initializer, so a caller names only the fields it sets.
        std::vector<std::string> env = {};      // "NAME=value" entries added to (or replacing) ours
        std::optional<std::string> input = {};  // standard input; none: see keepInput
        std::string errPath = {};               // empty: standard error is inherited
        bool keepInput = false;                 // with no input: the test's own, not /dev/null
    };

    // Starts argv[0] (a path, or a name looked up on PATH). None with the
    // reason when it cannot be started.
    static std::unique_ptr<KTChild> spawn(const std::vector<std::string>& argv,
                                          const Options& options, std::string* error);
    ~KTChild();
    KTChild(const KTChild&) = delete;
    KTChild& operator=(const KTChild&) = delete;

    // The next line of standard output without its line feed; none at the end
    // of the output or when the timeout passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // The next line that `wanted` accepts, skipping the others; none as above.
    std::optional<std::string> readUntil(const std::function<bool(const std::string&)>& wanted,
                                         std::chrono::milliseconds timeout);
    // Everything left on standard output until the program closes it.
    std::string readAll(std::chrono::milliseconds timeout);
    // Every line read so far, in order.
    const std::vector<std::string>& seen() const { return seen_; }

    void signal(int sig);
    // The exit status (128 + the signal when killed by one); none at the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

    // Runs a program to its end (standard error dropped, standard input the
    // test's own) and gives its exit status, -1 when it could not be run.
    static int run(const std::vector<std::string>& argv, std::string* output = nullptr);

  private:
    KTChild() = default;

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<std::string> seen_;
    std::optional<int> status_;
};
