// The command line of kestrel, the terminal companion: the command, its
// words and options, checked against what each command takes. Plain data
// made once in main; no shared state.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct KCArgs {
    // "list", "show", "add", "edit", "color", "move", "rm", "boards",
    // "board add", "board rename", "board rm", "watch", "status"; empty with help.
    std::string command;
    std::vector<std::string> words;  // the command's own arguments, in order

    std::optional<std::string> ark;        // --ark URL
    std::optional<std::string> tokenFile;  // --token-file FILE
    std::optional<std::string> cache;      // --cache DIR
    std::optional<std::string> board;      // --board ID (list, add)
    std::optional<std::string> search;     // --search WORDS (list)
    std::optional<std::string> color;      // --color NAME (add)
    bool json = false;                     // --json (list, show, boards, status)
    bool base = false;                     // --base (show): the note's remembered base
    bool help = false;                     // --help, -h or "help"

    // None with a message when the line does not make a command.
    static std::optional<KCArgs> parse(const std::vector<std::string>& argv, std::string* error);
    // The text of kestrel --help.
    static const char* usage();
};
