/*
 * Looks up embedded files by name and decompresses them anew on each request, with nothing cached.
 */
#include "parlox/shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace parlox::shell {

// Matching is case-sensitive, and the order of the table does not matter: no listed extension is a
// suffix of another, as ".woff2" does not end with ".woff".
std::string_view mime_type(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
    }};
    for (const auto& [extension, type] : types) {
        if (name.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

Result<std::optional<Asset>> load_asset(std::string_view path) {
    // Only one slash is removed: "/index.html" finds "index.html", while "//index.html" finds
    // nothing.
    if (path.starts_with('/'))
        path.remove_prefix(1);
    if (path.empty())
        path = "index.html";
    for (const auto& asset : embedded_assets()) {
        if (asset.name != path)
            continue;
        std::string content(asset.size, '\0');
        // Goes in as the room in the buffer and comes out as the bytes written, so output shorter
        // than recorded also counts as damage.
        auto size = content.size();
        if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                    reinterpret_cast<uint8_t*>(content.data())) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            size != asset.size)
            return fail("页面文件已损坏：" + std::string(path));
        return Asset{std::move(content), mime_type(asset.name)};
    }
    return std::optional<Asset>{};
}

} // namespace parlox::shell
