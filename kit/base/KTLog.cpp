/*
 * Sends each line, under one mutex, to the sink if one is set and otherwise to standard error.
 * KTLogf formats its text before taking the lock, then goes through KTLog. The sink runs with the
 * mutex held, so it must not log or replace the sink itself.
 */
#include "KTLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// One lock serialises every line, so lines from different threads never mix.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& logSink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

// The line and its line feed go out in one write call.
void writeStderr(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line);
    out.push_back('\n');
    const char* p = out.data();
    size_t left = out.size();
    // A write may take only part of the bytes: with 10 left and 4 taken, p moves on 4 and 6
    // remain.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

}  // namespace

void KTLog(std::string_view line) {
    std::lock_guard<std::mutex> lock(logMutex());
    if (logSink()) {
        logSink()(line);
    } else {
        writeStderr(line);
    }
}

void KTLogf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line;
    if (n > 0) {
        // One extra byte holds the terminator: "abc" gives n = 3, a buffer of 4, then a cut back
        // to 3.
        line.resize(size_t(n) + 1);
        std::vsnprintf(line.data(), line.size(), format, again);
        line.resize(size_t(n));
    }
    va_end(again);
    KTLog(line);
}

void KTLogSetSink(std::function<void(std::string_view)> sink) {
    std::lock_guard<std::mutex> lock(logMutex());
    logSink() = std::move(sink);
}
