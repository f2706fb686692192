// boardshot: draws a whole corkboard, its full height, offscreen into a PNG
// file, to look at the board without a window.
//
//   boardshot (--doc NOTES.json [--boards BOARDS.json] | --notes N) --width W
//             [--scale S] [--plain] --out FILE.png
//
// --doc shows the notes of the first board of a notes document, listed as the
// store lists them; --notes makes N sample notes. --scale is the device pixel
// ratio; --plain draws every card directly, as "KPBoardPlain" does.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "KPBoardView.h"
#include "KTClock.h"
#include "KTFiles.h"
#include "KTJSON.h"
#include "KTMemoryDefaults.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: boardshot (--doc NOTES.json [--boards BOARDS.json] | --notes N) --width W\n"
        "                 [--scale S] [--plain] --out FILE.png\n");
    return 2;
}

int64_t stamp(const KTObject& record, std::string_view key) {
    return record->ktLong(key);
}

std::string idOf(const KTObject& record) {
    const std::string* id = record->ktString("id");
    return id ? *id : std::string();
}

std::optional<KTObject> readObject(const std::string& path, const char* array) {
    std::string error;
    const std::optional<std::string> bytes = KTFiles::readAll(path, &error);
    if (!bytes) {
        std::fprintf(stderr, "boardshot: %s\n", error.c_str());
        return std::nullopt;
    }
    const KTValue value = KTJSON::parse(*bytes, &error);
    const KTObject doc = value.object();
    if (!doc || !doc->ktArray(array)) {
        std::fprintf(stderr, "boardshot: %s: not a document with \"%s\"%s%s\n", path.c_str(), array,
                     error.empty() ? "" : ": ", error.c_str());
        return std::nullopt;
    }
    return doc;
}

// The notes of the first board as the store lists them with no filter: not
// deleted, on no board that exists, newest "created" first (ties: greater id
// first). To be replaced by the store's own notesOnBoard once it can be opened
// on a file.
std::vector<KTObject> firstBoardNotes(const KTObject& notesDoc, const KTObject& boardsDoc) {
    std::set<std::string> boards;
    if (boardsDoc)
        for (const KTValue& v : *boardsDoc->ktArray("items"))
            if (const KTObject b = v.object(); b && stamp(b, "deleted") == 0 && !idOf(b).empty())
                boards.insert(idOf(b));
    std::vector<KTObject> found;
    for (const KTValue& v : *notesDoc->ktArray("notes")) {
        const KTObject note = v.object();
        if (!note || stamp(note, "deleted") > 0) continue;
        const std::string* board = note->ktString("board");
        if (board && boards.count(*board)) continue;
        found.push_back(note);
    }
    std::stable_sort(found.begin(), found.end(), [](const KTObject& a, const KTObject& b) {
        const int64_t ca = stamp(a, "created"), cb = stamp(b, "created");
        return ca != cb ? ca > cb : idOf(a) > idOf(b);
    });
    return found;
}

std::string base36(int64_t v) {
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
        v /= 36;
    } while (v > 0);
    return s;
}

