// Every text frame the MiniMax service sends goes through the event reader, and the audio
// it carries through the hex decoder.
#include "parlox/tts/minimax.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parlox::tts::minimax;
    auto event = parse_event(std::string_view(reinterpret_cast<const char*>(data), size));
    if (event.kind == Event::Kind::Audio) {
        auto samples = decode_hex_audio(event.audio_hex);
        if (samples && samples->size() * 4 > event.audio_hex.size())
            std::abort();
    }
    return 0;
}
