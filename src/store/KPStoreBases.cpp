// The bases of notes changed here: the record the daemon last told for each
// note with a change it has not taken yet, kept so that a merge can tell who
// changed what, and the records sent in uploads that got no answer. Written to
// "bases.json" beside "pending.json", each with a check of its text; a record
// that fails it is never used.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "KPMerge.h"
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

// An unanswered upload is retried through a load, so few pile up; these are
// the newest, should the daemon refuse every upload for long.
constexpr size_t kMostUnheard = 8;

bool placeKey(std::string_view key) {
    return key == "place" || key == "placed";
}

// Equal but for "place" and "placed", which other clients may set on the daemon.
bool sameButPlace(const KTObject& a, const KTObject& b) {
    size_t counted = 0;
    for (const auto& [key, value] : *a) {
        if (placeKey(key)) continue;
        const KTValue* other = b->find(key);
        if (!other || !(*other == value)) return false;
        ++counted;
    }
    for (const auto& member : *b)
        if (!placeKey(member.first)) --counted;
    return counted == 0;
}

// Whether theirs holds every change that turned base into sent: each field
// sent changed has sent's value there, and the text's edits are in it.
bool holdsChanges(const KTObject& base, const KTObject& sent, const KTObject& theirs) {
    for (const auto& [key, value] : *sent) {
        if (key == "text" || key == "updated" || placeKey(key)) continue;
        if (!(base->get(key) == value) && !(theirs->get(key) == value)) return false;
    }
    for (const auto& member : *base)
        if (sent->get(member.first).isAbsent() && !theirs->get(member.first).isAbsent() &&
            member.first != "updated" && !placeKey(member.first))
            return false;
    const std::string* from = base->ktString("text");
    const std::string* mine = sent->ktString("text");
    const std::string* other = theirs->ktString("text");
    if (!from || !mine || !other) return false;
    const KPTextMerge merged = KPMergeText(*from, *mine, *other, kKPMergeBudget / 10);
    return !merged.whole && merged.text == *other;
}

KTObject entryOf(const KTObject& record) {
    return KTMakeObject({{"note", record}, {"sum", textSum(record)}});
}

// The records of a list in "bases.json" whose text passes its check.
template <typename Take>
void readChecked(const KTArray& list, const KPIdSet& pendingIds, Take take) {
    if (!list) return;
    for (const KTValue& value : *list) {
        const KTObject entry = value.object();
        const KTObject record = entry ? entry->ktDict("note") : nullptr;
        const std::string* id = record ? record->ktString("id") : nullptr;
        if (!id || id->empty() || pendingIds.find(*id) == pendingIds.end()) continue;
        const std::string* sum = entry->ktString("sum");
        if (!sum || *sum != textSum(record)) {
            KTLogf("Kestrel Notes: the base of note %s is damaged; the newer stamp decides",
                   id->c_str());
            continue;
        }
        take(*id, record);
    }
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
    const auto byId = [](const KTValue& a, const KTValue& b) {
        return *a.object()->ktDict("note")->ktString("id") <
               *b.object()->ktDict("note")->ktString("id");
    };
    KTArray list = KTMakeArray();
    list->reserve(bases_.size());
    for (const auto& [id, base] : bases_) list->push_back(entryOf(base));
    // One order whatever the table's: the same bases give the same bytes.
    std::sort(list->begin(), list->end(), byId);
    KTObject doc = KTMakeObject({{"bases", list}});
    if (!unheard_.empty()) {
        KTArray sent = KTMakeArray();
        for (const auto& [id, records] : unheard_)
            for (const KTObject& record : records) sent->push_back(entryOf(record));
        std::stable_sort(sent->begin(), sent->end(), byId);
        doc->set("sent", sent);
    }
    return KTJSON::dataWithObject(doc);
}

void KPStore::adoptBases(const KPIdSet& pendingIds) {
    settleFiles();
    const KTObject doc = readDocument(basesPath(), "bases");
    if (!doc) return;
    readChecked(
        doc->ktArray("bases"), pendingIds,
        [this](const std::string& id, const KTObject& base) { bases_.insert_or_assign(id, base); });
    readChecked(
        doc->ktArray("sent"), pendingIds,
        [this](const std::string& id, const KTObject& record) { unheard_[id].push_back(record); });
}

void KPStore::rebase(const Upload& upload) {
    if (upload.sent.empty()) return;
    // The daemon answered: it holds what was sent, whatever went before.
    for (const auto& sent : upload.sent) unheard_.erase(sent.first);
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

void KPStore::remember(const Upload& upload) {
    for (const auto& [id, record] : upload.sent) {
        std::vector<KTObject>& records = unheard_[id];
        const int64_t sent = stamp(record, "updated");
        if (std::any_of(records.begin(), records.end(),
                        [&](const KTObject& r) { return stamp(r, "updated") == sent; }))
            continue;
        if (records.size() == kMostUnheard) records.erase(records.begin());
        records.push_back(record);
    }
}

void KPStore::forgetRefused(const Upload& upload) {
    for (const auto& [id, record] : upload.sent) {
        const auto found = unheard_.find(id);
        if (found == unheard_.end()) continue;
        std::erase(found->second, record);
        if (found->second.empty()) unheard_.erase(found);
    }
}

KTObject KPStore::sentBefore(std::string_view id, const KTObject& entry,
                             const KTObject& base) const {
    const auto found = unheard_.find(id);
    if (found == unheard_.end()) return nullptr;
    const std::vector<KTObject>& sent = found->second;
    for (auto r = sent.rbegin(); r != sent.rend(); ++r)
        if (sameButPlace(*r, entry)) return entry->copy();
    // Another client may have edited what the daemon took from here: the
    // entry then holds that upload's changes, and merging from the older base
    // would add its words a second time. Only a record whose every change the
    // entry holds will do; a wrong guess would drop words typed here.
    if (!base) return nullptr;
    for (auto r = sent.rbegin(); r != sent.rend(); ++r)
        if (holdsChanges(base, *r, entry)) return *r;
    return nullptr;
}
