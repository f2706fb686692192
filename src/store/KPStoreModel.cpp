// The note model: ids and stamps, queries with their orders, the edits and
// the notifications that tell the rest of the program what changed.
#include <algorithm>
#include <cstring>
#include <limits>

#include "KPArk.h"
#include "KPFileWriter.h"
#include "KPStore.h"
#include "KTClock.h"
#include "KTFiles.h"
#include "KTNotify.h"
#include "KTText.h"
#include "KTUtil.h"
#include "KTWork.h"

// changed() posts the first name with an object holding the note's "id", or with an empty value
// after a board edit, and then calls tell(), which posts the second. saveSettings() posts the
// third once its upload is queued, without waiting for the answer.
const char* const KPStoreChangedNotification = "KPStoreChanged";
const char* const KPStoreStateNotification = "KPStoreState";
const char* const KPSettingsChangedNotification = "KPSettingsChanged";

namespace {

// Eight bytes give sixteen hex digits, and the buffer has one char more for the terminator. The id
// is made once per store and goes out as X-Ark-Client with uploads.
std::string makeClientId() {
    uint8_t bytes[8] = {};
    kt_random(bytes, sizeof bytes);  // a failed read leaves the buffer as it is
    char hex[2 * sizeof bytes + 1];
    kt_hex(bytes, sizeof bytes, hex);
    return hex;
}

// The view points into the note's own string: do not keep it past a change of "text" or the end of
// the record. A missing text reads as empty.
std::string_view textOf(const KTObject& note) {
    const std::string* text = note->ktString("text");
    return text ? std::string_view(*text) : std::string_view();
}

std::string_view idOf(const KTObject& record) {
    const std::string* id = record->ktString("id");
    return id ? std::string_view(*id) : std::string_view();
}

// Newest "created" first; equal stamps by id, greater first.
bool by_newest(const KTObject& a, const KTObject& b) {
    const int64_t ca = KPStore::stamp(a, "created"), cb = KPStore::stamp(b, "created");
    if (ca != cb) return ca > cb;
    return idOf(a) > idOf(b);
}

// Oldest "created" first; equal stamps by id, smaller first.
bool by_made(const KTObject& a, const KTObject& b) {
    const int64_t ca = KPStore::stamp(a, "created"), cb = KPStore::stamp(b, "created");
    if (ca != cb) return ca < cb;
    return idOf(a) < idOf(b);
}

}  // namespace

KPStore::KPStore(Setup setup)
    : setup_(std::move(setup)),
      clientId_(makeClientId()),
      extra_(KTMakeObject()),
      settings_(KTMakeObject()),
      boardsExtra_(KTMakeObject()) {
    // Without a loop, or when not asked for, writer_ stays null.
    if (setup_.writeAside && setup_.loop) writer_ = std::make_unique<KPFileWriter>(*setup_.loop);
}

// The timers' callbacks hold a plain this, so they must be cancelled before the store goes. The
// loop has to outlive the store for the same reason.
KPStore::~KPStore() {
    stopEvents();
    if (setup_.loop) {
        setup_.loop->cancel(saveTimer_);
        setup_.loop->cancel(retryTimer_);
        setup_.loop->cancel(cacheTimer_);
    }
}

// The store must be owned by a shared_ptr, since save() and saveSettings() call shared_from_this()
// to stay alive while a job runs.
std::shared_ptr<KPStore> KPStore::shared() {
    // Never destroyed: the store lives as long as the process, and must not
    // outlast the loop it would cancel its timers on at exit.
    static const auto* const store = new std::shared_ptr<KPStore>(std::make_shared<KPStore>(Setup{
        .loop = KTLoop::main(),
        .notify = &KTNotify::center(),
        .root = KTFiles::appSupportDir().value_or(std::string()),
        .ark = KPArk::shared(),
        .work = &KTWork::api(),
        .events = {},
        .writeAside = true,
        .cacheWhileLoadingMs = 1000,
    }));
    return *store;
}

// --- Identifiers and stamps ---

int64_t KPStore::now_ms() {
    return kt_now_ms();
}

// Digits are written from the end of the buffer backwards, so no reversal is needed: 1296 gives
// "100". The largest int64_t takes 13 digits, which fits in 16. Zero and negative numbers both
// give "0".
std::string KPStore::base36(int64_t n) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (n <= 0) return "0";
    char buf[16];
    size_t at = sizeof buf;
    while (n > 0) {
        buf[--at] = digits[n % 36];
        n /= 36;
    }
    return std::string(buf + at, sizeof buf - at);
}

