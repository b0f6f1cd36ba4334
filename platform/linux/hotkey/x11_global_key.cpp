// F4 as a global key on X11: a passive grab on the root window, on a connection and a
// thread of this backend's own, so nothing here touches GTK's connection or Xlib's
// process-wide error handler. XCB reports a refused grab as a value.

#include "parlox/hotkey/global_key.hpp"

#include <xcb/xcb.h>
// xkb.h names a member `explicit`, a C++ keyword, so the word is renamed while it is read;
// clang warns about a macro named like a keyword, which is the point here.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace parlox::hotkey {

namespace {

constexpr xcb_keysym_t keysym_f4 = 0xffc1;
constexpr xcb_keysym_t keysym_num_lock = 0xff7f;
constexpr xcb_keysym_t keysym_scroll_lock = 0xff14;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// xcb replies, events and errors are malloc'ed.
struct Free {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return set("WAYLAND_DISPLAY") || (type && std::string_view(type) == "wayland");
}

// The server then reports a held key as one press and one release; without this every
// auto-repeat would come as a release followed by a press.
bool detectable_auto_repeat(xcb_connection_t* connection) {
    Owned<xcb_xkb_use_extension_reply_t> xkb(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr));
    if (!xkb || !xkb->supported)
        return false;
    constexpr auto flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    Owned<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        connection,
        xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
        nullptr));
    return flags && (flags->value & flag) != 0;
}

// Every key code that produces `keysym` in some group or level.
std::vector<xcb_keycode_t> keycodes_of(xcb_connection_t* connection, xcb_keysym_t keysym) {
    const auto* setup = xcb_get_setup(connection);
    auto first = setup->min_keycode;
    auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    Owned<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, first, count), nullptr));
    std::vector<xcb_keycode_t> codes;
    if (!mapping || mapping->keysyms_per_keycode == 0)
        return codes;
    std::span keysyms(
        xcb_get_keyboard_mapping_keysyms(mapping.get()),
        static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(mapping.get())));
    const std::size_t per_code = mapping->keysyms_per_keycode;
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        auto code = static_cast<xcb_keycode_t>(first + i / per_code);
        if (keysyms[i] == keysym && (codes.empty() || codes.back() != code))
            codes.push_back(code);
    }
    return codes;
}

// The modifier bits a lock key (Num Lock, Scroll Lock) sets on this server, 0 for none.
std::uint16_t modifier_of(xcb_connection_t* connection, xcb_keysym_t keysym) {
    auto codes = keycodes_of(connection, keysym);
    Owned<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!mapping || codes.empty())
        return 0;
    std::span mods(
        xcb_get_modifier_mapping_keycodes(mapping.get()),
        static_cast<std::size_t>(xcb_get_modifier_mapping_keycodes_length(mapping.get())));
    const std::size_t per_modifier = mapping->keycodes_per_modifier;
    std::uint16_t mask = 0;
    for (std::size_t i = 0; i < mods.size(); ++i) {
        for (auto code : codes) {
            if (mods[i] == code)
                mask |= static_cast<std::uint16_t>(1U << (i / per_modifier));
        }
    }
    return mask;
}

// Every combination of the lock modifiers, so F4 works with Caps Lock or Num Lock on.
std::vector<std::uint16_t> lock_combinations(xcb_connection_t* connection) {
    const std::uint16_t locks = XCB_MOD_MASK_LOCK | modifier_of(connection, keysym_num_lock) |
                                modifier_of(connection, keysym_scroll_lock);
    std::vector<std::uint16_t> combinations;
    // Every subset of `locks`, counted down through its bits.
    for (std::uint16_t subset = locks;; subset = static_cast<std::uint16_t>((subset - 1) & locks)) {
        combinations.push_back(subset);
        if (subset == 0)
            break;
    }
    return combinations;
}

struct Grab {
    xcb_keycode_t code;
    std::uint16_t modifiers;
};

class X11GlobalKey final : public GlobalKey {
public:
    ~X11GlobalKey() override {
        std::unique_lock lock(m_mutex);
        disconnect(lock);
    }

    Status register_key(Handler handler) override {
        std::unique_lock lock(m_mutex);
        if (!m_grabs.empty()) {
            m_handler = std::move(handler);
            return {};
        }
        if (auto connected = connect(lock); !connected)
            return connected;
        auto grabs = grab_all();
        if (!grabs)
            return fail(grabs.error());
        m_grabs = std::move(*grabs);
        m_handler = std::move(handler);
        m_pressed = false;
        return {};
    }

