// The built program as a person runs it: its own profile (XDG folders and
// runtime folder), a real arkd, and, for typing, an X server (Xvfb) with real
// key presses through xdotool. Only what is seen from outside is checked: exit
// statuses, the window on the X server, the daemon's documents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ArkdProcess.h"
#include "ArkdTempDir.h"
#include "KTChild.h"
#include "StartupListener.h"

namespace {

using namespace std::chrono_literals;

bool onPath(const std::string& program) {
    return KTChild::run({"sh", "-c", "command -v " + program}) == 0;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(profile.path().empty());
        runtime = profile / "run";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        std::string error;
        arkd = ArkdProcess::start({"--data", profile / "ark"}, profile / "arkd.log", &error);
        ASSERT_TRUE(arkd) << error;
        // One note, the newest, so the pad shows it at start.
        putNotes(R"({"notes":[{"id":"n1","text":"Start","created":1797422400000,"updated":1}]})");
    }

    std::vector<std::string> env(const std::string& platform = "offscreen") const {
        std::vector<std::string> e = {
            "XDG_CONFIG_HOME=" + (profile / "config"),
            "XDG_DATA_HOME=" + (profile / "data"),
            "XDG_CACHE_HOME=" + (profile / "cache"),
            "XDG_RUNTIME_DIR=" + runtime,
            "QT_QPA_PLATFORM=" + platform,
            // No keychain: the token (none here) stays in memory.
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
        };
        if (!display.empty()) e.push_back("DISPLAY=" + display);
        return e;
    }
    std::unique_ptr<KTChild> launch(const std::string& platform = "offscreen",
                                    const std::vector<std::string>& moreEnv = {}) {
        std::string error;
        std::vector<std::string> e = env(platform);
        e.insert(e.end(), moreEnv.begin(), moreEnv.end());
        auto child = KTChild::spawn({KESTREL_NOTES, "--default", "ArkURL=" + arkd->url()},
                                    {.env = e, .errPath = profile / "app.log"}, &error);
        EXPECT_TRUE(child) << error;
        return child;
    }
    // The socket of the running copy, once it listens; "" when none came.
    std::string socketPath(std::chrono::milliseconds within = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + within;
        do {
            for (const auto& entry : std::filesystem::directory_iterator(runtime))
                if (entry.path().extension() == ".sock") return entry.path().string();
            // Polling for another process to come up, bounded by the deadline.
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return "";
    }

    // Whether a running copy takes connections on the socket (a stale one refuses them).
    static bool answers(const std::string& socket) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        do {
            QLocalSocket probe;
            probe.connectToServer(QString::fromStdString(socket));
            if (probe.waitForConnected(1000)) return true;
            std::this_thread::sleep_for(20ms);  // polling another process, bounded
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    void putNotes(const std::string& doc) {
        std::ofstream(profile / "put.json") << doc;
        ASSERT_EQ(KTChild::run({"curl", "-sf", "-X", "PUT", "-H", "Content-Type: application/json",
                                "--data-binary", "@" + (profile / "put.json"),
                                arkd->url() + "/v1/apps/Notes/data/notes.json"}),
                  0);
    }
    std::string daemonNotes() const {
        std::string out;
        KTChild::run({"curl", "-sf", arkd->url() + "/v1/apps/Notes/data/notes.json"}, &out);
        return out;
    }
    std::string log() const {
        std::ifstream in(profile / "app.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // An X server of the test's own; display stays empty when there is none.
    void startX() {
        if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
        std::string error;
        xvfb = KTChild::spawn(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            {.errPath = profile / "xvfb.log"}, &error);
        ASSERT_TRUE(xvfb) << error;
        const auto number = xvfb->readLine(20s);
        ASSERT_TRUE(number) << "Xvfb gave no display";
        display = ":" + *number;
    }
    // The program's window shown and focused, the caret at the end of the
    // note on its pad, as a person clicks into the text.
    void caretAtTheEndOfThePad() {
        const std::string window = visibleWindow();
        ASSERT_FALSE(window.empty()) << log();
        xdo({"windowfocus", "--sync", window});
        xdo({"mousemove", "--window", window, "200", "200", "click", "1"});
        xdo({"key", "ctrl+End"});
    }
    // xdotool on the test's X server; its output.
    std::string xdo(const std::vector<std::string>& args, int* status = nullptr) {
        std::vector<std::string> argv = {"env", "DISPLAY=" + display, "timeout", "20", "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        const int s = KTChild::run(argv, &out);
        if (status) *status = s;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The program's visible main window on the X server, waited for.
    std::string visibleWindow() {
        int status = 0;
        std::string id =
            xdo({"search", "--sync", "--onlyvisible", "--classname", "kestrel-notes"}, &status);
        if (status != 0) return "";
        return id.substr(0, id.find('\n'));
    }

    // Whether the program's window leaves the screen within a few seconds.
    bool windowGoes() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            int status = 0;
            xdo({"search", "--onlyvisible", "--classname", "kestrel-notes"}, &status);
            if (status != 0) return true;
            std::this_thread::sleep_for(50ms);  // polling the X server, bounded
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    ArkdTempDir profile;
    std::string runtime;
    std::unique_ptr<ArkdProcess> arkd;
    std::unique_ptr<KTChild> xvfb;
    std::string display;
};

TEST_F(ProgramTest, ASecondLaunchHandsOverAndExitsZeroAlsoAfterACrashedFirstLeftItsSocket) {
    auto first = launch();
    const std::string socket = socketPath();
    ASSERT_FALSE(socket.empty()) << log();

    auto second = launch();
    EXPECT_EQ(second->wait(20s), 0);
    EXPECT_FALSE(first->wait(0ms)) << "the first copy must keep running";

    // A crash leaves the socket behind; the next launch replaces it and runs.
    first->signal(SIGKILL);
    first->wait(10s);
    ASSERT_TRUE(std::filesystem::exists(socket));
    auto third = launch();
    ASSERT_TRUE(answers(socket)) << "the third listens in the crashed copy's place";
    auto fourth = launch();
    EXPECT_EQ(fourth->wait(20s), 0) << "the fourth hands over to the third";
    EXPECT_FALSE(third->wait(0ms)) << "the third must run, not obey the stale socket";

    third->signal(SIGTERM);
    EXPECT_EQ(third->wait(20s), 0);
    EXPECT_FALSE(std::filesystem::exists(socket)) << "a clean end removes the socket";
}

TEST_F(ProgramTest, ALaunchThatHandsOverEndsTheLaunchersStartupNotification) {
    startX();
    if (display.empty()) return;
    StartupListener desktop(display);
    ASSERT_TRUE(desktop.ok());
    auto first = launch("xcb");
    ASSERT_FALSE(visibleWindow().empty()) << log();
    // As a desktop launcher starts it: the id of its busy cursor in the environment.
    auto second = launch("xcb", {"DESKTOP_STARTUP_ID=launcher-7_TIME1234"});
    EXPECT_EQ(second->wait(20s), 0) << log();
    EXPECT_EQ(desktop.next(), "remove: ID=launcher-7_TIME1234");
    EXPECT_FALSE(first->wait(0ms)) << "the first copy must keep running";
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(20s), 0);
}

TEST_F(ProgramTest, SigtermRightAfterTypingLosesNothing) {
    startX();
    if (display.empty()) return;
    auto app = launch("xcb");
    ASSERT_NO_FATAL_FAILURE(caretAtTheEndOfThePad());
    // Typed at once: the save's delay has not passed.
    xdo({"type", "--delay", "15", " zebra"});
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << log();
    EXPECT_NE(daemonNotes().find("Start zebra"), std::string::npos) << daemonNotes();
}

TEST_F(ProgramTest, ALaunchDuringTheQuitsWaitShowsTheWindowAgainAndTheEditWaitsForTheNextRun) {
    startX();
    if (display.empty()) return;
    auto app = launch("xcb");
    ASSERT_NO_FATAL_FAILURE(caretAtTheEndOfThePad());
    // The daemon goes away: the edit cannot be sent, so quitting waits.
    const int port = arkd->port();
    ASSERT_TRUE(arkd->stop());
    xdo({"type", "--delay", "15", " kept"});
    app->signal(SIGTERM);
    EXPECT_TRUE(windowGoes()) << "the window goes at once";
    EXPECT_FALSE(app->wait(0ms)) << "the program waits";

    auto again = launch("xcb");
    EXPECT_EQ(again->wait(20s), 0);
    EXPECT_FALSE(visibleWindow().empty()) << "the window shows again";
    EXPECT_FALSE(app->wait(11s)) << "the quit was called off";

    // Quitting for real ends after about ten seconds; the edit waits on disk.
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << log();
    bool pending = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profile / "data"))
        if (entry.path().filename() == "pending.json") {
            std::ifstream in(entry.path());
            const std::string text(std::istreambuf_iterator<char>(in), {});
            pending = text.find("Start kept") != std::string::npos;
        }
    EXPECT_TRUE(pending);

    // The next run, with the daemon back, sends it.
    std::string error;
    arkd = ArkdProcess::start(
        {"--data", profile / "ark", "--listen", "127.0.0.1:" + std::to_string(port)},
        profile / "arkd2.log", &error);
    ASSERT_TRUE(arkd) << error;
    auto next = launch();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (daemonNotes().find("Start kept") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);  // polling the daemon, bounded
    EXPECT_NE(daemonNotes().find("Start kept"), std::string::npos) << daemonNotes();
    next->signal(SIGINT);  // Ctrl+C in a terminal ends it the same way
    EXPECT_EQ(next->wait(20s), 0);
}

}  // namespace
