#pragma once

#include "parlox/overlay/request.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace parlox::browser_shell {

// The console's pages live below "/console/<token>/" on the overlay's port: the page's
// files, which refer to each other by relative names and so carry the token along, and
// "socket", the WebSocket of one window: "socket?label=main" for the console,
// "socket?label=captions" for the captions window. The token is new at every start.
inline constexpr std::string_view console_prefix = "/console/";
inline constexpr std::string_view socket_name = "socket";
inline constexpr std::string_view console_label = "main";
inline constexpr std::string_view captions_label = "captions";

// The close code that tells a window's page that the console closed, so its window
// closes too.
inline constexpr std::uint16_t console_closed_code = 4000;

// What a window's address says: its label, and the inner size it should have, which the
// page gives its window when the browser did not.
struct WindowSpec {
    std::string_view label;
    int width = 0;
    int height = 0;
};

// "http://127.0.0.1:<port>/console/<token>/index.html?label=<label>&width=<w>&height=<h>".
std::string page_url(std::uint16_t port, std::string_view token, const WindowSpec& window);

// What to do with a request below the console's prefix.
struct ServeFile {
    std::string name; // a file of the page
};
struct OpenSocket {
    std::string label;
};
struct Refuse {
    std::string status;
    bool authorised = false; // the request showed the token
};
using Route = std::variant<ServeFile, OpenSocket, Refuse>;

// Nothing is served without the token, and the answer to a wrong one tells nothing else
// (403). With it: GET only (405); a socket only for a page of the server's own origin,
// "http://" and the Host the request came to (403), and only for a known window (400);
// any other name is a file, which the caller may not have (404).
Route route(const overlay::Request& request, std::string_view token);

// The page's Content-Security-Policy, for a page loaded from `host`: everything from its own
// origin, inline styles and data images, and connections only to its socket.
std::string page_policy(std::string_view host, std::string_view token);

} // namespace parlox::browser_shell
