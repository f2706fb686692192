/*
 * Answers questions about the listed notes without changing them. Notes are matched by their "id"
 * string and not by object, so another object with the same id counts as the same note. Most
 * position answers rest on pageOf and its -1 for an unlisted note.
 */
#include "KPPages.h"

#include <algorithm>

#include "KPStore.h"

namespace {

// A null note or one without an id matches nothing, not even an empty id.
bool hasId(const KTObject& note, std::string_view id) {
    const std::string* own = note ? note->ktString("id") : nullptr;
    return own && *own == id;
}

// The view points into the note's own string and must not outlive it.
std::string_view idOf(const KTObject& note) {
    const std::string* id = note ? note->ktString("id") : nullptr;
    return id ? std::string_view(*id) : std::string_view();
}

}  // namespace

int pageOf(const std::vector<KTObject>& pages, std::string_view id) {
    for (size_t i = 0; i < pages.size(); ++i)
        if (hasId(pages[i], id)) return int(i);
    return -1;
}

KTObject KPNoteAfterRefresh(const std::vector<KTObject>& pages, const KTObject& selected, int was) {
    if (selected && selected->ktString("id") && pageOf(pages, idOf(selected)) >= 0) return selected;
    if (pages.empty()) return nullptr;
    // The list is not empty here; otherwise the upper bound would be -1, below the lower one,
    // which clamp does not allow.
    const int at = std::clamp(was, 0, int(pages.size()) - 1);
    return pages[size_t(at)];
}

KPPageOf KPPageFor(const std::vector<KTObject>& pages, const KTObject& note) {
    const std::string* id = note ? note->ktString("id") : nullptr;
    const int at = id ? pageOf(pages, *id) : -1;
    if (at < 0) return {};
    return {at + 1, size_t(at) + 1 < pages.size() ? pages[size_t(at) + 1] : nullptr};
}

std::optional<int> KPTurnTarget(const std::vector<KTObject>& pages, std::string_view selectedId,
                                int step) {
    // An unlisted note counts as position -1, so a step of 1 lands on the first note and a step of
    // -1 gives none.
    const int to = pageOf(pages, selectedId) + step;
    if (to < 0 || to >= int(pages.size())) return std::nullopt;
    return to;
}

std::optional<std::string> KPBoardToFollow(const KPStore& store, const KTObject& selected,
                                           bool onBoard, std::string_view boardUp) {
    if (!selected || onBoard || KPStore::stamp(selected, "deleted") != 0) return std::nullopt;
    std::string board = store.boardOf(selected);
    if (board == boardUp) return std::nullopt;
    return board;
}

KPDeleteKind KPDeleteKindOf(const KTObject& note) {
    if (!note || KPStore::stamp(note, "deleted") > 0) return KPDeleteKind::Refuse;
    const std::string* text = note->ktString("text");
    return !text || text->empty() ? KPDeleteKind::Delete : KPDeleteKind::Ask;
}

KPRange KPEditedRange(int position, int added, int textLength) {
    // Subtracting avoids the overflow that position + added could cause. With position 8, added 5
    // and length 10, 5 exceeds 2 and the whole text is taken.
    if (position < 0 || added < 0 || position > textLength || added > textLength - position)
        return {0, textLength};
    return {position, added};
}
