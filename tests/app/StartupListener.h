// Test helper: a desktop's ear on an X server's root window, hearing the
// startup-notification messages that launched programs send. Test thread only.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// What a desktop on the root window hears: the pieces of startup messages,
// joined up to each NUL byte.
class StartupListener {
  public:
    explicit StartupListener(const std::string& display)
        : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
        begin_ = atom("_NET_STARTUP_INFO_BEGIN");
        more_ = atom("_NET_STARTUP_INFO");
    }
    ~StartupListener() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }

    // The next whole message, or "" when none came within the time.
    std::string next(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        std::string text;
        bool started = false;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(c_);
            if (!event) {
                // Waiting for another process's events, bounded by the deadline.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (m->type == begin_) text.clear(), started = true;
                if (started && (m->type == begin_ || m->type == more_)) {
                    const char* bytes = reinterpret_cast<const char*>(m->data.data8);
                    const size_t n = strnlen(bytes, 20);
                    text.append(bytes, n);
                    if (n < 20) {
                        std::free(event);
                        return text;
                    }
                }
            }
            std::free(event);
        }
        return "";
    }

  private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    xcb_connection_t* c_;
    xcb_atom_t begin_ = XCB_ATOM_NONE, more_ = XCB_ATOM_NONE;
};
