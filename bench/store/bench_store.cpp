// The store's cycle on a 10,000-note document: parse it with KTJSON, merge it
// into a store that already holds those notes (some changed here), and write
// the store's document; against RapidJSON parsing and writing the same text.
// Also a two-word search over the same notes.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <filesystem>

#include "KBDocBench.h"
#include "KBNotesDoc.h"
#include "KPArk.h"
#include "KPStore.h"
#include "KTJSON.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"

namespace {

// A store holding the document's notes, every 50th changed here since, and,
// with files, a cache folder under a temporary root.
struct Bench {
    explicit Bench(bool files) {
        ark = std::make_shared<KPArk>(defaults, keychain,
                                      [](auto&&...) { return std::optional<KTResponse>(); });
        if (files) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "bench-store-XXXXXX").string();
            if (mkdtemp(pattern.data())) root = pattern;
        }
        store = std::make_shared<KPStore>(
            KPStore::Setup{.loop = nullptr, .notify = &center, .root = root, .ark = ark});
        store->adoptDisk(KTJSON::parse(KBDocText()).object());
        const std::vector<KTObject> notes = store->allNotes();
        for (size_t i = 0; i < notes.size(); i += 50) {
            const std::string* text = notes[i]->ktString("text");
            if (text) store->setText(*text + " (edited here)", notes[i]);
        }
        ark->setBase("http://127.0.0.1:7777");  // the folder only now: the edits wrote nothing
    }
    ~Bench() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
    KTNotify center;
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    std::shared_ptr<KPArk> ark;
    std::string root;
    std::shared_ptr<KPStore> store;
};

void cycle(benchmark::State& state, bool files) {
    Bench bench(files);
    const std::string& text = KBDocText();
    KPStamps stamps;
    for (auto _ : state) {
        KTObject doc = KTJSON::parse(text).object();
        if (!doc) state.SkipWithError("parse failed");
        bench.store->adoptDisk(std::move(doc));
        std::string out = bench.store->serialize(&stamps);
        benchmark::DoNotOptimize(out.data());
    }
    if (!bench.store->isDirty()) state.SkipWithError("the local changes were lost");
    KBCountDocBytes(state);
}

void cycle_store(benchmark::State& state) {
    cycle(state, false);
}
// The same with "notes.json" written (atomically, flushed to disk) by every merge.
void cycle_store_files(benchmark::State& state) {
    cycle(state, true);
}

void cycle_RapidJSON(benchmark::State& state) {
    const std::string& text = KBDocText();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        benchmark::DoNotOptimize(sb.GetString());
    }
    KBCountDocBytes(state);
}

// The three steps of the store's cycle one by one.
void step_parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KTJSON::parse(KBDocText()));
    KBCountDocBytes(state);
}

void step_adoptDisk(benchmark::State& state) {
    Bench bench(false);
    const KTObject doc = KTJSON::parse(KBDocText()).object();
    for (auto _ : state) bench.store->adoptDisk(doc);
    KBCountDocBytes(state);
}

void step_serialize(benchmark::State& state) {
    Bench bench(false);
    KPStamps stamps;
    for (auto _ : state) benchmark::DoNotOptimize(bench.store->serialize(&stamps));
    KBCountDocBytes(state);
}

// Bytes per second here are those of the document the notes came from.
void search_two_words(benchmark::State& state) {
    Bench bench(false);
    size_t found = 0;
    for (auto _ : state) found = bench.store->notesOnBoard("", "Lisbon Café").size();
    state.SetLabel("found " + std::to_string(found) + " of " +
                   std::to_string(bench.store->allNotes().size()) + " notes");
    KBCountDocBytes(state);
}

}  // namespace

BENCHMARK(cycle_store)->Unit(benchmark::kMillisecond);
BENCHMARK(cycle_store_files)->Unit(benchmark::kMillisecond);
BENCHMARK(cycle_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(step_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(step_adoptDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(step_serialize)->Unit(benchmark::kMillisecond);
BENCHMARK(search_two_words)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
