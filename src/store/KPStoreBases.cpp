// The bases of notes changed here: the record the daemon last told for each
// note with a change it has not taken yet, kept so that a merge can tell who
// changed what. Written to "bases.json" beside "pending.json", each with a
// check of its text; a base that fails it is never used.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "KPStore.h"
#include "KTFiles.h"
#include "KTLog.h"

namespace {

std::string textSum(const KTObject& record) {
    const std::string* text = record->ktString("text");
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, KPStore::fnv64(text ? *text : std::string()));
    return hex;
}

}  // namespace

KTObject KPStore::baseOf(std::string_view id) const {
    const auto found = bases_.find(id);
    return found == bases_.end() ? nullptr : found->second;
}

void KPStore::keepBase(const KTObject& note) {
    const std::string* id = note ? note->ktString("id") : nullptr;
    if (!id || id->empty() || bases_.find(*id) != bases_.end()) return;
    const KPStamps& known = loaded_ ? told_ : toldAtStart_;
    const auto told = known.find(*id);
    if (told == known.end() || told->second != stamp(note, "updated")) return;
    bases_.emplace(*id, note->copy());
}

std::string KPStore::serializeBases() const {
    KTArray list = KTMakeArray();
    list->reserve(bases_.size());
    for (const auto& [id, base] : bases_)
        list->push_back(KTMakeObject({{"note", base}, {"sum", textSum(base)}}));
    // One order whatever the table's: the same bases give the same bytes.
    std::sort(list->begin(), list->end(), [](const KTValue& a, const KTValue& b) {
        return *a.object()->ktDict("note")->ktString("id") <
               *b.object()->ktDict("note")->ktString("id");
    });
    return KTJSON::dataWithObject(KTMakeObject({{"bases", list}}));
}

void KPStore::adoptBases(const KPIdSet& pendingIds) {
    settleFiles();
    const KTObject doc = readDocument(basesPath(), "bases");
    if (!doc) return;
    for (const KTValue& value : *doc->ktArray("bases")) {
        const KTObject entry = value.object();
        const KTObject base = entry ? entry->ktDict("note") : nullptr;
        const std::string* id = base ? base->ktString("id") : nullptr;
        if (!id || id->empty() || pendingIds.find(*id) == pendingIds.end()) continue;
        const std::string* sum = entry->ktString("sum");
        if (!sum || *sum != textSum(base)) {
            KTLogf("Kestrel Notes: the base of note %s is damaged; the newer stamp decides",
                   id->c_str());
            continue;
        }
        bases_.insert_or_assign(*id, base);
    }
}

void KPStore::rebase(const Upload& upload) {
    if (upload.sent.empty()) return;
    for (const KTObject& note : notes_) {
        const std::string* id = note->ktString("id");
        if (!id) continue;
        const auto sent = upload.sent.find(*id);
        if (sent == upload.sent.end()) continue;
        if (stamp(note, "updated") == stamp(sent->second, "updated"))
            bases_.erase(*id);
        else
            bases_.insert_or_assign(*id, sent->second);
    }
}