std::string KPStore::idFrom(int64_t ms, const unsigned char random[3]) {
    // 1679616 is 36 to the 4th, so the remainder has at most four digits and the padding count
    // below cannot go negative. Bytes 0, 1, 0 make 256, "74" in base 36, padded to "0074".
    const int64_t r = (int64_t(random[0]) * 65536 + int64_t(random[1]) * 256 + random[2]) % 1679616;
    std::string tail = base36(r);
    tail.insert(0, 4 - tail.size(), '0');
    return base36(ms) + tail;
}

std::string KPStore::newId() const {
    unsigned char bytes[3] = {};
    kt_random(bytes, sizeof bytes);  // as with the client id, the buffer is used as it is
    return idFrom(now_ms(), bytes);
}

// A null record reads as 0, so callers may compare stamps without testing the record first.
int64_t KPStore::stamp(const KTObject& record, std::string_view key) {
    return record ? record->ktLong(key) : 0;
}

// The result is greater than the record's last stamp even when the clock was set back: with
// "updated" at 5000 and the clock at 4000 it is 5001. save() tells changed notes from sent ones by
// comparing stamps, so an edit must not reuse one.
int64_t KPStore::bumped(const KTObject& record) {
    const int64_t now = now_ms();
    const int64_t current = stamp(record, "updated");
    if (now > current) return now;
    // A stamp at the very top cannot grow; staying there beats wrapping negative.
    return current == std::numeric_limits<int64_t>::max() ? current : current + 1;
}

// --- Queries ---

KTObject KPStore::noteWithId(std::string_view id) const {
    if (id.empty()) return nullptr;
    // While the search's notes are up to date (a search is being typed), their
    // index answers; otherwise (the notes changed since) the list is walked.
    SearchCache& c = search_;
    if (c.built && c.version == notesChanges_ && c.stored == notes_) {
        // The index is filled at the first lookup after a rebuild. emplace keeps the first of two
        // equal ids, the same note the walk below would return. Deleted notes are found too, so
        // callers have to check "deleted" themselves.
        if (c.ids.empty())
            for (size_t at = 0; at < notes_.size(); ++at) c.ids.emplace(idOf(notes_[at]), at);
        const auto at = c.ids.find(id);
        return at == c.ids.end() ? nullptr : notes_[at->second];
    }
    for (const KTObject& note : notes_)
        if (idOf(note) == id) return note;
    return nullptr;
}

// An id is in drafts_ from newNoteOnBoard() until the note gets its first text, is deleted or is
// discarded.
bool KPStore::isDraft(const KTObject& note) const {
    return note && !drafts_.empty() && drafts_.find(idOf(note)) != drafts_.end();
}

