// The api_token check: bearer credentials for the interface, HTTP Basic
// (any user name, the token as password) for the desk. Compared in constant
// time; the token itself is never kept in the clear. Immutable after
// construction, so every worker thread may use it.
#pragma once

#include <array>
#include <string>
#include <string_view>

class ArkToken {
  public:
    // An empty token accepts every request.
    explicit ArkToken(std::string_view token);

    bool required() const { return required_; }
    // An "Authorization" value of the form "Bearer TOKEN".
    bool acceptsBearer(std::string_view authorization) const;
    // An "Authorization" value of the form "Basic base64(user:TOKEN)".
    bool acceptsBasic(std::string_view authorization) const;

  private:
    bool matches(std::string_view candidate) const;

    bool required_;
    std::array<unsigned char, 32> digest_{};
};
