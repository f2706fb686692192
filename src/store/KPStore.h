// The one store of notes, boards and reading settings: the records and their
// queries and edits, the documents exchanged with the daemon, their merges and
// the offline files, loading, saving and the live event stream. Owned through
// a shared pointer (jobs keep it alive); every operation runs on the main
// thread unless its comment names a worker or the event thread, and no record
// is locked: workers and the event thread never see the records.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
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
#include "KTResponse.h"

class KPArk;
class KPFileWriter;
class KTJob;
class KTNotify;
class KTWork;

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

// The daemon's event stream as the event thread reads it: owned by that
// thread, closed when destroyed; abort may come from any thread.
class KPEventStream {
  public:
    virtual ~KPEventStream() = default;
    virtual int status() const = 0;
    // The next line without its end; none once the stream ended, broke off,
    // stayed silent past its read time-out or was aborted.
    virtual std::optional<std::string> readLine() = 0;
    // Any thread: a readLine blocked on the event thread gives none at once.
    virtual void abort() = 0;
};

// How the event thread opens its stream and waits between passes. Both run
// on the event thread; tests put scripted ones here.
struct KPEventHooks {
    // Opens a GET of url; none with a message when no answer came.
    using Open = std::function<std::unique_ptr<KPEventStream>(
        const std::string& url, const KTHeaders& headers, int readTimeoutMs, std::string* error)>;
    // Waits that many seconds; false ends the thread. Not called once
    // stopEvents has begun; a hook already waiting then must return by itself
    // (a new address, too, counts only once it has returned).
    using Wait = std::function<bool(int seconds)>;
    Open open;  // none: the HTTP client's stream
    Wait wait;  // none: sleeps, woken at once by stopEvents
};

class KPStore : public std::enable_shared_from_this<KPStore> {
  public:
    // What the store works with. The loop, the center and the daemon client
    // outlive the store; an empty root means there is no folder for the files.
    struct Setup {
        KTLoop* loop = nullptr;
        KTNotify* notify = nullptr;
        std::string root;  // the application-support folder the cache lives under
        std::shared_ptr<KPArk> ark;
        KTWork* work = nullptr;  // the queue of daemon requests; none: KTWork::api()
        KPEventHooks events = {};
        // The cache files are written on a thread of their own, in order, and
        // their outcomes come back on the loop (the application); otherwise
        // each is written at once on the calling thread.
        bool writeAside = false;
        // A first load slower than this many milliseconds shows the notes of
        // "notes.json" meanwhile (a window); 0 waits for the daemon's answer
        // (a command, whose output must be the daemon's notes or say it is not).
        int64_t cacheWhileLoadingMs = 0;
    };

    // One upload as its job carries it: made on the main thread, read on a worker.
    struct Upload {
        std::string path;
        std::string data;
        KPStamps stamps;  // id -> "updated" of every record in data (notes, boards)
        int64_t seq = 0;
        // Notes: copies of the records in data that changed here, by id; once
        // the daemon takes them they are the bases of any later edit.
        std::unordered_map<std::string, KTObject> sent;
        // The daemon's version of the document that data was built on, sent as
        // "X-Ark-Read"; none when the daemon named none.
        std::optional<std::string> read;
    };

    // An upload the daemon answered with 200: its body as an object (empty
    // when it is not one) and the version it now holds ("X-Ark-Version").
    struct Answered {
        KTObject body;
        std::optional<std::string> version;
    };

