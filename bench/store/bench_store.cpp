// The store's cycle on a 10,000-note document: parse it with KTJSON, merge it
// into a store that already holds those notes (some changed here), and write
// the store's document; against RapidJSON parsing and writing the same text.
// Also a two-word search over the same notes, and the three-way merge of a
// 100 KB note edited at both ends on both sides, or with a page pasted in.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <filesystem>

#include "KBDocBench.h"
#include "KBNotesDoc.h"
#include "KPArk.h"
#include "KPMerge.h"
#include "KPStore.h"
#include "KTJSON.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTTestLoop.h"
#include "KTWork.h"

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

// A note of about 100 KB (lines of words with accents and emoji), edited at
// both ends here and, differently, at both ends on the daemon.
struct LargeNote {
    std::string base, mine, theirs;
};

const LargeNote& largeNote() {
    static const LargeNote note = [] {
        LargeNote n;
        for (int i = 0; n.base.size() < 100000; ++i)
            n.base += "Line " + std::to_string(i) + ": caf\u00e9 in Lisbon, \U0001F44D\U0001F3FD\n";
        n.mine = "Mine first. " + n.base + "Mine last.";
        n.theirs = "Theirs first.\n" + n.base.substr(0, n.base.size() - 10) + "Theirs last.\n";
        return n;
    }();
    return note;
}

void merge_text_100KB(benchmark::State& state) {
    const LargeNote& n = largeNote();
    size_t size = 0;
    for (auto _ : state) size = KPMergeText(n.base, n.mine, n.theirs).text.size();
    state.SetLabel("merged " + std::to_string(size) + " bytes; goal under 5 ms");
    state.SetBytesProcessed(int64_t(state.iterations() * n.base.size()));
}

// The whole merge of the store: the daemon's document with the note changed
// there, into a store holding the same note changed here since its base. The
// store has read the base from the daemon first, as a client has before it
// keeps a base for an edit.
void merge_note_100KB(benchmark::State& state) {
    const LargeNote& n = largeNote();
    const auto doc = [](const std::string& text, int64_t updated) {
        KTArray notes = KTMakeArray();
        notes->push_back(KTMakeObject({{"id", "big"}, {"text", text}, {"updated", updated}}));
        return KTMakeObject({{"notes", notes}});
    };
    const std::string baseText = KTJSON::dataWithObject(doc(n.base, 100));
    for (auto _ : state) {
        state.PauseTiming();
        KTTestLoop loop;
        KTNotify center;
        KTMemoryDefaults defaults;
        KTMemoryKeychain keychain;
        auto ark = std::make_shared<KPArk>(
            defaults, keychain,
            [&](const std::string& method, const std::string& url, const KTHeaders&,
                const std::optional<std::string>&, std::string*) {
                const bool notes = method == "GET" && url.ends_with(KPStore::kNotesPath);
                KTResponse r(notes ? 200 : 404, {}, url);
                if (notes) r.setBody(baseText);
                return std::optional<KTResponse>(std::move(r));
            });
        ark->setBase("http://127.0.0.1:7777");
        KTWork work{1, &loop, KTWork::Threads::Joined};
        auto store = std::make_shared<KPStore>(KPStore::Setup{
            .loop = &loop, .notify = &center, .root = "", .ark = ark, .work = &work});
        store->load();
        if (!loop.runUntil([&] { return store->isLoaded(); })) {
            state.SkipWithError("the base was not read");
            break;
        }
        store->setText(n.mine, store->noteWithId("big"));
        KTObject theirs = doc(n.theirs, 200);
        state.ResumeTiming();
        store->adoptDisk(std::move(theirs));
        state.PauseTiming();
        const std::string* merged = store->noteWithId("big")->ktString("text");
        const bool both = merged && merged->find("Theirs last.") != std::string::npos &&
                          merged->find("Mine last.") != std::string::npos;
        state.ResumeTiming();
        if (!both) {
            state.SkipWithError("an edit was lost");
            break;
        }
    }
    state.SetLabel("goal under 5 ms");
}

// A page of 50 KB pasted into the 100 KB note and a word typed further on
// here, a word typed near the top on the daemon: the diff goes by lines, and
// all three edits apply.
void merge_text_paste_50KB(benchmark::State& state) {
    const LargeNote& n = largeNote();
    std::string paste;
    for (int i = 0; paste.size() < 50000; ++i)
        paste += "Pasted " + std::to_string(i) + (i % 9 == 8 ? " line.\n" : " words");
    const size_t third = n.base.find('\n', n.base.size() / 3) + 1;
    const size_t twoThirds = n.base.find('\n', 2 * n.base.size() / 3) + 1;
    const std::string mine = n.base.substr(0, third) + paste +
                             n.base.substr(third, twoThirds - third) + "Typed here. " +
                             n.base.substr(twoThirds);
    const std::string theirs = "Typed there. " + n.base;
    KPTextMerge m;
    for (auto _ : state) m = KPMergeText(n.base, mine, theirs);
    if (m.whole || m.overlapped || m.text.size() != mine.size() + 13)
        state.SkipWithError("the edits did not merge cleanly");
    state.SetLabel("merged " + std::to_string(m.text.size()) + " bytes");
}

// Unrelated texts of a megabyte each: the merge gives up at its bound and
// keeps both whole. How long that bound is.
void merge_text_bound_1MB(benchmark::State& state) {
    std::string texts[3];
    uint32_t x = 1;
    for (std::string& t : texts)
        for (int i = 0; i < (1 << 20); ++i) {
            x = x * 1103515245 + 12345;
            t += char('a' + (x >> 16) % 26);
        }
    bool whole = false;
    for (auto _ : state) whole = KPMergeText(texts[0], texts[1], texts[2]).whole;
    state.SetLabel(whole ? "kept both whole" : "merged");
}

}  // namespace

BENCHMARK(merge_text_100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(merge_note_100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(merge_text_paste_50KB)->Unit(benchmark::kMillisecond);
BENCHMARK(merge_text_bound_1MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(cycle_store)->Unit(benchmark::kMillisecond);
BENCHMARK(cycle_store_files)->Unit(benchmark::kMillisecond);
BENCHMARK(cycle_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(step_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(step_adoptDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(step_serialize)->Unit(benchmark::kMillisecond);
BENCHMARK(search_two_words)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
