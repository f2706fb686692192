// Myers's diff with the middle snake: each pass finds where the shortest edit
// script crosses the middle and splits the problem there, so memory stays
// linear in the input however many edits it holds. Its work grows with the
// square of the edit's size, so a large paste beside another edit is diffed
// by lines first, and only the changed lines byte by byte.
#include "KPDiff.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// Steps a byte diff of the whole text may take before the lines are diffed
// first: typed edits take far fewer, a pasted page far more.
constexpr int64_t kDirectSteps = 1'000'000;

// Diffs sequences of T (bytes, or line numbers), drawing on a budget of steps.
template <typename T>
class Differ {
  public:
    Differ(const T* a, size_t n, const T* b, size_t m, int64_t budget)
        : a_(a), b_(b), n_(n), m_(m), budget_(budget) {}

    bool run() {
        diff(0, n_, 0, m_);
        return budget_ >= 0;
    }
    std::vector<KPHunk>& hunks() { return hunks_; }
    int64_t left() const { return budget_; }

  private:
    void diff(size_t a0, size_t a1, size_t b0, size_t b1) {
        while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
        while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
        if (a0 == a1 || b0 == b1) {
            if (a0 != a1 || b0 != b1) emit(a0, a1, b0, b1);
            return;
        }
        size_t x = 0, y = 0;
        if (!middle(a0, a1, b0, b1, &x, &y)) {
            if (budget_ >= 0) emit(a0, a1, b0, b1);  // nothing in common
            return;
        }
        diff(a0, a0 + x, b0, b0 + y);
        if (budget_ < 0) return;
        diff(a0 + x, a1, b0 + y, b1);
    }

    void emit(size_t a0, size_t a1, size_t b0, size_t b1) {
        if (!hunks_.empty() && hunks_.back().a1 == a0 && hunks_.back().b1 == b0) {
            hunks_.back().a1 = a1;
            hunks_.back().b1 = b1;
            return;
        }
        hunks_.push_back({a0, a1, b0, b1});
    }

    // The point (x, y), relative to (a0, b0), where a shortest edit script
    // crosses its middle; false when the stretches share nothing or the budget ran out.
    bool middle(size_t a0, size_t a1, size_t b0, size_t b1, size_t* outX, size_t* outY) {
        const int64_t n = int64_t(a1 - a0), m = int64_t(b1 - b0);
        const int64_t maxD = (n + m + 1) / 2;
        const int64_t offset = maxD + 1;
        const int64_t length = 2 * maxD + 3;
        // Left unset: only the diagonals within reach of the current d are
        // ever read, and they are set as d grows.
        if (size_t(length) > capacity_) {
            forward_ = std::make_unique_for_overwrite<int64_t[]>(size_t(length));
            backward_ = std::make_unique_for_overwrite<int64_t[]>(size_t(length));
            capacity_ = size_t(length);
        }
        int64_t* v1 = forward_.get();
        int64_t* v2 = backward_.get();
        const int64_t delta = n - m;
        const bool front = (delta & 1) != 0;
        int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        const T* A = a_ + a0;
        const T* B = b_ + b0;

        // Slots are made readable (-1) as the search widens: at step d it
        // reads the diagonals within d + 1 of the middle, and the other
        // search's within |delta| more.
        int64_t ready0 = 0, ready1 = -1;
        const auto reach = [&](int64_t from, int64_t to) {
            from = std::max<int64_t>(from, 0);
            to = std::min<int64_t>(to, length - 1);
            if (ready0 > ready1) {
                std::fill(v1 + from, v1 + to + 1, -1);
                std::fill(v2 + from, v2 + to + 1, -1);
                ready0 = from;
                ready1 = to;
                return;
            }
            if (from < ready0) {
                std::fill(v1 + from, v1 + ready0, -1);
                std::fill(v2 + from, v2 + ready0, -1);
                ready0 = from;
            }
            if (to > ready1) {
                std::fill(v1 + ready1 + 1, v1 + to + 1, -1);
                std::fill(v2 + ready1 + 1, v2 + to + 1, -1);
                ready1 = to;
            }
        };
        const int64_t spread = delta < 0 ? -delta : delta;
        reach(offset - 1 - spread, offset + 1 + spread);
        v1[offset + 1] = 0;
        v2[offset + 1] = 0;

        for (int64_t d = 0; d < maxD; ++d) {
            reach(offset - d - 1 - spread, offset + d + 1 + spread);
            budget_ -= 2 * d + 2;
            if (budget_ < 0) return false;

            for (int64_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const int64_t at = offset + k1;
                int64_t x1 = (k1 == -d || (k1 != d && v1[at - 1] < v1[at + 1])) ? v1[at + 1]
                                                                                : v1[at - 1] + 1;
                int64_t y1 = x1 - k1;
                const int64_t start = x1;
                while (x1 < n && y1 < m && A[x1] == B[y1]) ++x1, ++y1;
                budget_ -= x1 - start;
                v1[at] = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    const int64_t other = offset + delta - k1;
                    if (other >= 0 && other < length && v2[other] != -1 && x1 >= n - v2[other]) {
                        *outX = size_t(x1);
                        *outY = size_t(y1);
                        return true;
                    }
                }
            }
            for (int64_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const int64_t at = offset + k2;
                int64_t x2 = (k2 == -d || (k2 != d && v2[at - 1] < v2[at + 1])) ? v2[at + 1]
                                                                                : v2[at - 1] + 1;
                int64_t y2 = x2 - k2;
                const int64_t start = x2;
                while (x2 < n && y2 < m && A[n - x2 - 1] == B[m - y2 - 1]) ++x2, ++y2;
                budget_ -= x2 - start;
                v2[at] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const int64_t other = offset + delta - k2;
                    if (other >= 0 && other < length && v1[other] != -1) {
                        const int64_t x1 = v1[other];
                        const int64_t y1 = offset + x1 - other;
                        if (x1 >= n - x2) {
                            *outX = size_t(x1);
                            *outY = size_t(y1);
                            return true;
                        }
                    }
                }
            }
            if (budget_ < 0) return false;
        }
        return false;
    }

    const T* a_;
    const T* b_;
    const size_t n_, m_;
    int64_t budget_;
    std::vector<KPHunk> hunks_;
    std::unique_ptr<int64_t[]> forward_, backward_;
    size_t capacity_ = 0;
};

