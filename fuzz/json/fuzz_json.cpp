// libFuzzer target for the JSON reader. Beyond memory and UB errors it checks
// that a failure always has a known message, and that an accepted document
// survives writing: write(parse(x)) reads back to the same value and is
// written again byte for byte the same. The one exception is a negative zero
// double: "%.17g" writes it "-0", which reads back as the integer 0 ("0").
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KTJSON.h"

namespace {

bool known_message(const std::string& m) {
    static const char* const messages[] = {"the text ends early",
                                           "too deep",
                                           "a bad number",
                                           "a string does not end",
                                           "a bad escape",
                                           "a bad \\u escape",
                                           "a string is not UTF-8",
                                           "an array is not closed",
                                           "an object key is not a string",
                                           "an object misses a colon",
                                           "an object is not closed",
                                           "text after the value"};
    for (const char* k : messages)
        if (m == k) return true;
    return m.size() == 14 && m.compare(0, 12, "unexpected '") == 0 && m[13] == '\'';
}

// Equal, up to what the text form does to doubles: an integral double is
// written without a point and reads back as an integer, and an infinite one
// is written as null.
bool same(const KTValue& a, const KTValue& b) {
    if (const double* d = a.doubleValue()) {
        if (!std::isfinite(*d)) return b.isNull();
        if (const int64_t* i = b.intValue()) return double(*i) == *d;
        return b.isDouble() && *b.doubleValue() == *d;
    }
    if (a.kind() != b.kind()) return false;
    if (a.isArray()) {
        const KTArray x = a.array(), y = b.array();
        if (x->size() != y->size()) return false;
        for (size_t i = 0; i < x->size(); i++)
            if (!same((*x)[i], (*y)[i])) return false;
        return true;
    }
    if (a.isObject()) {
        const KTObject x = a.object(), y = b.object();
        if (x->size() != y->size()) return false;
        for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j)
            if (i->first != j->first || !same(i->second, j->second)) return false;
        return true;
    }
    return a == b;
}

bool has_negative_zero(const KTValue& v) {
    if (const double* d = v.doubleValue()) return *d == 0 && std::signbit(*d);
    if (const KTArray a = v.array())
        for (const KTValue& e : *a)
            if (has_negative_zero(e)) return true;
    if (const KTObject o = v.object())
        for (const auto& m : *o)
            if (has_negative_zero(m.second)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string error;
    const KTValue v1 = KTJSON::parse(input, &error);
    if (!v1) {
        if (!known_message(error)) std::abort();
        return 0;
    }
    if (!error.empty()) std::abort();  // the slot is left alone on success

    const std::string t1 = KTJSON::dataWithObject(v1);
    std::string error2;
    const KTValue v2 = KTJSON::parse(t1, &error2);
    if (!v2 || !same(v1, v2)) std::abort();
    const std::string t2 = KTJSON::dataWithObject(v2);
    if (t2 != t1 && !has_negative_zero(v1)) std::abort();
    // After one round trip the text is settled for good.
    const KTValue v3 = KTJSON::parse(t2);
    if (!(v3 == v2) || KTJSON::dataWithObject(v3) != t2) std::abort();
    return 0;
}
