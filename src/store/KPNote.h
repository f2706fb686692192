// Plain helpers on note records that the store, the board and the pad share:
// the title of a note, the colour names and the first board's name. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KTJSON.h"

// The name of the first board, the one whose id is the empty string.
extern const char* const KPFirstBoard;

// The six paper colour names, in menu order; white paper has no colour name.
const std::vector<std::string>& KPColorNames();

// The first line of the text that is not blank, trimmed of tabs and Unicode
// space separators; "Blank Page" when there is none. Lines end at a line feed
// or a carriage return, so a note whose lines end in CR LF, as a web form sends
// them, gets its title without the CR.
std::string KPNoteTitle(std::string_view text);
std::string KPNoteTitle(const KTObject& note);