    Status unregister_key() override {
        std::lock_guard lock(m_mutex);
        m_handler = nullptr;
        m_pressed = false;
        if (m_grabs.empty())
            return {};
        ungrab(m_grabs);
        m_grabs.clear();
        // A round trip, so the server has let go before this returns.
        Owned<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(
            m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr));
        if (xcb_connection_has_error(m_connection.get()))
            return fail("与 X 服务器的连接已断开");
        return {};
    }

private:
    Status connect(std::unique_lock<std::mutex>& lock) {
        if (m_connection && !xcb_connection_has_error(m_connection.get()))
            return {};
        disconnect(lock);
        if (wayland_session())
            return fail("Wayland 会话不提供全局快捷键");
        if (!set("DISPLAY"))
            return fail("没有 X 显示");
        int screen_number = 0;
        Connection connection(xcb_connect(nullptr, &screen_number));
        if (xcb_connection_has_error(connection.get()))
            return fail("无法连接 X 显示");
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
        for (int i = 0; i < screen_number && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return fail("无法连接 X 显示");
        if (!detectable_auto_repeat(connection.get()))
            return fail("X 服务器不支持可检测的自动重复");
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return fail("无法创建按键线程");
        m_root = screens.data->root;
        m_connection = std::move(connection);
        m_wake = wake;
        m_thread = std::thread([this] { listen(); });
        return {};
    }

    Result<std::vector<Grab>> grab_all() {
        auto* connection = m_connection.get();
        auto codes = keycodes_of(connection, keysym_f4);
        if (codes.empty())
            return fail("键盘上没有 F4");
        std::vector<Grab> grabs;
        std::vector<xcb_void_cookie_t> cookies;
        for (auto code : codes) {
            for (auto modifiers : lock_combinations(connection)) {
                grabs.push_back({code, modifiers});
                cookies.push_back(xcb_grab_key_checked(connection, 1, m_root, modifiers, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
        // Another client holding any of these combinations answers BadAccess: then the
        // key is not ours, and the combinations we did get are given back.
        std::vector<Grab> held;
        bool refused = false;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            Owned<xcb_generic_error_t> error(xcb_request_check(connection, cookies[i]));
            if (error)
                refused = true;
            else
                held.push_back(grabs[i]);
        }
        if (refused || xcb_connection_has_error(connection)) {
            ungrab(held);
            xcb_flush(connection);
            return fail("F4 已被其他程序占用");
        }
        return grabs;
    }

    void ungrab(const std::vector<Grab>& grabs) {
        for (const auto& grab : grabs)
            xcb_ungrab_key(m_connection.get(), grab.code, m_root, grab.modifiers);
    }

    // The event thread: waits on the connection and on the wake-up of disconnect().
    void listen() {
        pthread_setname_np(pthread_self(), "parlox-hotkey");
        const int x_fd = xcb_get_file_descriptor(m_connection.get());
        for (;;) {
            while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(m_connection.get())})
                handle(*event);
            if (xcb_connection_has_error(m_connection.get()))
                return;
            pollfd fds[] = {{x_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0)
                return;
        }
    }

    void handle(const xcb_generic_event_t& event) {
        const auto type = event.response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return;
        const bool pressed = type == XCB_KEY_PRESS;
        const auto code = reinterpret_cast<const xcb_key_press_event_t&>(event).detail;
        std::lock_guard lock(m_mutex);
        bool ours = false;
        for (const auto& grab : m_grabs)
            ours = ours || grab.code == code;
        if (!ours || !m_handler || pressed == m_pressed)
            return;
        m_pressed = pressed;
        m_handler(pressed);
    }

    // Ends the event thread and the connection; `lock` holds the mutex.
    void disconnect(std::unique_lock<std::mutex>& lock) {
        if (m_thread.joinable()) {
            std::uint64_t one = 1;
            (void)!::write(m_wake, &one, sizeof one);
            // The thread takes the mutex around each event; let it finish one.
            lock.unlock();
            m_thread.join();
            lock.lock();
        }
        if (m_wake >= 0)
            ::close(m_wake);
        m_wake = -1;
        m_grabs.clear();
        m_handler = nullptr;
        m_connection.reset();
    }

    std::mutex m_mutex;
    Connection m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    int m_wake = -1;
    std::thread m_thread;
    // Guarded by m_mutex.
    std::vector<Grab> m_grabs;
    Handler m_handler;
    bool m_pressed = false;
};

} // namespace

std::unique_ptr<GlobalKey> make_global_key() {
    return std::make_unique<X11GlobalKey>();
}

} // namespace parlox::hotkey
