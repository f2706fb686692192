// A keychain held in memory for the run: for tests, and for a session with no
// Secret Service. Main thread only, like every KTKeychain.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "KTKeychain.h"

class KTMemoryKeychain : public KTKeychain {
  public:
    ~KTMemoryKeychain() override;  // wipes the secrets it held

    std::optional<std::string> find(std::string_view service, std::string_view account,
                                    std::string* error = nullptr) override;
    bool replace(std::string_view service, std::string_view account, std::string_view secret,
                 std::string* error = nullptr) override;
    bool remove(std::string_view service, std::string_view account,
                std::string* error = nullptr) override;
    bool add(std::string_view service, std::string_view account, std::string_view secret,
             std::string* error = nullptr) override;

    size_t size() const { return items_.size(); }

  private:
    using Key = std::pair<std::string, std::string>;
    std::map<Key, std::string> items_;
};
