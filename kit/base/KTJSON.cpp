#include "KTJSON.h"

#include <locale.h>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const KTValue kAbsent;

// Numbers are read and written with '.' whatever locale the process runs in.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// Byte order of keys, inlined: keys are short, and a call to memcmp costs
// more than the comparison itself.
inline bool key_less(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
}

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool is_ws(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool hex4(const char* p, unsigned* out) {
    unsigned v = 0;
    for (int i = 0; i < 4; i++) {
        const int h = hexval(static_cast<unsigned char>(p[i]));
        if (h < 0) return false;
        v = v << 4 | unsigned(h);
    }
    *out = v;
    return true;
}

void append_utf8(std::string& out, unsigned cp) {
    char b[4];
    if (cp < 0x80) {
        out.push_back(char(cp));
        return;
    }
    if (cp < 0x800) {
        b[0] = char(0xC0 | cp >> 6);
        b[1] = char(0x80 | (cp & 0x3F));
        out.append(b, 2);
    } else if (cp < 0x10000) {
        b[0] = char(0xE0 | cp >> 12);
        b[1] = char(0x80 | (cp >> 6 & 0x3F));
        b[2] = char(0x80 | (cp & 0x3F));
        out.append(b, 3);
    } else {
        b[0] = char(0xF0 | cp >> 18);
        b[1] = char(0x80 | (cp >> 12 & 0x3F));
        b[2] = char(0x80 | (cp >> 6 & 0x3F));
        b[3] = char(0x80 | (cp & 0x3F));
        out.append(b, 4);
    }
}

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool utf8_valid(const char* begin, const char* stop) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(begin);
    const unsigned char* e = reinterpret_cast<const unsigned char*>(stop);
    while (s < e) {
#if defined(__SSE2__)
        if (e - s >= 16) {
            const unsigned mask =
                unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
            if (mask == 0) {
                s += 16;
                continue;
            }
            s += std::countr_zero(mask);
        }
#else
        if (e - s >= 8) {
            uint64_t w;
            std::memcpy(&w, s, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                s += 8;
                continue;
            }
        }
#endif
        const unsigned c = *s;
        if (c < 0x80) {
            s++;
        } else if (c < 0xC2) {
            return false;  // a stray continuation byte or an overlong 2-byte form
        } else if (c < 0xE0) {
            if (e - s < 2 || (s[1] & 0xC0) != 0x80) return false;
            s += 2;
        } else if (c < 0xF0) {
            if (e - s < 3) return false;
            const unsigned c1 = s[1];
            const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned hi = c == 0xED ? 0x9F : 0xBF;
            if (c1 < lo || c1 > hi || (s[2] & 0xC0) != 0x80) return false;
            s += 3;
        } else if (c < 0xF5) {
            if (e - s < 4) return false;
            const unsigned c1 = s[1];
            const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
            if (c1 < lo || c1 > hi || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return false;
            s += 4;
        } else {
            return false;
        }
    }
    return true;
}

// The first double quote or backslash in [p, end), or end. `high` is set to
// the first byte before it that is not ASCII, and stays nullptr if there is none.
inline const char* scan_string(const char* p, const char* end, const char*& high) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned stop = unsigned(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash))));
        const unsigned top = unsigned(_mm_movemask_epi8(v));
        if (stop) {
            const unsigned before = top & (stop - 1);
            if (before && !high) high = p + std::countr_zero(before);
            return p + std::countr_zero(stop);
        }
        if (top && !high) high = p + std::countr_zero(top);
        p += 16;
    }
#endif
    for (; p < end; p++) {
        const char c = *p;
        if (c == '"' || c == '\\') break;
        if ((c & 0x80) && !high) high = p;
    }
    return p;
}

// The first byte in [p, end) that the writer escapes (below 20 hex, a double
// quote or a backslash), or end.
inline const char* scan_plain(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i ctl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, ctl), v);
        const unsigned stop = unsigned(_mm_movemask_epi8(
            _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)))));
        if (stop) return p + std::countr_zero(stop);
        p += 16;
    }
