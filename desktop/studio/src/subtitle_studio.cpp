/*
 * Answers a page command with one fixed idle state: empty device and line lists, nothing listening
 * or requesting, and the muted flag set. The command's action is only compared with the list of
 * known names, and the result of that test is the one value that differs between commands. Nothing
 * is kept between calls.
 */
#include "parlox/studio/subtitle_studio.hpp"

#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace parlox::studio {

namespace {

// The page treats both as a desktop; a few of its texts differ between them.
#ifdef _WIN32
constexpr std::string_view platform = "windows";
#else
constexpr std::string_view platform = "linux";
#endif

constexpr std::array<std::string_view, 5> known_actions{"snapshot", "refresh", "mute", "stop",
                                                        "dismiss"};

} // namespace

nlohmann::json Studio::execute(const nlohmann::json& command) const {
    auto action = text_member(command, "action");
    nlohmann::json base = nlohmann::json::object();
    base["platform"] = platform;
    base["inputId"] = "";
    base["outputId"] = "";
    base["inputs"] = nlohmann::json::array();
    base["outputs"] = nlohmann::json::array();
    base["lines"] = nlohmann::json::array();
    base["listening"] = false;
    base["requesting"] = false;
    base["muted"] = true;
    base["draft"] = "";
    base["level"] = 0;
    base["notice"] = "";
    base["queueCount"] = 0;
    base["languageStatus"] = "";
    base["preparing"] = false;
    base["globalMuted"] = false;
    // The comparison is exact: a listed name gives true, and anything else, such as "pause", gives
    // false.
    base["accepted"] = std::ranges::find(known_actions, action) != known_actions.end();
    return base;
}

} // namespace parlox::studio
