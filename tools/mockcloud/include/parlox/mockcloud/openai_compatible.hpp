#pragma once

#include "parlox/mockcloud/mt_service.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace parlox::mockcloud {

// Models that behave as some models do; any other name is answered from the script.
// Answers with the user's message as it came, placeholders and all.
inline constexpr std::string_view chat_echo_model = "echo";
// Thinks aloud in a <think> block before the translation.
inline constexpr std::string_view chat_reasoning_model = "reasoner";
// Answers after the service's slow delay.
inline constexpr std::string_view chat_slow_model = "slow";

// A local stand-in for a server that speaks OpenAI's chat completions
// ("POST /v1/chat/completions"): a language-model server on the user's machine, or a cloud.
// With a key in the script it wants "Authorization: Bearer <key>"; with an empty one it
// needs none, as a local server does, and ignores one that is sent. The system message must
// name the languages ("... from Chinese to English."); an untranslated text comes back as
// "[<target>] <text>".
class OpenAiCompatibleService final : public MtService {
public:
    explicit OpenAiCompatibleService(
        MtServiceScript script = {},
        std::chrono::milliseconds slow_delay = std::chrono::seconds(20));

    // The base address a client is configured with: base_url() and the API version.
    std::string endpoint() const { return base_url() + "/v1"; }
};

} // namespace parlox::mockcloud
