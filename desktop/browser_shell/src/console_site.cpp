/*
 * Builds the console's addresses and decides what a request below them may have. page_url() writes
 * the token into the path and the label into the query, and route() takes both apart again. The
 * functions keep no state: the caller passes the token each time and carries out the decision.
 */
#include "parlox/browser_shell/console_site.hpp"

#include "parlox/util/ascii.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace parlox::browser_shell {

namespace {

constexpr std::array<std::string_view, 2> labels{console_label, captions_label};

// A missing label gives an empty view, which matches no known window, so route() answers 400. The
// view points into the request and must not outlive it.
std::string_view label_of(const overlay::Request& request) {
    auto label =
        std::ranges::find(request.query, "label", [](const auto& pair) { return pair.first; });
    return label == request.query.end() ? std::string_view() : std::string_view(label->second);
}

} // namespace

std::string page_url(std::uint16_t port, std::string_view token, const WindowSpec& window) {
    return fmt::format("http://127.0.0.1:{}{}{}/index.html?label={}&width={}&height={}", port,
                       console_prefix, token, window.label, window.width, window.height);
}

Route route(const overlay::Request& request, std::string_view token) {
    std::string_view path = request.path;
    if (!path.starts_with(console_prefix))
        return Refuse{"404 Not Found"};
    path.remove_prefix(console_prefix.size());
    auto slash = path.find('/');
    // The token comes before the method, so a POST with a wrong token gets 403, not 405. For
    // "/console/T/index.html" the remainder is "T/index.html": the token is "T" and the name
    // "index.html".
    if (slash == std::string_view::npos || !overlay::same_token(path.substr(0, slash), token))
        return Refuse{"403 Forbidden"};
    auto name = path.substr(slash + 1);
    if (request.method != "GET")
        return Refuse{"405 Method Not Allowed", true};
    if (name != socket_name)
        return ServeFile{std::string(name)};
    // A page of any other site could open the socket as well if it learnt the token, and
    // browsers send its origin along.
    if (!equals_ascii_ci(request.origin, "http://" + request.host))
        return Refuse{"403 Forbidden", true};
    auto label = label_of(request);
    if (std::ranges::find(labels, label) == labels.end())
        return Refuse{"400 Bad Request", true};
    return OpenSocket{std::string(label)};
}

std::string page_policy(std::string_view host, std::string_view token) {
    return fmt::format("default-src 'self'; connect-src ws://{}{}{}/{}; script-src 'self'; "
                       "style-src 'self' 'unsafe-inline'; img-src 'self' data:",
                       host, console_prefix, token, socket_name);
}

} // namespace parlox::browser_shell
