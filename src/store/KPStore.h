// The one store of notes, boards and reading settings: the records and their
// queries and edits, the documents exchanged with the daemon, their merges and
// the offline files. Owned through a shared pointer (jobs keep it alive);
// every operation runs on the main thread, and no record is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KPNote.h"
#include "KTJSON.h"
#include "KTLoop.h"

class KPArk;
class KTNotify;

// Notification names; every one is posted with the store as sender.
extern const char* const KPStoreChangedNotification;     // "KPStoreChanged", info {"id"} or absent
extern const char* const KPStoreStateNotification;       // "KPStoreState", no info
extern const char* const KPSettingsChangedNotification;  // "KPSettingsChanged", no info

// Hashes ids as std::string or std::string_view alike, so lookups need no copy.
struct KPStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
};

// Record id to "updated" stamp.
using KPStamps = std::unordered_map<std::string, int64_t, KPStringHash, std::equal_to<>>;
using KPIdSet = std::unordered_set<std::string, KPStringHash, std::equal_to<>>;

class KPStore : public std::enable_shared_from_this<KPStore> {
  public:
    // What the store works with. The loop, the center and the daemon client
    // outlive the store; an empty root means there is no folder for the files.
    struct Setup {
        KTLoop* loop = nullptr;
        KTNotify* notify = nullptr;
        std::string root;  // the application-support folder the cache lives under
        std::shared_ptr<KPArk> ark;
    };

    explicit KPStore(Setup setup);
    ~KPStore();
    KPStore(const KPStore&) = delete;
    KPStore& operator=(const KPStore&) = delete;

    // The application's store: main loop, process-wide center, the user's
    // application-support folder and the shared daemon client.
    static std::shared_ptr<KPStore> shared();

    // --- Identifiers and stamps ---
    // Milliseconds since 1970 from the replaceable clock.
    static int64_t now_ms();
    // Lower-case base 36, most significant digit first; "0" for n <= 0.
    static std::string base36(int64_t n);
    // The id for a time and three random bytes: base36 of the time, then the
    // bytes taken modulo 36^4 in base 36, padded to four digits.
    static std::string idFrom(int64_t ms, const unsigned char random[3]);
    std::string newId() const;
    // A record's stamp under key; 0 when absent or not a number.
    static int64_t stamp(const KTObject& record, std::string_view key);
    // The next "updated" of a record: now, or one past its current stamp.
    static int64_t bumped(const KTObject& record);
    const std::string& clientId() const { return clientId_; }

    // --- Queries (main thread; they hand out the store's own records) ---
    KTObject noteWithId(std::string_view id) const;  // "" gives none
    bool isDraft(const KTObject& note) const;
    std::vector<KTObject> notesOnBoard(std::string_view board, std::string_view matching) const;
    std::vector<KTObject> boards() const;  // live boards, oldest first
    KTObject boardWithId(std::string_view id) const;
    bool hasBoard(std::string_view id) const;
    std::string boardOf(const KTObject& note) const;
    std::string nameOfBoard(std::string_view id) const;
    size_t countOnBoard(std::string_view id) const;
    bool canChangeBoards() const { return boardsRead_ && !away_; }
    bool boardsKnown() const { return boardsKnown_; }
    // Every note in stored order: live notes, drafts and tombstones.
    const std::vector<KTObject>& allNotes() const { return notes_; }
    // Every board in stored order, deleted ones included.
    const std::vector<KTObject>& allBoards() const { return boards_; }
    const KTObject& settings() const { return settings_; }

    // --- Edits (main thread; refused silently when they do not apply) ---
    KTObject newNoteOnBoard(std::string_view board);
    void setText(std::string_view text, const KTObject& ofNote);
    void setColor(std::optional<std::string_view> color, const KTObject& ofNote);
    void moveNote(const KTObject& note, std::string_view toBoard);
    void deleteNote(const KTObject& note);
    void discardIfEmptyDraft(const KTObject& note);
    std::optional<std::string> newBoardNamed(std::string_view name);
    void renameBoard(std::string_view board, std::string_view to);
    void deleteBoard(std::string_view board);

