#include "KTJSON.h"

#include <locale.h>
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

// SSE2 is part of every x86-64; KT_JSON_PORTABLE builds the plain C++ paths instead.
#if defined(__SSE2__) && !defined(KT_JSON_PORTABLE)
#define KT_SSE2 1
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

// Writes a code point as UTF-8 (1 to 4 bytes) and gives the end.
char* put_utf8(char* w, unsigned cp) {
    if (cp < 0x80) {
        *w++ = char(cp);
    } else if (cp < 0x800) {
        *w++ = char(0xC0 | cp >> 6);
        *w++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = char(0xE0 | cp >> 12);
        *w++ = char(0x80 | (cp >> 6 & 0x3F));
        *w++ = char(0x80 | (cp & 0x3F));
    } else {
        *w++ = char(0xF0 | cp >> 18);
        *w++ = char(0x80 | (cp >> 12 & 0x3F));
        *w++ = char(0x80 | (cp >> 6 & 0x3F));
        *w++ = char(0x80 | (cp & 0x3F));
    }
    return w;
}

#if defined(KT_SSE2)

// Shifts the bytes of cur up by N places, filling in from the end of prev: the
// value each byte had N bytes before it.
template <int N>
__m128i before(__m128i cur, __m128i prev) {
    return _mm_or_si128(_mm_slli_si128(cur, N), _mm_srli_si128(prev, 16 - N));
}

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
// 16 bytes at a time with no branch on the data: every byte is classified,
// and the continuation bytes that the lead bytes call for must be exactly the
// continuation bytes present.
bool utf8_valid(const char* s, const char* e) {
    const __m128i zero = _mm_setzero_si128();
    __m128i prev = zero, prev2 = zero, prev3 = zero, prev4 = zero, err = zero;
    auto block = [&](__m128i cur) __attribute__((always_inline)) {
        const __m128i high = _mm_cmplt_epi8(cur, zero);                // 80..FF
        const __m128i cont = _mm_cmplt_epi8(cur, _mm_set1_epi8(-64));  // 80..BF
        const __m128i lead2 = _mm_andnot_si128(cont, high);            // C0..FF
        const __m128i lead3 = _mm_and_si128(_mm_cmpgt_epi8(cur, _mm_set1_epi8(-33)), high);  // E0..
        const __m128i lead4 = _mm_and_si128(_mm_cmpgt_epi8(cur, _mm_set1_epi8(-17)), high);  // F0..
        // C0, C1 and F5..FF never occur.
        __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(cur, _mm_set1_epi8(-64)),
                                   _mm_cmpeq_epi8(cur, _mm_set1_epi8(-63)));
        bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpgt_epi8(cur, _mm_set1_epi8(-12)), high));
        const __m128i want =
            _mm_or_si128(before<1>(lead2, prev2),
                         _mm_or_si128(before<2>(lead3, prev3), before<3>(lead4, prev4)));
        bad = _mm_or_si128(bad, _mm_xor_si128(want, cont));
        // The byte after E0, ED, F0 and F4 has a narrower range.
        const __m128i b1 = before<1>(cur, prev);
        const auto after = [&](int lead, __m128i out_of_range) {
            return _mm_and_si128(_mm_cmpeq_epi8(b1, _mm_set1_epi8(char(lead))), out_of_range);
        };
        bad = _mm_or_si128(bad, after(0xE0, _mm_cmplt_epi8(cur, _mm_set1_epi8(char(0xA0)))));
        bad = _mm_or_si128(bad, after(0xED, _mm_cmpgt_epi8(cur, _mm_set1_epi8(char(0x9F)))));
        bad = _mm_or_si128(bad, after(0xF0, _mm_cmplt_epi8(cur, _mm_set1_epi8(char(0x90)))));
        bad = _mm_or_si128(bad, after(0xF4, _mm_cmpgt_epi8(cur, _mm_set1_epi8(char(0x8F)))));
        err = _mm_or_si128(err, bad);
        prev = cur;
        prev2 = lead2;
        prev3 = lead3;
        prev4 = lead4;
    };
    for (; e - s >= 16; s += 16) block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    if (s < e) {
        alignas(16) char tail[16] = {};
        std::memcpy(tail, s, size_t(e - s));
        block(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    }
    block(zero);  // a sequence cut short by the end still wants its continuation bytes
    return _mm_movemask_epi8(err) == 0;
}

#else

// For each lead byte: the length of its sequence (0: cannot begin one) and
// the range of the byte after it, which is where overlong forms, encoded
// surrogates and code points above U+10FFFF are refused.
struct Lead {
    uint8_t len, lo, hi;
};

constexpr std::array<Lead, 256> make_leads() {
    std::array<Lead, 256> t{};
    for (unsigned c = 0; c < 256; c++) {
        if (c < 0x80)
            t[c] = {1, 0, 0};
        else if (c >= 0xC2 && c <= 0xDF)
            t[c] = {2, 0x80, 0xBF};
        else if (c >= 0xE0 && c <= 0xEF)
            t[c] = {3, uint8_t(c == 0xE0 ? 0xA0 : 0x80), uint8_t(c == 0xED ? 0x9F : 0xBF)};
        else if (c >= 0xF0 && c <= 0xF4)
            t[c] = {4, uint8_t(c == 0xF0 ? 0x90 : 0x80), uint8_t(c == 0xF4 ? 0x8F : 0xBF)};
    }
    return t;
}

