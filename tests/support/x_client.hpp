#pragma once

// A plain X client for tests: fakes keys through XTest, holds grabs like another program
// would, and reads the windows and properties a program under test made.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::test {

inline constexpr xcb_keysym_t keysym_f4 = 0xffc1;
inline constexpr xcb_keysym_t keysym_num_lock = 0xff7f;
inline constexpr xcb_keysym_t keysym_caps_lock = 0xffe5;

class XClient {
public:
    explicit XClient(const std::string& display)
        : m_connection(xcb_connect(display.c_str(), nullptr)) {
        if (!xcb_connection_has_error(m_connection.get()))
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
    }

    bool connected() const { return !xcb_connection_has_error(m_connection.get()); }
    xcb_connection_t* connection() const { return m_connection.get(); }
    xcb_window_t root() const { return m_root; }

    xcb_keycode_t keycode(xcb_keysym_t keysym) const {
        const auto* setup = xcb_get_setup(m_connection.get());
        auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            m_connection.get(),
            xcb_get_keyboard_mapping(m_connection.get(), setup->min_keycode, count), nullptr));
        auto* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        auto length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
        for (int i = 0; i < length; ++i) {
            if (keysyms[i] == keysym)
                return static_cast<xcb_keycode_t>(setup->min_keycode +
                                                  i / mapping->keysyms_per_keycode);
        }
        return 0;
    }

    // A key event as if typed, answered by the server before this returns.
    void key(xcb_keysym_t keysym, bool pressed) {
        xcb_test_fake_input(m_connection.get(), pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                            keycode(keysym), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        sync();
    }
    void tap(xcb_keysym_t keysym) {
        key(keysym, true);
        key(keysym, false);
    }

    // Holds the key on the root window with any modifiers, as another program would.
    bool grab(xcb_keysym_t keysym) {
        Reply<xcb_generic_error_t> error(xcb_request_check(
            m_connection.get(),
            xcb_grab_key_checked(m_connection.get(), 1, m_root, XCB_MOD_MASK_ANY, keycode(keysym),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        return !error;
    }

    // Whether any client holds the key without modifiers (our grab attempt is refused). The
    // attempt and its release happen while we hold the server, so no other client's request
    // is handled between them: a program grabbing the key meanwhile is never refused
    // because of this probe.
    bool grabbed_elsewhere(xcb_keysym_t keysym) {
        xcb_grab_server(m_connection.get());
        auto attempt = xcb_grab_key_checked(m_connection.get(), 1, m_root, 0, keycode(keysym),
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Lets go of our own grab only; a refused attempt left nothing to let go.
        xcb_ungrab_key(m_connection.get(), keycode(keysym), m_root, 0);
        xcb_ungrab_server(m_connection.get());
        Reply<xcb_generic_error_t> error(xcb_request_check(m_connection.get(), attempt));
        sync();
        return error != nullptr;
    }

    xcb_atom_t atom(std::string_view name) const {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection.get(),
            xcb_intern_atom(m_connection.get(), 0, static_cast<std::uint16_t>(name.size()),
                            name.data()),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // A property's raw bytes; empty when the window lacks it.
    std::string property(xcb_window_t window, std::string_view name) const {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection.get(),
                                   xcb_get_property(m_connection.get(), 0, window, atom(name),
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
                                   nullptr));
        if (!reply)
            return {};
        auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(bytes,
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    std::vector<xcb_atom_t> atoms(xcb_window_t window, std::string_view name) const {
        auto bytes = property(window, name);
        std::vector<xcb_atom_t> list(bytes.size() / sizeof(xcb_atom_t));
        std::memcpy(list.data(), bytes.data(), list.size() * sizeof(xcb_atom_t));
        return list;
    }

    // Every window below the root (any depth) whose _NET_WM_NAME is `title`.
    std::vector<xcb_window_t> windows_titled(std::string_view title) const {
        std::vector<xcb_window_t> found;
        collect(m_root, title, found);
        return found;
    }

    // What a window manager sends when the user clicks the close button.
    void request_close(xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        sync();
    }

    bool viewable(xcb_window_t window) const {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection.get(), xcb_get_window_attributes(m_connection.get(), window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // The window that has the keyboard focus.
    xcb_window_t focus() const {
        Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(
            m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr));
        return reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    }

    void sync() const {
        Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(
            m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr));
    }

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };
    struct Free {
        void operator()(void* memory) const { std::free(memory); }
    };
    template <typename T> using Reply = std::unique_ptr<T, Free>;

    void collect(xcb_window_t window, std::string_view title,
                 std::vector<xcb_window_t>& found) const {
        if (property(window, "_NET_WM_NAME") == title)
            found.push_back(window);
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(
            m_connection.get(), xcb_query_tree(m_connection.get(), window), nullptr));
        if (!tree)
            return;
        std::span children(xcb_query_tree_children(tree.get()),
                           static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())));
        for (auto child : children)
            collect(child, title, found);
    }

    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

} // namespace parlox::test