#endif
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\') break;
        p++;
    }
    return p;
}

}  // namespace

// The reader state of one parse call, and the reading functions. A struct at
// namespace scope because KTObjectData lets it hand over sorted members.
struct KTJSONReader {
    const char* p;
    const char* end;
    int depth = 0;
    bool failed = false;
    std::string error;
    // Elements of the arrays being read, as one stack, so every array is
    // allocated once at its final size.
    std::vector<KTValue> values;
    size_t object_hint = 4;  // the room a new object starts with
    std::string scratch;     // strings with escapes are decoded here

    bool fail(std::string_view message) {
        if (!failed) {
            failed = true;
            error.assign(message);
        }
        return false;
    }

    void skip_ws() {
        while (p < end && is_ws(static_cast<unsigned char>(*p))) p++;
    }

    bool read_word(const char* word, size_t n) {
        if (size_t(end - p) < n || std::memcmp(p, word, n) != 0) return unexpected();
        p += n;
        return true;
    }

    bool unexpected() {
        std::string message = "unexpected '";
        message.push_back(*p);
        message.push_back('\'');
        return fail(message);
    }

    bool read_value(KTValue& out);
    bool read_string(std::string& out);
    bool read_escape(std::string& out);
    bool read_number(KTValue& out);
    bool read_array(KTValue& out);
    bool read_object(KTValue& out);
};

bool KTJSONReader::read_value(KTValue& out) {
    skip_ws();
    if (p == end) return fail("the text ends early");
    if (++depth > 64) return fail("too deep");
    bool ok;
    switch (*p) {
        case '"': {
            std::string s;
            ok = read_string(s);
            if (ok) out = KTValue(std::move(s));
            break;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            ok = read_number(out);
            break;
        case '[':
            ok = read_array(out);
            break;
        case '{':
            ok = read_object(out);
            break;
        case 't':
            ok = read_word("true", 4);
            if (ok) out = KTValue(true);
            break;
        case 'f':
            ok = read_word("false", 5);
            if (ok) out = KTValue(false);
            break;
        case 'n':
            ok = read_word("null", 4);
            if (ok) out = KTValue::null();
            break;
        default:
            return unexpected();
    }
    depth--;
    return ok;
}

bool KTJSONReader::read_string(std::string& out) {
    const char* start = p + 1;
    const char* high = nullptr;
    const char* q = scan_string(start, end, high);
    if (q < end && *q == '"') {
        // No escapes: the bytes between the quotes are the string.
        if (high && !utf8_valid(high, q)) return fail("a string is not UTF-8");
        out.assign(start, size_t(q - start));
        p = q + 1;
        return true;
    }
    // Escapes: decode into the reader's buffer, then copy once at the final size.
    // Escapes always give whole UTF-8 sequences, so checking the raw runs
    // between them checks the decoded string; the failure waits for its end.
    std::string& buf = scratch;
    buf.assign(start, size_t(q - start));
    bool bad = high && !utf8_valid(high, q);
    p = q;
    for (;;) {
        if (p == end) return fail("a string does not end");
        if (*p == '"') break;
        if (*p == '\\') {
            if (!read_escape(buf)) return false;
            continue;
        }
        high = nullptr;
        q = scan_string(p, end, high);
        if (high && !bad) bad = !utf8_valid(high, q);
        buf.append(p, size_t(q - p));
        p = q;
    }
    p++;
    if (bad) return fail("a string is not UTF-8");
    out.assign(buf);
    return true;
}

// Entered on the backslash; appends what the escape stands for.
bool KTJSONReader::read_escape(std::string& out) {
    if (end - p < 2) return fail("a string does not end");
    const char e = p[1];
    p += 2;
    switch (e) {
        case '"':
        case '\\':
        case '/':
            out.push_back(e);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return fail("a bad escape");
    }
    unsigned unit;
    if (end - p < 4 || !hex4(p, &unit)) return fail("a bad \\u escape");
    p += 4;
    unsigned cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate pairs only with an escaped low surrogate right after it.
        unsigned low;
        if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && hex4(p + 2, &low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
        } else {
            cp = 0xFFFD;
        }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        cp = 0xFFFD;
    }
    append_utf8(out, cp);
    return true;
}

