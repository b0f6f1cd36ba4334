#pragma once

#include "parlox/fakes/fake_stt.hpp"
#include "parlox/util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace parlox::e2e {

// A transcript of ten thousand long sentences is still far below this.
inline constexpr std::size_t max_transcript_bytes = std::size_t{4} << 20;
// One sentence lasts at most a day.
inline constexpr std::uint64_t max_sentence_ms = 86'400'000;

// What was said in a recording, sentence by sentence, with how long each takes:
// {"sentences": [{"text": "...", "durationMs": 4200, "translation": "..."?}, ...]}
Result<std::vector<ScriptedUtterance>> parse_transcript(std::string_view json);
Result<std::vector<ScriptedUtterance>> load_transcript(const std::filesystem::path& path);

} // namespace parlox::e2e
