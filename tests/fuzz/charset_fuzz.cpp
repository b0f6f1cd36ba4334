// A response body is decoded by the charset its Content-Type names; whatever both say, the
// result must be valid UTF-8.
#include "parlox/net/text.hpp"
#include "parlox/util/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the Content-Type, the rest the body.
    auto newline = input.find('\n');
    auto content_type = input.substr(0, newline);
    auto body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    parlox::charset_of(content_type);
    if (!parlox::is_valid_utf8(parlox::decode_text(body, content_type)))
        std::abort();
    return 0;
}
