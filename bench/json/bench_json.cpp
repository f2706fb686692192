// Parse and write throughput of KTJSON, RapidJSON (DOM) and QJsonDocument on
// the same notes document, in bytes of that document per second.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <QJsonDocument>

#include "KBNotesDoc.h"
#include "KTJSON.h"

namespace {

const std::string& doc_text() {
    static const std::string text = KBNotesDocText(10000, 1);
    return text;
}

void done(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc_text().size()));
    state.counters["doc_bytes"] = double(doc_text().size());
}

void parse_KTJSON(benchmark::State& state) {
    const std::string& text = doc_text();
    for (auto _ : state) {
        KTValue v = KTJSON::parse(text);
        if (!v.isObject()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    done(state);
}

void write_KTJSON(benchmark::State& state) {
    const KTValue v = KTJSON::parse(doc_text());
    for (auto _ : state) {
        std::string out = KTJSON::dataWithObject(v);
        benchmark::DoNotOptimize(out.data());
    }
    done(state);
}

void parse_RapidJSON(benchmark::State& state) {
    const std::string& text = doc_text();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    done(state);
}

void write_RapidJSON(benchmark::State& state) {
    rapidjson::Document d;
    d.Parse(doc_text().data(), doc_text().size());
    for (auto _ : state) {
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        benchmark::DoNotOptimize(sb.GetString());
    }
    done(state);
}

void parse_QJsonDocument(benchmark::State& state) {
    const QByteArray text = QByteArray::fromStdString(doc_text());
    for (auto _ : state) {
        QJsonDocument d = QJsonDocument::fromJson(text);
        if (!d.isObject()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    done(state);
}

void write_QJsonDocument(benchmark::State& state) {
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(doc_text()));
    for (auto _ : state) {
        QByteArray out = d.toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(out.data());
    }
    done(state);
}

}  // namespace

BENCHMARK(parse_KTJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_QJsonDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(write_KTJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(write_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(write_QJsonDocument)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
