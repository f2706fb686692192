/*
 * Turns command-line arguments and an optional file of key = value lines into one settings object,
 * or into an error message. fromArgs is the way in: it collects the flag values, applies the
 * config file, lays the flags over it, then checks the certificate pair and fills in the data
 * folder. The file and the flags share setListen and number, so both accept the same forms.
 * Messages are written only when the error pointer is not null. A failure can leave a config half
 * filled, which fromArgs deals with by returning none instead of its local object.
 */
#include "ArkConfig.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Gives an owned copy, so the result outlives the view passed in. Blanks alone give an empty
// string. With "\r" among the blanks, files with CRLF line ends read the same as others.
std::string trimmed(std::string_view s) {
    const char* blanks = " \t\r\n";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(blanks);
    return std::string(s.substr(a, b - a + 1));
}

std::optional<int> number(std::string_view s, int lowest, int highest) {
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "80x". Empty text and values too large for an int come back in ec.
    if (ec != std::errc() || end != s.data() + s.size() || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// A path from a config file is read relative to the file's own folder.
std::string besideFile(const std::string& file, const std::string& path) {
    // An empty path stays empty, so a key without a value leaves its setting unset instead of
    // naming the folder.
    if (path.empty() || path[0] == '/') return path;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return path;
    // The slash is kept: for the file "/etc/arkd.conf" and the path "data", slash is 4 and the
    // result is "/etc/data".
    return file.substr(0, slash + 1) + path;
}

bool firstLineOf(const std::string& path, std::string* line, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read the token file " + path;
        return false;
    }
    std::string first;
    std::getline(in, first);
    *line = trimmed(first);
    return true;
}

}  // namespace

const char* ArkConfig::usage() {
    return "usage: arkd [options]\n"
           "\n"
           "The local ark daemon: keeps JSON documents for its apps in SQLite, serves\n"
           "them over HTTP or HTTPS, announces changes on an event stream and shows a\n"
           "read-only desk page at /.\n"
           "\n"
           "  --config FILE      read settings from FILE: lines of \"key = value\" with the\n"
           "                     keys api_token, listen, data, tls_cert, tls_key, ping;\n"
           "                     the flags below win over the file\n"
           "  --listen HOST:PORT where to listen (default 127.0.0.1:7777; port 0 picks a\n"
           "                     free port, printed in the listening line)\n"
           "  --data DIR         where the database lives (default: the XDG data folder\n"
           "                     followed by arkd, e.g. ~/.local/share/arkd)\n"
           "  --token-file FILE  the api_token is the first line of FILE; with a token,\n"
           "                     every request needs \"Authorization: Bearer TOKEN\" and the\n"
           "                     desk asks for it as the password (any user name)\n"
           "  --tls-cert FILE    PEM certificate (chain); with --tls-key, serve HTTPS\n"
           "  --tls-key FILE     PEM private key\n"
           "  --ping SECONDS     comment line on every event stream this often (default 20)\n"
           "  --seed DIR         store DIR/APP/NAME as documents that do not exist yet\n"
           "  --help             show this text\n";
}

std::string ArkConfig::defaultDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; a relative one is ignored, as the XDG rules ask.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/arkd";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/arkd";
}

bool ArkConfig::setListen(const std::string& text, std::string* error) {
    std::string h;
    std::string p;
    if (!text.empty() && text[0] == '[') {
        // For "[::1]:7777" close is 4, so the host becomes "::1" without its brackets and the port
        // text "7777".
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            if (error) *error = "--listen wants HOST:PORT, not " + text;
            return false;
        }
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        // More than one colon means a bare IPv6 address, where host and port cannot be told apart;
        // it has to come in brackets.
        if (colon == std::string::npos || text.find(':') != colon) {
            if (error) *error = "--listen wants HOST:PORT, not " + text;
            return false;
        }
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    const auto value = number(p, 0, 65535);
    if (h.empty() || !value) {
        if (error) *error = "--listen wants HOST:PORT, not " + text;
        return false;
    }
    // Assigned only once both parts have passed, so a refused text leaves the earlier host and
    // port in place.
    host = h;
    port = *value;
    return true;
}

