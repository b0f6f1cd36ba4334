// Whatever a server sends after the upgrade goes through the frame reader: it must hand
// out whole messages and end with exactly one final event.
#include "parlox/net/replay.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto events = parlox::replay_websocket_frames(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (events.empty() || !parlox::is_final(events.back()))
        std::abort();
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (parlox::is_final(events[i]))
            std::abort();
    }
    return 0;
}
