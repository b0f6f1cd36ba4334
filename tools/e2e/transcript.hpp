#pragma once

#include "parlox/fakes/fake_stt.hpp"
#include "parlox/util/result.hpp"

#include <filesystem>

namespace parlox::e2e {

// What was said in a recording, sentence by sentence, with how long each takes:
// {"sentences": [{"text": "...", "durationMs": 4200, "translation": "..."?}, ...]}
Result<std::vector<ScriptedUtterance>> parse_transcript(std::string_view json);
Result<std::vector<ScriptedUtterance>> load_transcript(const std::filesystem::path& path);

} // namespace parlox::e2e
