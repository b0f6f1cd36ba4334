#pragma once

#include "parlox/fakes/fake_stt.hpp"
#include "parlox/util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace parlox::e2e {

// A transcript of ten thousand long sentences is still far below this.
inline constexpr std::size_t max_transcript_bytes = std::size_t{4} << 20;
// One sentence lasts at most a day.
inline constexpr std::uint64_t max_sentence_ms = 86'400'000;

// What was said in a recording, sentence by sentence, with how long each takes, its
// language, and how its translations put some of its words:
// {"language": "zh"?, "sentences": [{"text": "...", "durationMs": 4200,
//  "translation": "..."?}, ...], "terms": {"直播间": "live stream", ...}?}
struct Transcript {
    std::string language; // empty when not given
    std::vector<ScriptedUtterance> sentences;
    // A word of the recording and the words its translations give for it, so that a
    // sentence whose word was replaced by a placeholder can still be translated.
    std::map<std::string, std::string, std::less<>> terms;
};

Result<Transcript> parse_transcript(std::string_view json);
Result<Transcript> load_transcript(const std::filesystem::path& path);

} // namespace parlox::e2e