bool KTJSONReader::read_number(KTValue& out) {
    const char* start = p;
    const char* q = p;
    if (*q == '-') q++;
    {
        // The common case first: digits alone, short enough for an integer.
        const char* d = q;
        int64_t v = 0;
        while (d < end && d - start < 18 && *d >= '0' && *d <= '9') v = v * 10 + (*d++ - '0');
        if (d > q && (d == end || !is_number_byte(*d))) {
            p = d;
            out = KTValue(*start == '-' ? -v : v);
            return true;
        }
    }
    bool whole = true;
    for (; q < end && is_number_byte(*q); q++)
        if (*q == '.' || *q == 'e' || *q == 'E') whole = false;
    const size_t len = size_t(q - start);
    if (len > 63) return fail("a bad number");
    p = q;
    if (whole && len <= 18) {
        // What strtoll gives for such a token: the sign, then the leading
        // digits; at most 18 bytes cannot overflow.
        const char* s = start;
        const bool negative = *s == '-';
        if (negative) s++;
        int64_t v = 0;
        while (s < q && *s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
        out = KTValue(negative ? -v : v);
        return true;
    }
    char buf[64];
    std::memcpy(buf, start, len);
    buf[len] = 0;
    const locale_t loc = c_locale();
    out = KTValue(loc ? strtod_l(buf, nullptr, loc) : std::strtod(buf, nullptr));
    return true;
}

bool KTJSONReader::read_array(KTValue& out) {
    p++;
    skip_ws();
    const size_t base = values.size();
    if (p < end && *p == ']') {
        p++;
        out = KTValue(KTMakeArray());
        return true;
    }
    for (;;) {
        KTValue v;
        if (!read_value(v)) return false;
        values.push_back(std::move(v));
        skip_ws();
        if (p < end && *p == ',') {
            p++;
            continue;
        }
        if (p < end && *p == ']') break;
        return fail("an array is not closed");
    }
    p++;
    auto array = std::make_shared<KTArrayData>(std::make_move_iterator(values.begin() + base),
                                               std::make_move_iterator(values.end()));
    values.resize(base);
    out = KTValue(std::move(array));
    return true;
}

bool KTJSONReader::read_object(KTValue& out) {
    p++;
    skip_ws();
    auto object = std::make_shared<KTObjectData>();
    if (p < end && *p == '}') {
        p++;
        out = KTValue(std::move(object));
        return true;
    }
    // Members are read in place; objects in one document tend to be alike in
    // size, so the vector starts at the size of the objects read before.
    std::vector<KTObjectData::Member>& m = object->members_;
    m.reserve(object_hint);
    for (;;) {
        skip_ws();
        if (p == end || *p != '"') return fail("an object key is not a string");
        m.emplace_back();
        if (!read_string(m.back().first)) return false;
        skip_ws();
        if (p == end || *p != ':') return fail("an object misses a colon");
        p++;
        const size_t n = m.size();
        if (n == 1 || key_less(m[n - 2].first, m[n - 1].first)) {
            // Keys mostly come sorted: we wrote them.
            if (!read_value(m.back().second)) return false;
        } else {
            // Otherwise insert in order; a later duplicate replaces the earlier value.
            std::string key = std::move(m.back().first);
            m.pop_back();
            KTValue v;
            if (!read_value(v)) return false;
            auto at = std::lower_bound(m.begin(), m.end(), key,
                                       [](const KTObjectData::Member& x, const std::string& k) {
                                           return key_less(x.first, k);
                                       });
            if (at->first == key)
                at->second = std::move(v);
            else
                m.emplace(at, std::move(key), std::move(v));
        }
        skip_ws();
        if (p < end && *p == ',') {
            p++;
            continue;
        }
        if (p < end && *p == '}') break;
        return fail("an object is not closed");
    }
    p++;
    // A slowly falling maximum of recent sizes, kept small.
    const size_t size = m.size() < 64 ? m.size() : 64;
    object_hint = size >= object_hint ? size : object_hint - (object_hint - size + 3) / 4;
    out = KTValue(std::move(object));
    return true;
}

// ---- KTValue ----

KTArray KTValue::array() const {
    if (const KTArray* a = std::get_if<KTArray>(&v_)) return *a;
    return nullptr;
}

KTObject KTValue::object() const {
    if (const KTObject* o = std::get_if<KTObject>(&v_)) return *o;
    return nullptr;
}

int64_t KTValue::toLong() const {
    switch (kind()) {
        case Kind::Bool:
            return std::get<bool>(v_) ? 1 : 0;
        case Kind::Int:
            return std::get<int64_t>(v_);
        case Kind::Double: {
            // Truncated toward zero; NaN gives 0 and out-of-range values clamp.
            const double d = std::get<double>(v_);
            if (std::isnan(d)) return 0;
            if (d >= 9223372036854775808.0) return INT64_MAX;
            if (d < -9223372036854775808.0) return INT64_MIN;
            return int64_t(d);
        }
        default:
            return 0;
    }
}

bool KTValue::operator==(const KTValue& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::Absent:
        case Kind::Null:
            return true;
        case Kind::Bool:
            return std::get<bool>(v_) == std::get<bool>(other.v_);
        case Kind::Int:
            return std::get<int64_t>(v_) == std::get<int64_t>(other.v_);
        case Kind::Double:
            return std::get<double>(v_) == std::get<double>(other.v_);
        case Kind::String:
            return std::get<std::string>(v_) == std::get<std::string>(other.v_);
        case Kind::Array: {
            const KTArray& a = std::get<KTArray>(v_);
            const KTArray& b = std::get<KTArray>(other.v_);
            if (a == b) return true;
            if (!a || !b) return false;
            return static_cast<const std::vector<KTValue>&>(*a) ==
                   static_cast<const std::vector<KTValue>&>(*b);
        }
        case Kind::Object: {
            const KTObject& a = std::get<KTObject>(v_);
            const KTObject& b = std::get<KTObject>(other.v_);
            if (a == b) return true;
            if (!a || !b) return false;
            return *a == *b;
        }
    }
    return false;
}

