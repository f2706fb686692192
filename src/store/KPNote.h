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
// space separators (a carriage return is kept); "Blank Page" when there is none.
std::string KPNoteTitle(std::string_view text);
std::string KPNoteTitle(const KTObject& note);
// The title as the views show it (cards, the window title, alerts, screen
// readers): a carriage return ends a line as a line feed does, so a note whose
// lines end in CR LF, as a web form sends them, shows no stray break.
std::string KPNoteShownTitle(std::string_view text);
std::string KPNoteShownTitle(const KTObject& note);
