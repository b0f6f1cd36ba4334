#pragma once

#include "parlox/config/app_config.hpp"
#include "parlox/util/result.hpp"

#include <string>
#include <vector>

namespace parlox::studio {

// Where the key of one engine the configuration uses is kept in the vault.
struct KeySlot {
    std::string engine_id;
    std::string account;

    bool operator==(const KeySlot&) const = default;
};

// The keys a configuration needs, in order: the recogniser's (its companion translation
// engine's when one cloud account serves both), the translator's when it has one of its
// own, the synthesis engine's, and MiniMax's, which the voice features need whatever engine
// speaks.
Result<std::vector<KeySlot>> key_slots(const AppConfig& config);

} // namespace parlox::studio