bool ArkConfig::readFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read the config file " + path;
        return false;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string text = trimmed(line);
        // "#" opens a comment only at the start of a line; further on it is part of the value.
        if (text.empty() || text[0] == '#') continue;
        // The first "=" splits the line, so a value may hold more of them: "api_token = ab=" gives
        // the value "ab=".
        const size_t eq = text.find('=');
        const std::string where = path + ":" + std::to_string(lineNumber);
        if (eq == std::string::npos) {
            if (error) *error = where + ": expected key = value";
            return false;
        }
        const std::string key = trimmed(std::string_view(text).substr(0, eq));
        const std::string value = trimmed(std::string_view(text).substr(eq + 1));
        if (key == "api_token") {
            apiToken = value;
        } else if (key == "listen") {
            if (!setListen(value, error)) {
                // setListen knows nothing of the file, so its message gets the path and line
                // number put in front here.
                if (error) *error = where + ": " + *error;
                return false;
            }
        } else if (key == "data") {
            dataDir = besideFile(path, value);
        } else if (key == "tls_cert") {
            tlsCert = besideFile(path, value);
        } else if (key == "tls_key") {
            tlsKey = besideFile(path, value);
        } else if (key == "ping") {
            const auto seconds = number(value, 1, 59);
            if (!seconds) {
                if (error) *error = where + ": ping wants whole seconds from 1 to 59";
                return false;
            }
            pingSeconds = *seconds;
        } else {
            if (error) *error = where + ": unknown key " + key;
            return false;
        }
    }
    return true;
}

std::optional<ArkConfig> ArkConfig::fromArgs(const std::vector<std::string>& args, bool* help,
                                             std::string* error) {
    *help = false;
    // Flags are gathered first so that they win over the file wherever they stand.
    std::optional<std::string> configFile, listen, data, tokenFile, cert, key, ping, seed;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Help ends the parsing before any file is read, but an unknown option further left is
        // reported first.
        if (flag == "--help" || flag == "-h") {
            *help = true;
            return std::nullopt;
        }
        std::optional<std::string>* slot = nullptr;
        if (flag == "--config") slot = &configFile;
        if (flag == "--listen") slot = &listen;
        if (flag == "--data") slot = &data;
        if (flag == "--token-file") slot = &tokenFile;
        if (flag == "--tls-cert") slot = &cert;
        if (flag == "--tls-key") slot = &key;
        if (flag == "--ping") slot = &ping;
        if (flag == "--seed") slot = &seed;
        if (!slot) {
            if (error) *error = "unknown option " + flag;
            return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // dashes. A flag given twice keeps its last value.
        if (i + 1 >= args.size()) {
            if (error) *error = flag + " needs a value";
            return std::nullopt;
        }
        *slot = args[++i];
    }

    ArkConfig config;
    if (configFile && !config.readFile(*configFile, error)) return std::nullopt;
    if (listen && !config.setListen(*listen, error)) return std::nullopt;
    // Paths from flags are used as given, so relative ones start at the working directory and not
    // at the config file's folder.
    if (data) config.dataDir = *data;
    if (tokenFile && !firstLineOf(*tokenFile, &config.apiToken, error)) return std::nullopt;
    if (cert) config.tlsCert = *cert;
    if (key) config.tlsKey = *key;
    if (ping) {
        // A client treats 60 silent seconds as a broken stream.
        const auto seconds = number(*ping, 1, 59);
        if (!seconds) {
            if (error) *error = "--ping wants whole seconds from 1 to 59";
            return std::nullopt;
        }
        config.pingSeconds = *seconds;
    }
    if (seed) config.seedDir = *seed;
    // Checked after the merge, so the certificate may come from the file and the key from a flag.
    // tls() looks at the certificate alone and relies on this check for the key.
    if (config.tlsCert.empty() != config.tlsKey.empty()) {
        if (error) *error = "HTTPS needs both a certificate and a key";
        return std::nullopt;
    }
    // Also reached when the file or the flag gave an empty folder.
    if (config.dataDir.empty()) config.dataDir = defaultDataDir();
    return config;
}