    static constexpr std::string_view kNotesPath = "/v1/apps/Notes/data/notes.json";
    static constexpr std::string_view kBoardsPath = "/v1/apps/Notes/data/boards.json";
    static constexpr std::string_view kSettingsPath = "/v1/apps/Notes/data/settings.json";
    static constexpr std::string_view kEventsPath = "/v1/apps/events";
    // What a 401 answer says; the preferences are under the Edit menu here.
    static constexpr std::string_view kTokenWanted =
        "the daemon wants a token (Edit > Preferences)";
    // The point sizes the settings may name.
    static constexpr std::array<int, 8> sizes = {10, 11, 12, 14, 16, 18, 20, 24};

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
    // The status text the store's state gives now (what tell() shows).
    std::optional<std::string> statusText() const;
    // The status line text, or none when there is nothing to report.
    const std::optional<std::string>& status() const { return status_; }
    bool isLoaded() const { return loaded_; }
    bool isLive() const { return live_; }
    bool isBusy() const { return dirty_ || saving_ || boardsDirty_ || boardsSaving_; }
    const std::optional<std::string>& away() const { return away_; }
    // The last write to the cache folder failed: edits are held in memory
    // (and by the daemon once it takes them) until a write works again.
    bool cannotSave() const { return cannotSave_; }
    // Edits the daemon has not taken are in memory alone: their pending file
    // could not be written, so the program's end would lose them.
    bool editsOnlyInMemory() const { return pendingLost_ && (dirty_ || saving_); }
    // Writes the pending file again at once, on this thread, once the writer's
    // queue is done; true when no edit is left in memory alone.
    bool keepEditsNow();

    // --- Documents and merges ---
    // The notes document as bytes; stamps (if given) receives id -> "updated"
    // of every note written.
    std::string serialize(KPStamps* stamps) const;
    std::string serializeBoards(KPStamps* stamps) const;
    // Merges the daemon's (or a file's) notes document; writes it to "notes.json".
    // Records are copied from it, unless the document is handed over (moved in
    // and held nowhere else), when they are taken as they are. received, when
    // given, is the text that doc was parsed from: the file's bytes are then
    // made from it on the file writer's thread, not from doc here.
    void adoptDisk(KTObject doc, std::optional<std::string> received = std::nullopt);
    // Merges a boards document; none merges an empty one.
    void adoptBoards(const KTObject& doc);
    // Adds the notes of "pending.json" when nothing is loaded and no note is
    // held; sets dirty when it added any. Gives how many were added.
    size_t adoptPending();
    const KPStamps& told() const { return told_; }
    const KPStamps& boardsTold() const { return boardsTold_; }
    // The base of a note with changes the daemon has not taken yet: its record
    // as the daemon last told it. None when the note has none.
    KTObject baseOf(std::string_view id) const;
    // How many notes wait with a base.
    size_t waitingWithBase() const { return bases_.size(); }
    bool isDirty() const { return dirty_; }
    bool isBoardsDirty() const { return boardsDirty_; }

    // --- Offline files (skipped without a message when there is no folder) ---
    // 64-bit FNV-1a: short stable tags for cut folder names and base checks.
    static uint64_t fnv64(std::string_view s);
    // The cache folder's name for a base address: HOST_PORT, made safe.
    static std::string cacheFolderName(std::string_view base);
    std::optional<std::string> cacheFolder() const;
    // Writes and removes a probe file in the cache folder on the work queue (a
    // synced write can take milliseconds); `unwritable` gets the folder and
    // the reason on the main loop when it cannot be written. Nothing when
    // there is no folder.
    using Unwritable = std::function<void(const std::string& folder, const std::string& error)>;
    void probeCacheFolder(Unwritable unwritable);
    std::optional<std::string> cachePath() const;
    std::optional<std::string> pendingPath() const;
    std::optional<std::string> boardsCachePath() const;
    // "bases.json": the bases of the notes in "pending.json", written and
    // removed with it.
    std::optional<std::string> basesPath() const;
    void writeCache(std::string_view bytes);
    // Writes "pending.json" and, beside it, "bases.json".
    void writePending();
    void dropPending();
    void writeBoardsCache();
    // Writes one file of the cache folder whole; a failure is remembered for
    // the status line, and the next write that works clears it. Written aside,
    // the outcome is remembered when it comes back, and the status told anew
    // when it changes.
    void writeFile(const std::string& path, std::string bytes);
    // Blocks until every cache file queued so far is written (or failed);
    // their outcomes still come back on the loop. Reads of the files do this first.
    void settleFiles() const;
    // Main thread. While held, the cache files queued wait to be written (in
    // order), so that the window's first frame has the cores; settleFiles and
    // every read of a file end the hold.
    void holdFiles();
    void releaseFiles();
    // A usable document from a file: a JSON object holding the array `arrayKey`;
    // none for a missing, unreadable, half-written or wrong file.
    static KTObject readDocument(const std::optional<std::string>& path, std::string_view arrayKey);
    KTObject readCache() const {
        settleFiles();
        return readDocument(cachePath(), "notes");
    }
    KTObject readPending() const {
        settleFiles();
        return readDocument(pendingPath(), "notes");
    }
    KTObject readBoardsCache() const {
        settleFiles();
        return readDocument(boardsCachePath(), "items");
    }

