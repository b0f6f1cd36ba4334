// The virtual cable commands of the page on the private PulseAudio server: the cable is
// listed as soon as the command answers, and goes again on request.

#include "parlox/app/commands.hpp"

#include "parlox/runtime/task_handle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace parlox::app {
namespace {

using nlohmann::json;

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

    bool listed(AudioDeviceKind kind, const std::string& id) {
        auto devices = m_audio->list_endpoints(kind);
        return devices && std::ranges::any_of(*devices, [&](const AudioDevice& device) {
                   return device.id == id && device.is_virtual_cable;
               });
    }

    Runtime m_runtime{2};
    std::unique_ptr<AudioSystem> m_audio = make_audio_system();
    commands::CommandRouter m_router;
};

TEST_F(CableCommands, CreateListsItAtOnceAndRemoveTakesItAway) {
    auto cable = call("create_virtual_cable", json::object());
    ASSERT_TRUE(cable) << cable.error();
    const auto id = (*cable)["id"].get<std::string>();
    EXPECT_EQ((*cable)["isVirtualCable"], true);
    EXPECT_TRUE(listed(AudioDeviceKind::Render, id));
    EXPECT_TRUE(listed(AudioDeviceKind::Capture, id + ".monitor"));

    EXPECT_EQ(call("remove_virtual_cable", {{"id", id}}).value(), json(nullptr));
    EXPECT_FALSE(listed(AudioDeviceKind::Render, id));

    // The test environment's own cable is not the program's to remove.
    EXPECT_EQ(call("remove_virtual_cable", {{"id", "parlox_cable"}}).error(),
              "只能移除由 Parlox 创建的虚拟声卡");
    EXPECT_TRUE(listed(AudioDeviceKind::Render, "parlox_cable"));
    EXPECT_EQ(call("remove_virtual_cable", json::object()).error(), "命令参数无效。");
}

} // namespace
} // namespace parlox::app
