/*
 * Starts a program with fork and exec and reads its output through a pipe. spawn prepares the
 * pipes and the argument and environment arrays, forks, writes the input and returns an object
 * holding the pid and the read end. readLine alone reads that pipe; readUntil, readAll and run all
 * go through it, sharing buffer_ and seen_. status_ stays empty until wait has reaped the child,
 * and signal and the destructor check it before they use the pid.
 */
#include "KTChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Our environment with the given entries put in place of those of the same name.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Names must match whole: "HOME=/tmp" drops "HOME=/root" but keeps "HOMEDIR=/x".
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) all.push_back(entry);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

void closeBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
}

}  // namespace

std::unique_ptr<KTChild> KTChild::spawn(const std::vector<std::string>& argv,
                                        const Options& options, std::string* error) {
    int outPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes
    // lack the flag and survive. Otherwise the child would hold the write end of its own input and
    // never see it end.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || (options.input && pipe2(inPipe, O_CLOEXEC) != 0)) {
        if (error) *error = std::strerror(errno);
        closeBoth(outPipe);
        return nullptr;
    }
    // Everything the child needs is made before fork: the test may run threads.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // exec needs a null pointer at the end. The others point into argv and envText, which must
    // outlive the fork.
    args.push_back(nullptr);
    const std::vector<std::string> envText = environment(options.env);
    std::vector<char*> env;
    for (const auto& e : envText) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = std::strerror(errno);
        closeBoth(outPipe);
        closeBoth(inPipe);
        return nullptr;
    }
    if (pid == 0) {
        // Dies with the test, even one that crashed before it could clean up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(outPipe[1], 1);
        if (options.input || !options.keepInput) {
            const int in = options.input ? inPipe[0] : open("/dev/null", O_RDONLY);
            if (in >= 0) dup2(in, 0);
        }
        if (!options.errPath.empty()) {
            const int err = open(options.errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) dup2(err, 2);
        }
        execvpe(args[0], args.data(), env.data());
        // Reached when exec fails. spawn has already returned a child by then, so the failure
        // shows as status 127 from wait. _exit skips the exit handlers and stdio buffers copied
        // from the test.
        _exit(127);
    }
    // While the test held this write end, reading would never reach the end of the output.
    close(outPipe[1]);
    if (options.input) {
        close(inPipe[0]);
        // Small inputs fit in the pipe; the child reads them whenever it likes.
        const std::string& data = *options.input;
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = write(inPipe[1], data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(inPipe[1]);
    }
    std::unique_ptr<KTChild> child(new KTChild);
    child->pid_ = pid;
    child->out_ = outPipe[0];
    return child;
}

KTChild::~KTChild() {
    // A reaped pid may belong to another process, so it is left alone. Killing first keeps waitpid
    // from blocking on a running program.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
}

std::optional<std::string> KTChild::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const size_t nl = buffer_.find('\n');
        // Checked before the deadline, so a buffered line is returned even with a timeout of zero.
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            seen_.push_back(line);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the top, where the deadline decides.
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        // A last line without a line feed is still returned once; after that out_ is -1 and calls
        // give none.
        if (n <= 0) {
            close(out_);
            out_ = -1;
            if (buffer_.empty()) return std::nullopt;
            std::string rest;
            rest.swap(buffer_);
            seen_.push_back(rest);
            return rest;
        }
        buffer_.append(chunk, size_t(n));
    }
}

std::optional<std::string> KTChild::readUntil(const std::function<bool(const std::string&)>& wanted,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Skipped lines use up the same deadline, and they remain in seen_.
        auto line = readLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) return std::nullopt;
        if (wanted(*line)) return line;
    }
}

std::string KTChild::readAll(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string all;
    while (auto line = readLine(
               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
        // Each line gets a line feed, so "a\nb" comes back as "a\nb\n". At the timeout an
        // unfinished line stays in buffer_.
        all += *line + "\n";
    }
    return all;
}

void KTChild::signal(int sig) {
    if (!status_) ::kill(pid_, sig);
}

std::optional<int> KTChild::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Death by SIGKILL, signal 9, gives 137. Keeping the result lets later calls answer
            // without a second waitpid.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() > deadline) return std::nullopt;
        // Polling for the exit, bounded by the deadline above.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int KTChild::run(const std::vector<std::string>& argv, std::string* output) {
    std::string error;
    auto child = spawn(argv, {.errPath = "/dev/null", .keepInput = true}, &error);
    if (!child) return -1;
    // Reading before waiting keeps the child from blocking on a full pipe.
    const std::string all = child->readAll(std::chrono::seconds(60));
    if (output) *output = all;
    return child->wait(std::chrono::seconds(60)).value_or(-1);
}
