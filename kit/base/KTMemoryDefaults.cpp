/*
 * Keeps settings in a map for the object's lifetime; storing an absent value erases the key, so
 * get answers absent for both.
 */
#include "KTMemoryDefaults.h"

KTValue KTMemoryDefaults::get(std::string_view key) const {
    // Looked up by view, without building a string.
    const auto it = values_.find(key);
    return it == values_.end() ? KTValue() : it->second;
}

bool KTMemoryDefaults::set(std::string_view key, const KTValue& value) {
    if (value.isAbsent()) {
        remove(key);
        return true;
    }
    if (!storable(value)) return false;
    values_.insert_or_assign(std::string(key), value);
    return true;
}

void KTMemoryDefaults::remove(std::string_view key) {
    const auto it = values_.find(key);
    if (it != values_.end()) values_.erase(it);
}
