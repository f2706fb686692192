// bench_app_xprobe: watches a program's window on the X server the way a
// person sees it, through the Damage extension (what the server is told to
// show) and XTEST (key presses as the keyboard makes them).
//
//   bench_app_xprobe start [--board | --text] TITLE -- PROGRAM ARGS...
//       starts PROGRAM and waits for a window whose title contains TITLE to
//       show its content: the middle of the window (a quarter of its width and
//       height from each edge) at least a fifth light pixels (the white page
//       of the floor program); with --board, also at least a twentieth cork
//       (the cards on the corkboard, not the pad); with --text, also at least
//       a hundredth ink (lines of text on the page, not an empty page).
//       Prints "painted_ms N",
//       then "rss_kb N" one second later, and leaves the program running;
//       its pid is on the line "pid N".
//   bench_app_xprobe type TITLE COUNT
//       presses and releases the key "a" COUNT times into the focused window
//       and prints, per press, the milliseconds from sending the press to
//       the window's next damage.
// Single-threaded; exits 1 with a line on standard error when the window or
// an extension is missing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_app_xprobe: %s\n", why.c_str());
    std::exit(1);
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

struct X {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    uint8_t damageEvent = 0;

    X() {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) die("cannot open the display");
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (!damage || !damage->present) die("the X server has no Damage extension");
        damageEvent = damage->first_event;
        own(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    }
    ~X() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name) {
        auto r = own(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::string title(xcb_window_t w) {
        static const xcb_atom_t netName = atom("_NET_WM_NAME");
        static const xcb_atom_t utf8 = atom("UTF8_STRING");
        for (auto [property, type] :
             {std::pair{netName, utf8}, {XCB_ATOM_WM_NAME, XCB_ATOM_STRING}}) {
            auto r = own(xcb_get_property_reply(
                c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr));
            if (r && xcb_get_property_value_length(r.get()) > 0)
                return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                                   size_t(xcb_get_property_value_length(r.get())));
        }
        return {};
    }

    // The process that made the window (_NET_WM_PID), or 0.
    uint32_t pidOf(xcb_window_t w) {
        static const xcb_atom_t netPid = atom("_NET_WM_PID");
        auto r = own(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, netPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!r || xcb_get_property_value_length(r.get()) != 4) return 0;
        return *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    }

    // A viewable top-level window whose title holds `part`, of process `pid`
    // unless it is 0 (no window manager: top-level windows are the root's children).
    std::optional<xcb_window_t> find(const std::string& part, uint32_t pid = 0) {
        auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr));
        if (!tree) return std::nullopt;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
            auto attrs = own(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr));
            if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            if (pid && pidOf(kids[i]) != pid) continue;
            if (title(kids[i]).find(part) != std::string::npos) return kids[i];
        }
        return std::nullopt;
    }

    struct Shares {
        double light = 0;  // every channel above 180: paper
        double cork = 0;   // brown: red over green over blue
        double ink = 0;    // every channel below 110: text
    };
    // What the middle of the window shows.
    Shares shares(xcb_window_t w) {
        auto g = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        if (!g) return {};
        const int16_t x = int16_t(g->width / 4), y = int16_t(g->height / 4);
        const uint16_t width = uint16_t(g->width / 2), height = uint16_t(g->height / 2);
        auto img = own(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, width, height, ~0u), nullptr));
        if (!img || img->depth < 24) return {};
        const uint8_t* p = xcb_get_image_data(img.get());
        const int n = xcb_get_image_data_length(img.get()) / 4;  // 32 bits a pixel, BGRX
        int light = 0, cork = 0, ink = 0;
        for (int i = 0; i < n; ++i) {
            const int b = p[4 * i], g = p[4 * i + 1], r = p[4 * i + 2];
            light += r > 180 && g > 180 && b > 180;
            cork += r > 120 && r > g + 25 && g > b + 15;
            ink += r < 110 && g < 110 && b < 110;
        }
        if (n == 0) return {};
        return {double(light) / n, double(cork) / n, double(ink) / n};
    }

    xcb_damage_damage_t watch(xcb_window_t w) {
        const xcb_damage_damage_t d = xcb_generate_id(c);
        xcb_damage_create(c, d, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(c);
        return d;
    }

    // Waits for the next damage event until the deadline; false at the deadline.
    bool nextDamage(xcb_damage_damage_t d, Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const bool damaged = (e->response_type & 0x7f) == damageEvent + XCB_DAMAGE_NOTIFY;
                std::free(e);
                if (damaged) {
                    // Report again only for damage after this point.
                    xcb_damage_subtract(c, d, XCB_NONE, XCB_NONE);
                    xcb_flush(c);
                    return true;
                }
            }
            if (xcb_connection_has_error(c)) die("the X connection broke");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Drops damage until the window has been quiet for `quiet`.
    void settle(xcb_damage_damage_t d, std::chrono::milliseconds quiet) {
        while (nextDamage(d, Clock::now() + quiet)) {
        }
    }

    xcb_keycode_t keycodeOf(xcb_keysym_t sym) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const uint8_t first = setup->min_keycode;
        const uint8_t count = uint8_t(setup->max_keycode - first + 1);
        auto map = own(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr));
        if (!map) die("no keyboard mapping");
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int k = 0; k < count; ++k)
            for (int j = 0; j < map->keysyms_per_keycode; ++j)
                if (syms[k * map->keysyms_per_keycode + j] == sym) return xcb_keycode_t(first + k);
        die("no key makes the letter a");
    }
};

long rssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

enum class Wait { Light, Board, Text };

int start(const std::string& title, Wait wait, char** argv) {
    X x;
    pid_t pid;
    const Clock::time_point t0 = Clock::now();
    // The program's output goes elsewhere, so that this probe's output ends with it.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) die(std::string("cannot start ") + argv[0]);
    std::printf("pid %d\n", pid);
    const Clock::time_point deadline = t0 + std::chrono::seconds(60);
    std::optional<xcb_window_t> w;
    while (!(w = x.find(title, uint32_t(pid)))) {
        if (Clock::now() > deadline) die("no window titled " + title);
        if (waitpid(pid, nullptr, WNOHANG) == pid) die(std::string(argv[0]) + " ended");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const xcb_damage_damage_t d = x.watch(*w);
    // It may have painted before the watch began: look once first.
    X::Shares last;
    const auto shown = [&] {
        last = x.shares(*w);
        return last.light >= 0.2 && (wait != Wait::Board || last.cork >= 0.05) &&
               (wait != Wait::Text || last.ink >= 0.01);
    };
    while (!shown()) {
        if (!x.nextDamage(d, deadline))
            die("the window never showed its content (light " + std::to_string(last.light) +
                ", cork " + std::to_string(last.cork) + ", ink " + std::to_string(last.ink) + ")");
    }
    std::printf("painted_ms %.1f\n", msSince(t0));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("rss_kb %ld\n", rssKb(pid));
    return 0;
}

int type(const std::string& title, int count) {
    X x;
    auto xtest = own(xcb_test_get_version_reply(x.c, xcb_test_get_version(x.c, 2, 2), nullptr));
    if (!xtest) die("the X server has no XTEST extension");
    const std::optional<xcb_window_t> w = x.find(title);
    if (!w) die("no window titled " + title);
    const xcb_keycode_t a = x.keycodeOf('a');
    const xcb_damage_damage_t d = x.watch(*w);
    x.settle(d, std::chrono::milliseconds(300));
    for (int i = 0; i < count; ++i) {
        const Clock::time_point t0 = Clock::now();
        xcb_test_fake_input(x.c, XCB_KEY_PRESS, a, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(x.c);
        const bool seen = x.nextDamage(d, t0 + std::chrono::seconds(5));
        const double took = msSince(t0);
        xcb_test_fake_input(x.c, XCB_KEY_RELEASE, a, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(x.c);
        if (!seen) die("a key press never changed the window");
        std::printf("%.3f\n", took);
        // The press's own later repaints (and the release) are not the next press's.
        x.settle(d, std::chrono::milliseconds(60));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage =
        "usage: bench_app_xprobe start [--board | --text] TITLE -- PROGRAM ARGS... | type TITLE "
        "COUNT";
    if (argc >= 5 && std::strcmp(argv[1], "start") == 0) {
        const Wait wait = std::strcmp(argv[2], "--board") == 0  ? Wait::Board
                          : std::strcmp(argv[2], "--text") == 0 ? Wait::Text
                                                                : Wait::Light;
        const int at = wait == Wait::Light ? 2 : 3;
        if (argc >= at + 3 && std::strcmp(argv[at + 1], "--") == 0)
            return start(argv[at], wait, argv + at + 2);
    }
    if (argc == 4 && std::strcmp(argv[1], "type") == 0) return type(argv[2], std::atoi(argv[3]));
    die(usage);
}
