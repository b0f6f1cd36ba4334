// Every HTTP answer a client gets goes through the response reader: whatever the head and
// body, it must end with a response or an error, and a response's status line and text
// must be fit to show.
#include "parlox/net/replay.hpp"
#include "parlox/util/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto response =
        parlox::replay_http_response(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!response)
        return 0;
    auto text = response->text();
    if (!parlox::is_valid_utf8(response->status_line()) || (text && !parlox::is_valid_utf8(*text)))
        std::abort();
    return 0;
}
