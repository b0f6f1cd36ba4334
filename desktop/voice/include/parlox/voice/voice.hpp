#pragma once

#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::voice {

// Every voice the desktop hands out is a MiniMax voice: "minimax:" + the provider's id.
inline constexpr std::string_view voice_id_prefix = "minimax:";

// One entry of the voice catalogue.
struct Voice {
    std::string id;   // "minimax:" + provider voice id
    std::string name; // at most 96 characters

    // The voice for a provider id (the prefix is optional) and a display name: the name
    // trimmed and cut to 96 characters, or the provider id when that leaves nothing.
    // Nothing when the id is not a valid provider voice id.
    static std::optional<Voice> make(std::string_view id, std::string_view name);

    bool operator==(const Voice&) const = default;
};

// What a stored MiniMax key is for.
enum class Purpose { Speech, Clone };

std::optional<Purpose> purpose_from_string(std::string_view text); // "speech", "clone"

// The provider voice id: an optional "minimax:" removed; then 1 to 256 bytes of ASCII
// letters, digits, space, "(", ")", "-" and "_", not starting or ending with a space.
// Fails with "MiniMax 音色 ID 无效".
Result<std::string> provider_id(std::string_view id);

// The four MiniMax voices every catalogue offers.
std::span<const Voice> builtin_voices();

// {"id": ..., "name": ...} in that order; reading needs both keys and ignores others.
nlohmann::json to_json(const Voice& voice);
nlohmann::json to_json(std::span<const Voice> voices);
// A JSON array of voices; fails with the reader's message.
Result<std::vector<Voice>> voices_from_json(std::string_view text);

} // namespace parlox::voice