// N sample notes, newest first: a mix of colours, lengths, lists and emoji,
// made at times from a few minutes to a few years ago.
std::vector<KTObject> sampleNotes(int n) {
    static const char* const texts[] = {
        "Shopping\nmilk\neggs\nbread\ncoffee beans",
        "Call the plumber about the kitchen sink",
        "Ideas for the garden 🌻\n\n- tomatoes along the fence\n- a bench under the apple tree\n- "
        "herbs "
        "by the door",
        "",
        "Book club 📚\nFinish chapters 5 to 9 and bring the questions for Thursday.",
        "Return the library books by Saturday",
        "Trip to the coast 🚗🌊\n[ ] book the cabin\n[ ] check the tyres\n[x] ask Sam about the dog",
        "Recipe: lemon cake\n200 g flour, 180 g sugar, 3 eggs, 1 lemon, 120 g butter. Bake 40 "
        "minutes at "
        "180 °C.",
        "A very long title that goes on and on and does not stop where a title usually would stop",
        "Meeting notes\n\n\nAgenda: budget, hiring, the new office.\nDecision: wait for Q3 "
        "numbers.",
        "Birthday 🎂 Mia — 14 June",
        "Fix the bike brakes 🚲",
        "Quote\n“The best way out is always through.”",
        "Plants to water: fern, basil, the big ficus 🪴",
        "Movies to see\n1. Arrival\n2. Paddington 2\n3. Spirited Away",
        "Ask the landlord about the heating",
        "Words in other scripts: naïve café, Straße, ελληνικά, русский, 日本語",
        "Gym: Mon Wed Fri 7:00 💪",
        "Read later: the article about bees 🐝",
        "Tax papers are in the blue folder",
    };
    static const char* const colours[] = {nullptr, "yellow", "blue", "green",
                                          "pink",  "purple", "gray"};
    const int64_t now = kt_now_ms();
    static const int64_t ages[] = {
        5 * 60000LL,    47 * 60000LL,    3 * 3600000LL,    2 * 86400000LL,
        9 * 86400000LL, 40 * 86400000LL, 400 * 86400000LL, 900 * 86400000LL,
    };
    std::vector<KTObject> notes;
    for (int i = 0; i < n; ++i) {
        const int64_t created = now -
                                ages[std::min<size_t>(size_t(i) * 8 / size_t(std::max(n, 1)), 7)] -
                                int64_t(i) * 61000;
        KTObject note = KTMakeObject();
        // Ids are fixed, so every run pins and offsets the cards alike.
        note->set("id", base36(1767000000000LL - int64_t(i) * 3600000) +
                            base36(1296 + (i * 7919) % 45000).substr(0, 4));
        note->set("text", texts[size_t(i) % std::size(texts)]);
        note->set("created", created);
        note->set("updated", created);
        if (const char* c = colours[size_t(i * 3 + i / 7) % std::size(colours)])
            note->set("color", c);
        notes.push_back(note);
    }
    return notes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string doc, boards, out;
    int notes = -1, width = 0;
    double scale = 1.0;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--doc" && more)
            doc = argv[++i];
        else if (a == "--boards" && more)
            boards = argv[++i];
        else if (a == "--notes" && more)
            notes = std::atoi(argv[++i]);
        else if (a == "--width" && more)
            width = std::atoi(argv[++i]);
        else if (a == "--scale" && more)
            scale = std::atof(argv[++i]);
        else if (a == "--out" && more)
            out = argv[++i];
        else if (a == "--plain")
            plain = true;
        else
            return usage();
    }
    if (doc.empty() == (notes < 0) || width <= 0 || out.empty() || scale < 1 || scale > 4)
        return usage();

    // The scale becomes the screen's device pixel ratio, as on a HiDPI screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    QApplication app(argc, argv);

    std::vector<KTObject> list;
    if (!doc.empty()) {
        const std::optional<KTObject> notesDoc = readObject(doc, "notes");
        if (!notesDoc) return 1;
        std::optional<KTObject> boardsDoc;
        if (!boards.empty() && !(boardsDoc = readObject(boards, "items"))) return 1;
        list = firstBoardNotes(*notesDoc, boardsDoc ? *boardsDoc : nullptr);
    } else {
        list = sampleNotes(notes);
    }

    KTMemoryDefaults defaults;
    defaults.set("KPBoardPlain", plain);
    KPBoardView::Setup setup;
    setup.defaults = &defaults;
    KPBoardView board(QRect(0, 0, width, 1), nullptr, setup);
    board.setNotes(list);
    const QImage image = board.grab().toImage();
    if (image.isNull() || !image.save(QString::fromStdString(out), "png")) {
        std::fprintf(stderr, "boardshot: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("boardshot: %zu notes, %d x %d points, %d x %d pixels\n", list.size(),
                board.width(), board.height(), image.width(), image.height());
    return 0;
}
