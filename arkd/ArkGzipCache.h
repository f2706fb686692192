// The gzip forms of documents lately sent, so that GETs of an unchanged
// document skip compressing it again. Shared by every worker thread; one
// lock, never held while compressing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ArkGzipCache {
  public:
    // Keeps entries (their plain and gzip bytes) up to about maxBytes.
    explicit ArkGzipCache(size_t maxBytes);

    // The gzip form of body, the document known as key: from the cache when
    // the bytes stored there are body's, else compressed now and kept. None
    // when zlib fails.
    std::shared_ptr<const std::string> gzip(const std::string& key, const std::string& body);

  private:
    struct Entry {
        std::shared_ptr<const std::string> plain;
        std::shared_ptr<const std::string> packed;
        uint64_t used = 0;
    };
    size_t bytes(const Entry& e) const { return e.plain->size() + e.packed->size(); }

    const size_t maxBytes_;
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    size_t total_ = 0;
    uint64_t clock_ = 0;
};
