// The documents of every app, kept in one SQLite database (WAL, full sync) so
// that a write is on disk before it is acknowledged. Owned by main; any
// thread may call it: writes are serialised, reads use pooled connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

class ArkStore {
  public:
    enum class Put { Stored, Stale, Failed };

    struct Entry {
        std::string app;
        std::string name;
        int64_t size = 0;
        int64_t updated = 0;  // ms since 1970
    };

    // How long the named readers of documents are remembered (the table
    // "readers"): a client that has not read for readerDays, or is older than
    // the newest maxReaders, is forgotten, so the table does not grow with
    // every run of every client. Tests give a clock of their own.
    struct Options {
        int64_t readerDays = 30;
        size_t maxReaders = 10000;
        std::function<int64_t()> clock;  // ms since 1970; none: the system clock
    };

    // Opens (creating) DIR/ark.db, making DIR when missing. None on failure.
    static std::unique_ptr<ArkStore> open(const std::string& dir, std::string* error);
    static std::unique_ptr<ArkStore> open(const std::string& dir, const Options& options,
                                          std::string* error);
    ~ArkStore();
    ArkStore(const ArkStore&) = delete;
    ArkStore& operator=(const ArkStore&) = delete;

    // The stored bytes, none when the document does not exist (or on failure,
    // with a message).
    std::optional<std::string> get(const std::string& app, const std::string& name,
                                   std::string* error = nullptr);

    // Notes that client has seen the document as it is now (absent counts as
    // version 0). Called before the document is read, so a write that lands in
    // between can only make the client's next PUT stale, never slip past it.
    // The first named read of a document by a client is also kept on disk,
    // with its time (renewed once a day while the client reads): after a
    // restart such a client must read again before it may write, unless it
    // was forgotten (Options).
    void sawDocument(const std::string& app, const std::string& name, const std::string& client);

    // Stores body unless client and seq are both given and seq is not greater
    // than the last seq stored from that client for this document. A writer
    // that says which version its body was built on (read, from version()) is
    // refused unless that is the stored version now; one that does not is
    // refused when it read the document (sawDocument) and another writer
    // stored it since. Returns only after the commit.
    Put put(const std::string& app, const std::string& name, const std::string& body,
            const std::optional<std::string>& client, std::optional<int64_t> seq,
            std::string* error = nullptr, const std::optional<std::string>& read = std::nullopt);

    // The version of a document as a writer names it: 16 lower-case hex digits
    // of a 64-bit FNV-1a over its bytes, so it needs no memory and survives a
    // restart; an absent document is "0".
    static std::string version(const std::optional<std::string>& body);

    // Stores body only when no document of that name exists yet.
    Put putIfAbsent(const std::string& app, const std::string& name, const std::string& body,
                    std::string* error = nullptr);

    // Every document, by app then name.
    std::vector<Entry> list(std::string* error = nullptr);

    // Valid app and document names: letters, digits, dot, dash, underscore;
    // never "." or "..".
    static bool validName(std::string_view name);

  private:
    ArkStore(std::string path, Options options);
    int64_t now() const;
    // Forgets the readers past the age or count of the options, on disk and
    // here; under writeLock_.
    void pruneReaders();
    // Reads the table "readers" into namedReaders_; under writeLock_.
    bool loadReaders(std::string* error);
    // Versions of a document in this run: bumped on each store; the version
    // each client last saw, only for clients that named themselves on a read.
    struct Versions {
        int64_t current = 0;
        std::unordered_map<std::string, int64_t> seen;
    };
    static std::string versionKey(const std::string& app, const std::string& name);
    // Whether client read the document and it was stored by another since.
    bool behind(const std::string& key, const std::string& client);
    // After a commit: one version more, which the writing client has seen.
    void stored(const std::string& key, const std::optional<std::string>& client);

    sqlite3* takeReader(std::string* error);
    void returnReader(sqlite3* db);

    const std::string path_;
    const Options options_;
    std::mutex writeLock_;
    sqlite3* writer_ = nullptr;
    std::mutex readersLock_;
    std::vector<sqlite3*> readers_;
    std::mutex versionsLock_;  // over versions_; taken inside writeLock_, never around it
    std::unordered_map<std::string, Versions> versions_;
    // Document key and client of every remembered named read (the table
    // "readers"), each as key, a line feed, then the client, with the time of
    // the read as stored; under versionsLock_.
    std::unordered_map<std::string, int64_t> namedReaders_;
};