    // --- Loading ---
    // Takes the notes of "pending.json" into an empty store, makes boards
    // unchangeable until they are read again, loads, and starts the events.
    void start();
    // Queues one load of the three documents.
    void load();
    // Worker: boards, settings and notes fetched in that order; the result is
    // an object {"boards", "settings", "notes"} of fetch outcomes. A notes
    // document also comes as the text it was parsed from, under "received".
    std::any loadOnWorker(KTJob& job);
    // Worker: {"http": status} with "doc" (a 200 object) or "error" (a message),
    // and "version" when the daemon named the version it answered with.
    // Notes and boards are asked for with "X-Ark-Client", settings without.
    // With keepText, a document comes with the text it was parsed from, under
    // "received".
    KTObject fetch(std::string_view path, bool keepText = false) const;
    // Applies a load's outcome: boards, notes, settings, then changed(none).
    void loaded(KTJob& job);
    // The 5-second retry timer's action: a full load.
    void retry();
    // A first load that has not answered within cacheWhileLoadingMs: the
    // notes kept in "notes.json" are shown meanwhile, as after a failed load,
    // but nothing is sent before the daemon's own document is merged.
    void showCacheWhileLoading();
    // "boards.json" adopted while no boards document is known; "notes.json"
    // while none is loaded (then true).
    void adoptBoardsCache();
    bool adoptNotesCache();
    bool isSettingsLoaded() const { return settingsLoaded_; }

    // --- Saving notes ---
    // Marks the notes dirty, writes "pending.json", (re)arms the 0.8-second
    // timer and updates the status.
    void scheduleSave();
    // The 0.8-second timer's action.
    void saveNow();
    // Starts one notes upload when loaded, dirty, none is under way and no
    // failed or stale upload waits for a merge.
    void save();
    // Worker: PUTs the context's Upload with "X-Ark-Seq", "X-Ark-Client" and,
    // when known, "X-Ark-Read"; an answered upload's result is an Answered, a
    // failed one has an error and no result.
    std::any saveOnWorker(KTJob& job);
    // Applies a notes upload's outcome: accepted, stale or failed.
    void saved(KTJob& job);
    // The 5-second timer after a failed notes upload: a load, whose merge
    // schedules the next upload.
    void retrySave();
    // Sends at once what the 0.8-second timer would send later.
    void flush();
    // The sequence number of the last upload of any document (0 before the first).
    int64_t lastSeq() const { return lastSeq_; }

    // --- Boards and settings ---
    // Starts a boards upload once the boards were read, or leaves the boards
    // dirty for the upload under way.
    void saveBoards();
    void savedBoards(KTJob& job);
    // "size" when it is one of `sizes`, else 12; "face" when "serif" or "mono", else "sans".
    int fontSize() const;
    std::string fontFace() const;
    // Stored unchecked and uploaded at once; refused until the settings were read.
    void setFontSize(int64_t size);
    void setFontFace(std::string_view face);
    // Uploads the whole settings document and posts "KPSettingsChanged" at once.
    void saveSettings();
    // Worker: the result is "ok" for a 200; otherwise an error.
    std::any saveSettingsOnWorker(KTJob& job);
    // Logs a failed settings upload; nothing else.
    void savedSettings(KTJob& job);

    // --- Live events ---
    // Starts this store's event thread the first time. A later call finds the
    // thread aimed at another address than the daemon client's (the
    // preferences changed it) and has it leave that stream or wait and
    // connect again at once; otherwise it does nothing.
    void startEvents();
    // Ends the event thread and waits for it (the destructor does this too).
    void stopEvents();
    // Applies a message {"do": word} from the event thread: "live",
    // "offline" or "reload"; any other word does nothing.
    void onMain(const KTValue& message);

