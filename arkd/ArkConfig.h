// The daemon's settings: read from an optional config file, then overridden
// by command-line flags. Built once by main before any thread starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ArkConfig {
    std::string apiToken;  // empty: requests are not checked
    std::string host = "127.0.0.1";
    int port = 7777;  // 0 picks a free port
    std::string dataDir;
    std::string tlsCert;
    std::string tlsKey;
    int pingSeconds = 20;
    std::string seedDir;  // documents to store on first run, empty for none

    bool tls() const { return !tlsCert.empty(); }

    // Parses the flags (argv[0] is skipped), reading --config and --token-file
    // on the way. Gives none with a message on a bad flag, file or value; sets
    // *help instead when --help was asked for.
    static std::optional<ArkConfig> fromArgs(const std::vector<std::string>& args, bool* help,
                                             std::string* error);

    // Applies the lines of a config file ("key = value", "#" comments).
    // Relative paths are taken from the file's folder.
    bool readFile(const std::string& path, std::string* error);

    // "HOST:PORT", "[V6]:PORT"; false when malformed.
    bool setListen(const std::string& text, std::string* error);

    // The XDG data folder followed by "arkd".
    static std::string defaultDataDir();

    static const char* usage();
};
