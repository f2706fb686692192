// The differences between two byte strings: Myers's O(ND) diff in linear
// space, by lines first when a byte diff would cost too much, with a budget of
// work so that huge unrelated inputs give up instead of running for seconds.
// Plain functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Bytes a[a0, a1) became b[b0, b1); one of the two may be empty.
struct KPHunk {
    size_t a0, a1, b0, b1;
};

// The hunks that turn a into b, in order and apart from each other. When a
// byte diff would take too long, changed lines are diffed byte by byte only
// as far as the budget allows, the rest kept as changes of whole lines; none
// when not even the lines can be diffed within `budget` steps, or the texts
// have nothing in common that it could find.
std::optional<std::vector<KPHunk>> KPDiff(std::string_view a, std::string_view b, int64_t budget);

// Moves every pure insertion or deletion as far right as the equal text after
// it allows (" b" inserted into "a b" at 1 goes to 3), joining changes that
// then meet, and first onto the change before it when the text between
// allows (" @5", "@" kept, "@" is one insertion of " @5@"): a diff may place
// or cut one inserted word in several ways, and two diffs that hold it must
// agree, or a merge takes it from both.
void KPDiffSlide(std::vector<KPHunk>& hunks, std::string_view a, std::string_view b);

// Joins two hunks when the equal stretch of a between them is no longer than
// either of them and holds no white space: a word typed over a few letters
// that happen to match stays one change, so the other side's edit cannot land
// in its middle. Whole words left alone between two edits stay apart.
void KPDiffCleanup(std::vector<KPHunk>& hunks, std::string_view a);