  private:
    friend class KPStoreProbe;  // tests set up state the edits cannot reach
    struct EventThread;         // the event thread's own state, shared with it

    // One file of the cache folder and what it is to hold; none removes it.
    struct FileChange {
        std::string path;
        std::optional<std::string> bytes;
        // When set, makes the bytes on the writer's thread (bytes is then unused).
        std::function<std::string()> make = nullptr;
    };
    // Makes the changes in order, at once or aside; a failed write leaves the
    // files after it as they were. Every cache file is written here.
    // `after` gets the outcome on the main loop when the changes wrote anything.
    void changeFiles(std::vector<FileChange> changes, std::function<void(bool)> after = nullptr);
    // Makes the changes in order on the calling thread, stopping at the first
    // failed write: true written, false failed, none nothing written.
    static std::optional<bool> applyFileChanges(const std::vector<FileChange>& changes);
    // The pending file and the bases beside it, as they are to be written now.
    std::vector<FileChange> pendingChanges() const;
    // Takes a write's outcome: true written, false failed, none nothing written.
    void settled(std::optional<bool> wrote);

    // After an upload's answer: the load that waited for it, once none is under way.
    void loadIfWanted();
    // The index of the very record in notes_, or -1.
    ptrdiff_t indexOf(const KTObject& note) const;
    // Before a local edit: a note unchanged since the daemon told it keeps
    // that record as its base.
    void keepBase(const KTObject& note);
    // The bases document of the notes that wait with one, and its reading at
    // start: a base whose text fails its check is left out (logged), so the
    // newer stamp decides for that note.
    std::string serializeBases() const;
    // "bases.json" as it should be now: none when nothing waits with a base.
    std::optional<std::string> basesBytes() const;
    void writeBases();
    void adoptBases(const KPIdSet& pendingIds);
    // After an accepted upload: a note edited meanwhile has the sent record as
    // its base now; one that was not has none.
    void rebase(const Upload& upload);
    // Unanswered uploads: what one sends is remembered until the daemon
    // answers; a record the daemon refused as stale is forgotten again.
    void remember(const Upload& upload);
    void forgetRefused(const Upload& upload);
    // The base to merge the daemon's entry from when an unanswered upload's
    // record is in it: the entry itself when it is such a record (but for
    // where it is placed), or else, newest first, a sent record whose every
    // change since base the entry holds. None: base it is.
    KTObject sentBefore(std::string_view id, const KTObject& entry, const KTObject& base) const;
    KTWork& work() const;
    // The next upload's sequence number: now if past the last one, else one more.
    int64_t nextSeq(int64_t now);
    // Worker: sends the job's upload with the two headers; none with the job's
    // error set when the daemon gave no answer.
    std::optional<KTResponse> sendUpload(KTJob& job) const;
    // The message for a status the daemon should not have answered.
    static std::string answered(int status);
    // Event thread: connects, reads and reconnects until stopped.
    static void eventLoop(const std::shared_ptr<EventThread>& events);
    // Event thread: hands a word to onMain on the main thread, without waiting.
    static void post(EventThread& events, std::string_view word);

    Setup setup_;
    const std::string clientId_;

