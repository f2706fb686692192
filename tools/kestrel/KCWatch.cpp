#include "KCWatch.h"

#include "KCOutput.h"
#include "KPStore.h"

namespace {

std::string idOf(const KTObject& record) {
    const std::string* id = record->ktString("id");
    return id ? *id : std::string();
}

// Lines for the records that differ from `shown`, which then holds `now`.
void compare(std::map<std::string, KCWatch::Shown>& shown,
             std::map<std::string, KCWatch::Shown> now, const char* added, const char* removed,
             std::vector<std::string>& out) {
    for (const auto& [id, record] : now) {
        const auto it = shown.find(id);
        if (it == shown.end() || !(it->second == record))
            out.push_back(std::string(added) + '\t' + record.line);
    }
    for (const auto& [id, record] : shown)
        if (!now.count(id)) out.push_back(std::string(removed) + '\t' + KCOutput::field(id));
    shown = std::move(now);
}

}  // namespace

std::vector<std::string> KCWatch::changes(const KPStore& store) {
    // Drafts and tombstones are not shown; a note that becomes a tombstone is gone.
    // The "updated" stamp counts too, so an edit below a note's title is a change.
    std::map<std::string, Shown> notes;
    for (const KTObject& note : store.allNotes()) {
        if (KPStore::stamp(note, "deleted") > 0 || store.isDraft(note)) continue;
        notes[idOf(note)] = {KCOutput::noteLine(store, note), KPStore::stamp(note, "updated")};
    }
    std::map<std::string, Shown> boards;
    for (const KTObject& board : store.boards())
        boards[idOf(board)] = {KCOutput::boardLine(board), KPStore::stamp(board, "updated")};

    std::vector<std::string> out;
    compare(notes_, std::move(notes), "note", "gone", out);
    compare(boards_, std::move(boards), "board", "board-gone", out);
    return out;
}

std::optional<std::string> KCWatch::state(const KPStore& store) {
    const auto& status = store.status();
    std::string line = std::string("state\t") + (store.isLive() ? "live" : "offline") + '\t' +
                       KCOutput::field(status.value_or(std::string()));
    if (state_ == line) return std::nullopt;
    state_ = line;
    return line;
}
