/*
 * Maps a service and account pair to its secret. Creating and overwriting are kept apart: add
 * fails on an existing item, replace on a missing one.
 */
#include "KTMemoryKeychain.h"

namespace {

void wipe(std::string& secret) {
    // Volatile keeps the compiler from dropping writes to memory that is about to be freed.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); i++) p[i] = 0;
}

}  // namespace

KTMemoryKeychain::~KTMemoryKeychain() {
    for (auto& item : items_) wipe(item.second);
}

std::optional<std::string> KTMemoryKeychain::find(std::string_view service,
                                                  std::string_view account, std::string*) {
    const auto it = items_.find(Key(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool KTMemoryKeychain::replace(std::string_view service, std::string_view account,
                               std::string_view secret, std::string*) {
    const auto it = items_.find(Key(service, account));
    if (it == items_.end()) return false;
    // Zeroed first, since a longer secret can make assign free the old buffer with its contents
    // intact.
    wipe(it->second);
    it->second.assign(secret);
    return true;
}

bool KTMemoryKeychain::remove(std::string_view service, std::string_view account, std::string*) {
    const auto it = items_.find(Key(service, account));
    if (it == items_.end()) return false;
    wipe(it->second);
    items_.erase(it);
    return true;
}

bool KTMemoryKeychain::add(std::string_view service, std::string_view account,
                           std::string_view secret, std::string*) {
    // emplace leaves an existing secret untouched and reports false.
    return items_.emplace(Key(service, account), std::string(secret)).second;
}
