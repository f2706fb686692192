// The window's choices over the notes it lists (its pages): where a note is
// in the list, which note the pad shows after a refresh, the page number and
// the next note the pad's corner shows, where a turn of the page lands, the
// board the note on the pad takes the window to, and what deleting a note
// asks. Plain functions of their inputs; main thread (the store is read only there).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KTJSON.h"

class KPStore;

// The index of the first listed note with that id; -1 when none has it (pageOf).
int pageOf(const std::vector<KTObject>& pages, std::string_view id);

// The note the pad shows after the list was rebuilt: the note that was on the
// pad when it is still listed; else none for an empty list; else the note now
// at the old position `was` (0 when it was -1, the last one past the end).
KTObject KPNoteAfterRefresh(const std::vector<KTObject>& pages, const KTObject& selected, int was);

// What the pad's footer shows for a note: its page number (position + 1, 0
// when it is not listed) and the note after it (none when last or not listed).
struct KPPageOf {
    int page = 0;
    KTObject next;
};
KPPageOf KPPageFor(const std::vector<KTObject>& pages, const KTObject& note);

// The position a turn by `step` from the note with that id lands on; none
// (beep) when it lies outside the list.
std::optional<int> KPTurnTarget(const std::vector<KTObject>& pages, std::string_view selectedId,
                                int step);

// The board the window must go to so that it shows the note on the pad's
// board (followNote): none while the corkboard shows, with no note on the
// pad, for a deleted note, or when the note is already on the board up.
std::optional<std::string> KPBoardToFollow(const KPStore& store, const KTObject& selected,
                                           bool onBoard, std::string_view boardUp);

// What deleting a note does (deleteAsking): refuse with a beep (none, or
// already deleted), delete at once (empty text), or ask first.
enum class KPDeleteKind { Refuse, Delete, Ask };
KPDeleteKind KPDeleteKindOf(const KTObject& note);

// The range of the editor's text whose emoji are marked again after an edit:
// the changed range, or the whole text when the range is unknown (position
// below 0) or reaches past the end.
struct KPRange {
    int location = 0;
    int length = 0;
    bool operator==(const KPRange&) const = default;
};
KPRange KPEditedRange(int position, int added, int textLength);
