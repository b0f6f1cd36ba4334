// A transcript given with --transcript: every sentence it yields must be playable, so no
// duration past the limit may pass.
#include "transcript.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto script =
        parlox::e2e::parse_transcript(std::string_view(reinterpret_cast<const char*>(data), size));
    if (script) {
        for (const auto& sentence : script->sentences) {
            if (sentence.duration_ms > parlox::e2e::max_sentence_ms)
                std::abort();
        }
    }
    return 0;
}
