/*
 * Holds gzip forms by key within a byte budget and drops the least recently used first. gzip looks
 * up under the lock, compresses without it, then locks again to insert. total_ has to match the
 * sum of bytes() over entries_, so each insert and erase adjusts it.
 */
#include "ArkGzipCache.h"

#include "ArkGzip.h"

ArkGzipCache::ArkGzipCache(size_t maxBytes) : maxBytes_(maxBytes) {}

std::shared_ptr<const std::string> ArkGzipCache::gzip(const std::string& key,
                                                      const std::string& body) {
    {
        std::lock_guard hold(lock_);
        const auto it = entries_.find(key);
        // Comparing the bytes, not a version, keeps a stale entry from ever being sent.
        if (it != entries_.end() && *it->second.plain == body) {
            it->second.used = ++clock_;
            return it->second.packed;
        }
    }
    auto packed = ArkGzip::compress(body);
    if (!packed) return nullptr;
    Entry entry{std::make_shared<const std::string>(body),
                std::make_shared<const std::string>(std::move(*packed)), 0};
    auto result = entry.packed;
    // Caching a body over the whole budget would empty the cache for nothing.
    if (bytes(entry) > maxBytes_) return result;

    std::lock_guard hold(lock_);
    // Either a stale entry or one another worker stored while this one was compressing.
    if (const auto it = entries_.find(key); it != entries_.end()) {
        total_ -= bytes(it->second);
        entries_.erase(it);
    }
    while (total_ + bytes(entry) > maxBytes_ && !entries_.empty()) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.used < oldest->second.used) oldest = it;
        }
        total_ -= bytes(oldest->second);
        entries_.erase(oldest);
    }
    entry.used = ++clock_;
    total_ += bytes(entry);
    entries_.emplace(key, std::move(entry));
    return result;
}
