/*
 * Keeps documents, keyed by app and name, in a SQLite database in WAL mode and decides whether a
 * write may replace what is stored. Writes go through one connection under writeLock_, while reads
 * borrow a connection from a small pool and so need not wait for that lock. A write is judged by
 * the client's sequence number and then by the hash of the body it was built on or, without one,
 * by in-memory version counters that sawDocument() and stored() keep. The readers table carries
 * the names of reading clients over a restart, since the counters start anew. Where both locks are
 * needed, writeLock_ is taken before versionsLock_; the reverse order could deadlock.
 */
#include "ArkStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Readers kept open for reuse; more may exist briefly under load.
constexpr size_t kKeptReaders = 8;
// A named reader's time on disk is renewed when it is this old, so a client
// that reads all day costs one write a day, not one per read.
constexpr int64_t kReaderRenewMs = 24 * 3600 * 1000;

// Wall-clock time rather than a steady clock, because the values are stored and compared again
// after a restart.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Returns false in every case so that callers can write "return fail(...)". A null db is what
// sqlite3_open_v2 leaves when it cannot allocate a handle, so there is no message to ask it for.
bool fail(sqlite3* db, const char* what, std::string* error) {
    if (error) *error = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    return false;
}

ArkStore::Put failed(sqlite3* db, const char* what, std::string* error) {
    fail(db, what, error);
    return ArkStore::Put::Failed;
}

// Runs one or several statements separated by semicolons and stops at the first that fails; result
// rows are dropped. The message is allocated by SQLite and has to go back through sqlite3_free,
// which accepts null.
bool exec(sqlite3* db, const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error) *error = message ? message : "sqlite failed";
    sqlite3_free(message);
    return false;
}

// One prepared statement, finalised when it goes out of scope.
class Statement {
  public:
    // A failed prepare leaves stmt_ null, so callers test the object before they bind or step.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void text(int i, const std::string& s) {
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the string must stay
        // alive and unchanged until the last step. Never pass a temporary here or to blob().
        sqlite3_bind_text(stmt_, i, s.data(), int(s.size()), SQLITE_STATIC);
    }
    void blob(int i, const std::string& s) {
        sqlite3_bind_blob64(stmt_, i, s.data(), s.size(), SQLITE_STATIC);
    }
    void integer(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    int step() { return sqlite3_step(stmt_); }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    ~Transaction() {
        // Also runs after a failed commit, because commit() clears open_ only on success. When
        // begin() failed, open_ is false and there is nothing to roll back.
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // IMMEDIATE takes SQLite's write lock at the start, so what a caller reads inside the
    // transaction cannot be changed by another connection before its own write.
    bool begin(std::string* error) { return open_ = exec(db_, "BEGIN IMMEDIATE", error); }
    bool commit(std::string* error) {
        if (!exec(db_, "COMMIT", error)) return false;
        open_ = false;
        return true;
    }

  private:
    sqlite3* db_;
    bool open_ = false;
};

// With create false a missing file is an error instead of a new, empty database. The caller owns
// the returned handle.
sqlite3* openConnection(const std::string& path, bool create, std::string* error) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        fail(db, "cannot open the database", error);
        // SQLite usually hands out a handle even when opening fails, and it must still be closed;
        // its message is read first.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // A statement that meets another connection's lock retries for up to ten seconds before it
    // fails as busy.
    sqlite3_busy_timeout(db, 10000);
    // Full sync in WAL mode: a commit is on disk before it returns.
    if (!exec(db, "PRAGMA synchronous=FULL", error)) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

// Inserts or overwrites the row in one statement. It opens no transaction itself: put() and
// putIfAbsent() call it inside theirs, after their checks. The updated time comes from the system
// clock even when options_.clock is set.
bool storeRow(sqlite3* db, const std::string& app, const std::string& name, const std::string& body,
              std::string* error) {
    Statement put(db,
                  "INSERT INTO docs(app, name, body, updated) VALUES(?1, ?2, ?3, ?4) "
                  "ON CONFLICT(app, name) DO UPDATE SET body = ?3, updated = ?4");
    if (!put) return fail(db, "cannot store", error);
    put.text(1, app);
    put.text(2, name);
    put.blob(3, body);
    put.integer(4, nowMs());
    if (put.step() != SQLITE_DONE) return fail(db, "cannot store", error);
    return true;
}

}  // namespace

