/*
 * Carries out one command against the session's store and turns the result into an exit status.
 * run() reads any note text, waits for the first load, lets act() pick a handler, then waits for
 * the uploads and gives both results to concluded(). Handlers return 0 or 1 and leave sending to
 * that last wait. They index the argument words without counting them, so the parser must have
 * checked the number first. The watch command goes its own way, printing from store notifications
 * until a stop signal.
 */
#include "KCCommand.h"

#include <QStringDecoder>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "KCOutput.h"
#include "KCSession.h"
#include "KCWatch.h"
#include "KPArk.h"
#include "KPNote.h"
#include "KPStore.h"
#include "KTNotify.h"

using KCOutput::complain;
using KCOutput::line;

namespace {

bool validUTF8(const std::string& text) {
    // Conversion is lazy, so the unused string below is what sets the error flag; without it
    // hasError() would have nothing to report.
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoding happens when the result is made into a string.
    const QString decoded = decoder(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

// A deleted note can still be in the store as a record with a positive stamp, so finding a record
// is not enough to call it live.
bool deleted(const KTObject& note) {
    return KPStore::stamp(note, "deleted") > 0;
}

}  // namespace

int KCCommand::run() {
    // The text is read first, so a bad one is refused before the daemon is asked.
    if (args_.command == "add" || args_.command == "edit") {
        // The text is the last word for both commands: add has it first, edit has it after the id.
        text_ = textWord(args_.words.back());
        if (!text_) return 1;
        // Only add refuses empty text; edit passes it on, so a note can be emptied.
        if (args_.command == "add" && text_->empty()) {
            complain("the text is empty, and an empty note is not kept");
            return 1;
        }
    }
    // Leaves before the load below, because watch must register its observers before the store
    // starts.
    if (args_.command == "watch") return watch();

    KPStore& store = session_.store();
    // No handler runs after a failed load. The 0 passed on means only that the command itself
    // reported no error; concluded() still gives 2 if something is unsent or the store is not
    // loaded.
    if (!session_.startAndLoad()) {
        complain("ark gave no answer in time");
        return concluded(0, session_.finish());
    }
    // The command goes on with what the store holds. The warning goes to standard error, so the
    // records on standard output stay parseable.
    if (store.away() && store.status()) complain(*store.status());
    const int outcome = act();
    // status reports the state after the wait, so it waits before printing.
    if (args_.command == "status") {
        const bool sent = session_.finish();
        status();
        return concluded(outcome, sent);
    }
    return concluded(outcome, session_.finish());
}

// Unsent work outranks the command's own result: outcome 1 with sent false gives 2, outcome 1 with
// sent true gives 1, and outcome 0 gives 2 when the store is away.
int KCCommand::concluded(int outcome, bool sent) {
    KPStore& store = session_.store();
    if (!sent) {
        const std::string why = store.away().value_or("ark has not answered yet");
        // The second test makes this the fallback message: a store that is busy with neither flag
        // set still explains the 2. With only boards dirty just the next message is printed, with
        // both dirty both are.
        if (store.isDirty() || !store.isBoardsDirty())
            complain("notes not sent yet (" + why +
                     "); they are kept in pending.json and sent on the next run");
        if (store.isBoardsDirty())
            complain("board changes not sent (" + why +
                     "); boards have no pending file, so make them again once ark answers");
        return 2;
    }
    if (outcome != 0) return outcome;
    // What was shown came from the cache, or nothing could be had.
    if (!store.isLoaded() || store.away()) return 2;
    return 0;
}

// Runs once the first load has ended, so handlers can query the store directly.
int KCCommand::act() {
    const std::string& c = args_.command;
    if (c == "list") return list();
    if (c == "show") return show();
    if (c == "add") return add();
    if (c == "edit") return edit();
    if (c == "color") return color();
    if (c == "move") return move();
    if (c == "rm") return rm();
    if (c == "boards") return boards();
    if (c == "board add") return boardAdd();
    if (c == "board rename") return boardRename();
    if (c == "board rm") return boardRm();
    return 0;  // status prints after the wait
}

std::optional<std::string> KCCommand::textWord(const std::string& word) {
    std::string text = word;
    // Reads to the end of input. Just one line feed is dropped, so "a\n\n" becomes "a\n", and a
    // lone line feed becomes empty text, which add then refuses. Text given as an argument keeps
    // its line feeds.
    if (word == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            complain("cannot read standard input");
            return std::nullopt;
        }
        // The final line feed of a file or a here-document is not part of the note.
        if (!text.empty() && text.back() == '\n') text.pop_back();
    }
    if (!validUTF8(text)) {
        complain("the text is not UTF-8");
        return std::nullopt;
    }
    return text;
}

// Unknown and deleted ids get the same message, so callers need only test for null and return 1.
KTObject KCCommand::noteNamed(const std::string& id) {
    KTObject note = session_.store().noteWithId(id);
    if (!note || deleted(note)) {
        complain("no note with id " + id);
        return nullptr;
    }
    return note;
}

// Board handlers call this after checking their arguments and before changing anything, since an
// unsent board change is lost when the run ends.
bool KCCommand::boardsChangeable() {
    KPStore& store = session_.store();
    if (store.canChangeBoards()) return true;
    complain(store.away()
                 ? "boards cannot be changed while ark does not answer (" + *store.away() + ")"
                 : std::string("boards cannot be changed before ark's boards are read"));
    return false;
}

int KCCommand::list() {
    const KPStore& store = session_.store();
    // Without --board the id is empty, which stands for the first board.
    const std::string board = args_.board.value_or(std::string());
    if (!args_.search && !store.hasBoard(board)) {
        complain("no board with id " + board);
        return 1;
    }
    const auto notes = store.notesOnBoard(board, args_.search.value_or(std::string()));
    if (args_.json) {
        line(KCOutput::jsonArray(notes));
    } else {
        for (const KTObject& note : notes) line(KCOutput::noteLine(store, note));
    }
    return 0;
}

int KCCommand::show() {
    if (args_.base) return showBase();
    const KTObject note = noteNamed(args_.words[0]);
    if (!note) return 1;
    line(args_.json ? KTJSON::dataWithObject(note) : KCOutput::showText(session_.store(), note));
    return 0;
}

// Looks the base up by id without noteNamed(), so a note that is already deleted is not refused
// here.
int KCCommand::showBase() {
    const std::string& id = args_.words[0];
    const KTObject base = session_.store().baseOf(id);
    if (!base) {
        complain("no base kept for note " + id + " (none of its edits waits to be sent)");
        return 1;
    }
    line(args_.json ? KTJSON::dataWithObject(base) : KCOutput::showText(session_.store(), base));
    return 0;
}

int KCCommand::boards() {
    const KPStore& store = session_.store();
    const auto boards = store.boards();
    if (args_.json) {
        line(KCOutput::jsonArray(boards));
        return 0;
    }
    // The first board is printed by hand with an empty id column, keeping the columns of the other
    // lines. The JSON form above holds the store's records alone.
    line(std::string("\t") + KPFirstBoard);
    for (const KTObject& board : boards) line(KCOutput::boardLine(board));
    return 0;
}

int KCCommand::add() {
    KPStore& store = session_.store();
    const std::string board = args_.board.value_or(std::string());
    if (!store.hasBoard(board)) {
        complain("no board with id " + board);
        return 1;
    }
    // White is stored as no colour, so "--color white" ends the same as leaving the option out.
    // The name is checked before the note is made, so a wrong one leaves no note behind.
    std::optional<std::string> colour;
    if (args_.color && *args_.color != "white") {
        const auto& names = KPColorNames();
        if (std::find(names.begin(), names.end(), *args_.color) == names.end()) {
            complain("unknown colour " + *args_.color +
                     ": yellow, blue, green, pink, purple, gray or white");
            return 1;
        }
        colour = *args_.color;
    }
    const KTObject note = store.newNoteOnBoard(board);
    // The text first: it ends the draft, so the colour is saved with it.
    store.setText(*text_, note);
    if (colour) store.setColor(*colour, note);
    // Printed before the wait for uploads, so a script gets the id even when the run ends with 2.
    line(*note->ktString("id"));
    return 0;
}

int KCCommand::edit() {
    const KTObject note = noteNamed(args_.words[0]);
    if (!note) return 1;
    // run() has filled text_ before any handler is called, and returns early when it could not.
    session_.store().setText(*text_, note);
    return 0;
}

int KCCommand::color() {
    const KTObject note = noteNamed(args_.words[0]);
    if (!note) return 1;
    const std::string& name = args_.words[1];
    const auto& names = KPColorNames();
    if (name != "white" && std::find(names.begin(), names.end(), name) == names.end()) {
        complain("unknown colour " + name + ": yellow, blue, green, pink, purple, gray or white");
        return 1;
    }
    // White clears the colour instead of being stored as a name; KCOutput::colorOf turns the
    // missing value back into "white".
    session_.store().setColor(
        name == "white" ? std::nullopt : std::optional<std::string_view>(name), note);
    return 0;
}

int KCCommand::move() {
    KPStore& store = session_.store();
    const KTObject note = noteNamed(args_.words[0]);
    if (!note) return 1;
    const std::string& board = args_.words[1];
    if (!store.hasBoard(board)) {
        complain("no board with id " + board);
        return 1;
    }
    store.moveNote(note, board);
    return 0;
}

int KCCommand::rm() {
    const KTObject note = noteNamed(args_.words[0]);
    if (!note) return 1;
    session_.store().deleteNote(note);
    return 0;
}

int KCCommand::boardAdd() {
    const std::string& name = args_.words[0];
    if (name.empty()) {
        complain("a board needs a name");
        return 1;
    }
    // Arguments are checked first, so an empty name is reported as such even while ark is away.
    if (!boardsChangeable()) return 1;
    const auto id = session_.store().newBoardNamed(name);
    if (!id) {
        complain("the board was not made");
        return 1;
    }
    line(*id);
    return 0;
}

int KCCommand::boardRename() {
    KPStore& store = session_.store();
    const std::string& id = args_.words[0];
    const std::string& name = args_.words[1];
    // The first board has no record to find, so its empty id fails here and gets the added hint.
    if (!store.boardWithId(id)) {
        complain("no board with id " + id +
                 (id.empty() ? " (the first board keeps its name)" : ""));
        return 1;
    }
    if (name.empty()) {
        complain("a board needs a name");
        return 1;
    }
    if (!boardsChangeable()) return 1;
    store.renameBoard(id, name);
    return 0;
}

int KCCommand::boardRm() {
    KPStore& store = session_.store();
    const std::string& id = args_.words[0];
    if (!store.boardWithId(id)) {
        complain("no board with id " + id + (id.empty() ? " (the first board stays)" : ""));
        return 1;
    }
    if (!boardsChangeable()) return 1;
    store.deleteBoard(id);
    return 0;
}

int KCCommand::status() {
    KPStore& store = session_.store();
    size_t notes = 0;
    // Counts what a user would see as notes: tombstones and unsaved drafts are left out.
    for (const KTObject& note : store.allNotes())
        if (!deleted(note) && !store.isDraft(note)) ++notes;
    const auto base = session_.ark().base();
    // Called after the wait: whatever is still unsent now stays for the next run.
    const bool waiting = store.isBusy();
    const std::string folder = store.cacheFolder().value_or(std::string());
    if (args_.json) {
        // Missing values differ by form: JSON gives null for ark and status, while the text lines
        // give an empty field and "ok".
        KTObject out = KTMakeObject();
        out->set("ark", base ? KTValue(*base) : KTValue::null());
        out->set("status", store.status() ? KTValue(*store.status()) : KTValue::null());
        out->set("loaded", store.isLoaded());
        out->set("live", store.isLive());
        out->set("notes", int64_t(notes));
        out->set("boards", int64_t(store.boards().size()));
        out->set("pending", waiting);
        out->set("cache", folder);
        out->set("bases", int64_t(store.waitingWithBase()));
        line(KTJSON::dataWithObject(out));
        return 0;
    }
    line("ark\t" + KCOutput::field(base ? *base : std::string()));
    line("status\t" + KCOutput::field(store.status().value_or("ok")));
    line(std::string("loaded\t") + (store.isLoaded() ? "yes" : "no"));
    line(std::string("live\t") + (store.isLive() ? "yes" : "no"));
    line("notes\t" + std::to_string(notes));
    line("boards\t" + std::to_string(store.boards().size()));
    line(std::string("pending\t") + (waiting ? "yes" : "no"));
    line("cache\t" + KCOutput::field(folder));
    line("bases\t" + std::to_string(store.waitingWithBase()));
    return 0;
}

int KCCommand::watch() {
    KPStore& store = session_.store();
    KCWatch watch;
    auto print = [](const std::string& text) {
        line(text);
        std::fflush(stdout);  // a reader of the pipe sees each change as it happens
    };
    // Only the address matters: it is the key under which both observers are registered and
    // removed together.
    const int owner = 0;
    KTNotify& center = KTNotify::center();
    // Observing before start() catches the first load as well. The callbacks hold references to
    // locals here, so they must be removed before this method returns.
    center.observe(&owner, KPStoreChangedNotification, &store, [&](const KTNote&) {
        for (const std::string& change : watch.changes(store)) print(change);
    });
    center.observe(&owner, KPStoreStateNotification, &store, [&](const KTNote&) {
        if (const auto state = watch.state(store)) print(*state);
    });
    store.start();
    // The negative time means no deadline, so only a stop signal ends the wait.
    session_.runUntil([&] { return session_.stopSignals() > 0; }, -1);
    center.removeObserver(&owner);
    const bool sent = session_.finish();
    // A stop signal is the normal end, so 0 is given even if ark is away, as long as nothing is
    // unsent.
    return sent ? 0 : concluded(0, false);
}