    std::vector<KTObject> notes_;
    KTObject extra_;
    KPStamps told_;
    KPIdSet drafts_;
    // Note id -> the text last searched and its lower-case form, so a search
    // lowers only the texts that changed since the last one. Main thread.
    struct Lowered {
        std::string text, lower;
    };
    mutable std::unordered_map<std::string, Lowered, KPStringHash, std::equal_to<>> lowered_;
    // What word searches scan, made again on the first search after the notes
    // changed: every change of the notes ends in changed or tell, and setText
    // counts too; each counts up notesChanges_, and a list of other records
    // is noticed as well. It holds the notes that are not deleted, in the
    // order searches give, with their lower-case texts end to end, and the
    // last search's words and hits, so that a search whose words only grow
    // (typing on) scans just the last hits. While it is up to date it also
    // answers noteWithId. Main thread.
    struct SearchNote {
        KTObject note;
        size_t start = 0, end = 0;  // the lower-case text in `text`
        bool draft = false;
    };
    struct SearchCache {
        uint64_t version = 0;
        bool built = false;
        std::vector<KTObject> stored;  // notes_ as it was, to notice a changed list
        std::vector<SearchNote> notes;
        std::string text;
        std::vector<std::string> words;  // of the last search
        std::vector<uint32_t> hits;      // the notes it found by their words
        // Id -> position of the first note with it in `stored`; made on demand.
        std::unordered_map<std::string_view, size_t> ids;
    };
    mutable SearchCache search_;
    uint64_t notesChanges_ = 0;
    // Brings search_ up to the notes as they are now.
    void searchable() const;
    KTObject settings_;
    std::vector<KTObject> boards_;
    KTObject boardsExtra_;
    KPStamps boardsTold_;
    // After a start from "pending.json", until the first merge: the stamps of
    // "notes.json", the last document the daemon was known to hold, so that an
    // edit made before the daemon is read again still keeps its base (told is
    // empty until then).
    KPStamps toldAtStart_;
    // Id -> the daemon's record that a local change not yet accepted started
    // from; never changed in place.
    std::unordered_map<std::string, KTObject, KPStringHash, std::equal_to<>> bases_;
    // Id -> the records of it that uploads sent without an answer yet: the
    // daemon may hold one (a lost answer), and then its copy is this client's
    // own text, not another client's edit to merge. Oldest first; kept in
    // "bases.json" with the bases.
    std::unordered_map<std::string, std::vector<KTObject>, KPStringHash, std::equal_to<>> unheard_;

    std::optional<std::string> status_ = std::string();
    std::optional<std::string> away_;
    int64_t lastSeq_ = 0;
    bool loaded_ = false;
    bool dirty_ = false;
    bool saving_ = false;
    bool again_ = false;
    bool mergeFirst_ = false;  // a failed or stale upload waits for the daemon's document
    // The last notes upload got no answer, or one that was no answer to it:
    // its message stays up until an upload is answered, a retry's load
    // going through meanwhile.
    bool uploadFailed_ = false;
    bool reread_ = false;     // a load was dropped unmerged: nothing goes out before the next
    bool fromCache_ = false;  // the notes are the cache file's: the daemon's are not read yet
    // Loads and uploads of this client keep apart: the daemon counts a
    // document as read when it answers the GET, so an upload sent before
    // that answer is merged would pass as built on it and erase what it
    // brought. Loads asked for during an upload wait for its answer; notes
    // uploads wait for the loads under way, up to 10 seconds (an answer held
    // longer must not hold every edit back).
    int loading_ = 0;
    int64_t loadingSince_ = 0;  // when the oldest load under way was queued
    bool loadWanted_ = false;
    // The daemon's versions of the notes and boards documents that the records
    // here were last merged with or uploaded as: what the next upload is built
    // on. The daemon refuses it as stale once it holds another version, so an
    // answer held past every wait cannot let an upload erase what it missed.
    std::optional<std::string> notesVersion_;
    std::optional<std::string> boardsVersion_;
    // Notes and boards uploads the daemon took so far: a load queued before one
    // of them may carry the older document and must not be merged after it.
    uint64_t accepted_ = 0;
    bool live_ = false;
    bool cannotSave_ = false;
    // The newest pending file could not be written; each write has its number,
    // so that an older outcome handed back late does not count.
    bool pendingLost_ = false;
    uint64_t pendingWrites_ = 0;
    bool settingsLoaded_ = false;
    bool boardsKnown_ = false;
    bool boardsRead_ = false;
    bool boardsDirty_ = false;
    bool boardsSaving_ = false;
    int boardsTries_ = 0;
    KTLoop::TimerId saveTimer_ = 0;
    KTLoop::TimerId retryTimer_ = 0;
    KTLoop::TimerId cacheTimer_ = 0;
    std::shared_ptr<EventThread> events_;   // set once the event thread started
    std::unique_ptr<KPFileWriter> writer_;  // when the files are written aside
};