    // --- Notifications and status ---
    // Posts "KPStoreChanged" (with {"id": id} unless id is none), then tell().
    void changed(std::optional<std::string_view> id);
    // Recomputes the status text and posts "KPStoreState".
    void tell();
    // The status line text, or none when there is nothing to report.
    const std::optional<std::string>& status() const { return status_; }
    bool isLoaded() const { return loaded_; }
    bool isLive() const { return live_; }
    bool isBusy() const { return dirty_ || saving_ || boardsDirty_ || boardsSaving_; }
    const std::optional<std::string>& away() const { return away_; }

    // --- Documents and merges ---
    // The notes document as bytes; stamps (if given) receives id -> "updated"
    // of every note written.
    std::string serialize(KPStamps* stamps) const;
    std::string serializeBoards(KPStamps* stamps) const;
    // Merges the daemon's (or a file's) notes document; writes it to "notes.json".
    // Records are copied from it, unless the document is handed over (moved in
    // and held nowhere else), when they are taken as they are.
    void adoptDisk(KTObject doc);
    // Merges a boards document; none merges an empty one.
    void adoptBoards(const KTObject& doc);
    // Adds the notes of "pending.json" when nothing is loaded and no note is
    // held; sets dirty when it added any. Gives how many were added.
    size_t adoptPending();
    const KPStamps& told() const { return told_; }
    const KPStamps& boardsTold() const { return boardsTold_; }
    bool isDirty() const { return dirty_; }
    bool isBoardsDirty() const { return boardsDirty_; }

    // --- Offline files (skipped without a message when there is no folder) ---
    // The cache folder's name for a base address: HOST_PORT, made safe.
    static std::string cacheFolderName(std::string_view base);
    std::optional<std::string> cacheFolder() const;
    std::optional<std::string> cachePath() const;
    std::optional<std::string> pendingPath() const;
    std::optional<std::string> boardsCachePath() const;
    void writeCache(std::string_view bytes);
    void writePending();
    void dropPending();
    void writeBoardsCache();
    // A usable document from a file: a JSON object holding the array `arrayKey`;
    // none for a missing, unreadable, half-written or wrong file.
    static KTObject readDocument(const std::optional<std::string>& path, std::string_view arrayKey);
    KTObject readCache() const { return readDocument(cachePath(), "notes"); }
    KTObject readPending() const { return readDocument(pendingPath(), "notes"); }
    KTObject readBoardsCache() const { return readDocument(boardsCachePath(), "items"); }

    // --- Saving (sync) ---
    // Marks the notes dirty, writes "pending.json" and updates the status.
    // The delayed upload hooks in here.
    void scheduleSave();
    // Marks the boards dirty once they have been read. The boards upload hooks in here.
    void saveBoards();

  private:
    friend class KPStoreProbe;  // tests set up state the edits cannot reach

    // The index of the very record in notes_, or -1.
    ptrdiff_t indexOf(const KTObject& note) const;

    Setup setup_;
    const std::string clientId_;

    std::vector<KTObject> notes_;
    KTObject extra_;
    KPStamps told_;
    KPIdSet drafts_;
    KTObject settings_;
    std::vector<KTObject> boards_;
    KTObject boardsExtra_;
    KPStamps boardsTold_;

    std::optional<std::string> status_ = std::string();
    std::optional<std::string> away_;
    int64_t lastSeq_ = 0;
    bool loaded_ = false;
    bool dirty_ = false;
    bool saving_ = false;
    bool again_ = false;
    bool live_ = false;
    bool settingsLoaded_ = false;
    bool boardsKnown_ = false;
    bool boardsRead_ = false;
    bool boardsDirty_ = false;
    bool boardsSaving_ = false;
    int boardsTries_ = 0;
    KTLoop::TimerId saveTimer_ = 0;
    KTLoop::TimerId retryTimer_ = 0;
};
