#pragma once

#include "parlox/audio/audio_io.hpp"
#include "parlox/studio/conversation.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace parlox::studio {

// One second of a 440 Hz tone at the rate, mono.
std::vector<std::int16_t> test_tone(std::uint32_t sample_rate);

// Plays the tone on the output, lets it play out (at least 1.1 s, however large the
// server's buffer) and closes the output; the notice then says how it went.
Task<void> play_test_tone(std::unique_ptr<AudioSink> output,
                          std::shared_ptr<SharedConversation> conversation);

} // namespace parlox::studio
