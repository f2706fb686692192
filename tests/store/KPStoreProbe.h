// Test helpers for the store: a probe that reaches the fields no edit can set
// (what the daemon is known to hold, the load flags), a settable clock, a
// private temporary folder, and a recorder of the store's notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KPArk.h"
#include "KPStore.h"
#include "KTClock.h"
#include "KTFiles.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTTestLoop.h"
#include "KTWork.h"

class KPStoreProbe {
  public:
    explicit KPStoreProbe(KPStore& store) : s(store) {}
    std::vector<KTObject>& notes() { return s.notes_; }
    std::vector<KTObject>& boards() { return s.boards_; }
    KPStamps& told() { return s.told_; }
    auto& bases() { return s.bases_; }
    KPStamps& boardsTold() { return s.boardsTold_; }
    KPIdSet& drafts() { return s.drafts_; }
    KTObject& extra() { return s.extra_; }
    KTObject& boardsExtra() { return s.boardsExtra_; }
    std::optional<std::string>& away() { return s.away_; }
    bool& loaded() { return s.loaded_; }
    bool& dirty() { return s.dirty_; }
    bool& saving() { return s.saving_; }
    bool& boardsRead() { return s.boardsRead_; }
    bool& boardsDirty() { return s.boardsDirty_; }
    bool& boardsSaving() { return s.boardsSaving_; }
    bool& again() { return s.again_; }
    bool& mergeFirst() { return s.mergeFirst_; }
    bool& settingsLoaded() { return s.settingsLoaded_; }
    int& boardsTries() { return s.boardsTries_; }
    int64_t& lastSeq() { return s.lastSeq_; }
    KTLoop::TimerId saveTimer() const { return s.saveTimer_; }
    KTLoop::TimerId retryTimer() const { return s.retryTimer_; }

  private:
    KPStore& s;
};

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kpstore-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// One notification as the store posted it.
struct Posted {
    std::string name;
    KTValue info;
};

// Two stores side by side are possible; each test makes one with its own
// collaborators, a fixed clock and a cache folder under a temporary root. Its
// queue has no worker, so an upload that starts stays under way.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kt_set_clock([this] { return clock; });
        ark = std::make_shared<KPArk>(defaults, keychain, [](auto&&...) {
            return std::optional<KTResponse>();  // no network in these tests
        });
        ark->setBase("http://127.0.0.1:7777");
        store = std::make_shared<KPStore>(KPStore::Setup{
            .loop = &loop, .notify = &center, .root = root.path(), .ark = ark, .work = &work});
        probe = std::make_unique<KPStoreProbe>(*store);
        center.observe(this, KPStoreChangedNotification, store.get(), [this](const KTNote& n) {
            posted.push_back({n.name, n.info});
        });
        center.observe(this, KPStoreStateNotification, store.get(), [this](const KTNote& n) {
            posted.push_back({n.name, n.info});
        });
    }
    void TearDown() override { kt_set_clock(nullptr); }

    KTObject note(std::string_view id) { return store->noteWithId(id); }
    // A board record as the daemon would send it.
    static KTObject board(std::string_view id, std::string_view name, int64_t created) {
        return KTMakeObject(
            {{"id", id}, {"name", name}, {"created", created}, {"updated", created}});
    }
    // Boards that have been read in this start, with the daemon answering.
    void readBoards(std::vector<KTObject> list) {
        KTArray items = KTMakeArray();
        for (auto& b : list) items->push_back(b);
        store->adoptBoards(KTMakeObject({{"version", 1}, {"items", items}}));
        probe->boardsRead() = true;
    }
    std::string file(std::string_view name) {
        const auto folder = store->cacheFolder();
        return folder ? *folder + "/" + std::string(name) : std::string();
    }

    int64_t clock = 1700000000000;
    TempDir root;
    KTTestLoop loop;
    KTWork work{0, &loop, KTWork::Threads::Joined};
    KTNotify center;
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    std::shared_ptr<KPArk> ark;
    std::shared_ptr<KPStore> store;
    std::unique_ptr<KPStoreProbe> probe;
    std::vector<Posted> posted;
};

// Reads a JSON text written in tests with single quotes for readability.
inline KTValue J(std::string text) {
    for (char& c : text)
        if (c == '\'') c = '"';
    std::string error;
    KTValue v = KTJSON::parse(text, &error);
    EXPECT_FALSE(v.isAbsent()) << error << " in " << text;
    return v;
}
