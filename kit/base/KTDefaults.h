// The user defaults: small named values (strings, booleans, integers, doubles)
// kept between runs. The application owns one and hands it to whoever reads or
// writes defaults; main thread only. Backends: KTQtDefaults (a settings file)
// and KTMemoryDefaults (tests, the terminal companion).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KTJSON.h"

class KTDefaults {
  public:
    virtual ~KTDefaults() = default;

    // The value under key, with the kind it was stored with; absent when unset.
    virtual KTValue get(std::string_view key) const = 0;
    // Stores a string, boolean, integer or double. An absent value removes the
    // key; null, arrays and objects are refused (false) and change nothing.
    virtual bool set(std::string_view key, const KTValue& value) = 0;
    virtual void remove(std::string_view key) = 0;
    // Writes what is pending to permanent storage; false when that failed.
    virtual bool sync() = 0;

    // Typed reads. A string reads only as a string; booleans, integers and
    // doubles read as one another (a double as an integer is truncated toward
    // zero); anything else, or no value, gives the fallback.
    std::optional<std::string> string(std::string_view key) const;
    bool boolean(std::string_view key, bool fallback = false) const;
    int64_t integer(std::string_view key, int64_t fallback = 0) const;
    double real(std::string_view key, double fallback = 0.0) const;

  protected:
    // The kinds a defaults backend keeps.
    static bool storable(const KTValue& value);
};
