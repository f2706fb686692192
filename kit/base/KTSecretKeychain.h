// The keychain over the desktop's Secret Service (GNOME Keyring, KWallet)
// through libsecret: items of the schema "org.kestrel.Notes.Password" with the
// attributes "service" and "account", kept in the default collection.
// Main thread only. Every call waits at most about `timeoutMs` (plus a second
// of grace): a service that does not answer gives "not found" or a failure.
#pragma once

#include <future>

#include "KTKeychain.h"

class KTSecretKeychain : public KTKeychain {
  public:
    explicit KTSecretKeychain(int timeoutMs = 3000) : timeoutMs_(timeoutMs) {}

    // Opens libsecret on a thread of its own, so that the first call finds it
    // open; nothing is asked of the service. The future tells whether it
    // opened. Any thread.
    static std::shared_future<bool> openAside();

    std::optional<std::string> find(std::string_view service, std::string_view account,
                                    std::string* error = nullptr) override;
    bool replace(std::string_view service, std::string_view account, std::string_view secret,
                 std::string* error = nullptr) override;
    bool remove(std::string_view service, std::string_view account,
                std::string* error = nullptr) override;
    bool add(std::string_view service, std::string_view account, std::string_view secret,
             std::string* error = nullptr) override;

  private:
    bool store(std::string_view service, std::string_view account, std::string_view secret,
               std::string* error);

    int timeoutMs_;
};
