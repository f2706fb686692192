// The common ground of the end-to-end tests: a temporary folder, an arkd
// started in it on a free loopback port with a made-up token, kestrel runs
// against it (each with a cache folder of its own, so each is its own client),
// and a direct look at the daemon's documents. One per test, on its thread.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KTChild.h"
#include "KTJSON.h"

using namespace std::chrono_literals;

// The whole of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A fresh folder under the system's temporary folder, removed when the object goes.
class E2ETempDir {
  public:
    E2ETempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "e2e-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~E2ETempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    E2ETempDir(const E2ETempDir&) = delete;
    E2ETempDir& operator=(const E2ETempDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// What one kestrel run gave.
struct KestrelRun {
    int code = -1;
    std::string out;
    std::string err;
    // The output's first line, without its line feed.
    std::string firstLine() const { return out.substr(0, out.find('\n')); }
};

class E2EFixture : public ::testing::Test {
  protected:
    // The programs run: the ones built beside the tests, unless
    // KESTREL_E2E_ARKD or KESTREL_E2E_KESTREL names copies (a long soak runs
    // on copies so that builds meanwhile do not change them).
    static std::string program(const char* variable, const char* built) {
        const char* given = std::getenv(variable);
        return given && *given ? given : built;
    }
    static std::string arkdPath() { return program("KESTREL_E2E_ARKD", ARKD_PATH); }
    static std::string kestrelPath() { return program("KESTREL_E2E_KESTREL", KESTREL_PATH); }

    void SetUp() override {
        // A token of this test run only: 24 random hexadecimal digits.
        std::random_device random;
        std::ostringstream token;
        for (int i = 0; i < 3; ++i) token << std::hex << random();
        token_ = token.str();
        std::ofstream(tmp / "token") << token_ << "\n";
        startArkd();
    }

    // Starts arkd on a free port, or on `port` again after a stop.
    void startArkd(int port = 0) {
        std::string error;
        arkd_ =
            KTChild::spawn({arkdPath(), "--listen", "127.0.0.1:" + std::to_string(port), "--data",
                            tmp / "ark", "--token-file", tmp / "token"},
                           {.env = {}, .input = std::nullopt, .errPath = tmp / "arkd.log"}, &error);
        ASSERT_TRUE(arkd_) << error;
        const auto line = arkd_->readLine(30s);
        ASSERT_TRUE(line && line->rfind("arkd: listening on ", 0) == 0) << log("arkd.log");
        url_ = line->substr(std::string("arkd: listening on ").size());
        port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
    }

    void stopArkd() {
        arkd_->signal(SIGTERM);
        ASSERT_TRUE(arkd_->wait(30s));
    }

    // kestrel's command line: the address, the token file and the cache folder first.
    std::vector<std::string> kestrelArgs(const std::vector<std::string>& args,
                                         const std::string& client,
                                         const std::optional<std::string>& ark) const {
        std::vector<std::string> argv = {
            kestrelPath(), "--ark",   ark.value_or(url_),        "--token-file",
            tmp / "token", "--cache", tmp / ("client-" + client)};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The environment of every kestrel: settings and data folders of the test's own.
    KTChild::Options kestrelOptions(const std::optional<std::string>& input = std::nullopt) const {
        return {.env = {"XDG_CONFIG_HOME=" + tmp / "config", "XDG_DATA_HOME=" + tmp / "data",
                        "HOME=" + tmp / "home"},
                .input = input,
                .errPath = tmp / "kestrel.err"};
    }

    // Runs kestrel as client `client` (its cache folder) to its end.
    KestrelRun kestrel(const std::vector<std::string>& args, const std::string& client = "a",
                       const std::optional<std::string>& input = std::nullopt,
                       const std::optional<std::string>& ark = std::nullopt) {
        return runKestrel(kestrelArgs(args, client, ark), input);
    }

    // Runs kestrel with exactly these arguments (after the program's path).
    KestrelRun runKestrel(std::vector<std::string> argv,
                          const std::optional<std::string>& input = std::nullopt) {
        if (argv.empty() || argv[0] != kestrelPath()) argv.insert(argv.begin(), kestrelPath());
        const std::string errPath = tmp / "kestrel.err";
        std::filesystem::remove(errPath);
        std::string error;
        auto child = KTChild::spawn(argv, kestrelOptions(input), &error);
        KestrelRun run;
        if (!child) {
            run.err = error;
            return run;
        }
        run.out = child->readAll(120s);
        run.code = child->wait(120s).value_or(-1);
        run.err = log("kestrel.err");
        return run;
    }

    // Starts a long-running kestrel (watch) as client `client`.
    std::unique_ptr<KTChild> spawnKestrel(const std::vector<std::string>& args,
                                          const std::string& client,
                                          const std::optional<std::string>& ark = std::nullopt) {
        std::string error;
        auto options = kestrelOptions();
        options.errPath = tmp / ("watch-" + client + ".err");
        auto child = KTChild::spawn(kestrelArgs(args, client, ark), options, &error);
        EXPECT_TRUE(child) << error;
        return child;
    }

    // The daemon's notes document, read directly (not through the client under test).
    KTObject notesOnArk() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_bearer_token_auth(token_);
        const auto res = c.Get("/v1/apps/Notes/data/notes.json");
        if (!res || res->status != 200) return nullptr;
        return KTJSON::parse(res->body).object();
    }

    // The text of the note with the id in the daemon's notes document; none
    // when the daemon lacks the note.
    std::optional<std::string> textOnArk(const std::string& id) const {
        const KTObject doc = notesOnArk();
        if (!doc) return std::nullopt;
        const KTArray notes = doc->ktArray("notes");
        if (!notes) return std::nullopt;
        for (const KTValue& v : *notes) {
            const KTObject note = v.object();
            if (note && note->ktString("id") && *note->ktString("id") == id &&
                note->ktString("text"))
                return *note->ktString("text");
        }
        return std::nullopt;
    }

    // The cache folder kestrel keeps for client `client` against this arkd.
    std::string cacheFolder(const std::string& client, int port = 0) const {
        return tmp / ("client-" + client) + "/Kestrel Notes/127.0.0.1_" +
               std::to_string(port ? port : port_);
    }

    std::string log(const std::string& name) const { return readFile(tmp / name); }

    E2ETempDir tmp;
    std::unique_ptr<KTChild> arkd_;
    std::string url_;
    int port_ = 0;
    std::string token_;
};

// A watch line naming a note with the title: "note ID COLOUR BOARD TITLE".
inline bool isNoteLine(const std::string& line, const std::string& id, const std::string& title) {
    const std::string head = "note\t" + id + "\t";
    const std::string tail = "\t" + title;
    return line.rfind(head, 0) == 0 && line.size() >= head.size() + tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}
