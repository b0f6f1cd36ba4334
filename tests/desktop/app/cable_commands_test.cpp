// The virtual cable commands of the page on the private PulseAudio server: the cable is
// listed as soon as the command answers, the studio speaks into it from then on, and it
// goes again on request without the speech moving elsewhere.

#include "parlox/app/commands.hpp"

#include "desktop/studio/cloud.hpp"
#include "platform/audio/pulse_support.hpp"

#include "parlox/fakes/fake_tts.hpp"
#include "parlox/runtime/task_handle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace parlox::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the virtual cable commands through a router against a running PulseAudio server and checks
// their effect from outside: in the audio system's device lists, in the studio's snapshots and in
// the sound recorded from monitors. The base fixture registers the commands with audio alone; the
// derived one swaps in a router that also reaches a studio with simulated cloud services. The
// cable lives on the server, not in the process, so a test removes it itself or leaves that to
// TearDown. Without PARLOX_TEST_PULSE the tests are skipped.
class CableCommands : public testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("PARLOX_TEST_PULSE");
        if (!server || !*server)
            GTEST_SKIP() << "needs the private PulseAudio server: run through scripts/test-env";
        register_commands(m_router, {.audio = m_audio.get()});
    }

    commands::Answer call(std::string name, json args) {
        return block_on(m_runtime, m_router.dispatch(std::move(name), std::move(args)));
    }

    // Asks the audio system afresh on each call, so a change on the server shows without any cache
    // to clear. A failed listing counts as not listed.
    bool listed(AudioDeviceKind kind, const std::string& id) {
        auto devices = m_audio->list_endpoints(kind);
        return devices && std::ranges::any_of(*devices, [&](const AudioDevice& device) {
                   return device.id == id && device.is_virtual_cable;
               });
    }

    Runtime m_runtime{2};
    std::shared_ptr<AudioSystem> m_audio = make_audio_system();
    commands::CommandRouter m_router;
};

TEST_F(CableCommands, CreateListsItAtOnceAndRemoveTakesItAway) {
    auto cable = call("create_virtual_cable", json::object());
    ASSERT_TRUE(cable) << cable.error();
    const auto id = (*cable)["id"].get<std::string>();
    EXPECT_EQ((*cable)["isVirtualCable"], true);
    EXPECT_TRUE(listed(AudioDeviceKind::Render, id));
    // PulseAudio gives each sink a capture side named after it with ".monitor" added; that is the
    // end a meeting program would record from.
    EXPECT_TRUE(listed(AudioDeviceKind::Capture, id + ".monitor"));

    EXPECT_EQ(call("remove_virtual_cable", {{"id", id}}).value(), json(nullptr));
    EXPECT_FALSE(listed(AudioDeviceKind::Render, id));

    // The test environment's own cable is not the program's to remove.
    EXPECT_EQ(call("remove_virtual_cable", {{"id", "parlox_cable"}}).error(),
              "只能移除由 Parlox 创建的虚拟声卡");
    EXPECT_TRUE(listed(AudioDeviceKind::Render, "parlox_cable"));
    EXPECT_EQ(call("remove_virtual_cable", json::object()).error(), "命令参数无效。");
}

// The same commands beside the studio that speaks into the cable, with the cloud services
// simulated.
class CableCommandsWithStudio : public CableCommands {
protected:
    void SetUp() override {
        CableCommands::SetUp();
        // The skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        std::filesystem::create_directories(m_dir);
        // The studio keeps to the file it finds now; each test writes its services into it.
        std::ofstream(m_dir / "config.json") << "{}";
        m_studio = std::make_unique<studio::StudioController>(
            m_dir / "app",
            studio::test::studio_services(m_audio, std::make_shared<test::MemoryKeys>(),
                                          m_dir / "config.json", m_runtime));
        // The base SetUp has already registered the commands without a studio; starting from an
        // empty router leaves just the set below, which has one.
        m_router = commands::CommandRouter();
        register_commands(
            m_router,
            {.studio = [this](json command) { return m_studio->execute(std::move(command)); },
             .audio = m_audio.get()});
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no studio was made.
        if (m_studio)
            (void)studio("stop");
        (void)m_audio->remove_virtual_cable(cable_id);
        // The studio goes while the runtime it was given still runs, and the folder last, once
        // nothing of the studio is left to use it.
        m_studio.reset();
        m_runtime.shutdown();
        std::filesystem::remove_all(m_dir);
    }