constexpr std::array<Lead, 256> LEADS = make_leads();

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool utf8_valid(const char* begin, const char* stop) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(begin);
    const unsigned char* e = reinterpret_cast<const unsigned char*>(stop);
    while (s < e) {
        if (e - s >= 8) {
            uint64_t w;
            std::memcpy(&w, s, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                s += 8;
                continue;
            }
        }
        const Lead lead = LEADS[*s];
        if (lead.len == 1) {
            s++;
            continue;
        }
        if (lead.len == 0 || e - s < lead.len || s[1] < lead.lo || s[1] > lead.hi) return false;
        for (int i = 2; i < lead.len; i++)
            if ((s[i] & 0xC0) != 0x80) return false;
        s += lead.len;
    }
    return true;
}

#endif

// The first double quote or backslash in [p, end), or end. `high` is set to
// the first byte before it that is not ASCII, and stays nullptr if there is none.
__attribute__((always_inline)) inline const char* scan_string(const char* p, const char* end,
                                                              const char*& high) {
#if defined(KT_SSE2)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const auto stops = [&](__m128i v) {
        return unsigned(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash))));
    };
    while (end - p >= 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const uint32_t stop = stops(v0) | stops(v1) << 16;
        const uint32_t top = unsigned(_mm_movemask_epi8(v0)) | unsigned(_mm_movemask_epi8(v1))
                                                                   << 16;
        if (stop) {
            const uint32_t before = top & (stop - 1);
            if (before && !high) high = p + std::countr_zero(before);
            return p + std::countr_zero(stop);
        }
        if (top && !high) high = p + std::countr_zero(top);
        p += 32;
    }
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned stop = stops(v);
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

// The bytes the writer escapes: those below 20 hex, the double quote, the backslash.
constexpr std::array<bool, 256> make_escaped() {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; c++) t[c] = c < 0x20 || c == '"' || c == '\\';
    return t;
}

constexpr std::array<bool, 256> ESCAPED = make_escaped();

// The first byte in [p, end) that the writer escapes, or end. [begin, end) is
// the whole string, so a last short step can look at its final 16 bytes again.
inline const char* scan_plain(const char* begin, const char* p, const char* end) {
#if defined(KT_SSE2)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i ctl = _mm_set1_epi8(0x1F);
    const auto stops = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, ctl), v);
        return unsigned(_mm_movemask_epi8(
            _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)))));
    };
    for (; end - p >= 16; p += 16)
        if (const unsigned stop = stops(p)) return p + std::countr_zero(stop);
    if (p < end && end - begin >= 16) {
        const char* at = end - 16;
        const unsigned stop = stops(at) >> (p - at);  // bits from p on
        return stop ? p + std::countr_zero(stop) : end;
    }
#else
    (void)begin;
#endif
    while (p < end && !ESCAPED[static_cast<unsigned char>(*p)]) p++;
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
    bool read_escape(char*& w);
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
    // Escapes. Find the closing quote first, noting where the escapes are: the
    // raw bytes bound the decoded length, so the string is sized once and
    // decoded straight into place.
    constexpr int NOTED = 32;
    const char* escapes[NOTED];
    int noted = 0;
    const char* close = q;
    while (close < end && *close != '"') {
        if (noted < NOTED) escapes[noted] = close;
        noted++;
        close += 2;  // past the backslash and the byte it escapes
        if (close >= end) {
            close = end;
            break;
        }
        close = scan_string(close, end, high);
    }
    // Escapes give only whole UTF-8 sequences and are ASCII in the raw text,
    // so checking the raw bytes checks the decoded string. A failure waits for
    // the end of the string: an escape error before it wins.
    const bool bad = high && !utf8_valid(high, close);
    out.resize(size_t(close - start));
    char* w = out.data();
    const char* run = start;
    for (int i = 0; i < noted && i < NOTED; i++) {
        if (escapes[i] < run) continue;  // the second half of a surrogate pair
        std::memcpy(w, run, size_t(escapes[i] - run));
        w += escapes[i] - run;
        p = escapes[i];
        if (!read_escape(w)) return false;
        run = p;
    }
    p = run;
    // Beyond the escapes noted: look for each one.
    while (p < close) {
        if (*p == '\\') {
            if (!read_escape(w)) return false;
            continue;
        }
        const void* next = std::memchr(p, '\\', size_t(close - p));
        const char* run_end = next ? static_cast<const char*>(next) : close;
        std::memcpy(w, p, size_t(run_end - p));
        w += run_end - p;
        p = run_end;
    }
    if (p == end) return fail("a string does not end");
    p++;
    if (bad) return fail("a string is not UTF-8");
    out.resize(size_t(w - out.data()));
    return true;
}