ArkStore::ArkStore(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {}

// The clock from the options, when given, governs the ages of named readers: their renewal and
// their pruning.
int64_t ArkStore::now() const {
    return options_.clock ? options_.clock() : nowMs();
}

ArkStore::~ArkStore() {
    for (sqlite3* db : readers_) sqlite3_close_v2(db);
    // The last connection to close checkpoints the WAL into the database.
    sqlite3_close_v2(writer_);
}

std::unique_ptr<ArkStore> ArkStore::open(const std::string& dir, std::string* error) {
    return open(dir, Options(), error);
}

std::unique_ptr<ArkStore> ArkStore::open(const std::string& dir, const Options& options,
                                         std::string* error) {
    // Make each missing folder on the way, private to the user.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "cannot make " + part + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    std::unique_ptr<ArkStore> store(new ArkStore(dir + "/ark.db", options));
    store->writer_ = openConnection(store->path_, true, error);
    if (!store->writer_) return nullptr;
    if (!exec(store->writer_,
              "PRAGMA journal_mode=WAL;"
              "CREATE TABLE IF NOT EXISTS docs(app TEXT NOT NULL, name TEXT NOT NULL,"
              " body BLOB NOT NULL, updated INTEGER NOT NULL, PRIMARY KEY(app, name));"
              "CREATE TABLE IF NOT EXISTS writers(app TEXT NOT NULL, name TEXT NOT NULL,"
              " client TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY(app, name, client));"
              "CREATE TABLE IF NOT EXISTS readers(app TEXT NOT NULL, name TEXT NOT NULL,"
              " client TEXT NOT NULL, PRIMARY KEY(app, name, client));",
              error)) {
        return nullptr;
    }
    // Databases from before the readers had a time: theirs starts now.
    bool timed = false;
    {
        Statement columns(store->writer_,
                          "SELECT 1 FROM pragma_table_info('readers') WHERE name = 'seen'");
        timed = columns && columns.step() == SQLITE_ROW;
    }
    // A newly created table lacks the column too and passes through here with no rows to update.
    // In an older one, rows left at the default 0 would look decades old and pruneReaders() would
    // delete them at once.
    if (!timed) {
        const std::string add =
            "ALTER TABLE readers ADD COLUMN seen INTEGER NOT NULL DEFAULT 0;"
            "UPDATE readers SET seen = " +
            std::to_string(store->now()) + ";";
        if (!exec(store->writer_, add.c_str(), error)) return nullptr;
    }
    std::lock_guard lock(store->writeLock_);
    store->pruneReaders();
    if (!store->loadReaders(error)) return nullptr;
    return store;
}

// Replaces the whole in-memory map with what is on disk. The caller holds writeLock_, for writer_,
// but not versionsLock_, which is taken here. The map is built before that lock, so others wait
// only for the move.
bool ArkStore::loadReaders(std::string* error) {
    Statement readers(writer_, "SELECT app, name, client, seen FROM readers");
    if (!readers) return fail(writer_, "cannot read", error);
    std::unordered_map<std::string, int64_t> named;
    while (readers.step() == SQLITE_ROW) {
        const auto column = [&](int i) {
            const unsigned char* text = sqlite3_column_text(readers.get(), i);
            return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
        };
        named[versionKey(column(0), column(1)) + "\n" + column(2)] =
            sqlite3_column_int64(readers.get(), 3);
    }
    std::lock_guard lock(versionsLock_);
    namedReaders_ = std::move(named);
    return true;
}

// Drops readers by age first, then by number. Call it with writeLock_ held and versionsLock_ free,
// since it may end in loadReaders().
void ArkStore::pruneReaders() {
    // Forgetting a reader only lets its first write after a restart through
    // unread, as for a client that never named itself; one still running
    // reads again on every change it is told of and renews its time.
    Statement old(writer_, "DELETE FROM readers WHERE seen < ?1");
    if (!old) return;
    old.integer(1, now() - options_.readerDays * 24 * 3600 * 1000);
    old.step();
    // sqlite3_changes tells only of the latest delete, so it is read before the second one runs.
    int pruned = sqlite3_changes(writer_);
    // Newest first, the OFFSET skips the maxReaders rows to keep, and LIMIT -1 selects all that
    // follow: with a limit of 100 and 103 rows, the three oldest go. The rowid settles equal
    // times.
    Statement over(writer_,
                   "DELETE FROM readers WHERE rowid IN (SELECT rowid FROM readers"
                   " ORDER BY seen DESC, rowid DESC LIMIT -1 OFFSET ?1)");
    if (!over) return;
    over.integer(1, int64_t(options_.maxReaders));
    over.step();
    pruned += sqlite3_changes(writer_);
    if (pruned > 0) loadReaders(nullptr);
}

// Accepts ASCII letters, digits, dot, dash and underscore, whatever the locale. "a..b" passes;
// "a/b", "." and ".." do not. versionKey() and the reader keys rely on slash and newline being
// excluded.
bool ArkStore::validName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Hands over a pooled connection or opens a new one, outside the lock so that a slow open does not
// hold up other readers. Each one taken must go back through returnReader(), with its statements
// finalised.
sqlite3* ArkStore::takeReader(std::string* error) {
    {
        std::lock_guard lock(readersLock_);
        if (!readers_.empty()) {
            sqlite3* db = readers_.back();
            readers_.pop_back();
            return db;
        }
    }
    return openConnection(path_, false, error);
}

void ArkStore::returnReader(sqlite3* db) {
    std::lock_guard lock(readersLock_);
    if (readers_.size() < kKeptReaders) {
        readers_.push_back(db);
    } else {
        sqlite3_close_v2(db);
    }
}

std::string ArkStore::versionKey(const std::string& app, const std::string& name) {
    // Valid names hold no slash, so the pair maps to one key.
    return app + "/" + name;
}

// Notes that a named client has read the document. The version recorded is the one current when
// this is called, not when the body was fetched. A reader unknown or last renewed a day ago or
// more is written to disk first; one renewed 23 hours ago only updates memory.
void ArkStore::sawDocument(const std::string& app, const std::string& name,
                           const std::string& client) {
    const std::string key = versionKey(app, name);
    const std::string reader = key + "\n" + client;
    const int64_t at = now();
    bool known, fresh = false;
    {
        std::lock_guard lock(versionsLock_);
        const auto found = namedReaders_.find(reader);
        known = found != namedReaders_.end();
        fresh = known && at - found->second < kReaderRenewMs;
    }
    if (!fresh) {
        // On disk before the read is answered: a kill right after it must not
        // let this client's later write pass as a write on a fresh read.
        std::lock_guard write(writeLock_);
        Statement remember(writer_,
                           "INSERT INTO readers(app, name, client, seen) VALUES(?1, ?2, ?3, ?4)"
                           " ON CONFLICT(app, name, client) DO UPDATE SET seen = ?4");
        if (remember) {
            remember.text(1, app);
            remember.text(2, name);
            remember.text(3, client);
            remember.integer(4, at);
            remember.step();
        }
        {
            std::lock_guard lock(versionsLock_);
            // Set before pruning, and versionsLock_ is released again, because pruneReaders() may
            // reload the map and takes that lock itself.
            namedReaders_[reader] = at;
        }
        // A new reader is the only way the table grows.
        if (!known) pruneReaders();
    }
    std::lock_guard lock(versionsLock_);
    Versions& doc = versions_[key];
    doc.seen[client] = doc.current;
}

// Tells whether the client's last read is older than the stored document. If it saw version 4 and
// another client's write made it 5, the client is behind. A client that never gave its name with a
// read is not held back.
bool ArkStore::behind(const std::string& key, const std::string& client) {
    std::lock_guard lock(versionsLock_);
    const auto doc = versions_.find(key);
    const bool readNow = doc != versions_.end() && doc->second.seen.count(client);
    // A client that read with its name before this run of the daemon, and not
    // since, writes on a read of unknown age: it must read again.
    if (!readNow) return namedReaders_.count(key + "\n" + client) > 0;
    return doc->second.current > doc->second.seen.at(client);
}

// Counts a committed write; both callers still hold writeLock_, so no other write slips between
// their check and this count. The writer's own seen version moves along, from 4 to 5 say, so it
// can write again without reading its own text back.
void ArkStore::stored(const std::string& key, const std::optional<std::string>& client) {
    std::lock_guard lock(versionsLock_);
    Versions& doc = versions_[key];
    ++doc.current;
    // Only a client that read with its name is followed; others keep the seq rule alone.
    if (client) {
        if (const auto seen = doc.seen.find(*client); seen != doc.seen.end())
            seen->second = doc.current;
    }
}

// Returns nullopt both for an absent document and for a failure; only a failure sets error.
std::optional<std::string> ArkStore::get(const std::string& app, const std::string& name,
                                         std::string* error) {
    sqlite3* db = takeReader(error);
    if (!db) return std::nullopt;
    std::optional<std::string> body;
    {
        // The inner block finalises the statement before the connection returns to the pool, where
        // another thread may take it and where an unfinished read would hold an old snapshot open.
        Statement read(db, "SELECT body FROM docs WHERE app = ?1 AND name = ?2");
        if (!read) {
            fail(db, "cannot read", error);
        } else {
            read.text(1, app);
            read.text(2, name);
            const int rc = read.step();
            if (rc == SQLITE_ROW) {
                const void* bytes = sqlite3_column_blob(read.get(), 0);
                const int size = sqlite3_column_bytes(read.get(), 0);
                body.emplace(static_cast<const char*>(bytes), size_t(size));
            } else if (rc != SQLITE_DONE) {
                fail(db, "cannot read", error);
            }
        }
    }
    returnReader(db);
    return body;
}

// The 64-bit FNV-1a hash of the bytes as 16 hex digits, leading zeros kept: the body "a" gives
// af63dc4c8601ec8c. An absent document is "0", which no hash can equal because of its length.
// Since it depends on content alone, it stays valid across restarts.
std::string ArkStore::version(const std::optional<std::string>& body) {
    if (!body) return "0";
    uint64_t hash = 14695981039346656037ull;
    for (const char c : *body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[size_t(i)] = digits[hash & 15];
    return text;
}

ArkStore::Put ArkStore::put(const std::string& app, const std::string& name,
                            const std::string& body, const std::optional<std::string>& client,
                            std::optional<int64_t> seq, std::string* error,
                            const std::optional<std::string>& read) {
    // Locals are destroyed in reverse order, so on an early return the statements are finalised
    // first, then the transaction rolls back, and only then is the lock released.
    std::lock_guard lock(writeLock_);
    Transaction tx(writer_);
    if (!tx.begin(error)) return Put::Failed;
    const bool checked = client && seq;
    if (checked) {
        Statement last(writer_,
                       "SELECT seq FROM writers WHERE app = ?1 AND name = ?2 AND client = ?3");
        if (!last) return failed(writer_, "cannot read", error);
        last.text(1, app);
        last.text(2, name);
        last.text(3, *client);
        const int rc = last.step();
        // Sequence numbers must rise per client and document: after 7, a repeated 7 or a late 6 is
        // stale and 8 passes. A first write has no row and may carry any number.
        if (rc == SQLITE_ROW && *seq <= sqlite3_column_int64(last.get(), 0)) return Put::Stale;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed(writer_, "cannot read", error);
    }
    // A whole document built on an older read would drop what another client
    // stored since: the writer must read and merge first.
    const std::string key = versionKey(app, name);
    if (read) {
        // The version the body was built on says exactly what it saw, however
        // long its read took or whatever restarts came between.
        Statement current(writer_, "SELECT body FROM docs WHERE app = ?1 AND name = ?2");
        if (!current) return failed(writer_, "cannot read", error);
        current.text(1, app);
        current.text(2, name);
        const int rc = current.step();
        std::optional<std::string> stored;
        if (rc == SQLITE_ROW) {
            const void* bytes = sqlite3_column_blob(current.get(), 0);
            stored.emplace(static_cast<const char*>(bytes),
                           size_t(sqlite3_column_bytes(current.get(), 0)));
        } else if (rc != SQLITE_DONE) {
            return failed(writer_, "cannot read", error);
        }
        // A writer that found no document passes "0" and succeeds only while there is still none.
        // When read is given, the in-memory counters are not consulted.
        if (version(stored) != *read) return Put::Stale;
    } else if (client && behind(key, *client)) {
        return Put::Stale;
    }
    if (!storeRow(writer_, app, name, body, error)) return Put::Failed;
    // The number is saved in the same transaction as the body, so a crash cannot keep one without
    // the other.
    if (checked) {
        Statement remember(writer_,
                           "INSERT INTO writers(app, name, client, seq) VALUES(?1, ?2, ?3, ?4) "
                           "ON CONFLICT(app, name, client) DO UPDATE SET seq = ?4");
        if (!remember) return failed(writer_, "cannot store", error);
        remember.text(1, app);
        remember.text(2, name);
        remember.text(3, *client);
        remember.integer(4, *seq);
        if (remember.step() != SQLITE_DONE) return failed(writer_, "cannot store", error);
    }
    if (!tx.commit(error)) return Put::Failed;
    // Only after the commit: counting a write that was rolled back would make readers look behind
    // a version that does not exist.
    stored(key, client);
    return Put::Stored;
}

// Stores only when there is no such document; here Stale means that one already exists, and it is
// left untouched. The check and the insert share one transaction, so two callers cannot both find
// it absent.
ArkStore::Put ArkStore::putIfAbsent(const std::string& app, const std::string& name,
                                    const std::string& body, std::string* error) {
    std::lock_guard lock(writeLock_);
    Transaction tx(writer_);
    if (!tx.begin(error)) return Put::Failed;
    Statement exists(writer_, "SELECT 1 FROM docs WHERE app = ?1 AND name = ?2");
    if (!exists) return failed(writer_, "cannot read", error);
    exists.text(1, app);
    exists.text(2, name);
    const int rc = exists.step();
    if (rc == SQLITE_ROW) return Put::Stale;
    if (rc != SQLITE_DONE) return failed(writer_, "cannot read", error);
    if (!storeRow(writer_, app, name, body, error)) return Put::Failed;
    if (!tx.commit(error)) return Put::Failed;
    // With no client named, no seen version moves, so a client that read before this write now
    // counts as behind.
    stored(versionKey(app, name), std::nullopt);
    return Put::Stored;
}

std::vector<ArkStore::Entry> ArkStore::list(std::string* error) {
    std::vector<Entry> entries;
    sqlite3* db = takeReader(error);
    if (!db) return entries;
    {
        // length() of a blob counts bytes, and no body is copied out to build the list.
        Statement all(db, "SELECT app, name, length(body), updated FROM docs ORDER BY app, name");
        if (!all) {
            fail(db, "cannot read", error);
        } else {
            while (all.step() == SQLITE_ROW) {
                Entry e;
                e.app = reinterpret_cast<const char*>(sqlite3_column_text(all.get(), 0));
                e.name = reinterpret_cast<const char*>(sqlite3_column_text(all.get(), 1));
                e.size = sqlite3_column_int64(all.get(), 2);
                e.updated = sqlite3_column_int64(all.get(), 3);
                entries.push_back(std::move(e));
            }
        }
    }
    returnReader(db);
    return entries;
}