    // Speaks to the controller directly, past the router. A refusal is recorded as a test failure
    // and an empty object comes back, so the caller carries on.
    json studio(std::string action, json members = json::object()) {
        members["action"] = std::move(action);
        auto answer = block_on(m_runtime, m_studio->execute(std::move(members)));
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(json::object());
    }
    // Polls every 100 ms for up to 20 s. The last snapshot is returned even when the condition was
    // never met, so the caller has to check it again.
    json wait_for(const std::function<bool(const json&)>& condition) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        auto last = studio("snapshot");
        while (!condition(last) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            last = studio("snapshot");
        }
        return last;
    }
    static bool offered(const json& snapshot, const std::string& id) {
        return std::ranges::any_of(snapshot["outputs"],
                                   [&](const json& device) { return device["id"] == id; });
    }

    const std::string cable_id = "parlox_virtual_cable";
    std::filesystem::path m_dir = studio::test::test_folder("parlox-cable-commands");
    std::unique_ptr<studio::StudioController> m_studio;
};

TEST_F(CableCommandsWithStudio, CreatingTheCableSelectsItAsTheOutput) {
    studio::test::Cloud cloud;
    std::ofstream(m_dir / "config.json") << cloud.config().dump();
    // Shows that no cable was left from earlier; otherwise the checks after the command could pass
    // without it doing anything.
    ASSERT_FALSE(offered(studio("snapshot"), cable_id));

    auto cable = call("create_virtual_cable", json::object());
    ASSERT_TRUE(cable) << cable.error();
    ASSERT_EQ((*cable)["id"], cable_id);
    auto state = studio("snapshot");
    EXPECT_TRUE(offered(state, cable_id)) << state.dump();
    EXPECT_EQ(state["outputId"], cable_id);
}

TEST_F(CableCommandsWithStudio, RemovingTheCableOfARunStopsTheRunFirst) {
    const std::string first = "第一句。";
    studio::test::Cloud cloud({{first, 400}, {"移除以后才说完的第二句。", 4000}});
    std::ofstream(m_dir / "config.json") << cloud.config().dump();
    ASSERT_TRUE(call("create_virtual_cable", json::object()));
    // Has to follow the creation of the cable, whose monitor does not exist before. Both listeners
    // open before the run starts, so neither misses its beginning.
    test::Listener meeting(cable_id + ".monitor");
    test::Listener speakers("parlox_speakers.monitor");
    ASSERT_EQ(meeting.error() + speakers.error(), "");

    studio("input", {{"id", "parlox_mic"}});
    studio("listen");
    auto state = wait_for([](const json& s) { return s["lines"].size() >= 1; });
    ASSERT_GE(state["lines"].size(), 1u) << state.dump();
    const std::string spoken = state["lines"][0]["target"];
    // The fake voice's pitch follows from the text, which lets the recordings be searched for this
    // very sentence.
    const auto pitch = FakeTts::pitch_hz(spoken);
    // The sentence must be heard in the cable first: silence on the speakers would prove little if
    // nothing had been spoken at all.
    EXPECT_TRUE(test::eventually(
        [&] { return test::seconds_sounding(meeting.heard(), meeting.rate(), pitch) > 0.2; }));

    // No "stop" is sent before this: ending the run is left to the remove command.
    EXPECT_EQ(call("remove_virtual_cable", {{"id", cable_id}}).value(), json(nullptr));
    state = studio("snapshot");
    EXPECT_FALSE(state["listening"]) << state.dump();
    EXPECT_NE(state["outputId"], cable_id);
    EXPECT_FALSE(offered(state, cable_id));
    EXPECT_EQ(state["notice"], "");
    EXPECT_EQ(test::own_playback_streams(), 0u) << "the speech went on elsewhere";
    EXPECT_EQ(test::seconds_sounding(speakers.stop(), speakers.rate(), pitch), 0.0);
}

} // namespace
} // namespace parlox::app
