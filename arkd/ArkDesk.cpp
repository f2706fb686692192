/*
 * Renders the desk as one HTML string that grows by appending. page writes a table per app from
 * the store's list, then notesSection reads the two Notes documents, spreads the notes over their
 * boards and adds a table for each board that has some. Names, titles and messages that come from
 * the store go through escape on their way into the string, and new output has to do the same.
 */
#include "ArkDesk.h"

#include <KTJSON.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "ArkStore.h"

namespace {

// The length of the blank (tab or Unicode space separator) starting at s[i], or 0.
size_t blankAt(std::string_view s, size_t i) {
    // Reading past the end gives 0, which matches no separator byte, so a sequence cut off at the
    // end of the text counts as no blank.
    const auto byte = [&](size_t k) {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
    };
    const unsigned c = byte(i);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && byte(i + 1) == 0xA0) return 2;                         // U+00A0
    if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && byte(i + 1) == 0x80) {
        const unsigned d = byte(i + 2);
        // The range stops at 0x8A, so the zero width space U+200B (E2 80 8B) is not a blank.
        if ((d >= 0x80 && d <= 0x8A) || d == 0xAF) return 3;  // U+2000..200A, U+202F
    }
    if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trimBlanks(std::string_view line) {
    size_t n;
    while (!line.empty() && (n = blankAt(line, 0)) > 0) line.remove_prefix(n);
    // Walk forward to find where trailing blanks begin, since UTF-8 is read left to right.
    size_t end = 0;
    for (size_t i = 0; i < line.size();) {
        const size_t b = blankAt(line, i);
        if (b == 0) {
            // Stepping one byte at a time through a longer character is fine: its continuation
            // bytes lie in 0x80..0xBF and cannot be taken for the first byte of a blank.
            ++i;
            end = i;
        } else {
            // A blank moves i but not end, so it is kept only if text follows. For "a b  " end
            // goes to 1, then 3, and stays there, giving "a b".
            i += b;
        }
    }
    return line.substr(0, end);
}

