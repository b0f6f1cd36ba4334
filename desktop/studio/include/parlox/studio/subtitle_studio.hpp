#pragma once

#include <nlohmann/json_fwd.hpp>

namespace parlox::studio {

// The base of every studio snapshot: the members each platform's page expects, with the
// values of a studio that runs no audio. The controller writes its live state over it and
// keeps the lines and the notice in its Conversation, so this one never holds any of its own.
class Studio {
public:
    // The base snapshot for a command. `accepted` is true only for the actions this base
    // knows: "snapshot", "refresh", "mute", "stop", "dismiss".
    nlohmann::json execute(const nlohmann::json& command) const;
};

} // namespace parlox::studio
