// The documents exchanged with the daemon, the two merge rules, and the
// offline files kept in one cache folder per daemon address.
#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "KPArk.h"
#include "KPMerge.h"
#include "KPStore.h"
#include "KTCallJob.h"
#include "KTFiles.h"
#include "KTWork.h"

namespace {

// A tombstone or deleted board this much older than now is left out of documents.
constexpr int64_t kKeepDeletedMs = 2592000000;  // 30 days

const std::string* idString(const KTValue& entry) {
    const KTObject record = entry.object();
    const std::string* id = record ? record->ktString("id") : nullptr;
    return id && !id->empty() ? id : nullptr;
}

// Whether a deletion lies more than the keeping time before now.
bool expired(int64_t deleted, int64_t now) {
    int64_t limit;
    if (__builtin_sub_overflow(now, kKeepDeletedMs, &limit)) return false;
    return deleted < limit;
}

// Every top-level key of doc but one.
KTObject allBut(const KTObject& doc, std::string_view key) {
    KTObject rest = doc ? doc->copy() : KTMakeObject();
    rest->remove(key);
    return rest;
}

void copyKey(const KTObject& from, const KTObject& to, std::string_view key) {
    const KTValue& value = from->get(key);
    if (value.isAbsent())
        to->remove(key);
    else
        to->set(key, value);
}

// The base kept for a note this client keeps, merged or as it is, over the
// daemon's entry: the entry, unless that is a deletion the edit here undoes.
// Its empty text would have every later merge keep both texts whole, so the
// note as it was before stands in, stamped as the entry.
KTObject baseOver(const KTObject& entry, const KTObject& kept, const KTObject& base) {
    const bool undone =
        KPStore::stamp(entry, "deleted") > 0 && KPStore::stamp(kept, "deleted") == 0;
    if (!undone || !base || KPStore::stamp(base, "deleted") > 0) return entry->copy();
    KTObject before = base->copy();
    before->set("updated", KPStore::stamp(entry, "updated"));
    return before;
}

}  // namespace

