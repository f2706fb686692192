// The three-way merge of a note that changed on this client and on the
// daemon since the version both started from (the base): field by field, the
// text merged on grapheme clusters so that no typed character is lost.
// Plain functions, deterministic, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "KTJSON.h"

struct KPTextMerge {
    std::string text;
    bool overlapped = false;  // both sides changed one stretch: both versions kept
    bool whole = false;       // past the work bound: both texts kept whole, mine first
};

// Steps of diff work a text merge may take before it keeps both texts whole
// (about a tenth of a second): typed edits cost a tiny part of it, a pasted
// page beside another edit a good part, unrelated megabytes far more.
constexpr int64_t kKPMergeBudget = 50'000'000;

// Merges the edits base -> mine and base -> theirs. Edits in different places
// both apply; where both sides changed the same stretch, mine's version, a
// line feed, then theirs' (once when they agree, the other alone when one
// side left nothing there; whole words both begin or end with, once).
KPTextMerge KPMergeText(std::string_view base, std::string_view mine, std::string_view theirs,
                        int64_t budget = kKPMergeBudget);

// The merged record of a note changed on both sides since base, with
// "updated" set to `updated`; none when the newer stamp must decide instead:
// a "text" that is not a string in any of the three, or both sides deleted.
// A deletion on one side against an edit on the other keeps the edited note.
KTObject KPMergeNote(const KTObject& base, const KTObject& mine, const KTObject& theirs,
                     int64_t updated);