// Entered on the backslash; writes what the escape stands for at w, which
// never needs more room than the escape's own text.
bool KTJSONReader::read_escape(char*& w) {
    if (end - p < 2) return fail("a string does not end");
    const char e = p[1];
    p += 2;
    switch (e) {
        case '"':
        case '\\':
        case '/':
            *w++ = e;
            return true;
        case 'b':
            *w++ = '\b';
            return true;
        case 'f':
            *w++ = '\f';
            return true;
        case 'n':
            *w++ = '\n';
            return true;
        case 'r':
            *w++ = '\r';
            return true;
        case 't':
            *w++ = '\t';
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
    w = put_utf8(w, cp);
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
    // The hint is a slowly falling maximum of recent sizes, kept small; an
    // object given far more room than it used gives the rest back.
    const size_t size = m.size() < 64 ? m.size() : 64;
    object_hint = size >= object_hint ? size : object_hint - object_hint / 8;
    if (m.capacity() > 2 * m.size()) m.shrink_to_fit();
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

const KTArrayData* KTValue::arrayPtr() const {
    const KTArray* a = std::get_if<KTArray>(&v_);
    return a ? a->get() : nullptr;
}

const KTObjectData* KTValue::objectPtr() const {
    const KTObject* o = std::get_if<KTObject>(&v_);
    return o ? o->get() : nullptr;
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

// Appends to a string through a raw cursor: the string is grown ahead in large
// steps, so each token is a plain store, and trimmed to its length at the end.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {
        const size_t used = out.size();
        out_.resize(std::max(out_.capacity(), used + 256));
        p_ = out_.data() + used;
        lim_ = out_.data() + out_.size();
    }
    ~Writer() { out_.resize(size_t(p_ - out_.data())); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void value(const KTValue& v);

  private:
    __attribute__((always_inline)) void need(size_t n) {
        if (size_t(lim_ - p_) < n) grow(n);
    }
    __attribute__((noinline)) void grow(size_t n) {
        const size_t used = size_t(p_ - out_.data());
        out_.resize(std::max(out_.size() * 2, used + n));
        p_ = out_.data() + used;
        lim_ = out_.data() + out_.size();
    }
    void put(char c) {
        need(1);
        *p_++ = c;
    }
    void put(const char* s, size_t n) {
        need(n);
        std::memcpy(p_, s, n);
        p_ += n;
    }
    void string(const std::string& s);

    std::string& out_;
    char* p_;
    char* lim_;
};

void Writer::string(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    const char* p = s.data();
    const char* end = p + s.size();
    // Room for the quotes and every byte unescaped; each escape makes room anew.
    need(s.size() + 2);
    *p_++ = '"';
    for (;;) {
        const char* q = scan_plain(s.data(), p, end);
        std::memcpy(p_, p, size_t(q - p));
        p_ += q - p;
        if (q == end) break;
        need(size_t(end - q) + 6);
        const unsigned char c = static_cast<unsigned char>(*q);
        *p_++ = '\\';
        switch (c) {
            case '"':
                *p_++ = '"';
                break;
            case '\\':
                *p_++ = '\\';
                break;
            case '\t':
                *p_++ = 't';
                break;
            case '\n':
                *p_++ = 'n';
                break;
            case '\r':
                *p_++ = 'r';
                break;
            default:
                p_[0] = 'u';
                p_[1] = '0';
                p_[2] = '0';
                p_[3] = hex[c >> 4];
                p_[4] = hex[c & 15];
                p_ += 5;
        }
        p = q + 1;
    }
    *p_++ = '"';
}

void Writer::value(const KTValue& v) {
    switch (v.kind()) {
        case KTValue::Kind::Bool:
            if (*v.boolValue())
                put("true", 4);
            else
                put("false", 5);
            return;
        case KTValue::Kind::Int:
            need(24);
            p_ = std::to_chars(p_, lim_, *v.intValue()).ptr;
            return;
        case KTValue::Kind::Double: {
            // "%.17g" in the C locale; infinities and NaN have no JSON form.
            const double d = *v.doubleValue();
            if (!std::isfinite(d)) break;
            need(32);
            p_ = std::to_chars(p_, lim_, d, std::chars_format::general, 17).ptr;
            return;
        }
        case KTValue::Kind::String:
            string(*v.string());
            return;
        case KTValue::Kind::Array: {
            const KTArrayData* a = v.arrayPtr();
            if (!a) break;
            put('[');
            bool first = true;
            for (const KTValue& e : *a) {
                if (!first) put(',');
                first = false;
                value(e);
            }
            put(']');
            return;
        }
        case KTValue::Kind::Object: {
            const KTObjectData* o = v.objectPtr();
            if (!o) break;
            put('{');
            bool first = true;
            for (const KTObjectData::Member& m : *o) {
                if (!first) put(',');
                first = false;
                string(m.first);
                put(':');
                value(m.second);
            }
            put('}');
            return;
        }
        default:
            break;
    }
    put("null", 4);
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
    write(out, value);
    return out;
}

void write(std::string& out, const KTValue& value) {
    Writer w(out);
    w.value(value);
}

}  // namespace KTJSON
