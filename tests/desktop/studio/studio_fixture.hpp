/*
 * Gives each studio test a folder, a configuration file, fake audio, keys in memory and a runtime,
 * and builds the controller on first use. Commands go through execute or command, which block
 * until the controller has answered, and wait_for repeats snapshots until a condition holds.
 * Because the controller is built late, a test can still change the configuration, clock or
 * simulators before its first command.
 */
#pragma once

// A studio over scripted devices and the in-process simulators of the cloud services: the
// configuration file points the real clients at them.

#include "cloud.hpp"

#include "parlox/fakes/fake_audio_system.hpp"
#include "unit/runtime/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <thread>

namespace parlox::studio::test {

inline std::vector<AudioDevice> scripted_devices() {
    // The last flag is true for both ends of the virtual cable and false for the real devices.
    return {{"speakers", "Built-in Speakers", AudioDeviceKind::Render, false},
            {"cable", "CABLE Input (VB-Audio Virtual Cable)", AudioDeviceKind::Render, true},
            {"desk-mic", "Desk Microphone", AudioDeviceKind::Capture, false},
            {"cable.monitor", "Monitor of CABLE Input", AudioDeviceKind::Capture, true}};
}

inline const App player{"4242-1", "player"};
inline const App browser{"5151-1", "browser"};

using parlox::test::eventually;

inline std::size_t line_count(const Json& snapshot) {
    // The snapshot must have lines: indexing a const JSON object does not create a missing member.
    return snapshot["lines"].size();
}

class StudioTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir);
        write_config(m_cloud->config());
    }
    void TearDown() override {
        // The controller goes first because its services use the runtime, and the folder last,
        // when nothing should be writing to it.
        m_studio.reset();
        m_runtime.shutdown();
        fs::remove_all(m_dir);
    }

    void write_config(const Json& config) const {
        std::ofstream(m_dir / "config.json") << config.dump();
    }

    StudioServices services() {
        // m_clock is looked up at each call, so a test can replace it even after the controller
        // was built.
        return studio_services(m_audio, m_keys, m_dir / "config.json", m_runtime,
                               [this] { return m_clock(); });
    }

    StudioController& studio() {
        if (!m_studio)
            m_studio = std::make_unique<StudioController>(m_dir / "app", services());
        return *m_studio;
    }

    Result<Json> command(Json command) {
        return block_on(m_runtime, studio().execute(std::move(command)));
    }
    Result<Json> execute(std::string action, Json members = Json::object()) {
        // Set after the members are passed in, so an action among them is overwritten.
        members["action"] = std::move(action);
        return command(std::move(members));
    }
    Json snapshot() { return execute("snapshot").value(); }

    // Asks for snapshots as the page does (more often) until one satisfies the condition;
    // the last one is returned either way, so a failed expectation shows what was seen.
    Json wait_for(const std::function<bool(const Json&)>& condition,
                  std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        Json last = snapshot();
        // The condition is checked before the deadline, so even a limit of zero judges one
        // snapshot.
        while (!condition(last) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            last = snapshot();
        }
        return last;
    }

    fs::path m_dir = test_folder("parlox-studio");
    // Optional so that a test can emplace simulators with another script; the configuration must
    // then be written again.
    std::optional<Cloud> m_cloud{std::in_place};
    std::shared_ptr<FakeAudioSystem> m_audio =
        std::make_shared<FakeAudioSystem>(scripted_devices(), std::vector<App>{player, browser});
    std::shared_ptr<parlox::test::MemoryKeys> m_keys = std::make_shared<parlox::test::MemoryKeys>();
    std::function<std::uint64_t()> m_clock = system_millis;
    Runtime m_runtime{2};
    std::unique_ptr<StudioController> m_studio;
};

} // namespace parlox::studio::test
