#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace parlox::studio {

// The base of every studio snapshot: the members each platform's page expects, with the
// values of a studio that runs no audio. The controller writes its live state over it and
// keeps the lines in its Conversation, so this one never holds lines of its own.
class Studio {
public:
    // The base snapshot for a command. "dismiss" clears the notice first. `accepted` is true
    // only for the actions this base knows: "snapshot", "refresh", "mute", "stop", "dismiss".
    nlohmann::json execute(const nlohmann::json& command);

private:
    std::string m_notice;
};

// The command's `action`; a missing or non-string member (or a command that is not an
// object) reads as the empty string.
std::string action_of(const nlohmann::json& command);

} // namespace parlox::studio
