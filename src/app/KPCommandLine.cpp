/*
 * Turns the program's arguments into settings for the run, or into a text and an exit status.
 * KPWithoutQtOptions drops the options meant for Qt, which KPParseCommandLine would refuse as
 * unknown, so it has to come first. KPAnswerCommandLine then decides from the parsed result
 * whether to end with a text or to go on. Nothing here prints or exits; the texts go back to the
 * caller. The parser reads from the first element, so the list must not hold the program's name.
 */
#include "KPCommandLine.h"

#include <set>

#ifndef KP_VERSION
// Stands in when the build defines no version. It has to be a string literal, since KPVersionText
// appends it to a string.
#define KP_VERSION "0"
#endif

namespace {

// Takes "KEY=VALUE" into the list, or says why it cannot.
bool takeDefault(const std::string& pair, KPCommandLine& line) {
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c", and "a=" gives an empty
    // value.
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) {
        line.error = "--default needs KEY=VALUE, got \"" + pair + "\"";
        return false;
    }
    if (eq == 0) {
        line.error = "--default needs a key before \"=\"";
        return false;
    }
    // A repeated key is not merged; the pairs stay in the order given.
    line.defaults.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    return true;
}

}  // namespace

// Stops at the first error and returns what was gathered so far, so `help` or `version` may be set
// along with `error`.
KPCommandLine KPParseCommandLine(const std::vector<std::string>& args) {
    KPCommandLine line;
    static const std::string kDefaultEq = "--default=";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            line.help = true;
        } else if (a == "--version") {
            line.version = true;
        } else if (a == "--default") {
            if (i + 1 == args.size()) {
                line.error = "--default needs KEY=VALUE";
                return line;
            }
            // The next argument is taken whatever it looks like: "--default --help" is an error
            // about a missing "=", not a call for help.
            if (!takeDefault(args[++i], line)) return line;
        } else if (a.compare(0, kDefaultEq.size(), kDefaultEq) == 0) {
            // "--default=face=mono" loses its first 10 characters and leaves the pair "face=mono".
            if (!takeDefault(a.substr(kDefaultEq.size()), line)) return line;
        } else {
            line.error = "unknown argument \"" + a + "\"";
            return line;
        }
    }
    return line;
}

std::vector<std::string> KPWithoutQtOptions(const std::vector<std::string>& args) {
    static const std::set<std::string> withValue = {"platform",
                                                    "platformpluginpath",
                                                    "platformtheme",
                                                    "plugin",
                                                    "qwindowgeometry",
                                                    "geometry",
                                                    "qwindowtitle",
                                                    "title",
                                                    "qwindowicon",
                                                    "icon",
                                                    "session",
                                                    "display",
                                                    "name",
                                                    "style",
                                                    "stylesheet"};
    static const std::set<std::string> alone = {"reverse", "nograb",      "dograb",
                                                "sync",    "widgetcount", "testability"};
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Without this, a value such as "-style=x" would be dropped as a Qt option and leave
        // "--default" without its pair.
        if (a == "--default" &&
            i + 1 < args.size()) {  // its KEY=VALUE is ours whatever it looks like
            kept.push_back(a);
            kept.push_back(args[++i]);
            continue;
        }
        // Options count with one dash or two. Plain words, "-" and "--" leave the name empty,
        // which matches no option, so they are kept.
        std::string name;
        if (a.rfind("--", 0) == 0)
            name = a.substr(2);
        else if (a.size() > 1 && a[0] == '-')
            name = a.substr(1);
        const size_t eq = name.find('=');
        const std::string bare = name.substr(0, eq);
        if (withValue.count(bare)) {
            // "-style fusion" drops both arguments, "-style=fusion" just the one. As the last
            // argument it merely ends the loop.
            if (eq == std::string::npos) ++i;  // its value follows
            continue;
        }
        // These are compared with any "=" part included, so "-sync=1" is kept and the parser
        // reports it; qmljsdebugger goes with or without a value.
        if (alone.count(name) || bare == "qmljsdebugger") continue;
        kept.push_back(a);
    }
    return kept;
}

const char* KPUsageLine() {
    return "usage: kestrel-notes [--help] [--version] [--default KEY=VALUE]...";
}

std::string KPHelpText() {
    return std::string(KPUsageLine()) +
           "\n"
           "A notes client for the ark daemon.\n"
           "\n"
           "  --help               show this text and exit\n"
           "  --version            show the version and exit\n"
           "  --default KEY=VALUE  set a user default for this run only, without saving it;\n"
           "                       may be given more than once\n";
}

std::string KPVersionText() {
    return std::string("Kestrel Notes ") + KP_VERSION;
}

std::optional<int> KPAnswerCommandLine(const KPCommandLine& line, std::string* out,
                                       std::string* err) {
    // An error outranks help, and help outranks version. Only the string for the chosen answer is
    // written, and its pointer must not be null.
    if (line.error) {
        *err = std::string(KPUsageLine()) + "\nkestrel-notes: " + *line.error + "\n";
        return 2;
    }
    if (line.help) {
        *out = KPHelpText();
        return 0;
    }
    if (line.version) {
        *out = KPVersionText() + "\n";
        return 0;
    }
    // No status means there was nothing to answer and the program should start.
    return std::nullopt;
}
