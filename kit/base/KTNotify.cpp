#include "KTNotify.h"

#include <algorithm>

KTNotify& KTNotify::center() {
    // Never destroyed, so owners may still remove themselves during exit.
    static KTNotify* const shared = new KTNotify;
    return *shared;
}

void KTNotify::observe(const void* owner, std::string name, const void* sender, Callback fn) {
    observers_.push_back(
        std::make_shared<Observer>(Observer{owner, std::move(name), sender, std::move(fn)}));
}

void KTNotify::removeObserver(const void* owner) {
    std::erase_if(observers_, [owner](const std::shared_ptr<Observer>& o) {
        if (o->owner != owner) return false;
        o->removed = true;
        return true;
    });
}

void KTNotify::post(std::string name, const void* sender, KTValue info) {
    const KTNote note{std::move(name), sender, std::move(info)};
    // A callback may add or remove observers; work from a copy of the list and
    // skip those removed meanwhile. The copy also keeps each callback alive.
    const std::vector<std::shared_ptr<Observer>> matching = [&] {
        std::vector<std::shared_ptr<Observer>> out;
        for (const auto& o : observers_) {
            if (o->name == note.name && (o->sender == nullptr || o->sender == sender)) {
                out.push_back(o);
            }
        }
        return out;
    }();
    for (const auto& o : matching) {
        if (!o->removed && o->fn) o->fn(note);
    }
}
