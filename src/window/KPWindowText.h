// The texts the main window composes: the pad's date line, the window title,
// the board name as the toolbar shows it, the status line and the delete
// alerts' wording. Plain functions of their inputs; main thread (the store is
// read only there).
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KTJSON.h"

class KPStore;
class QTextDocument;

// The pad's date line for a note created at `created` milliseconds since 1970:
// the local date as "Wednesday, December 16, 2026", in English whatever the
// locale. Empty when created is not above 0 or the text is empty.
QString KPDateLine(int64_t created, std::string_view text);
// The same for a note record (none gives empty); mistyped fields read as absent.
QString KPDateLine(const KTObject& note);

// "Kestrel Notes — " and the note's title, or "Kestrel Notes" for none. The
// title is cut as KTCutName cuts it, at 80 units: a note of one long
// paragraph would otherwise put all of it in the task switcher and a screen
// reader's ear.
QString KPWindowTitle(const KTObject& note);

// A board name as the toolbar shows it: KTCutText at 18 units.
QString KPShortBoardName(const QString& name);

// True when the search text, without spaces and tabs at either end, is not empty.
bool KPIsSearching(const QString& search);

// What the status line is made of.
struct KPStatusInput {
    std::optional<std::string> status;  // the store's status text; when set, shown alone
    size_t notes = 0;                   // listed notes that are not drafts
    bool searching = false;
    bool live = false;
    bool firstBoard = true;  // the board up is the first board
    std::string boardName;   // the store's name of the board up
};
// The input of the status line from the store, the listed notes, the search
// state and the board up.
KPStatusInput KPStatusInputOf(const KPStore& store, const std::vector<KTObject>& pages,
                              bool searching, std::string_view boardUp);
// The status line: the store's status text alone, or the board's name and
// ": " (not on the first board, not while searching), the count of notes, and
// "Live" or "Connected", joined by " · ".
QString KPStatusLine(const KPStatusInput& input);

// The editor's whole text as the note keeps it: paragraphs and line
// separators become "\n" and every other character stays, the no-break space
// among them (QTextDocument::toPlainText would turn it into a space).
QString KPNoteText(const QTextDocument& document);

// Places (a caret, a selection's ends, the first place shown) of a note's old
// text carried, in place, into its new text after another client's edit: a
// place before or after all that changed moves by what was put in or taken
// out before it; a place among changes is found again by the words around
// it, nearest its old offset. A place right where words were put in stays
// before them.
void KPPlacesAfterChange(std::span<int> places, QStringView before, QStringView after);

// The delete alert of a note: "“title” goes from the ark desk too.", the
// title cut as the window's title is, at 60 units.
QString KPDeleteNoteMessage(const KTObject& note);
// The delete alert of a board: its title "Delete the board “name”?", the name
// cut the same way, and its message for a board holding `notes` notes.
QString KPDeleteBoardTitle(const QString& name);
QString KPDeleteBoardMessage(size_t notes);
