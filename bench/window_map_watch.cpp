// Waits for a top-level window with a given title to be mapped on the X display and prints the
// wall-clock time of that moment, in milliseconds since the epoch. It learns of the map from the
// X server's own event, so timing a program's start costs that program no polling.
// Usage: kestrova-window-map-watch TITLE TIMEOUT_MS
// Prints "watching" once it listens, then the time; exits 1 when the time runs out.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string text_property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                          xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr),
        &std::free);
    if (!reply) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TITLE TIMEOUT_MS\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    const long long deadline = now_ms() + std::atoll(argv[2]);

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t net_wm_name = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8_string = atom(connection, "UTF8_STRING");
    std::printf("watching\n");
    std::fflush(stdout);

    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (now_ms() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const long long at = now_ms();
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window =
                mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            std::free(event);
            if (mapped &&
                (text_property(connection, window, net_wm_name, utf8_string) == title ||
                 text_property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == title)) {
                std::printf("%lld\n", at);
                xcb_disconnect(connection);
                return 0;
            }
        }
        if (xcb_connection_has_error(connection)) {
            break;
        }
        poll(&descriptor, 1, static_cast<int>(std::max(1LL, deadline - now_ms())));
    }
    xcb_disconnect(connection);
    return 1;
}
