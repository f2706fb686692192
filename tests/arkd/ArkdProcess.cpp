/*
 * Runs arkd as a child process and learns its address from the first line it prints. The start
 * call completes the arguments, spawns the child and parses that line, so a caller that gets an
 * object back can use the URL and port at once. Stopping and killing then signal that same child
 * and wait for it, each with a deadline.
 */
#include "ArkdProcess.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {
constexpr auto kReady = std::chrono::seconds(30);
constexpr auto kStop = std::chrono::seconds(30);
constexpr std::string_view kListening = "arkd: listening on ";
}  // namespace

std::unique_ptr<ArkdProcess> ArkdProcess::start(std::vector<std::string> args,
                                                const std::string& logPath, std::string* error) {
    if (std::find(args.begin(), args.end(), "--listen") == args.end()) {
        args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    }
    args.insert(args.begin(), ARKD_PATH);
    auto process = std::unique_ptr<ArkdProcess>(new ArkdProcess);
    process->logPath_ = logPath;
    process->child_ = KTChild::spawn(args, {.errPath = logPath, .keepInput = true}, error);
    if (!process->child_) return nullptr;
    const auto line = process->child_->readLine(kReady);
    if (!line || line->rfind(kListening, 0) != 0) {
        if (error)
            *error = "arkd did not start: " + line.value_or("(no line)") + "\n" + process->log();
        return nullptr;
    }
    process->line_ = *line;
    process->url_ = line->substr(kListening.size());
    process->port_ = std::stoi(process->url_.substr(process->url_.rfind(':') + 1));
    return process;
}

std::optional<int> ArkdProcess::stop() {
    child_->signal(SIGTERM);
    return child_->wait(kStop);
}

void ArkdProcess::kill9() {
    child_->signal(SIGKILL);
    child_->wait(kStop);
}

std::string ArkdProcess::log() const {
    std::ifstream in(logPath_);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
