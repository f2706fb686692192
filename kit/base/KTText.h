// Unicode helpers for UTF-8 text held in std::string: casing, trimming, word
// splitting, and counting and cutting by UTF-16 units without splitting a
// character. Plain functions, any thread; implemented over Qt in kt_base_qt.
// A byte that is not valid UTF-8 counts as one U+FFFD (one UTF-16 unit).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Full Unicode lower-casing of the whole text ("İ" gives "i̇"). Invalid bytes
// come out as U+FFFD.
std::string kt_lower(std::string_view s);

// The first composed character sequence fully upper-cased ("ß" gives "SS",
// "é" gives "É"); the rest is kept byte for byte.
std::string kt_upper_first(std::string_view s);

// Removes white space and line breaks at both ends: tab, LF, VT, FF, CR, U+0085,
// the space separators (category Zs, the no-break space among them), U+2028 and U+2029.
std::string kt_trim(std::string_view s);

// Removes blanks at both ends: the tab and the space separators (category Zs).
// Line breaks, the carriage return included, stay.
std::string kt_trim_blanks(std::string_view s);

// The text split at every space (U+0020 only; tabs and line feeds belong to a
// word), empty pieces dropped.
std::vector<std::string> kt_split_words(std::string_view s);

// The text split at every run of white space or line breaks (as kt_trim
// counts them), empty pieces dropped.
std::vector<std::string> kt_split_white(std::string_view s);

// The length of the text in UTF-16 units.
size_t kt_utf16_count(std::string_view s);

// The longest prefix of at most maxUnits UTF-16 units that ends between two
// composed character sequences (a surrogate pair or a base character with its
// marks is never cut). The whole text when it is short enough.
std::string kt_utf16_prefix(std::string_view s, size_t maxUnits);

// The UTF-16 offset where the composed character sequence holding the unit at
// `index` begins; the text's length when index is at or past the end.
size_t kt_composed_start(std::string_view s, size_t index);

// The UTF-16 offset just past the composed character sequence holding the unit
// at `index`; the text's length when index is at or past the end.
size_t kt_composed_end(std::string_view s, size_t index);

// Whether byte offset p of the text lies between two grapheme clusters (a
// surrogate pair, an emoji sequence, a base character with its marks and
// CR LF are each one). The start and the end of the text are; a place inside
// a UTF-8 sequence is not. Looks at the text around p only.
bool kt_is_grapheme_boundary(std::string_view s, size_t p);
