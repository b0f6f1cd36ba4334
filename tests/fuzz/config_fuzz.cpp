// config.json is written by hand and may be anything. Reading it must never crash, and an
// error must never quote the file: a member name may be a key pasted in the wrong place.
#include "parlox/config/app_config.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = parlox::AppConfig::from_json(text);
    // Member names in the fixtures are long enough not to occur in the fixed wording.
    if (!config && text.find("sk-fuzz-secret") != std::string_view::npos &&
        config.error().find("sk-fuzz-secret") != std::string::npos)
        std::abort();
    return 0;
}
