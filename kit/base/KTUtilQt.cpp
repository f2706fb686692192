// KTSentence needs the Unicode upper-casing of KTText, which is Qt-backed.
#include "KTText.h"
#include "KTUtil.h"

std::string KTSentence(std::string_view message) {
    if (message.empty()) return {};
    std::string s = kt_upper_first(message);
    const char last = s.back();
    if (last != '.' && last != '?' && last != '!') s += '.';
    return s;
}
