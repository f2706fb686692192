// The desk: a small read-only HTML page listing every app and document and,
// for the Notes app, its boards and the notes on each. Stateless; rendered
// on the worker thread of each request.
#pragma once

#include <string>
#include <string_view>

class ArkStore;

namespace ArkDesk {
// The whole page, every text from the documents HTML-escaped.
std::string page(ArkStore& store);

// Text made safe for HTML content and attribute values.
std::string escape(std::string_view text);

// A note's title: its first line that is not blank, trimmed; "Blank Page"
// when there is none.
std::string noteTitle(std::string_view text);
}  // namespace ArkDesk
