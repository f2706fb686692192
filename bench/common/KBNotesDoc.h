// A deterministic notes document for benchmarks: the same count and seed always
// give the same notes and the same bytes. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "KTJSON.h"

// The notes document {"notes":[...]} with `count` note records shaped as the
// store keeps them: check lists, bullet and numbered lists, emoji, quotes,
// backslashes and tabs in the texts; colours, boards and a few tombstones.
// 10,000 notes make about 3 MB of text.
KTObject KBNotesDoc(int count = 10000, uint64_t seed = 1);

// The compact text of KBNotesDoc(count, seed).
std::string KBNotesDocText(int count = 10000, uint64_t seed = 1);