uint64_t KPStore::fnv64(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// --- Serializing ---

std::string KPStore::serialize(KPStamps* stamps) const {
    KTObject doc = extra_->copy();
    const int64_t now = now_ms();
    if (stamps) {
        stamps->clear();
        stamps->reserve(notes_.size());
    }
    KTArray list = KTMakeArray();
    list->reserve(notes_.size());
    for (const KTObject& note : notes_) {
        if (!drafts_.empty() && isDraft(note)) {
            const std::string* text = note->ktString("text");
            if (!text || text->empty()) continue;
        }
        const int64_t deleted = stamp(note, "deleted");
        if (deleted > 0 && expired(deleted, now)) continue;
        list->push_back(note);
        if (stamps) {
            const std::string* id = note->ktString("id");
            (*stamps)[id ? *id : std::string()] = stamp(note, "updated");
        }
    }
    doc->set("notes", std::move(list));
    return KTJSON::dataWithObject(doc);
}

std::string KPStore::serializeBoards(KPStamps* stamps) const {
    KTObject doc = boardsExtra_->copy();
    const int64_t now = now_ms();
    if (stamps) stamps->clear();
    KTArray list = KTMakeArray();
    for (const KTObject& board : boards_) {
        const int64_t deleted = stamp(board, "deleted");
        if (deleted != 0 && expired(deleted, now)) continue;
        list->push_back(board);
        if (stamps) {
            const std::string* id = board->ktString("id");
            (*stamps)[id ? *id : std::string()] = stamp(board, "updated");
        }
    }
    doc->set("version", 1);
    doc->set("items", std::move(list));
    return KTJSON::dataWithObject(doc);
}

// --- Merging ---

void KPStore::adoptDisk(KTObject doc, std::optional<std::string> received) {
    const KTArray incoming = doc ? doc->ktArray("notes") : nullptr;
    const size_t count = incoming ? incoming->size() : 0;
    // A document that nobody else holds hands its records over as they are:
    // no one could see them change, so a copy would only cost time.
    const bool handedOver = doc.use_count() == 1 && incoming.use_count() == 2;

    // The first local record of each id, as noteWithId would find it. The keys
    // point into the records' ids, so no record is changed until the end.
    std::unordered_map<std::string_view, const KTObject*> local;
    local.reserve(notes_.size());
    for (const KTObject& note : notes_)
        if (const std::string* id = note->ktString("id")) local.emplace(*id, &note);

    std::vector<KTObject> result;
    result.reserve(notes_.size() + count);
    KPStamps newTold;  // also the set of ids the document holds
    newTold.reserve(count);
    std::vector<std::pair<KTObject, KTObject>> keptOverEntry;  // local record, the entry
    std::vector<std::pair<KTObject, KTObject>> mergedInto;     // local record, the merge
    decltype(bases_) newBases;  // the daemon's record of each note still changed here
    bool kept = false;
    const int64_t now = now_ms();

    for (size_t i = 0; i < count; ++i) {
        const KTValue& value = (*incoming)[i];
        const std::string* id = idString(value);
        if (!id) continue;
        const KTObject entry = value.object();
        const int64_t theirs = stamp(entry, "updated");
        newTold.insert_or_assign(*id, theirs);

        if (const auto found = local.find(*id); found != local.end()) {
            const KTObject& mine = *found->second;
            const int64_t ours = stamp(mine, "updated");
            const auto told = told_.find(*id);
            const bool unchanged = told != told_.end() && told->second == ours;
            const auto based = bases_.find(*id);
            KTObject base = based == bases_.end() ? nullptr : based->second;
            // What the daemon held when this client last heard: told, or after
            // a restart (told is not kept) the base's own stamp.
            int64_t known = told != told_.end() ? told->second : stamp(base, "updated");
            if (!unchanged && ours != theirs) {
                // The daemon took what an unanswered upload sent: later edits
                // here, and any another client made, start from that.
                if (KTObject sent = sentBefore(*id, entry, base)) {
                    base = std::move(sent);
                    known = stamp(base, "updated");
                }
            }
            // Every edit made on top of the base has a greater stamp; a daemon
            // holding an older one went back, which the stamp rule handles.
            if (!unchanged && base && stamp(base, "updated") == known && theirs > known &&
                ours != known && !(*entry == *mine)) {
                // Both sides changed since the base: neither version is dropped.
                const int64_t top = std::max(ours, theirs);
                const int64_t updated =
                    std::max(now, top == std::numeric_limits<int64_t>::max() ? top : top + 1);
                if (KTObject merged = KPMergeNote(base, mine, entry, updated)) {
                    merged->set("updated", theirs);
                    if (*merged == *entry) {
                        // The daemon's version already holds both edits: nothing to send.
                        mergedInto.emplace_back(mine, entry->copy());
                    } else {
                        merged->set("updated", updated);
                        newBases.insert_or_assign(*id, baseOver(entry, merged, base));
                        mergedInto.emplace_back(mine, std::move(merged));
                        kept = true;
                    }
                    result.push_back(mine);
                    continue;
                }
            }
            if (!unchanged && ours > theirs) {
                keptOverEntry.emplace_back(mine, entry);
                newBases.insert_or_assign(*id, base && stamp(base, "updated") == theirs
                                                   ? base
                                                   : baseOver(entry, mine, base));
                kept = true;
                result.push_back(mine);
                continue;
            }
        }
        result.push_back(handedOver && entry.use_count() == 2 ? entry : entry->copy());
    }

    for (const KTObject& note : notes_) {
        const std::string* id = note->ktString("id");
        const std::string_view key = id ? std::string_view(*id) : std::string_view();
        if (newTold.find(key) != newTold.end()) continue;
        const bool draft = drafts_.find(key) != drafts_.end();
        const auto told = told_.find(key);
        if (draft || told == told_.end() || told->second != stamp(note, "updated")) {
            result.push_back(note);
            if (!draft) kept = true;
        }
    }

    // A kept record takes the daemon's "place" and "placed" as they are.
    for (const auto& [mine, entry] : keptOverEntry) {
        copyKey(entry, mine, "place");
        copyKey(entry, mine, "placed");
    }
    // A merged note stays the same record, so whoever holds it keeps editing it.
    for (const auto& [mine, merged] : mergedInto) {
        mine->clear();
        for (const auto& [key, value] : *merged) mine->set(key, value);
    }
    // What was sent unanswered matters only while the note still changes here.
    std::erase_if(unheard_, [&](const auto& sent) { return !newBases.contains(sent.first); });
    bases_ = std::move(newBases);
    toldAtStart_.clear();

    notes_ = std::move(result);
    extra_ = allBut(doc, "notes");
    told_ = std::move(newTold);
    if (kept)
        dirty_ = true;
    else if (!saving_)
        dirty_ = false;
    // The document as received; written only when there is a folder to hold it.
    const auto path = cachePath();
    if (!path) return;
    if (!received) {
        writeFile(*path, KTJSON::dataWithObject(doc ? KTValue(doc) : KTValue(KTMakeObject())));
        return;
    }
    // Parsed again aside from the same text: the same document, written out
    // while the records taken from doc are already the store's to change.
    std::vector<FileChange> change;
    change.push_back(
        {.path = *path, .bytes = std::nullopt, .make = [text = std::move(*received)]() mutable {
             const KTValue doc = KTJSON::parse(text);
             std::string().swap(text);  // read: not kept while written out
             return KTJSON::dataWithObject(doc);
         }});
    changeFiles(std::move(change));
}

void KPStore::adoptBoards(const KTObject& doc) {
    const KTArray items = doc ? doc->ktArray("items") : nullptr;
    std::unordered_map<std::string, KTObject> seen;
    std::vector<const std::string*> order;  // first item of each id, in document order
    KPStamps newTold;
    if (items) {
        for (const KTValue& value : *items) {
            const std::string* id = idString(value);
            if (!id || seen.count(*id)) continue;
            const KTObject item = value.object();
            seen.emplace(*id, item);
            newTold[*id] = stamp(item, "updated");
            order.push_back(id);
        }
    }

    std::vector<KTObject> result;
    std::unordered_set<std::string> keptIds;
    for (const KTObject& board : boards_) {
        const std::string* id = board->ktString("id");
        const std::string key = id ? *id : std::string();
        const int64_t ours = stamp(board, "updated");
        const auto told = boardsTold_.find(key);
        const auto theirs = seen.find(key);
        const bool newerThanTold = told == boardsTold_.end() || ours > told->second;
        const bool newerThanTheirs =
            theirs == seen.end() || ours > stamp(theirs->second, "updated");
        if (newerThanTold && newerThanTheirs) {
            result.push_back(board);
            keptIds.insert(key);
        }
    }
    for (const std::string* id : order)
        if (!keptIds.count(*id)) result.push_back(seen[*id]->copy());

    boards_ = std::move(result);
    boardsExtra_ = allBut(doc, "items");
    boardsTold_ = std::move(newTold);
    if (!keptIds.empty())
        boardsDirty_ = true;
    else if (!boardsSaving_)
        boardsDirty_ = false;
}

size_t KPStore::adoptPending() {
    if (loaded_ || !notes_.empty()) return 0;
    const KTObject doc = readPending();
    if (!doc) return 0;
    const KTArray list = doc->ktArray("notes");
    size_t added = 0;
    for (const KTValue& value : *list) {
        if (const KTObject note = value.object()) {
            notes_.push_back(note->copy());
            ++added;
        }
    }
    if (added) {
        dirty_ = true;
        KPIdSet ids;
        for (const KTObject& note : notes_)
            if (const std::string* id = note->ktString("id")) ids.insert(*id);
        adoptBases(ids);
        if (const KTObject cached = readCache()) {
            for (const KTValue& value : *cached->ktArray("notes"))
                if (const std::string* id = idString(value))
                    toldAtStart_.insert_or_assign(*id, stamp(value.object(), "updated"));
        }
    }
    return added;
}

// --- Files ---

std::string KPStore::cacheFolderName(std::string_view base) {
    const size_t scheme = base.rfind("://");
    std::string name(scheme == std::string_view::npos ? base : base.substr(scheme + 3));
    for (char& c : name)
        if (c == '/' || c == ':' || c == '\0') c = '_';
    // "." and ".." would name the parent folders; no address may lead outside.
    if (name.empty() || name == "." || name == "..") {
        for (char& c : name) c = '_';
        if (name.empty()) name = "_";
    }
    // Too long for one file name: keep a head, cut between characters, and tag
    // it with a hash of the whole so different long addresses stay apart.
    if (name.size() > NAME_MAX) {
        size_t cut = NAME_MAX - 17;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        char tag[18];
        std::snprintf(tag, sizeof tag, "_%016llx", static_cast<unsigned long long>(fnv64(name)));
        name = name.substr(0, cut) + tag;
    }
    return name;
}

std::optional<std::string> KPStore::cacheFolder() const {
    if (setup_.root.empty() || !setup_.ark) return std::nullopt;
    const auto base = setup_.ark->base();
    if (!base) return std::nullopt;
    const std::string folder = setup_.root + "/Kestrel Notes/" + cacheFolderName(*base);
    // A failure shows only as failed reads and writes.
    KTFiles::makeDirs(folder);
    return folder;
}

void KPStore::probeCacheFolder(Unwritable unwritable) {
    const auto folder = cacheFolder();
    if (!folder) return;
    struct Probe {
        std::string folder;
        std::string error;
        bool written = false;
    };
    auto probe = std::make_shared<Probe>(Probe{*folder, {}, false});
    // The job holds the store, as every job of its queue does.
    work().add(KTCallJob::call(
        [probe](KTJob&) {
            const std::string file = probe->folder + "/.writable";
            probe->written = KTFiles::writeAtomic(file, "", &probe->error);
            if (probe->written) KTFiles::removeFile(file);
            return std::any();
        },
        std::any(), shared_from_this(),
        [probe, unwritable = std::move(unwritable)](KTJob&) {
            if (!probe->written && unwritable) unwritable(probe->folder, probe->error);
        }));
}

std::optional<std::string> KPStore::cachePath() const {
    auto folder = cacheFolder();
    return folder ? std::optional(*folder + "/notes.json") : std::nullopt;
}

std::optional<std::string> KPStore::pendingPath() const {
    auto folder = cacheFolder();
    return folder ? std::optional(*folder + "/pending.json") : std::nullopt;
}

std::optional<std::string> KPStore::boardsCachePath() const {
    auto folder = cacheFolder();
    return folder ? std::optional(*folder + "/boards.json") : std::nullopt;
}

void KPStore::writeCache(std::string_view bytes) {
    if (const auto path = cachePath()) writeFile(*path, std::string(bytes));
}

std::optional<std::string> KPStore::basesPath() const {
    auto folder = cacheFolder();
    return folder ? std::optional(*folder + "/bases.json") : std::nullopt;
}

std::vector<KPStore::FileChange> KPStore::pendingChanges() const {
    std::vector<FileChange> changes;
    const auto path = pendingPath();
    if (!path) return changes;
    changes.push_back({*path, serialize(nullptr)});
    // Beside the pending notes: without it a restart falls back to the stamps.
    // When the pending file cannot be written, the older one keeps its own bases.
    if (const auto bases = basesPath()) changes.push_back({*bases, basesBytes()});
    return changes;
}

void KPStore::writePending() {
    std::vector<FileChange> changes = pendingChanges();
    if (changes.empty()) return;
    const uint64_t number = ++pendingWrites_;
    changeFiles(std::move(changes), [weak = weak_from_this(), number](bool wrote) {
        const std::shared_ptr<KPStore> self = weak.lock();
        if (self && self->pendingWrites_ == number) self->pendingLost_ = !wrote;
    });
}

bool KPStore::keepEditsNow() {
    if (!editsOnlyInMemory()) return true;
    std::vector<FileChange> changes = pendingChanges();
    if (changes.empty()) return false;
    // After the writer's queue, so that no older file lands over this one.
    settleFiles();
    ++pendingWrites_;
    const std::optional<bool> wrote = applyFileChanges(changes);
    pendingLost_ = !wrote.value_or(false);
    const bool was = cannotSave_;
    settled(wrote);
    if (cannotSave_ != was) tell();
    return !pendingLost_;
}

std::optional<std::string> KPStore::basesBytes() const {
    if (bases_.empty() && unheard_.empty()) return std::nullopt;
    return serializeBases();
}

void KPStore::writeBases() {
    if (const auto bases = basesPath()) changeFiles({{*bases, basesBytes()}});
}

void KPStore::dropPending() {
    // Every edit went up: none is left to lose, whatever a write still under way does.
    pendingLost_ = false;
    ++pendingWrites_;
    std::vector<FileChange> changes;
    if (const auto path = pendingPath()) changes.push_back({*path, std::nullopt});
    if (const auto path = basesPath()) changes.push_back({*path, std::nullopt});
    if (!changes.empty()) changeFiles(std::move(changes));
}

void KPStore::writeBoardsCache() {
    if (const auto path = boardsCachePath()) writeFile(*path, serializeBoards(nullptr));
}

KTObject KPStore::readDocument(const std::optional<std::string>& path, std::string_view arrayKey) {
    if (!path) return nullptr;
    const std::optional<std::string> bytes = KTFiles::readAll(*path);
    if (!bytes) return nullptr;
    const KTObject doc = KTJSON::parse(*bytes).object();
    return doc && doc->ktArray(arrayKey) ? doc : nullptr;
}
