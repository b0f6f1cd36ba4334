/*
 * Checks how an audio device record is written to and read from JSON, and how a device name is
 * judged to be a virtual cable. The JSON test goes both ways and ends with a refused kind; the
 * name test runs a table of names through one predicate.
 */
#include "parlox/audio/devices.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace parlox {
namespace {

TEST(AudioDevice, JsonKeepsKeyOrderAndReadsBack) {
    AudioDevice device{"parlox_cable", "CABLE Input", AudioDeviceKind::Render, true};
    nlohmann::ordered_json json = device;
    EXPECT_EQ(
        json.dump(),
        R"({"id":"parlox_cable","name":"CABLE Input","kind":"render","isVirtualCable":true})");
    auto read_ordered = [](const JsonValue<nlohmann::ordered_json>& in) {
        return read_audio_device(in);
    };
    EXPECT_EQ(read_json(json, read_ordered), device);
    // The members come in another order than the writer's, so reading has to go by name and not by
    // position.
    auto capture =
        nlohmann::json::parse(R"({"isVirtualCable":false,"kind":"capture","name":"Mic","id":"m"})");
    auto read = [](const JsonValue<nlohmann::json>& in) {
        return read_audio_device(in);
    };
    EXPECT_EQ(read_json(capture, read), (AudioDevice{"m", "Mic", AudioDeviceKind::Capture, false}));
    // An unknown kind gives an error value, whose message names the member and the accepted words.
    capture["kind"] = "loopback";
    EXPECT_EQ(read_json(capture, read).error().message("the device"),
              R"("kind" must be render or capture)");
}

TEST(AudioDevice, VirtualCableNames) {
    const std::map<std::string, bool> cases{
        {"CABLE Input (VB-Audio Virtual Cable)", true},
        {"VoiceMeeter Input", true},
        {"Voice Meeter Aux", true},
        {"HDMI Cable Out", true},
        {"VB-Audio Point", true},
        {"Virtual Audio Device", true},
        {"Speakers (Realtek(R) Audio)", false},
        {"Built-in Speakers", false},
        {"", false},
    };
    // The name is streamed into the failure message because the loop shares one expectation.
    for (const auto& [name, cable] : cases)
        EXPECT_EQ(looks_like_virtual_cable(name), cable) << name;
}

} // namespace
} // namespace parlox
