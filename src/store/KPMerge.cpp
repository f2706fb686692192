// The text is diffed byte by byte, base -> mine and base -> theirs (no copy,
// no table of clusters: a 100 KB note merges in well under a millisecond),
// each change is then widened to whole grapheme clusters, and the two lists
// of changes are walked together as diff3 does, with both versions kept where
// they overlap.
#include "KPMerge.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "KPDiff.h"
#include "KTText.h"

namespace {

int64_t stampOf(const KTObject& record, std::string_view key) {
    return record->ktLong(key);
}

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// A place next to white space (or an end): both versions of a stretch that
// both sides changed are widened to such places, so the line break between
// them never cuts a word (a diff may match a few letters of a new word with
// an old one).
bool wordEdge(std::string_view s, size_t p) {
    return p == 0 || p >= s.size() || isSpace(s[p - 1]) || isSpace(s[p]);
}

bool bothBoundaries(std::string_view base, size_t a, std::string_view side, size_t b) {
    return kt_is_grapheme_boundary(base, a) && kt_is_grapheme_boundary(side, b);
}

// Widens every hunk to whole grapheme clusters of both texts, over the equal
// bytes around it, joining hunks that then meet: no change starts or ends
// inside a surrogate pair, an emoji sequence or a letter with its marks.
void snap(std::vector<KPHunk>& hunks, std::string_view base, std::string_view side) {
    std::vector<KPHunk> out;
    out.reserve(hunks.size());
    for (size_t i = 0; i < hunks.size(); ++i) {
        KPHunk h = hunks[i];
        for (;;) {
            const size_t floor = out.empty() ? 0 : out.back().a1;
            while (h.a0 > floor && !bothBoundaries(base, h.a0, side, h.b0)) --h.a0, --h.b0;
            if (out.empty() || h.a0 > floor || bothBoundaries(base, h.a0, side, h.b0)) break;
            h.a0 = out.back().a0;
            h.b0 = out.back().b0;
            out.pop_back();
        }
        for (;;) {
            const size_t ceiling = i + 1 < hunks.size() ? hunks[i + 1].a0 : base.size();
            while (h.a1 < ceiling && !bothBoundaries(base, h.a1, side, h.b1)) ++h.a1, ++h.b1;
            if (i + 1 >= hunks.size() || h.a1 < ceiling || bothBoundaries(base, h.a1, side, h.b1))
                break;
            ++i;
            h.a1 = hunks[i].a1;
            h.b1 = hunks[i].b1;
        }
        out.push_back(h);
    }
    hunks = std::move(out);
}

// Whether two changes of the base touch the same stretch: their ranges
// overlap, or both insert at the same place.
bool overlap(size_t lo, size_t hi, const KPHunk& h) {
    return (h.a0 < hi && lo < h.a1) || (lo == hi && h.a0 == h.a1 && h.a0 == lo);
}

// One side's text for base[lo, hi) with its changes in hunks[from, to) applied.
std::string sideText(std::string_view base, std::string_view side, const std::vector<KPHunk>& hunks,
                     size_t from, size_t to, size_t lo, size_t hi) {
    std::string out;
    size_t p = lo;
    for (size_t i = from; i < to; ++i) {
        out += base.substr(p, hunks[i].a0 - p);
        out += side.substr(hunks[i].b0, hunks[i].b1 - hunks[i].b0);
        p = hunks[i].a1;
    }
    out += base.substr(p, hi - p);
    return out;
}

// Both versions of a stretch both sides changed, mine first, a line feed
// between: the whole words they begin and end with alike are written once,
// since widening to words took them in from the base (two words typed at one
// place would otherwise bring the word they were typed beside twice), and a
// version that the other begins or ends with, word for word, is not repeated.
void keepBoth(std::string& out, std::string_view ours, std::string_view other) {
    // The stretch's own ends are word edges: it was widened to them.
    const auto cut = [](std::string_view s, size_t p) {
        return p == 0 || p == s.size() || (isSpace(s[p - 1]) && kt_is_grapheme_boundary(s, p));
    };
    const size_t most = std::min(ours.size(), other.size());
    size_t same = 0;
    while (same < most && ours[same] == other[same]) ++same;
    size_t head = 0;
    for (size_t p = same; p > 0; --p)
        if (cut(ours, p) && cut(other, p)) {
            head = p;
            break;
        }
    size_t tail = 0;
    while (tail < most - head && ours[ours.size() - 1 - tail] == other[other.size() - 1 - tail])
        ++tail;
    for (; tail > 0; --tail)
        if (cut(ours, ours.size() - tail) && cut(other, other.size() - tail)) break;
    const std::string_view mid1 = ours.substr(head, ours.size() - head - tail);
    const std::string_view mid2 = other.substr(head, other.size() - head - tail);
    out.append(ours.substr(0, head));
    out.append(mid1);
    if (!mid1.empty() && !mid2.empty()) out.append("\n");
    out.append(mid2);
    out.append(ours.substr(ours.size() - tail));
}

}  // namespace

