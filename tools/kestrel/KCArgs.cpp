/*
 * Turns the command line of the kestrel terminal client into a KCArgs value or a single error
 * message, and holds the help text. Parsing has two stages: one pass sorts the arguments into
 * options and positional words, then the leading word, or two for the board commands, picks a
 * table row that says how many words and which options the command takes. Since that check comes
 * last, options may stand before, between or after the words. Ids, colour names and addresses are
 * passed on as typed, without a check that they exist or make sense.
 */
#include "KCArgs.h"

#include <algorithm>
#include <array>

namespace {

// One row per command. Rows are filled by position, so a field added or moved here must be matched
// in each row of the table.
struct Shape {
    // A two-word name holds exactly one space, because parse joins "board" and the next word that
    // way before the lookup.
    const char* command;
    size_t words;  // exactly this many
    // Written without the program name; parse puts "usage: kestrel " in front when it reports a
    // misuse.
    const char* usage;
    // Whether the command accepts the option of that name. The options --ark, --token-file and
    // --cache have no flag here because they go with any command.
    bool board, search, color, json;
    // Defaults to false so that only the row for show has to mention it.
    bool base = false;
};

// What each command takes.
constexpr std::array<Shape, 13> kShapes = {{
    {"list", 0, "list [--board ID] [--search WORDS] [--json]", true, true, false, true},
    {"show", 1, "show ID [--base] [--json]", false, false, false, true, true},
    {"add", 1, "add [--board ID] [--color NAME] TEXT", true, false, true, false},
    {"edit", 2, "edit ID TEXT", false, false, false, false},
    {"color", 2, "color ID NAME", false, false, false, false},
    {"move", 2, "move ID BOARD", false, false, false, false},
    {"rm", 1, "rm ID", false, false, false, false},
    {"boards", 0, "boards [--json]", false, false, false, true},
    {"board add", 1, "board add NAME", false, false, false, false},
    {"board rename", 2, "board rename ID NAME", false, false, false, false},
    {"board rm", 1, "board rm ID", false, false, false, false},
    {"watch", 0, "watch", false, false, false, false},
    {"status", 0, "status [--json]", false, false, false, true},
}};

// The match is exact, case included. The result points into the constant table, so it stays valid
// and must not be freed; an unknown command gives nullptr.
const Shape* shapeOf(const std::string& command) {
    const auto it = std::find_if(kShapes.begin(), kShapes.end(),
                                 [&](const Shape& s) { return command == s.command; });
    return it == kShapes.end() ? nullptr : &*it;
}

// Returns nullopt so that parse can store the message and leave in one statement. A caller that
// does not want the message may pass a null pointer.
std::nullopt_t fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return std::nullopt;
}

}  // namespace

// This text is written by hand and not built from the table above, so a change to a command or its
// options has to be made in both places.
const char* KCArgs::usage() {
    return "usage: kestrel [--ark URL] [--token-file FILE] [--cache DIR] COMMAND ...\n"
           "\n"
           "The terminal companion of Kestrel Notes: runs the same note store as the\n"
           "window against an ark daemon. Every command first loads the daemon's notes,\n"
           "then acts, then waits (up to about 10 seconds) until ark has taken its changes.\n"
           "\n"
           "Commands:\n"
           "  list [--board ID] [--search WORDS]   notes of a board (the first board when\n"
           "                                       none is named), or every note matching\n"
           "                                       all the words; newest first\n"
           "  show ID                              one note: a few header lines, a blank\n"
           "                                       line, then the whole text\n"
           "  show --base ID                       the note as ark last told it, kept while\n"
           "                                       an edit of it waits to be sent (for\n"
           "                                       looking into a merge)\n"
           "  add [--board ID] [--color NAME] TEXT a new note; prints its id alone\n"
           "  edit ID TEXT                         replaces the note's text\n"
           "  color ID NAME                        yellow, blue, green, pink, purple, gray,\n"
           "                                       or white for no colour\n"
           "  move ID BOARD                        puts the note on another board\n"
           "  rm ID                                deletes the note\n"
           "  boards                               the boards, oldest first: ID, tab, name\n"
           "                                       (the first board, Corkboard, has the\n"
           "                                       empty id: pass it as '')\n"
           "  board add NAME                       a new board; prints its id alone\n"
           "  board rename ID NAME\n"
           "  board rm ID                          deletes a board; its notes go to the\n"
           "                                       first board\n"
           "  watch                                one line per change until interrupted\n"
           "                                       (SIGINT or SIGTERM), then sends what is\n"
           "                                       unsent and ends\n"
           "  status                               the daemon address, the status text and\n"
           "                                       what is waiting to be sent\n"
           "\n"
           "TEXT \"-\" reads the text from standard input (one final line feed dropped).\n"
           "Put \"--\" before a TEXT that begins with \"-\".\n"
           "\n"
           "Output is tab-separated, one record a line (tabs and line breaks inside a\n"
           "field are printed as spaces):\n"
           "  list            ID  COLOUR  BOARD-NAME  TITLE   (COLOUR white when none)\n"
           "  boards          ID  NAME\n"
           "  status          KEY VALUE: ark, status (ok when there is nothing to report),\n"
           "                  loaded, live, notes, boards, pending (changes not sent yet),\n"
           "                  cache (the folder of the cache and pending files), bases\n"
           "                  (notes whose unsent edit waits with the version it began from)\n"
           "  watch           note ID COLOUR BOARD-NAME TITLE   a note appeared or changed\n"
           "                  gone ID                         a note was deleted\n"
           "                  board ID NAME                   a board appeared or was renamed\n"
           "                  board-gone ID                   a board was deleted\n"
           "                  state live|offline STATUS       the connection or status text\n"
           "With --json, list prints a JSON array of the note records as the store holds\n"
           "them, show the record, boards an array of the board records, status an object.\n"
           "\n"
           "Options:\n"
           "  --ark URL         the daemon's address (default: the window's, \"ArkURL\" in\n"
           "                    its settings); the window's settings are never changed\n"
           "  --token-file FILE the API token is the first line of FILE (default: the token\n"
           "                    the window keeps in the keychain)\n"
           "  --cache DIR       where the cache and pending files live (default: the folder\n"
           "                    \"Kestrel Notes Companion\" in the XDG data folder); two\n"
           "                    folders make two separate clients\n"
           "  --help            this text\n"
           "\n"
           "Exit status: 0 done; 1 bad usage, an unknown id, or a change the store refused;\n"
           "2 ark did not answer or did not take every change in time: notes not sent yet\n"
           "are kept in pending.json and sent on the next run.\n";
}

