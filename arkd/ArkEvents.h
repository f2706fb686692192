// The event hub: every stored write becomes one numbered event; each open
// stream follows the numbers from where it joined. Owned by the server; any
// thread may publish, each stream waits on its own worker thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class ArkEvents {
  public:
    enum class Wait { Event, Timeout, Closed, Behind };

    // Keeps the last `keep` events for streams that are slow to take them.
    explicit ArkEvents(size_t keep = 4096);

    // Adds one event (its whole text on the stream) and wakes every stream.
    void publish(std::string text);

    // The number the next event will get: where a new stream starts.
    uint64_t head() const;

    // Waits until an event numbered `next` or later exists, the deadline
    // passes or the hub closes. On Event, appends the texts of the events
    // from `next` on to out and advances next. Behind: the events a stream
    // still wanted were dropped, so it can only end.
    Wait wait(uint64_t& next, std::chrono::steady_clock::time_point deadline, std::string& out);

    // Wakes every stream for good: each ends at its next wait.
    void close();
    bool closed() const;

    // Streams open now (counted by Stream objects).
    size_t streams() const;

    // Counts one open stream for as long as it lives.
    class Stream {
      public:
        explicit Stream(ArkEvents& hub);
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        uint64_t next;

      private:
        ArkEvents& hub_;
    };

  private:
    const size_t keep_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> events_;  // numbered first_, first_ + 1, ...
    uint64_t first_ = 0;
    bool closed_ = false;
    size_t streams_ = 0;
};
