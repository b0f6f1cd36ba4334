/*
 * Checks the base studio, without devices or services behind it: which commands it accepts and
 * what its snapshot contains.
 */
#include "parlox/studio/subtitle_studio.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::studio {
namespace {

TEST(SubtitleStudio, BaseSnapshotAcceptsOnlyWhatItKnows) {
    Studio studio;
    for (std::string action : {"snapshot", "refresh", "mute", "stop", "dismiss"})
        EXPECT_TRUE(studio.execute({{"action", action}})["accepted"]) << action;
    // An unknown action, one that is not a string, a missing one and a command that is no object
    // are answered with accepted false, not with an exception.
    for (const auto& command : {nlohmann::json{{"action", "listen"}}, nlohmann::json{{"action", 7}},
                                nlohmann::json::object(), nlohmann::json::array()})
        EXPECT_FALSE(studio.execute(command)["accepted"]) << command;

    auto base = studio.execute({{"action", "dismiss"}});
    EXPECT_EQ(base["platform"], "linux");
    EXPECT_EQ(base["notice"], "");
    EXPECT_EQ(base["lines"], nlohmann::json::array());
    EXPECT_EQ(base["muted"], true);
    EXPECT_EQ(base["queueCount"], 0);
}

} // namespace
} // namespace parlox::studio
