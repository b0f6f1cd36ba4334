// Every text frame the Soniox service sends goes through the response reader; what it
// reports for a frame it refuses ends up on screen, so it must be valid UTF-8.
#include "parlox/stt/soniox.hpp"
#include "parlox/util/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto response = parlox::stt::soniox::parse_response(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!response && !parlox::is_valid_utf8(response.error()))
        std::abort();
    return 0;
}
