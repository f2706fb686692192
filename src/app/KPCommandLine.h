// The program's command line: --help, --version and repeatable
// --default KEY=VALUE, whose values hold for this run only. Plain data and a
// parsing function; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct KPCommandLine {
    bool help = false;
    bool version = false;
    // KEY=VALUE pairs in the order given; a later one of the same key wins.
    std::vector<std::pair<std::string, std::string>> defaults;
    // Set when the arguments are not understood: what was wrong, for the
    // line after the usage line. The program then exits with status 2.
    std::optional<std::string> error;
};

// The arguments after the program's name (Qt's own already taken out).
// Accepts "--default KEY=VALUE" and "--default=KEY=VALUE"; a KEY that is empty
// or a value without "=" is an error.
KPCommandLine KPParseCommandLine(const std::vector<std::string>& args);

// The arguments with the options of Qt's own left out (-platform NAME,
// -display NAME, -reverse and the like, with one dash or two), so that the
// command line is answered before the program connects to the display.
std::vector<std::string> KPWithoutQtOptions(const std::vector<std::string>& args);

// "usage: kestrel-notes [--help] [--version] [--default KEY=VALUE]..."
const char* KPUsageLine();

// The text of --help: the usage line and one line per option.
std::string KPHelpText();

// "Kestrel Notes 0.1" for --version.
std::string KPVersionText();

// What the program does with its command line before anything else: the exit
// status when it ends here (0 after --help or --version, their text in `out`;
// 2 after an error, the usage line and the error in `err`), none to go on.
std::optional<int> KPAnswerCommandLine(const KPCommandLine& line, std::string* out,
                                       std::string* err);