// ---- KTObjectData ----

namespace {

struct KeyLess {
    bool operator()(const KTObjectData::Member& m, std::string_view k) const { return m.first < k; }
};

}  // namespace

KTObjectData::KTObjectData(std::initializer_list<Member> members) {
    members_.reserve(members.size());
    for (const Member& m : members) set(m.first, m.second);
}

const KTValue& KTObjectData::get(std::string_view key) const {
    const KTValue* v = find(key);
    return v ? *v : kAbsent;
}

KTValue* KTObjectData::find(std::string_view key) {
    auto at = std::lower_bound(members_.begin(), members_.end(), key, KeyLess());
    return at != members_.end() && at->first == key ? &at->second : nullptr;
}

const KTValue* KTObjectData::find(std::string_view key) const {
    auto at = std::lower_bound(members_.begin(), members_.end(), key, KeyLess());
    return at != members_.end() && at->first == key ? &at->second : nullptr;
}

void KTObjectData::set(std::string_view key, KTValue value) {
    if (value.isAbsent()) {
        remove(key);
        return;
    }
    if (members_.empty() || members_.back().first < key) {
        members_.emplace_back(std::string(key), std::move(value));
        return;
    }
    auto at = std::lower_bound(members_.begin(), members_.end(), key, KeyLess());
    if (at->first == key)
        at->second = std::move(value);
    else
        members_.emplace(at, std::string(key), std::move(value));
}

bool KTObjectData::remove(std::string_view key) {
    auto at = std::lower_bound(members_.begin(), members_.end(), key, KeyLess());
    if (at == members_.end() || at->first != key) return false;
    members_.erase(at);
    return true;
}

