/*
 * Builds made-up notes from one seeded generator and turns them into JSON text on request. The
 * generator is passed by reference through every helper, so each random choice depends on all the
 * draws before it: first the board ids, then for each note its times, id, text, colour and board.
 * Adding, dropping or reordering a single draw changes everything after it, and with it the bytes
 * that benchmark results are compared on.
 */
#include "KBNotesDoc.h"

#include <array>
#include <string_view>

namespace {

// splitmix64: small, fast and the same on every machine.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must be positive, since zero would divide by zero.
    int below(int n) { return int(next() % uint64_t(n)); }
    template <size_t N>
    std::string_view pick(const std::array<std::string_view, N>& table) {
        return table[size_t(below(int(N)))];
    }
};

// The last six words hold letters outside ASCII, so the text has more bytes than characters.
constexpr std::array<std::string_view, 48> WORDS = {
    "milk",     "eggs",    "bread",   "call",     "mum",    "about",  "the",     "weekend",
    "meeting",  "notes",   "project", "deadline", "review", "draft",  "garden",  "tomatoes",
    "book",     "tickets", "train",   "Friday",   "pay",    "rent",   "invoice", "dentist",
    "birthday", "present", "for",     "Anna",     "fix",    "bike",   "tyre",    "ideas",
    "blog",     "post",    "recipe",  "lasagne",  "buy",    "coffee", "beans",   "plan",
    "holiday",  "Lisbon",  "café",    "Zürich",   "naïve",  "résumé", "über",    "straße"};

constexpr std::array<std::string_view, 12> EMOJI = {
    "\xF0\x9F\x98\x80",                  // grinning face
    "\xF0\x9F\x8E\x89",                  // party popper
    "\xE2\x9C\x85",                      // check mark button
    "\xE2\x9D\xA4\xEF\xB8\x8F",          // red heart with variation selector
    "\xF0\x9F\x8D\x8E",                  // red apple
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // thumbs up, medium skin tone
    "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",  // flag of Germany
    "\xF0\x9F\x9A\xB2",                  // bicycle
    "\xE2\x98\x95",                      // hot beverage
    "\xF0\x9F\x93\x9A",                  // books
    "\xF0\x9F\x92\xA1",                  // light bulb
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"  // family (ZWJ)
};

constexpr std::array<std::string_view, 6> COLORS = {"yellow", "blue",   "green",
                                                    "pink",   "purple", "gray"};

// Digits are put in front as they come: 71 gives z (35), then 1, so "1z". The do loop makes zero
// "0" rather than an empty string.
std::string base36(uint64_t v) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    do {
        s.insert(s.begin(), digits[v % 36]);
        v /= 36;
    } while (v);
    return s;
}

// The creation time makes eight digits and the random tail four. Notes never share a time, so
// their ids differ even if the tails agree.
std::string make_id(Rng& rng, int64_t created) {
    std::string id = base36(uint64_t(created));
    for (int i = 0; i < 4; i++) id += "0123456789abcdefghijklmnopqrstuvwxyz"[rng.below(36)];
    return id;
}

void add_words(Rng& rng, std::string& s, int n) {
    for (int i = 0; i < n; i++) {
        if (i) s += ' ';
        s += rng.pick(WORDS);
        if (rng.below(12) == 0) {
            s += ' ';
            s += rng.pick(EMOJI);
        }
    }
}

// One note text: a title line, then a list or a paragraph or two; now and
// then quotes, a backslash path or a tab, which the writer escapes.
std::string make_text(Rng& rng) {
    std::string s;
    add_words(rng, s, 2 + rng.below(4));
    const int blocks = 1 + rng.below(2);
    for (int b = 0; b < blocks; b++) {
        // Together with the newline that starts each line, this leaves a blank line before the
        // block.
        s += '\n';
        // Drawn once per block, so all its lines share one marker; kind 4 is a paragraph without
        // markers and with longer lines, 6 to 15 words instead of 2 to 5.
        const int kind = rng.below(5);
        const int lines = 2 + rng.below(3);
        for (int l = 0; l < lines; l++) {
            s += '\n';
            switch (kind) {
                case 0:
                    s += rng.below(3) ? "- [ ] " : "- [x] ";
                    break;
                case 1:
                    s += "- ";
                    break;
                case 2:
                    s += std::to_string(l + 1) + ". ";
                    break;
                case 3:
                    s += "* ";
                    break;
                default:
                    break;
            }
            add_words(rng, s, kind == 4 ? 6 + rng.below(10) : 2 + rng.below(4));
        }
    }
    // Three notes in ten get one of these endings.
    switch (rng.below(10)) {
        case 0:
            s += "\n\"quoted\" words";
            break;
        case 1:
            s += "\nsaved in C:\\notes\\backup";
            break;
        case 2:
            s += "\nname\tamount\tdue";
            break;
        default:
            break;
    }
    return s;
}

}  // namespace

KTObject KBNotesDoc(int count, uint64_t seed) {
    Rng rng{seed};
    std::array<std::string, 8> boards;
    for (std::string& b : boards) b = make_id(rng, 1690000000000 + rng.below(1000000000));

    KTArray notes = KTMakeArray();
    notes->reserve(size_t(count));
    int64_t created = 1700000000000;
    for (int i = 0; i < count; i++) {
        // The step is at least a second, so creation times strictly rise.
        created += 1000 + rng.below(3600000);
        // Drawn in seconds, up to 30 days, then widened: 30 days in milliseconds is 2,592,000,000,
        // too large for the int that below takes.
        const int64_t updated = created + rng.below(30 * 86400) * int64_t(1000);
        KTObject note = KTMakeObject();
        note->set("id", make_id(rng, created));
        note->set("created", created);
        note->set("updated", updated);
        if (rng.below(30) == 0) {
            // A tombstone keeps only its id, empty text and stamps.
            note->set("text", "");
            note->set("deleted", updated);
        } else {
            note->set("text", make_text(rng));
            // One live note in seven has no colour and one in three no board; the key is then left
            // out, not set to an empty value.
            if (rng.below(7)) note->set("color", rng.pick(COLORS));
            if (rng.below(3)) note->set("board", boards[size_t(rng.below(int(boards.size())))]);
        }
        notes->push_back(std::move(note));
    }
    return KTMakeObject({{"notes", notes}});
}

std::string KBNotesDocText(int count, uint64_t seed) {
    return KTJSON::dataWithObject(KBNotesDoc(count, seed));
}
