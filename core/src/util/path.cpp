/*
 * Converts between filesystem paths and UTF-8 strings; on the way to text, malformed sequences
 * become U+FFFD, so such a name cannot be converted back.
 */
#include "parlox/util/path.hpp"

#include "parlox/util/text.hpp"

namespace parlox {

std::string path_to_utf8(const std::filesystem::path& path) {
    auto text = path.u8string();
    return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace parlox
