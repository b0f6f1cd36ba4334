#pragma once

#include "parlox/util/result.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlox::shell {

// One file of the page, Brotli-compressed at build time.
struct EmbeddedAsset {
    std::string_view name;
    std::span<const unsigned char> compressed;
    std::size_t size; // decompressed
};

// Every file of the page; the table is generated at build time.
std::span<const EmbeddedAsset> embedded_assets();

// The page's own origin, where its files are served.
inline constexpr std::string_view app_scheme = "parlox";
inline constexpr std::string_view app_host = "app";
inline constexpr std::string_view app_url = "parlox://app/index.html";

// Sent with every file. The page talks to the program only through the web view's message
// handler, which is no network connection, so it may connect nowhere.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; connect-src 'none'; script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct Asset {
    std::string content;
    std::string_view mime_type;
};

// The file at `path` of the page's origin ("/" is the page itself), decompressed; nothing
// for a path the page does not have. Damaged data is an error.
Result<std::optional<Asset>> load_asset(std::string_view path);

// The Content-Type of a file of the page, by its extension.
std::string_view mime_type(std::string_view name);

} // namespace parlox::shell
