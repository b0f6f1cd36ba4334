// Request heads reach the overlay from any local process. Whatever the bytes, a head that is
// accepted names a path the server can compare as it is, and reads back to itself when
// written out again.
#include "parlox/net/url.hpp"
#include "parlox/overlay/request.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::uint16_t port = 47631;

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool visible(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view head(reinterpret_cast<const char*>(data), size);
    auto request = parlox::overlay::parse_request(head, port);
    if (!request)
        return 0;
    require(head.ends_with("\r\n\r\n"));
    require(!request->method.empty() && visible(request->method));
    require(request->path.starts_with('/') && visible(request->path));
    require(request->path.find('?') == std::string::npos);

    auto again =
        parlox::overlay::parse_request(request->method + " " + request->path + "?" +
                                           parlox::form_urlencode({{"token", request->token}}) +
                                           " HTTP/1.1\r\nHost: localhost:47631\r\n\r\n",
                                       port);
    require(again && again->method == request->method && again->path == request->path &&
            again->token == request->token);
    return 0;
}