// Where each line of s starts, and s.size() at the end; a line ends after its
// line feed or at the end of s.
std::vector<size_t> lineStarts(std::string_view s) {
    std::vector<size_t> starts;
    for (size_t p = 0; p < s.size();) {
        starts.push_back(p);
        const size_t feed = s.find('\n', p);
        p = feed == std::string_view::npos ? s.size() : feed + 1;
    }
    starts.push_back(s.size());
    return starts;
}

// The lines of a and b as numbers, equal lines alike, for a diff of lines.
void numberLines(std::string_view a, const std::vector<size_t>& aStarts, std::string_view b,
                 const std::vector<size_t>& bStarts, std::vector<uint32_t>& aLines,
                 std::vector<uint32_t>& bLines) {
    std::unordered_map<std::string_view, uint32_t> numbers;
    const auto number = [&](std::string_view s, const std::vector<size_t>& starts,
                            std::vector<uint32_t>& out) {
        out.reserve(starts.size() - 1);
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            const auto line = s.substr(starts[i], starts[i + 1] - starts[i]);
            out.push_back(numbers.try_emplace(line, uint32_t(numbers.size())).first->second);
        }
    };
    number(a, aStarts, aLines);
    number(b, bStarts, bLines);
}

void append(std::vector<KPHunk>& hunks, const KPHunk& h) {
    if (!hunks.empty() && hunks.back().a1 == h.a0 && hunks.back().b1 == h.b0) {
        hunks.back().a1 = h.a1;
        hunks.back().b1 = h.b1;
        return;
    }
    hunks.push_back(h);
}

// The hunks of a core that shares no first or last byte: byte by byte when
// that is cheap, else by lines, each changed stretch of lines then byte by
// byte unless that would cost more than the budget left (then the stretch
// stays one change of whole lines). None when even that does not fit, or
// the texts have no line in common and their bytes cannot be diffed.
std::optional<std::vector<KPHunk>> diffCore(std::string_view a, std::string_view b,
                                            int64_t budget) {
    Differ<char> direct(a.data(), a.size(), b.data(), b.size(), std::min(budget, kDirectSteps));
    if (direct.run()) return std::move(direct.hunks());
    budget -= std::min(budget, kDirectSteps) - direct.left();

    const std::vector<size_t> aStarts = lineStarts(a), bStarts = lineStarts(b);
    std::vector<uint32_t> aLines, bLines;
    numberLines(a, aStarts, b, bStarts, aLines, bLines);
    Differ<uint32_t> lines(aLines.data(), aLines.size(), bLines.data(), bLines.size(), budget);
    if (!lines.run()) return std::nullopt;
    budget = lines.left();

    std::vector<KPHunk> hunks;
    for (const KPHunk& l : lines.hunks()) {
        const KPHunk bytes = {aStarts[l.a0], aStarts[l.a1], bStarts[l.b0], bStarts[l.b1]};
        const size_t n = bytes.a1 - bytes.a0, m = bytes.b1 - bytes.b0;
        const bool whole =
            bytes.a0 == 0 && bytes.a1 == a.size() && bytes.b0 == 0 && bytes.b1 == b.size();
        // A byte diff costs at least the square of the lengths' difference
        // (a page pasted over a line): past the budget, keep the lines whole.
        const int64_t least = int64_t(n > m ? n - m : m - n);
        if (n == 0 || m == 0 || (!whole && least > 0 && least > budget / least)) {
            append(hunks, bytes);
            continue;
        }
        Differ<char> refine(a.data() + bytes.a0, n, b.data() + bytes.b0, m, budget);
        if (!refine.run()) {
            if (whole) return std::nullopt;
            append(hunks, bytes);
            budget = 0;
            continue;
        }
        budget = refine.left();
        for (const KPHunk& h : refine.hunks())
            append(hunks, {bytes.a0 + h.a0, bytes.a0 + h.a1, bytes.b0 + h.b0, bytes.b0 + h.b1});
    }
    return hunks;
}

}  // namespace

