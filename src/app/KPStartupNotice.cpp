/*
 * Tells the desktop over a short-lived X connection of its own that a launch is finished.
 * KPSendStartupRemove opens the display, finds the root window of its screen, makes a small window
 * to serve as the sender's name, and broadcasts the text from KPStartupRemoveMessage in pieces.
 * Nothing outlives the call, and a failure on the way gives false.
 */
#include "KPStartupNotice.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The 0 asks the server to create a name it does not know yet, so XCB_ATOM_NONE here means that no
// reply came. Each call waits for its reply, which the caller must free.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

}  // namespace

std::string KPStartupRemoveMessage(std::string_view id) {
    std::string message("remove: ID=");
    if (id.find_first_of(" \"\\") == std::string_view::npos) {
        message.append(id);
        return message;
    }
    // An id of a"b becomes "a\"b" with the outer quotes included.
    message.push_back('"');
    for (const char ch : id) {
        if (ch == '"' || ch == '\\') message.push_back('\\');
        message.push_back(ch);
    }
    message.push_back('"');
    return message;
}

bool KPSendStartupRemove(const std::string& display, std::string_view id) {
    if (id.empty()) return false;
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber), xcb_disconnect);
    xcb_connection_t* c = connection.get();
    // xcb_connect reports failure through a connection in an error state, not through null, so the
    // error check is the one that matters.
    if (!c || xcb_connection_has_error(c)) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return false;
    const xcb_window_t root = screens.data->root;

    // The pieces name a window of the sender's own, as the protocol asks.
    const xcb_window_t window = xcb_generate_id(c);
    // Override-redirect tells the window manager to leave this window alone; it is never mapped.
    const uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, -100, -100, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    const xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(c, "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE) return false;

    // The message ends with its NUL byte, which may open a piece of its own.
    const std::string message = KPStartupRemoveMessage(id);
    // "remove: ID=" takes 11 bytes, so a plain id of 9 characters gives 21 with the NUL: one piece
    // of 20 and a second that holds only the NUL.
    const size_t length = message.size() + 1;
    for (size_t at = 0; at < length; at += 20) {
        // Zeroed for each piece, so the bytes after a short last piece are NUL too.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = window;
        event.type = at == 0 ? begin : more;
        const size_t piece = std::min<size_t>(20, length - at);
        std::memcpy(event.data.data8, message.c_str() + at, piece);
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_destroy_window(c, window);
    // A round trip: every request before it has reached the server.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return !xcb_connection_has_error(c);
}
