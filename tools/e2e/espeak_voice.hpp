#pragma once

#include "parlox/util/result.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace parlox::e2e {

// Whether this build has espeak-ng; where it has not, the demo's voice is the tone voice.
bool has_espeak();

// A text spoken by the espeak-ng library in the voice of a language (English when espeak-ng
// has none for it), as mono 16-bit samples at `sample_rate`. The library keeps one global
// state, so calls from any thread take turns.
Result<std::vector<std::int16_t>> espeak_speak(std::string_view text, std::string_view language,
                                               std::uint32_t sample_rate);

} // namespace parlox::e2e
