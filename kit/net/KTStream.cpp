/*
 * Reads an answer's body as lines and lets another thread break off a waiting read. readLine uses
 * reader_ without the lock, so it must run on the thread that closes; lock_ keeps abort off a
 * connection that close is freeing.
 */
#include "KTStream.h"

namespace {
constexpr size_t kMaxLine = 1048576;
}

KTStream::KTStream(KTBodyPtr body, int status) : reader_(std::move(body)), status_(status) {}

KTStream::~KTStream() {
    close();
}

std::optional<std::string> KTStream::readLine() {
    hbody* b = reader_.get();
    if (!b) return std::nullopt;
    std::string line;
    for (;;) {
        // One byte at a time from the reader's buffer, which does the network reads.
        char ch;
        const ssize_t n = body_read(*b, &ch, 1);
        if (n < 0) return std::nullopt;
        if (n == 0) {
            if (line.empty()) return std::nullopt;
            break;
        }
        if (ch == '\n') break;
        line.push_back(ch);
        if (line.size() > kMaxLine) return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!kt_utf8_valid(line)) return std::nullopt;
    return line;
}

void KTStream::close() {
    KTBodyPtr taken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The move leaves reader_ null, so a second close finds nothing.
        taken = std::move(reader_);
        if (taken) {
            kt_conn_close(taken->r.c);
            // KTBodyCloser passes r.c to kt_conn_close again when taken goes.
            taken->r.c = nullptr;
        }
    }
}

void KTStream::abort() {
    std::lock_guard<std::mutex> guard(lock_);
    if (reader_) kt_conn_abort(reader_->r.c);
}
