/*
 * Collects the process ids behind the top-level windows of all X screens. `visible_window_owners`
 * first rules out sessions in which X cannot answer, then opens a connection for this one call,
 * gathers window ids screen by screen with `top_level_windows` and passes the whole list to
 * `owners`. No usable display gives an empty optional and a failed listing gives an error, while a
 * window whose process cannot be found is simply left out.
 */
#include "x11_windows.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlox {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// xcb replies and errors are malloc'ed.
struct Free {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

// A variable that is set but empty counts as unset.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The 1 asks for an existing atom only. A name nobody has interned yields XCB_ATOM_NONE, for which
// `cardinals` returns an empty list without asking the server.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A 32-bit list property, empty when the window does not have it.
std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window,
                                     xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE)
        return {};
    // The length limit is in 32-bit units, so up to 65536 values are read. A window that has
    // vanished gives no reply.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 65536), nullptr));
    // A missing property is reported with format 0. One of another type comes with no value, so it
    // ends up as an empty list below.
    if (!reply || reply->format != 32)
        return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: 12 bytes are 3 values.
    auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    return {values, values + count};
}

// The top-level windows a user sees on one screen. A window manager that follows EWMH
// lists the application windows it manages (minimised ones included, as they are still
// the user's windows); without one, the mapped children of the root that are not menus
// or tooltips.
Result<std::vector<xcb_window_t>> top_level_windows(xcb_connection_t* connection,
                                                    xcb_window_t root) {
    auto managed =
        cardinals(connection, root, atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    // An empty list is treated like a missing one and falls through to the window tree.
    if (!managed.empty())
        return managed;

    xcb_generic_error_t* error = nullptr;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), &error));
    if (!tree) {
        // A broken connection leaves both the reply and the error null; the code is then 0.
        auto code = error ? error->error_code : 0;
        std::free(error);
        return fail("枚举窗口失败：X 服务器错误 " + std::to_string(code));
    }
    std::span children(xcb_query_tree_children(tree.get()),
                       static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())));
    // All requests are sent before the first reply is read, so the wait is about one round trip
    // instead of one for each child. Cookie i belongs to child i.
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (auto child : children)
        cookies.push_back(xcb_get_window_attributes(connection, child));
    std::vector<xcb_window_t> visible;
    for (std::size_t i = 0; i < children.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, cookies[i], nullptr));
        // A window that vanished meanwhile has no attributes and is skipped.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            !attributes->override_redirect)
            visible.push_back(children[i]);
    }
    return visible;
}

// The process of each window's client as the X server knows it (X-Resource); when the
// server cannot say, the _NET_WM_PID the application declared.
std::set<std::uint32_t> owners(xcb_connection_t* connection,
                               const std::vector<xcb_window_t>& windows) {
    std::set<std::uint32_t> pids;
    std::vector<xcb_window_t> unknown;
    for (auto window : windows) {
        // X-Resource accepts any resource id to name its client, so the window's own id is enough.
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        Reply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(
            connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr));
        bool found = false;
        if (reply) {
            for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem;
                 xcb_res_client_id_value_next(&ids)) {
                // The length is tested before the value is read, as an entry may carry no pid.
                if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                    xcb_res_client_id_value_value_length(ids.data) >= 1) {
                    pids.insert(*xcb_res_client_id_value_value(ids.data));
                    found = true;
                }
            }
        }
        if (!found)
            unknown.push_back(window);
    }
    // Looked up once, after the loop, and used just for windows the server gave no pid for.
    auto declared = atom(connection, "_NET_WM_PID");
    for (auto window : unknown) {
        auto pid = cardinals(connection, window, declared, XCB_ATOM_CARDINAL);
        if (!pid.empty())
            pids.insert(pid.front());
    }
    // Either source may yield 0, which is no application's process id.
    pids.erase(0);
    return pids;
}

} // namespace

Result<std::optional<std::set<std::uint32_t>>> visible_window_owners() {
    // Wayland is tested first because such a session often sets DISPLAY too, for its X
    // compatibility server.
    if (set("WAYLAND_DISPLAY") || !set("DISPLAY"))
        return std::nullopt;
    // xcb_connect returns a connection object even on failure, so success is read from its error
    // state and the object still has to be disconnected.
    Connection connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;

    std::vector<xcb_window_t> windows;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); screens.rem;
         xcb_screen_next(&screens)) {
        auto on_screen = top_level_windows(connection.get(), screens.data->root);
        // One failed screen fails the whole call, so the caller does not mistake a partial set for
        // the full one.
        if (!on_screen)
            return fail(on_screen.error());
        windows.insert(windows.end(), on_screen->begin(), on_screen->end());
    }
    return owners(connection.get(), windows);
}

} // namespace parlox