// Gives nullopt with a message at the first mistake found. When help is asked for, the result
// comes back with command and words unfilled, so a caller has to look at help before using them.
std::optional<KCArgs> KCArgs::parse(const std::vector<std::string>& argv, std::string* error) {
    KCArgs args;
    std::vector<std::string> positional;
    bool options = true;
    // Starts at 1 because argv[0] is the program name.
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // An empty argument counts as a word, which lets '' name the first board, as in "move ID
        // ''". The size test also keeps arg[0] from being read on an empty string. A lone "-" is a
        // word too, since it stands for standard input.
        if (!options || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        // Only the first "--" is dropped; a second one arrives with options off and is kept as a
        // word.
        if (arg == "--") {
            options = false;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        if (arg == "--json") {
            args.json = true;
            continue;
        }
        if (arg == "--base") {
            args.base = true;
            continue;
        }
        // Options with a value: "--name VALUE" or "--name=VALUE".
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first "=" only, so "--search=a=b" searches for "a=b". "--board=" gives an
        // empty value, which still counts as given and differs from leaving the option out.
        if (const size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Points at the field of args to fill, so one piece of code serves all the valued options.
        // A repeated option overwrites the earlier value.
        std::optional<std::string>* slot = nullptr;
        if (name == "--ark") slot = &args.ark;
        if (name == "--token-file") slot = &args.tokenFile;
        if (name == "--cache") slot = &args.cache;
        if (name == "--board") slot = &args.board;
        if (name == "--search") slot = &args.search;
        if (name == "--color" || name == "--colour") slot = &args.color;
        if (!slot) return fail(error, "unknown option " + name);
        if (!value) {
            if (i + 1 >= argv.size()) return fail(error, name + " wants a value");
            // Takes the next argument whatever it looks like: "--search --json" searches for
            // "--json" and does not switch JSON on.
            value = argv[++i];
        }
        *slot = *value;
    }

    // Only a leading "help" counts, so "add help" still makes a note with that text.
    if (!positional.empty() && positional[0] == "help") args.help = true;
    if (args.help) return args;
    if (positional.empty()) return fail(error, "no command given");

    // How many positional words the command name uses up: for "board rename 7 Work" it becomes 2,
    // leaving "7" and "Work" as the command's words.
    size_t taken = 1;
    args.command = positional[0];
    if (args.command == "board") {
        if (positional.size() < 2) return fail(error, "board wants add, rename or rm");
        args.command += " " + positional[1];
        taken = 2;
    }
    const Shape* shape = shapeOf(args.command);
    if (!shape) return fail(error, "unknown command " + args.command);
    args.words.assign(positional.begin() + long(taken), positional.end());
    const std::string how = std::string("usage: kestrel ") + shape->usage;
    // The count must match exactly, so a text of several words has to be quoted: "add buy milk"
    // has two words where add takes one, and gets the usage line.
    if (args.words.size() != shape->words) return fail(error, how);
    // An option the command has no use for is refused, not ignored. The tests on board, search and
    // color ask whether the option was given, so an empty value counts as well.
    if ((args.board && !shape->board) || (args.search && !shape->search) ||
        (args.color && !shape->color) || (args.json && !shape->json) || (args.base && !shape->base))
        return fail(error, how);
    return args;
}