std::string date(int64_t ms) {
    const time_t seconds = time_t(ms / 1000);
    struct tm local {};
    // localtime_r fills our own struct; plain localtime shares one between threads, and pages are
    // rendered on several workers.
    localtime_r(&seconds, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Kilobytes are rounded to the nearest: 1535 bytes give (1535 + 512) / 1024 = 1 KB, 1536 give 2
// KB.
std::string size(int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) return std::to_string((bytes + 512) / 1024) + " KB";
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

// The paper colours a note may name; anything else is shown as its name only.
const char* swatch(const std::string& color) {
    static const std::map<std::string, const char*> kPapers = {
        {"yellow", "#fbeea0"}, {"blue", "#bcd9f4"},   {"green", "#c6eab0"},
        {"pink", "#f7c6d9"},   {"purple", "#d9c8f0"}, {"gray", "#d8d8d8"},
    };
    const auto it = kPapers.find(color);
    return it == kPapers.end() ? nullptr : it->second;
}

// No error string is passed on, so a document that cannot be read looks the same here as one that
// does not exist.
KTObject documentOf(ArkStore& store, const char* name) {
    const auto body = store.get("Notes", name);
    if (!body) return nullptr;
    return KTJSON::parse(*body).object();
}

struct Board {
    std::string id;
    std::string name;
    int64_t created = 0;
    std::vector<KTObject> notes;
};

void notesSection(ArkStore& store, std::string& html) {
    const KTObject notesDoc = documentOf(store, "notes.json");
    const KTObject boardsDoc = documentOf(store, "boards.json");
    if (!notesDoc && !boardsDoc) return;

    std::vector<Board> boards;
    // The built-in board sits at index 0 and takes every note without a board of its own. Its
    // empty id cannot clash, because listed boards with an empty id are skipped below.
    boards.push_back({"", "Corkboard", 0, {}});
    if (const KTArray items = boardsDoc ? boardsDoc->ktArray("items") : nullptr) {
        std::vector<Board> named;
        std::set<std::string> seen;  // a board listed twice counts once, as first listed
        for (const KTValue& item : *items) {
            const KTObject b = item.object();
            const std::string* id = b ? b->ktString("id") : nullptr;
            // The id is recorded before the deleted test, so a deleted first listing also hides a
            // later live one with the same id. The null test has to stay ahead of the uses of id.
            if (!id || id->empty() || !seen.insert(*id).second || b->ktLong("deleted") != 0) {
                continue;
            }
            const std::string* name = b->ktString("name");
            named.push_back({*id, name ? *name : "", b->ktLong("created"), {}});
        }
        // Oldest first. Ids are unique by now, so the tie-break gives the same order on each
        // rendering. Only the listed boards are sorted, which keeps the built-in one in front.
        std::sort(named.begin(), named.end(), [](const Board& a, const Board& b) {
            return a.created != b.created ? a.created < b.created : a.id < b.id;
        });
        boards.insert(boards.end(), named.begin(), named.end());
    }

    if (const KTArray notes = notesDoc ? notesDoc->ktArray("notes") : nullptr) {
        for (const KTValue& item : *notes) {
            const KTObject note = item.object();
            if (!note || note->ktLong("deleted") > 0) continue;
            // A note whose board is missing or deleted is on the first board.
            size_t at = 0;
            if (const std::string* board = note->ktString("board")) {
                // Starts at 1 because index 0 is already the fallback.
                for (size_t i = 1; i < boards.size(); ++i) {
                    if (boards[i].id == *board) at = i;
                }
            }
            boards[at].notes.push_back(note);
        }
    }

    html += "<h2>Notes: boards</h2>\n";
    for (Board& board : boards) {
        // Newest first, the reverse of the boards, and the greater id first on a tie: (5, "a"),
        // (9, "b"), (5, "c") come out as b, c, a. A missing id compares as an empty one.
        std::sort(board.notes.begin(), board.notes.end(), [](const KTObject& a, const KTObject& b) {
            const int64_t ca = a->ktLong("created"), cb = b->ktLong("created");
            if (ca != cb) return ca > cb;
            const std::string* ia = a->ktString("id");
            const std::string* ib = b->ktString("id");
            return (ia ? *ia : "") > (ib ? *ib : "");
        });
        html += "<h3>" + ArkDesk::escape(board.name) + " <small>(" +
                std::to_string(board.notes.size()) +
                (board.notes.size() == 1 ? " note" : " notes") + ")</small></h3>\n";
        // An empty board still shows its heading with "(0 notes)", just no table.
        if (board.notes.empty()) continue;
        html += "<table><tr><th>title</th><th>colour</th><th>date</th></tr>\n";
        for (const KTObject& note : board.notes) {
            const std::string* text = note->ktString("text");
            const std::string* color = note->ktString("color");
            const std::string colorName = color ? *color : "white";
            // A note without a colour is shown as white with a white swatch. A colour outside the
            // table gives null, and then only its name is printed.
            const char* paper = color ? swatch(*color) : "#ffffff";
            html +=
                "<tr><td>" + ArkDesk::escape(ArkDesk::noteTitle(text ? *text : "")) + "</td><td>";
            if (paper)
                html +=
                    std::string("<span class=\"sw\" style=\"background:") + paper + "\"></span>";
            html += ArkDesk::escape(colorName) + "</td><td>" + date(note->ktLong("created")) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }
}

}  // namespace

std::string ArkDesk::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Each character is replaced once in a single pass, so the "&" of an entity just written
        // is not escaped again: "a<b&" becomes "a&lt;b&amp;".
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ArkDesk::noteTitle(std::string_view text) {
    while (true) {
        const size_t nl = text.find('\n');
        // On the last line nl is npos and substr takes all that is left. For "\n  Milk \nEggs" the
        // first pass finds an empty line, the second returns "Milk".
        const std::string_view line = trimBlanks(text.substr(0, nl));
        if (!line.empty()) return std::string(line);
        if (nl == std::string_view::npos) return "Blank Page";
        text.remove_prefix(nl + 1);
    }
}

std::string ArkDesk::page(ArkStore& store) {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>arkd desk</title>\n"
        "<style>body{font:14px sans-serif;margin:2em;color:#222}table{border-collapse:collapse;"
        "margin-bottom:1em}td,th{padding:2px 12px 2px 0;text-align:left}th{color:#777;"
        "font-weight:normal}.sw{display:inline-block;width:10px;height:10px;border:1px solid #999;"
        "margin-right:6px}</style></head><body>\n<h1>arkd desk</h1>\n";
    std::string error;
    const auto entries = store.list(&error);
    if (!error.empty()) html += "<p>The database cannot be read: " + escape(error) + "</p>\n";
    // An empty list after an error says nothing about the documents, so this line waits for a
    // clean read.
    if (entries.empty() && error.empty()) html += "<p>No documents yet.</p>\n";
    std::string app;
    for (const auto& e : entries) {
        // A section starts where the app differs from the row before, so this relies on the list
        // keeping the rows of an app together. An empty app means no table is open yet.
        if (e.app != app) {
            if (!app.empty()) html += "</table>\n";
            app = e.app;
            html += "<h2>" + escape(app) +
                    "</h2>\n<table><tr><th>document</th><th>size</th><th>stored</th></tr>\n";
        }
        html += "<tr><td>" + escape(e.name) + "</td><td>" + size(e.size) + "</td><td>" +
                date(e.updated) + "</td></tr>\n";
    }
    if (!app.empty()) html += "</table>\n";
    notesSection(store, html);
    html += "</body></html>\n";
    return html;
}