std::vector<KTObject> KPStore::notesOnBoard(std::string_view board,
                                            std::string_view matching) const {
    std::vector<std::string> words = kt_split_words(kt_lower(matching));
    std::vector<KTObject> found;
    if (words.empty()) {
        // boardOf() gives the empty id for a note whose board is gone, so such notes are listed
        // with the first board.
        for (const KTObject& note : notes_)
            if (stamp(note, "deleted") <= 0 && boardOf(note) == board) found.push_back(note);
        std::stable_sort(found.begin(), found.end(), by_newest);
        return found;
    }

    // Drafts are taken whatever the words; any other note when each word
    // occurs in its lower-case text. The board does not matter.
    searchable();
    SearchCache& c = search_;
    // The search is bounded to this note's slice of the joined text, so a match cannot run into
    // the next note.
    const auto holds = [&c](const SearchNote& n, const std::string& w) {
        return memmem(c.text.data() + n.start, n.end - n.start, w.data(), w.size()) != nullptr;
    };
    // A note holding every new word holds every old one when each old word
    // lies inside a new one: then only the last hits can match.
    const bool narrower =
        !c.words.empty() && std::all_of(c.words.begin(), c.words.end(), [&](const std::string& o) {
            // Going from "no" to "note" or to "note list" checks the last hits alone; going from
            // "note" back to "no" scans everything again.
            return std::any_of(words.begin(), words.end(),
                               [&](const std::string& w) { return w.find(o) != w.npos; });
        });
    std::vector<uint32_t> hits;
    if (narrower) {
        for (const uint32_t i : c.hits)
            if (std::all_of(words.begin(), words.end(),
                            [&](const std::string& w) { return holds(c.notes[i], w); }))
                hits.push_back(i);
    } else {
        // The longest word is looked for through all texts at once; the
        // others only in the texts that hold it.
        const auto longest = std::max_element(
            words.begin(), words.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        const std::string& w = *longest;
        const char* const base = c.text.data();
        size_t at = 0;
        uint32_t i = 0;
        const auto n = uint32_t(c.notes.size());
        // The texts are joined without separators, so a match may straddle two notes. With "ab" at
        // 0 to 2 and "cabc" at 2 to 6, "bc" is first met at 1, ends at 3 and is refused; the
        // search resumes at 2, meets it at 4 and takes the second note. Drafts have empty slices
        // and are stepped over.
        while (at < c.text.size()) {
            const void* hit = memmem(base + at, c.text.size() - at, w.data(), w.size());
            if (!hit) break;
            const auto p = size_t(static_cast<const char*>(hit) - base);
            while (i < n && c.notes[i].end <= p) ++i;
            if (i == n) break;
            if (p < c.notes[i].start || p + w.size() > c.notes[i].end) {
                at = p + 1;  // across the end of a text
                continue;
            }
            // w refers to an element of words, so comparing addresses skips the word just found.
            if (std::all_of(words.begin(), words.end(),
                            [&](const std::string& o) { return &o == &w || holds(c.notes[i], o); }))
                hits.push_back(i);
            // Jumping to the note's end lists it once however often the word occurs, and keeps
            // hits ascending, as the merge below needs.
            at = c.notes[i].end;
            ++i;
        }
    }
    // Kept for the next query's narrowing. The hits are indexes into c.notes, so searchable()
    // clears both whenever it rebuilds that list.
    c.words = std::move(words);
    c.hits = hits;

    // Both lists are in the notes' order already: merge in the drafts.
    found.reserve(hits.size() + drafts_.size());
    size_t h = 0;
    // A draft's slice is empty and cannot hold a word, so no draft is among the hits and h does
    // not get stuck on one.
    for (uint32_t i = 0; i < c.notes.size(); ++i) {
        if (c.notes[i].draft) {
            found.push_back(c.notes[i].note);
        } else if (h < hits.size() && hits[h] == i) {
            found.push_back(c.notes[i].note);
            ++h;
        }
    }
    return found;
}

// Rebuilds the search cache unless the change count and the stored list both still match. Clearing
// the words makes the next query scan in full; the id index stays empty until noteWithId() wants
// it.
void KPStore::searchable() const {
    SearchCache& c = search_;
    if (c.built && c.version == notesChanges_ && c.stored == notes_) return;
    c.built = true;
    c.version = notesChanges_;
    c.stored = notes_;
    c.words.clear();
    c.hits.clear();
    c.ids.clear();
    c.notes.clear();
    c.text.clear();

    // The notes that are not deleted, in the order searches give them.
    struct Key {
        // Stamps and ids are read once here instead of at each comparison. The id views borrow
        // from the records in notes_, which do not change during the rebuild.
        int64_t created;
        std::string_view id;
        uint32_t at;
    };
    std::vector<Key> keys;
    keys.reserve(notes_.size());
    for (uint32_t at = 0; at < notes_.size(); ++at)
        if (stamp(notes_[at], "deleted") <= 0)
            keys.push_back({stamp(notes_[at], "created"), idOf(notes_[at]), at});
    // The same order as by_newest, so a search and a board list notes alike.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.created != b.created ? a.created > b.created : a.id > b.id;
    });

    // Notes gone since are dropped from the lowered texts now and then.
    if (lowered_.size() > 2 * notes_.size() + 64) lowered_.clear();
    c.notes.reserve(keys.size());
    for (const Key& k : keys) {
        const KTObject& note = notes_[k.at];
        // Start and end are equal at first; a draft keeps that empty slice, and any other note has
        // its end moved after its text is appended.
        SearchNote entry{note, c.text.size(), c.text.size(), isDraft(note)};
        if (!entry.draft) {
            const std::string_view raw = textOf(note);
            // Lowered texts outlive a rebuild and are checked against the raw text, so an edit to
            // one note lowers that one again. The map is emptied above when it outgrows the notes:
            // past 264 entries for 100 notes.
            auto at = lowered_.find(k.id);
            if (at == lowered_.end()) at = lowered_.emplace(std::string(k.id), Lowered()).first;
            Lowered& cached = at->second;
            if (cached.text != raw) {
                cached.text = raw;
                cached.lower = kt_lower(raw);
            }
            c.text += cached.lower;
            entry.end = c.text.size();
        }
        c.notes.push_back(std::move(entry));
    }
}

