#include "KPNote.h"

const char* const KPFirstBoard = "Corkboard";

const std::vector<std::string>& KPColorNames() {
    static const std::vector<std::string> names = {"yellow", "blue",   "green",
                                                   "pink",   "purple", "gray"};
    return names;
}

namespace {

// Decodes one UTF-8 character at s[i]; a malformed byte counts as itself.
char32_t decode(std::string_view s, size_t i, size_t* len) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) n = 1;
    if (n == 1) {
        *len = 1;
        return b;
    }
    char32_t c = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    *len = n;
    return c;
}

// The tab and the characters of Unicode category Zs.
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimBlanks(std::string_view line) {
    size_t start = 0;
    while (start < line.size()) {
        size_t len;
        if (!isBlank(decode(line, start, &len))) break;
        start += len;
    }
    size_t end = start;  // one past the last non-blank character
    for (size_t i = start; i < line.size();) {
        size_t len;
        const char32_t c = decode(line, i, &len);
        i += len;
        if (!isBlank(c)) end = i;
    }
    return line.substr(start, end - start);
}

}  // namespace

std::string KPNoteTitle(std::string_view text) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        // A carriage return ends a line too (CR LF as one end): kept, it would
        // show as a break of its own on a card, or a control character in the
        // window's title. Looked for within the line only: the title is typed
        // into, and a note may be one long paragraph.
        if (const size_t cr = text.substr(pos, end - pos).find('\r'); cr != std::string_view::npos)
            end = pos + cr;
        const std::string_view line = trimBlanks(text.substr(pos, end - pos));
        if (!line.empty()) return std::string(line);
        pos = end + 1;
    }
    return "Blank Page";
}

std::string KPNoteTitle(const KTObject& note) {
    const std::string* text = note ? note->ktString("text") : nullptr;
    return KPNoteTitle(text ? std::string_view(*text) : std::string_view());
}
