/*
 * Runs a program as a child process, reads its standard output through a pipe and collects its
 * exit code, with timeouts on the reads and waits. spawn returns the object that owns the pid and
 * the pipe's read end; readLine fills buffer_ from the pipe and cuts lines from it, and readAll
 * repeats that. wait stores the code in status_, which marks the child as reaped for signal and
 * the destructor. run chains these for one whole command.
 */
#include "ArkdChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
}

std::unique_ptr<ArkdChild> ArkdChild::spawn(const std::vector<std::string>& argv,
                                            const std::string& errPath, std::string* error) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // Dies with the test, even one that crashed before it could clean up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(pipeFds[1], 1);
        if (!errPath.empty()) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) dup2(err, 2);
        }
        // exec returns only on failure, so a missing program shows up as exit code 127, not as a
        // failed spawn. _exit skips the exit handlers and buffered output copied from the parent.
        execvp(args[0], args.data());
        _exit(127);
    }
    // If the parent kept this end open, the pipe would never report its end.
    close(pipeFds[1]);
    std::unique_ptr<ArkdChild> child(new ArkdChild);
    child->pid_ = pid;
    child->out_ = pipeFds[0];
    return child;
}

ArkdChild::~ArkdChild() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
}

std::optional<std::string> ArkdChild::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        // At the end, or on a read error, an unfinished last line is returned once; later calls
        // give nullopt.
        if (n <= 0) {
            close(out_);
            out_ = -1;
            if (buffer_.empty()) return std::nullopt;
            std::string rest;
            rest.swap(buffer_);
            return rest;
        }
        buffer_.append(chunk, size_t(n));
    }
}

std::string ArkdChild::readAll(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string all;
    while (auto line = readLine(
               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
        all += *line + "\n";
    }
    return all;
}

void ArkdChild::signal(int sig) {
    // Once the child is reaped, its pid may belong to another process.
    if (!status_) ::kill(pid_, sig);
}

std::optional<int> ArkdChild::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A death by signal maps to 128 plus its number: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Checked after waitpid, so a timeout of 0 still asks once.
        if (Clock::now() > deadline) return std::nullopt;
        // Polling for the exit, bounded by the deadline above.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int ArkdChild::run(const std::vector<std::string>& argv, std::string* output) {
    std::string error;
    auto child = spawn(argv, "/dev/null", &error);
    if (!child) return -1;
    // Drains the pipe before waiting; otherwise a child with much output would block on a full
    // pipe and not exit.
    const std::string all = child->readAll(std::chrono::seconds(60));
    if (output) *output = all;
    return child->wait(std::chrono::seconds(60)).value_or(-1);
}