std::vector<KTObject> KPStore::boards() const {
    std::vector<KTObject> live;
    for (const KTObject& board : boards_)
        if (stamp(board, "deleted") == 0) live.push_back(board);
    std::stable_sort(live.begin(), live.end(), by_made);
    return live;
}

// The first board has the empty id and no record, so it gives null here although hasBoard()
// accepts it.
KTObject KPStore::boardWithId(std::string_view id) const {
    if (id.empty()) return nullptr;
    for (const KTObject& board : boards_)
        if (stamp(board, "deleted") == 0 && idOf(board) == id) return board;
    return nullptr;
}

bool KPStore::hasBoard(std::string_view id) const {
    return id.empty() || boardWithId(id);
}

// A board that is missing or deleted reads as the first board. This is how the notes of a deleted
// board move there: deleteBoard() leaves their "board" field alone.
std::string KPStore::boardOf(const KTObject& note) const {
    const std::string* board = note ? note->ktString("board") : nullptr;
    return board && boardWithId(*board) ? *board : std::string();
}

std::string KPStore::nameOfBoard(std::string_view id) const {
    const KTObject board = boardWithId(id);
    if (!board) return KPFirstBoard;
    const std::string* name = board->ktString("name");
    return name ? *name : std::string();
}

// Compares the stored field, not boardOf(), so pass a real board's id: notes without the field are
// not counted under the empty one. Drafts and deleted notes are left out.
size_t KPStore::countOnBoard(std::string_view id) const {
    size_t count = 0;
    for (const KTObject& note : notes_) {
        if (stamp(note, "deleted") != 0 || isDraft(note)) continue;
        const std::string* board = note->ktString("board");
        if (board && *board == id) ++count;
    }
    return count;
}

ptrdiff_t KPStore::indexOf(const KTObject& note) const {
    if (!note) return -1;
    const auto it = std::find(notes_.begin(), notes_.end(), note);
    return it == notes_.end() ? -1 : it - notes_.begin();
}

// --- Edits ---

KTObject KPStore::newNoteOnBoard(std::string_view board) {
    // An unknown board leaves the field out, which puts the note on the first board. No save is
    // scheduled: the note is a draft until setText() gives it text.
    const int64_t t = now_ms();
    const std::string id = newId();
    KTObject note = KTMakeObject({{"id", id}, {"text", ""}, {"created", t}, {"updated", t}});
    if (boardWithId(board)) note->set("board", board);
    notes_.insert(notes_.begin(), note);
    // Must precede changed(), whose listeners may ask isDraft().
    drafts_.insert(id);
    changed(id);
    return note;
}

void KPStore::setText(std::string_view text, const KTObject& ofNote) {
    if (!ofNote) return;
    // The same text again leaves the stamp alone and causes no upload.
    if (const std::string* current = ofNote->ktString("text"); current && *current == text) return;
    // In the note edits keepBase() comes first, while the record still holds its values from
    // before the edit.
    keepBase(ofNote);
    // This method does not call changed(), so it counts the change itself; otherwise searches
    // could go on using the old text.
    ++notesChanges_;
    ofNote->set("text", text);
    ofNote->set("updated", bumped(ofNote));
    // The first text that is not empty ends the draft, and from then on edits are saved. The id is
    // known to be in the set, so the iterator is valid.
    if (isDraft(ofNote)) {
        if (text.empty()) return;
        drafts_.erase(drafts_.find(idOf(ofNote)));
    }
    scheduleSave();
}

void KPStore::setColor(std::optional<std::string_view> color, const KTObject& ofNote) {
    if (!ofNote) return;
    keepBase(ofNote);
    if (color)
        ofNote->set("color", *color);
    else
        ofNote->remove("color");
    ofNote->set("updated", bumped(ofNote));
    // A draft's colour stays in memory; setText() schedules the first save.
    if (!isDraft(ofNote)) scheduleSave();
    changed(idOf(ofNote));
}

