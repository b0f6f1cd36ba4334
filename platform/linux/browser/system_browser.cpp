#include "system_browser.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

namespace parlox {

Task<Status> SystemBrowser::open(std::string url) {
    GError* error = nullptr;
    // Starts the handler and returns; the address is one argument of the handler, never
    // text for a shell.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        auto message = fmt::format("无法打开默认浏览器：{}", error ? error->message : "");
        g_clear_error(&error);
        co_return fail(std::move(message));
    }
    co_return Status{};
}

std::unique_ptr<browser::BrowserOpener> browser::make_system_browser() {
    return std::make_unique<SystemBrowser>();
}

} // namespace parlox