KPTextMerge KPMergeText(std::string_view base, std::string_view mine, std::string_view theirs,
                        int64_t budget) {
    KPTextMerge result;
    if (mine == theirs || theirs == base) {
        result.text = mine;
        return result;
    }
    if (mine == base) {
        result.text = theirs;
        return result;
    }

    auto mineHunks = KPDiff(base, mine, budget);
    auto theirHunks = mineHunks ? KPDiff(base, theirs, budget) : std::nullopt;
    if (!mineHunks || !theirHunks) {
        result.text.reserve(mine.size() + 1 + theirs.size());
        result.text.append(mine).append("\n").append(theirs);
        result.overlapped = true;
        result.whole = true;
        return result;
    }
    const std::vector<KPHunk>& hm = *mineHunks;
    const std::vector<KPHunk>& ht = *theirHunks;
    KPDiffSlide(*mineHunks, base, mine);
    KPDiffSlide(*theirHunks, base, theirs);
    KPDiffCleanup(*mineHunks, base);
    KPDiffCleanup(*theirHunks, base);
    snap(*mineHunks, base, mine);
    snap(*theirHunks, base, theirs);

    std::string& out = result.text;
    out.reserve(std::max(mine.size(), theirs.size()) + 64);
    size_t pos = 0, i = 0, j = 0;
    while (i < hm.size() || j < ht.size()) {
        // The next change of the base, from either side, opens a group that
        // takes in every change overlapping it until none does.
        // At one place an insertion goes before a change of the base that
        // starts there: it touches none of that change's bytes, and taken
        // after it, it would start behind the text already written.
        const auto before = [](const KPHunk& x, const KPHunk& y) {
            return x.a0 < y.a0 || (x.a0 == y.a0 && (x.a0 == x.a1 || y.a0 != y.a1));
        };
        const bool mineFirst = j == ht.size() || (i < hm.size() && before(hm[i], ht[j]));
        const KPHunk& first = mineFirst ? hm[i] : ht[j];
        size_t lo = first.a0, hi = first.a1;
        const size_t i0 = i, j0 = j;
        if (mineFirst)
            ++i;
        else
            ++j;
        for (bool grew = true; grew;) {
            grew = false;
            if (i < hm.size() && overlap(lo, hi, hm[i])) {
                hi = std::max(hi, hm[i].a1);
                ++i;
                grew = true;
            }
            if (j < ht.size() && overlap(lo, hi, ht[j])) {
                hi = std::max(hi, ht[j].a1);
                ++j;
                grew = true;
            }
        }
        if (i != i0 && j != j0) {
            const std::string ours = sideText(base, mine, hm, i0, i, lo, hi);
            const std::string other = sideText(base, theirs, ht, j0, j, lo, hi);
            if (ours != other && !ours.empty() && !other.empty()) {
                // Both versions are kept: widen them to whole words, over the
                // text both sides left alone, taking in changes met on the way.
                while (lo > pos && !(wordEdge(base, lo) && kt_is_grapheme_boundary(base, lo))) --lo;
                for (;;) {
                    if (i < hm.size() && hm[i].a0 < hi) {
                        hi = std::max(hi, hm[i++].a1);
                    } else if (j < ht.size() && ht[j].a0 < hi) {
                        hi = std::max(hi, ht[j++].a1);
                    } else if (hi < base.size() &&
                               !(wordEdge(base, hi) && kt_is_grapheme_boundary(base, hi))) {
                        ++hi;
                    } else {
                        break;
                    }
                }
            }
        }
        out += base.substr(pos, lo - pos);
        pos = hi;
        if (j == j0) {
            out += sideText(base, mine, hm, i0, i, lo, hi);
        } else if (i == i0) {
            out += sideText(base, theirs, ht, j0, j, lo, hi);
        } else {
            const std::string ours = sideText(base, mine, hm, i0, i, lo, hi);
            const std::string other = sideText(base, theirs, ht, j0, j, lo, hi);
            if (ours == other || other.empty()) {
                out += ours;
            } else if (ours.empty()) {
                out += other;
            } else {
                keepBoth(out, ours, other);
                result.overlapped = true;
            }
        }
    }
    out += base.substr(pos);
    return result;
}

KTObject KPMergeNote(const KTObject& base, const KTObject& mine, const KTObject& theirs,
                     int64_t updated) {
    if (!base || !mine || !theirs) return nullptr;
    const std::string* baseText = base->ktString("text");
    const std::string* mineText = mine->ktString("text");
    const std::string* theirText = theirs->ktString("text");
    if (!baseText || !mineText || !theirText) return nullptr;

    const bool mineGone = stampOf(mine, "deleted") > 0;
    const bool theirsGone = stampOf(theirs, "deleted") > 0;
    if (mineGone && theirsGone) return nullptr;
    if (mineGone != theirsGone) {
        // The deletion is undone rather than the words: the edited side stays.
        KTObject kept = (mineGone ? theirs : mine)->copy();
        kept->set("updated", updated);
        return kept;
    }

    const bool mineNewer = stampOf(mine, "updated") > stampOf(theirs, "updated");
    KTObject merged = KTMakeObject();
    const auto take = [&](const std::string& key) {
        if (merged->contains(key) || key == "updated") return;
        const KTValue& b = base->get(key);
        const KTValue& m = mine->get(key);
        const KTValue& t = theirs->get(key);
        if (m == t || t == b) {
            merged->set(key, m);
        } else if (m == b) {
            merged->set(key, t);
        } else if (key == "text") {
            merged->set(key, KPMergeText(*baseText, *mineText, *theirText).text);
        } else {
            merged->set(key, mineNewer ? m : t);
        }
    };
    for (const auto& [key, value] : *mine) take(key);
    for (const auto& [key, value] : *theirs) take(key);
    for (const auto& [key, value] : *base) take(key);
    merged->set("updated", updated);
    return merged;
}
