// KTStream: the body of an HTTP answer read line by line as the server sends it
// (the daemon's event stream). Owns its body reader and connection. One thread
// opens, reads and closes it; any other thread may abort it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "KTRead.h"

class KTStream {
  public:
    // Takes over the body reader (and its connection).
    KTStream(KTBodyPtr body, int status);
    ~KTStream();
    KTStream(const KTStream&) = delete;
    KTStream& operator=(const KTStream&) = delete;

    int status() const { return status_; }

    // The next line without its line end; none once the body ended, broke off,
    // timed out, was aborted or closed, or sent a line too long or not UTF-8.
    std::optional<std::string> readLine();
    // Frees the connection; harmless twice. Owner thread only.
    void close();
    // Any thread: makes a readLine blocked on the owner's thread give none at once.
    void abort();

  private:
    KTBodyPtr reader_;
    std::mutex lock_;
    int status_;
};
