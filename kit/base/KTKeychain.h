// The keychain: one secret per (service, account) pair, found, replaced,
// removed and added. The application owns one (KTKeychain::system(), the
// desktop's Secret Service); tests use KTMemoryKeychain. One thread at a time:
// the main thread, or the thread that reads the token at start before it.
// A keychain that does not answer reads as empty and keeps nothing; secrets are
// never logged or written anywhere in its place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class KTKeychain {
  public:
    virtual ~KTKeychain() = default;

    // The secret, or none when there is no such item. A keychain that failed
    // also gives none, and then puts a message into `error` (which is left
    // untouched for a plain "not found"). The message never holds the secret.
    virtual std::optional<std::string> find(std::string_view service, std::string_view account,
                                            std::string* error = nullptr) = 0;
    // Replaces the secret of an existing item; false when there is none.
    virtual bool replace(std::string_view service, std::string_view account,
                         std::string_view secret, std::string* error = nullptr) = 0;
    // Removes the item; false when there was none or it could not be removed.
    virtual bool remove(std::string_view service, std::string_view account,
                        std::string* error = nullptr) = 0;
    // Adds a new item; false when one exists already or it could not be stored.
    virtual bool add(std::string_view service, std::string_view account, std::string_view secret,
                     std::string* error = nullptr) = 0;

    // The desktop's keychain: the Secret Service on the session bus.
    static std::unique_ptr<KTKeychain> system();
};
