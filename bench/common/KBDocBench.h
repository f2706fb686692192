// The 10,000-note document shared by the document benchmarks, made once, and
// the byte counters they report against it. Header-only; benchmark threads only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "KBNotesDoc.h"

inline const std::string& KBDocText() {
    static const std::string text = KBNotesDocText(10000, 1);
    return text;
}

// Reports the document's size as the bytes each iteration handled.
inline void KBCountDocBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(KBDocText().size()));
    state.counters["doc_bytes"] = double(KBDocText().size());
}