// The comparison uses boardOf(), so moving a note of a deleted board to the first board changes
// nothing: it already counts as there.
void KPStore::moveNote(const KTObject& note, std::string_view toBoard) {
    if (!note || stamp(note, "deleted") > 0 || !hasBoard(toBoard) || boardOf(note) == toBoard)
        return;
    keepBase(note);
    if (toBoard.empty())
        note->remove("board");
    else
        note->set("board", toBoard);
    note->set("updated", bumped(note));
    if (!isDraft(note)) scheduleSave();
    changed(idOf(note));
}

void KPStore::deleteNote(const KTObject& note) {
    const ptrdiff_t at = indexOf(note);
    if (at < 0) return;
    // Copied, because idOf() borrows from the record and the list may drop its hold on it below.
    const std::string id(idOf(note));
    // A draft is simply removed; any other note leaves a tomb in its place, so that the deletion
    // has a record and a stamp to be sent with.
    if (isDraft(note)) {
        drafts_.erase(id);
        notes_.erase(notes_.begin() + at);
        changed(id);
        return;
    }
    keepBase(note);
    const int64_t t = bumped(note);
    // The tomb keeps the id and "created", falling back to the deletion's stamp, and drops the
    // text, colour and board.
    const KTValue& created = note->get("created");
    KTObject tomb = KTMakeObject({{"id", note->get("id")},
                                  {"text", ""},
                                  {"created", created.isAbsent() ? KTValue(t) : created},
                                  {"updated", t},
                                  {"deleted", t}});
    notes_[at] = std::move(tomb);
    scheduleSave();
    changed(id);
}

void KPStore::discardIfEmptyDraft(const KTObject& note) {
    // A draft with any text is kept, and so is an empty note that is no longer a draft.
    if (!isDraft(note) || !textOf(note).empty()) return;
    const std::string id(idOf(note));
    drafts_.erase(id);
    if (const ptrdiff_t at = indexOf(note); at >= 0) notes_.erase(notes_.begin() + at);
    changed(id);
}

// Returns the new id, or nothing when boards cannot change now or the name is empty.
std::optional<std::string> KPStore::newBoardNamed(std::string_view name) {
    const int64_t t = now_ms();
    if (!canChangeBoards() || name.empty()) return std::nullopt;
    std::string id = newId();
    boards_.push_back(KTMakeObject({{"id", id}, {"name", name}, {"created", t}, {"updated", t}}));
    saveBoards();
    changed(std::nullopt);
    return id;
}

void KPStore::renameBoard(std::string_view board, std::string_view to) {
    const KTObject record = boardWithId(board);
    if (!record || !canChangeBoards() || to.empty()) return;
    // Renaming to the same name makes no new stamp and no save.
    if (const std::string* name = record->ktString("name"); name && *name == to) return;
    record->set("name", to);
    record->set("updated", bumped(record));
    saveBoards();
    changed(std::nullopt);
}

// The record stays in boards_ with a "deleted" stamp and without its name, and the queries pass
// over it.
void KPStore::deleteBoard(std::string_view board) {
    const KTObject record = boardWithId(board);
    if (!record || !canChangeBoards()) return;
    const int64_t t = bumped(record);
    record->set("updated", t);
    record->set("deleted", t);
    record->remove("name");
    saveBoards();
    changed(std::nullopt);
}

// --- Notifications and status ---

void KPStore::changed(std::optional<std::string_view> id) {
    // Counted before posting, so a listener that searches from its handler gets a rebuilt cache.
    ++notesChanges_;
    if (setup_.notify) {
        KTValue info;
        if (id) info = KTMakeObject({{"id", *id}});
        setup_.notify->post(KPStoreChangedNotification, this, std::move(info));
    }
    tell();
}

void KPStore::tell() {
    ++notesChanges_;  // the notes may have changed with the state
    // Set before the post, so that listeners find the new status.
    status_ = statusText();
    if (setup_.notify) setup_.notify->post(KPStoreStateNotification, this);
}

// The first case that holds wins: an edit made during an outage shows "Offline", and one made
// during an upload shows "Saving" until that ends. Nothing is returned once the documents are
// loaded and no longer from the cache.
std::optional<std::string> KPStore::statusText() const {
    if (away_)
        return "Offline: " + *away_ + ". " +
               (loaded_ ? "Edits are kept here until ark answers." : "Nothing to show yet.");
    if (cannotSave_) return "Cannot save to the cache folder; edits are kept until it can.";
    if (saving_ || boardsSaving_) return "Saving\u2026";
    if (dirty_ || boardsDirty_) return "Edited";
    if (loaded_ && !fromCache_) return std::nullopt;
    return "Loading\u2026";
}
