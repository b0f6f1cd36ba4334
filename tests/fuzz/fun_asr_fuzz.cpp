// Every text frame the FunASR service sends goes through the event reader; a failure event
// becomes a message on screen, so its texts must be valid UTF-8.
#include "parlox/stt/fun_asr.hpp"
#include "parlox/util/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using parlox::stt::FunAsrEvent;
    auto event = parlox::stt::fun_asr::parse_event(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!event)
        return 0;
    if (auto* failure = std::get_if<FunAsrEvent::TaskFailed>(&event->value)) {
        if (!parlox::is_valid_utf8(failure->code) || !parlox::is_valid_utf8(failure->message))
            std::abort();
    }
    return 0;
}
