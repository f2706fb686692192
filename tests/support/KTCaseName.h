// Names the cases of parameterized GoogleTest suites after their own words, so
// the test list reads "Failures/....../silentClose" instead of a dump of the
// parameter's bytes. Header only; used by the suites' name generators.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The letters and digits of the words, every run of other characters one "_",
// cut at the end of a word after at most `most` characters. With an index the
// name starts with it, which keeps apart cases whose words read alike once cut
// (or have none, like "[ ]").
inline std::string KTCaseName(std::string_view words, long index = -1, size_t most = 40) {
    std::string name;
    for (const char c : words) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    if (name.size() > most) {
        const size_t cut = name.rfind('_', most);
        name.resize(cut != std::string::npos && cut > 0 ? cut : most);
    }
    if (index >= 0)
        name = name.empty() ? std::to_string(index) : std::to_string(index) + "_" + name;
    return name.empty() ? "unnamed" : name;
}
