/*
 * Implements the typed reads on top of the backend's virtual get(): each fetches the value once,
 * then tries the kinds it accepts in turn and ends at the caller's fallback, or no value for
 * strings. None of them writes, so a converted value is not stored back.
 */
#include "KTDefaults.h"

#include <cmath>

std::optional<std::string> KTDefaults::string(std::string_view key) const {
    const KTValue v = get(key);
    if (const std::string* s = v.string()) return *s;
    return std::nullopt;
}

bool KTDefaults::boolean(std::string_view key, bool fallback) const {
    const KTValue v = get(key);
    if (const bool* b = v.boolValue()) return *b;
    if (const int64_t* i = v.intValue()) return *i != 0;
    if (const double* d = v.doubleValue()) return *d != 0.0;
    return fallback;
}

int64_t KTDefaults::integer(std::string_view key, int64_t fallback) const {
    const KTValue v = get(key);
    if (const int64_t* i = v.intValue()) return *i;
    if (const bool* b = v.boolValue()) return *b ? 1 : 0;
    if (const double* d = v.doubleValue()) {
        // Out of range or not a number: no integer stands for it.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return fallback;
        // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2. The bound above lies
        // below 2^63 (about 9.22e18), which keeps the cast defined.
        return int64_t(*d);
    }
    return fallback;
}

double KTDefaults::real(std::string_view key, double fallback) const {
    const KTValue v = get(key);
    if (const double* d = v.doubleValue()) return *d;
    if (const int64_t* i = v.intValue()) return double(*i);
    if (const bool* b = v.boolValue()) return *b ? 1.0 : 0.0;
    return fallback;
}

bool KTDefaults::storable(const KTValue& value) {
    return value.isString() || value.isBool() || value.isInt() || value.isDouble();
}
