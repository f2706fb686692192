// The Unicode tables (casing, categories, grapheme boundaries) come from Qt;
// the UTF-8 decoding is our own so that every function counts invalid bytes
// the same way.
#include "KTText.h"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The code point at s[i] and its length in bytes; a byte that does not start a
// well-formed sequence gives U+FFFD with length 1.
char32_t decodeAt(std::string_view s, size_t i, size_t* len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    *len = 1;
    if (b0 < 0x80) return b0;
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return kReplacement;
    }
    if (i + need >= s.size()) return kReplacement;  // cut short by the end
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return kReplacement;
    cp = (cp << 6) | (b1 & 0x3F);
    for (size_t k = 2; k <= need; k++) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!isContinuation(b)) return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
    }
    *len = need + 1;
    return cp;
}

size_t unitsOf(char32_t cp) {
    return cp > 0xFFFF ? 2 : 1;
}

// The text as UTF-16, with the byte offset of every unit (and of the end) when
// asked for, so that UTF-16 positions can be mapped back to bytes.
struct Utf16 {
    QString text;
    std::vector<size_t> byteAt;
};

Utf16 toUtf16(std::string_view s, bool withOffsets) {
    Utf16 u;
    u.text.reserve(qsizetype(s.size()));
    if (withOffsets) u.byteAt.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
        size_t len;
        const char32_t cp = decodeAt(s, i, &len);
        if (cp > 0xFFFF) {
            u.text.append(QChar(QChar::highSurrogate(cp)));
            u.text.append(QChar(QChar::lowSurrogate(cp)));
            if (withOffsets) {
                u.byteAt.push_back(i);
                u.byteAt.push_back(i);  // the low surrogate is no place to cut
            }
        } else {
            u.text.append(QChar(char16_t(cp)));
            if (withOffsets) u.byteAt.push_back(i);
        }
        i += len;
    }
    if (withOffsets) u.byteAt.push_back(s.size());
    return u;
}

std::string toStd(const QString& q) {
    const QByteArray b = q.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

bool isAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isWhite(char32_t cp) {
    return QChar::isSpace(cp);
}
bool isBlank(char32_t cp) {
    return cp == '\t' || QChar::category(cp) == QChar::Separator_Space;
}

template <typename Pred>
std::string trimWhere(std::string_view s, Pred drop) {
    size_t begin = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        const char32_t cp = decodeAt(s, i, &len);
        if (!drop(cp)) {
            if (begin == s.size()) begin = i;
            end = i + len;
        }
        i += len;
    }
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

// The boundary finder placed over the whole text, for the composed sequences.
QTextBoundaryFinder graphemes(const QString& text) {
    return QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, text);
}

size_t startAt(const QString& text, size_t index) {
    QTextBoundaryFinder finder = graphemes(text);
    finder.setPosition(qsizetype(index));
    if (finder.isAtBoundary()) return index;
    const qsizetype p = finder.toPreviousBoundary();
    return p < 0 ? 0 : size_t(p);
}

}  // namespace

std::string kt_lower(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    return toStd(toUtf16(s, false).text.toLower());
}

std::string kt_upper_first(std::string_view s) {
    if (s.empty()) return {};
    const Utf16 u = toUtf16(s, true);
    QTextBoundaryFinder finder = graphemes(u.text);
    qsizetype end = finder.toNextBoundary();
    if (end <= 0) end = u.text.size();
    std::string out = toStd(u.text.left(end).toUpper());
    out.append(s.substr(u.byteAt[size_t(end)]));
    return out;
}

std::string kt_trim(std::string_view s) {
    return trimWhere(s, isWhite);
}

std::string kt_trim_blanks(std::string_view s) {
    return trimWhere(s, isBlank);
}

std::vector<std::string> kt_split_words(std::string_view s) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= s.size()) {
        size_t space = s.find(' ', start);
        if (space == std::string_view::npos) space = s.size();
        if (space > start) words.emplace_back(s.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

std::vector<std::string> kt_split_white(std::string_view s) {
    std::vector<std::string> words;
    size_t wordStart = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        const char32_t cp = decodeAt(s, i, &len);
        if (isWhite(cp)) {
            if (wordStart != std::string_view::npos) {
                words.emplace_back(s.substr(wordStart, i - wordStart));
                wordStart = std::string_view::npos;
            }
        } else if (wordStart == std::string_view::npos) {
            wordStart = i;
        }
        i += len;
    }
    if (wordStart != std::string_view::npos) words.emplace_back(s.substr(wordStart));
    return words;
}

size_t kt_utf16_count(std::string_view s) {
    size_t units = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        units += unitsOf(decodeAt(s, i, &len));
        i += len;
    }
    return units;
}

std::string kt_utf16_prefix(std::string_view s, size_t maxUnits) {
    if (kt_utf16_count(s) <= maxUnits) return std::string(s);
    const Utf16 u = toUtf16(s, true);
    return std::string(s.substr(0, u.byteAt[startAt(u.text, maxUnits)]));
}

size_t kt_composed_start(std::string_view s, size_t index) {
    const QString text = toUtf16(s, false).text;
    if (index >= size_t(text.size())) return size_t(text.size());
    return startAt(text, index);
}

size_t kt_composed_end(std::string_view s, size_t index) {
    const QString text = toUtf16(s, false).text;
    if (index >= size_t(text.size())) return size_t(text.size());
    QTextBoundaryFinder finder = graphemes(text);
    finder.setPosition(qsizetype(index));
    const qsizetype p = finder.toNextBoundary();
    return p < 0 ? size_t(text.size()) : size_t(p);
}

namespace {

// Two ASCII bytes other than CR LF always have a cluster boundary between
// them: every rule that joins characters needs one outside ASCII.
bool asciiCut(std::string_view s, size_t p) {
    const auto a = static_cast<unsigned char>(s[p - 1]), b = static_cast<unsigned char>(s[p]);
    return a < 0x80 && b < 0x80 && !(a == '\r' && b == '\n');
}

// How far from p the rules are asked: far past any cluster met in text, and
// a sure boundary (two ASCII bytes) ends the look sooner.
constexpr size_t kLookBytes = 1024;

}  // namespace

bool kt_is_grapheme_boundary(std::string_view s, size_t p) {
    if (p == 0 || p >= s.size()) return p == 0 || p == s.size();
    if (isContinuation(static_cast<unsigned char>(s[p]))) return false;
    if (asciiCut(s, p)) return true;
    size_t from = p, to = p;
    while (from > 0 && p - from < kLookBytes && !(from < p && asciiCut(s, from))) --from;
    while (from > 0 && isContinuation(static_cast<unsigned char>(s[from]))) --from;
    while (to < s.size() && to - p < kLookBytes && !(to > p && asciiCut(s, to))) ++to;
    const Utf16 u = toUtf16(s.substr(from, to - from), true);
    const auto unit = std::lower_bound(u.byteAt.begin(), u.byteAt.end(), p - from);
    if (unit == u.byteAt.end() || *unit != p - from) return false;
    QTextBoundaryFinder finder = graphemes(u.text);
    finder.setPosition(qsizetype(unit - u.byteAt.begin()));
    return finder.isAtBoundary();
}