std::optional<std::vector<KPHunk>> KPDiff(std::string_view a, std::string_view b, int64_t budget) {
    size_t front = 0;
    while (front < a.size() && front < b.size() && a[front] == b[front]) ++front;
    size_t back = 0;
    while (back < a.size() - front && back < b.size() - front &&
           a[a.size() - 1 - back] == b[b.size() - 1 - back])
        ++back;
    const std::string_view ca = a.substr(front, a.size() - front - back);
    const std::string_view cb = b.substr(front, b.size() - front - back);
    if (ca.empty() && cb.empty()) return std::vector<KPHunk>();
    if (ca.empty() || cb.empty())
        return std::vector<KPHunk>{{front, front + ca.size(), front, front + cb.size()}};
    std::optional<std::vector<KPHunk>> hunks = diffCore(ca, cb, budget);
    if (!hunks) return std::nullopt;
    for (KPHunk& h : *hunks) {
        h.a0 += front;
        h.a1 += front;
        h.b0 += front;
        h.b1 += front;
    }
    return hunks;
}

namespace {

bool pure(const KPHunk& h) {
    return h.a0 == h.a1 || h.b0 == h.b1;
}

// The last byte a pure change inserts or removes, and the first.
char lastOf(const KPHunk& h, std::string_view a, std::string_view b) {
    return h.a0 == h.a1 ? b[h.b1 - 1] : a[h.a1 - 1];
}
char firstOf(const KPHunk& h, std::string_view a, std::string_view b) {
    return h.a0 == h.a1 ? b[h.b0] : a[h.a0];
}

}  // namespace

void KPDiffSlide(std::vector<KPHunk>& hunks, std::string_view a, std::string_view b) {
    std::vector<KPHunk> out;
    out.reserve(hunks.size());
    for (size_t i = 0; i < hunks.size(); ++i) {
        KPHunk h = hunks[i];
        // Back onto the change before, when the equal text between allows:
        // " @5" + "@" + "@" is one insertion of " @5@".
        while (pure(h) && !out.empty()) {
            KPHunk back = h;
            while (back.a0 > out.back().a1 && a[back.a0 - 1] == lastOf(back, a, b))
                --back.a0, --back.a1, --back.b0, --back.b1;
            if (back.a0 > out.back().a1) break;
            h = {out.back().a0, back.a1, out.back().b0, back.b1};
            out.pop_back();
        }
        for (;;) {
            const size_t ceiling = i + 1 < hunks.size() ? hunks[i + 1].a0 : a.size();
            if (pure(h))
                while (h.a1 < ceiling && firstOf(h, a, b) == a[h.a1])
                    ++h.a0, ++h.a1, ++h.b0, ++h.b1;
            // Met the next change: the two are one, which may slide on.
            if (i + 1 >= hunks.size() || h.a1 < ceiling) break;
            ++i;
            h.a1 = hunks[i].a1;
            h.b1 = hunks[i].b1;
        }
        out.push_back(h);
    }
    hunks = std::move(out);
}

void KPDiffCleanup(std::vector<KPHunk>& hunks, std::string_view a) {
    if (hunks.size() < 2) return;
    std::vector<KPHunk> joined;
    joined.reserve(hunks.size());
    joined.push_back(hunks[0]);
    for (size_t i = 1; i < hunks.size(); ++i) {
        KPHunk& last = joined.back();
        const KPHunk& next = hunks[i];
        const size_t equal = next.a0 - last.a1;
        const size_t before = std::max(last.a1 - last.a0, last.b1 - last.b0);
        const size_t after = std::max(next.a1 - next.a0, next.b1 - next.b0);
        const std::string_view between = a.substr(last.a1, equal);
        const bool inWord = between.find_first_of(" \t\n\r") == std::string_view::npos;
        if (inWord && equal <= before && equal <= after) {
            last.a1 = next.a1;
            last.b1 = next.b1;
        } else {
            joined.push_back(next);
        }
    }
    hunks = std::move(joined);
}
