// The named readers arkd remembers across restarts (so that a client that
// read before one must read again before it writes) are forgotten once they
// are old or too many, oldest first; a client that keeps reading is kept.
// ArkStore directly, with a clock of the test's own; each reopening is a restart.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "ArkStore.h"
#include "ArkdTempDir.h"

namespace {

constexpr int64_t kDay = 24 * 3600 * 1000;
const std::string kDoc = R"({"notes":[]})";

class ArkStoreReaders : public ::testing::Test {
  protected:
    // Opens the database again, as a restarted daemon does.
    void reopen(size_t maxReaders = 10000) {
        store_.reset();
        std::string error;
        ArkStore::Options options;
        options.maxReaders = maxReaders;
        options.clock = [this] { return now_; };
        store_ = ArkStore::open(tmp_.path(), options, &error);
        ASSERT_TRUE(store_) << error;
    }
    void read(const std::string& client) { store_->sawDocument("Notes", "notes.json", client); }
    // Whether a write from client, without a read since the restart, is held back.
    bool heldBack(const std::string& client, int64_t seq) {
        return store_->put("Notes", "notes.json", kDoc, client, seq) == ArkStore::Put::Stale;
    }
    int64_t rows() {
        sqlite3* db = nullptr;
        int64_t n = -1;
        if (sqlite3_open_v2((tmp_ / "ark.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            sqlite3_prepare_v2(db, "SELECT count(*) FROM readers", -1, &count, nullptr);
            if (count && sqlite3_step(count) == SQLITE_ROW) n = sqlite3_column_int64(count, 0);
            sqlite3_finalize(count);
        }
        sqlite3_close_v2(db);
        return n;
    }

    ArkdTempDir tmp_;
    int64_t now_ = 1'700'000'000'000;
    std::unique_ptr<ArkStore> store_;
};

TEST_F(ArkStoreReaders, AReaderSilentForThirtyDaysIsForgottenOneThatReadsIsKept) {
    reopen();
    read("old");
    read("renewed");
    read("recent");
    now_ += 20 * kDay;
    read("renewed");
    now_ += 9 * kDay;
    read("recent");
    now_ += 2 * kDay;  // "old" read 31 days ago, "renewed" 11, "recent" 2
    reopen();
    EXPECT_EQ(rows(), 2);
    EXPECT_FALSE(heldBack("old", 1));
    EXPECT_TRUE(heldBack("renewed", 1));
    EXPECT_TRUE(heldBack("recent", 1));
}

TEST_F(ArkStoreReaders, PastTheCountTheOldestAreForgottenFirst) {
    reopen(3);
    for (const char* client : {"r1", "r2", "r3", "r4", "r5"}) {
        read(client);
        now_ += 1000;
    }
    // Pruned as each new reader came, and again at the restart.
    EXPECT_EQ(rows(), 3);
    reopen(3);
    EXPECT_EQ(rows(), 3);
    EXPECT_FALSE(heldBack("r1", 1));
    EXPECT_FALSE(heldBack("r2", 1));
    EXPECT_TRUE(heldBack("r3", 1));
    EXPECT_TRUE(heldBack("r5", 1));
    // A reader read in this run keeps its place: after it read again, it writes.
    read("r4");
    EXPECT_FALSE(heldBack("r4", 1));
}

TEST_F(ArkStoreReaders, ATableFromBeforeTheTimesKeepsItsReadersForTheFullTime) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((tmp_ / "ark.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE readers(app TEXT NOT NULL, name TEXT NOT NULL,"
                               " client TEXT NOT NULL, PRIMARY KEY(app, name, client));"
                               "INSERT INTO readers VALUES('Notes', 'notes.json', 'before');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    reopen();
    now_ += 29 * kDay;
    reopen();
    EXPECT_TRUE(heldBack("before", 1));
    now_ += 2 * kDay;
    reopen();
    EXPECT_FALSE(heldBack("before", 1));
    EXPECT_EQ(rows(), 0);
}

}  // namespace
