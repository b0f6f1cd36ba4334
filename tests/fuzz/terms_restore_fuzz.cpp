// A translation comes back from a service with the sentinels kept, damaged or invented.
// Restoring must take any reply, and it can miss no more replacements than there are.
#include "parlox/terms/terms.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parlox::terms;
    std::string_view translation(reinterpret_cast<const char*>(data), size);
    Sentinelized sentinelized;
    sentinelized.text = "x";
    for (SentinelNumber number = 0; number < 12; ++number)
        sentinelized.replacements.emplace(number, "T" + std::to_string(number));
    auto restored = restore(translation, sentinelized);
    if (restored.missing.size() > sentinelized.replacements.size())
        std::abort();
    return 0;
}
