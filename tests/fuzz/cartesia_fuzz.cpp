// Every text frame the Cartesia service sends goes through the reply reader; what it
// reports for a frame it refuses ends up on screen, so it must be valid UTF-8.
#include "parlox/tts/cartesia.hpp"
#include "parlox/util/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = parlox::tts::cartesia::parse_reply(text);
    if (!reply && !parlox::is_valid_utf8(reply.error()))
        std::abort();
    if (reply)
        parlox::tts::cartesia::is_rate_limited(reply->message);
    return 0;
}