const std::string* KTObjectData::ktString(std::string_view key) const {
    const KTValue* v = find(key);
    return v ? v->string() : nullptr;
}

KTObject KTObjectData::ktDict(std::string_view key) const {
    const KTValue* v = find(key);
    return v ? v->object() : nullptr;
}

KTArray KTObjectData::ktArray(std::string_view key) const {
    const KTValue* v = find(key);
    return v ? v->array() : nullptr;
}

int64_t KTObjectData::ktLong(std::string_view key) const {
    const KTValue* v = find(key);
    return v ? v->toLong() : 0;
}

bool KTObjectData::ktBool(std::string_view key) const {
    const KTValue* v = find(key);
    if (!v) return false;
    if (const bool* b = v->boolValue()) return *b;
    if (const int64_t* i = v->intValue()) return *i != 0;
    if (const double* d = v->doubleValue()) return *d != 0.0;
    return false;
}

KTObject KTObjectData::copy() const {
    return std::make_shared<KTObjectData>(*this);
}

KTArray KTMakeArray() {
    return std::make_shared<KTArrayData>();
}

KTObject KTMakeObject() {
    return std::make_shared<KTObjectData>();
}

KTObject KTMakeObject(std::initializer_list<KTObjectData::Member> members) {
    return std::make_shared<KTObjectData>(members);
}

// ---- Reading and writing ----

namespace {

void write_string(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    for (;;) {
        const char* q = scan_plain(p, end);
        out.append(p, size_t(q - p));
        if (q == end) break;
        const unsigned char c = static_cast<unsigned char>(*q);
        switch (c) {
            case '"':
                out.append("\\\"", 2);
                break;
            case '\\':
                out.append("\\\\", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(u, 6);
            }
        }
        p = q + 1;
    }
    out.push_back('"');
}

void write_value(std::string& out, const KTValue& value) {
    switch (value.kind()) {
        case KTValue::Kind::Bool:
            if (*value.boolValue())
                out.append("true", 4);
            else
                out.append("false", 5);
            return;
        case KTValue::Kind::Int: {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, *value.intValue());
            out.append(buf, size_t(r.ptr - buf));
            return;
        }
        case KTValue::Kind::Double: {
            // "%.17g" in the C locale; infinities and NaN have no JSON form.
            const double d = *value.doubleValue();
            if (!std::isfinite(d)) {
                out.append("null", 4);
                return;
            }
            char buf[40];
            const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
            out.append(buf, size_t(r.ptr - buf));
            return;
        }
        case KTValue::Kind::String:
            write_string(out, *value.string());
            return;
        case KTValue::Kind::Array: {
            const KTArray a = value.array();
            if (!a) break;
            out.push_back('[');
            bool first = true;
            for (const KTValue& v : *a) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, v);
            }
            out.push_back(']');
            return;
        }
        case KTValue::Kind::Object: {
            const KTObject o = value.object();
            if (!o) break;
            out.push_back('{');
            bool first = true;
            for (const KTObjectData::Member& m : *o) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, m.first);
                out.push_back(':');
                write_value(out, m.second);
            }
            out.push_back('}');
            return;
        }
        default:
            break;
    }
    out.append("null", 4);
}

}  // namespace

namespace KTJSON {

KTValue parse(std::string_view bytes, std::string* error) {
    KTJSONReader r;
    r.p = bytes.data();
    r.end = bytes.data() + bytes.size();
    if (bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) r.p += 3;
    KTValue value;
    if (r.read_value(value)) {
        r.skip_ws();
        if (r.p == r.end) return value;
        r.fail("text after the value");
    }
    if (error) *error = r.failed ? r.error : "not JSON";
    return KTValue();
}

std::string dataWithObject(const KTValue& value) {
    std::string out;
    write_value(out, value);
    return out;
}

void write(std::string& out, const KTValue& value) {
    write_value(out, value);
}

}  // namespace KTJSON
