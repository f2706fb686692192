// Parse and write throughput of KTJSON, RapidJSON (DOM) and QJsonDocument on
// the same notes document, in bytes of that document per second.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <QJsonDocument>

#include "KBDocBench.h"
#include "KBNotesDoc.h"
#include "KTJSON.h"

namespace {

// The value is built and destroyed within each pass, so the time covers freeing the tree as well
// as parsing it.
void parse_KTJSON(benchmark::State& state) {
    const std::string& text = KBDocText();
    for (auto _ : state) {
        KTValue v = KTJSON::parse(text);
        if (!v.isObject()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    KBCountDocBytes(state);
}

void write_KTJSON(benchmark::State& state) {
    // Parsed once before the loop, so only the writing is timed.
    const KTValue v = KTJSON::parse(KBDocText());
    for (auto _ : state) {
        std::string out = KTJSON::dataWithObject(v);
        benchmark::DoNotOptimize(out.data());
    }
    KBCountDocBytes(state);
}

void parse_RapidJSON(benchmark::State& state) {
    const std::string& text = KBDocText();
    for (auto _ : state) {
        rapidjson::Document d;
        // This overload reads the text as const and copies strings into the document, so the same
        // text can be parsed again on the next pass. Parsing in place would overwrite it.
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    KBCountDocBytes(state);
}

void write_RapidJSON(benchmark::State& state) {
    rapidjson::Document d;
    d.Parse(KBDocText().data(), KBDocText().size());
    for (auto _ : state) {
        // Both are made anew in each pass: a Writer takes one root value unless it is reset, and a
        // fresh buffer makes every pass pay for its own growth.
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        benchmark::DoNotOptimize(sb.GetString());
    }
    KBCountDocBytes(state);
}

void parse_QJsonDocument(benchmark::State& state) {
    // Converted outside the loop, so the copy into Qt's type is not timed.
    const QByteArray text = QByteArray::fromStdString(KBDocText());
    for (auto _ : state) {
        QJsonDocument d = QJsonDocument::fromJson(text);
        // fromJson returns a null document on a syntax error, and isObject is false for that too.
        if (!d.isObject()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    KBCountDocBytes(state);
}

void write_QJsonDocument(benchmark::State& state) {
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(KBDocText()));
    for (auto _ : state) {
        // Compact leaves out indentation and line breaks, as RapidJSON's plain Writer does; the
        // default format would write more bytes.
        QByteArray out = d.toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(out.data());
    }
    KBCountDocBytes(state);
}

}  // namespace

BENCHMARK(parse_KTJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_QJsonDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(write_KTJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(write_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(write_QJsonDocument)->Unit(benchmark::kMillisecond);

// The main supplied here creates no QCoreApplication; QJsonDocument works without one.
BENCHMARK_MAIN();
