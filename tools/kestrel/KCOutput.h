// How the companion prints records: tab-separated lines for people and
// scripts, or the records' JSON as the store holds them. Plain functions over
// the store's queries; main thread (the store's records live there).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KTJSON.h"

class KPStore;

namespace KCOutput {

// A field for a tab-separated line: tabs, carriage returns and line feeds
// become spaces, so every record stays on one line with its columns.
std::string field(std::string_view text);

// The note's colour name, or "white" for none.
std::string colorOf(const KTObject& note);

// ID, colour, board name and title.
std::string noteLine(const KPStore& store, const KTObject& note);
// ID and name.
std::string boardLine(const KTObject& board);

// A few "key<TAB>value" lines, a blank line, then the whole text.
std::string showText(const KPStore& store, const KTObject& note);

// A JSON array of the records, compact.
std::string jsonArray(const std::vector<KTObject>& records);

// A stamp in milliseconds as local ISO 8601 time; "-" for 0.
std::string isoTime(int64_t ms);

// Writes text and a line feed to standard output.
void line(std::string_view text);
// Writes "kestrel: " + message and a line feed to standard error.
void complain(std::string_view message);

}  // namespace KCOutput
