// Named notifications with a sender and a user-info value, delivered at once
// to the observers that match, in the order they registered. Observers are
// keyed by an owner, which removes all of its observers in one call. The
// process-wide center and every instance are used on the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KTJSON.h"

// One notification as an observer receives it.
struct KTNote {
    std::string name;
    const void* sender = nullptr;
    KTValue info;  // an object usually; absent when there is none
};

class KTNotify {
  public:
    using Callback = std::function<void(const KTNote&)>;

    KTNotify() = default;
    KTNotify(const KTNotify&) = delete;
    KTNotify& operator=(const KTNotify&) = delete;

    // The process-wide center; made on first use and never destroyed.
    static KTNotify& center();

    // Calls fn for every notification named `name` from `sender` (nullptr: from any).
    void observe(const void* owner, std::string name, const void* sender, Callback fn);
    // Removes every observer of owner; safe inside a callback, and a removed
    // observer is not called again, not even for the note being delivered.
    void removeObserver(const void* owner);
    // Delivers to the observers registered before this call, synchronously.
    void post(std::string name, const void* sender, KTValue info = {});

    size_t observerCount() const { return observers_.size(); }

  private:
    struct Observer {
        const void* owner;
        std::string name;
        const void* sender;
        Callback fn;
        bool removed = false;
    };

    std::vector<std::shared_ptr<Observer>> observers_;
};
