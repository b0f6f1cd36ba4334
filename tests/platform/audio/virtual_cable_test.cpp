// The one-click virtual cable on the private PulseAudio server: a null sink that the device
// list takes for a cable, made and removed through libpulse.

#include "pulse_support.hpp"
#include "virtual_cable.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

using namespace parlox::test;

// Each test's cable has a name of its own, so tests running side by side never share one.
std::string own_name() {
    static int count = 0;
    return "parlox_test_" + std::to_string(::getpid()) + "_own_" + std::to_string(++count);
}

std::size_t listed(AudioSystem& system, AudioDeviceKind kind, const std::string& id) {
    auto devices = system.list_endpoints(kind);
    if (!devices)
        return 0;
    return std::ranges::count_if(*devices, [&](const AudioDevice& device) {
        return device.id == id && device.is_virtual_cable;
    });
}

class VirtualCable : public PulseAudio {
protected:
    void TearDown() override { (void)remove_null_sink_cable(m_name); }

    std::string m_name = own_name();
};

TEST_F(VirtualCable, IsListedAtOnceWithItsRecordingSideAndRemovedAgain) {
    auto cable = create_null_sink_cable(m_name);
    ASSERT_TRUE(cable) << cable.error();
    EXPECT_EQ(*cable, (AudioDevice{m_name, "Parlox Virtual Cable", AudioDeviceKind::Render, true}));
    EXPECT_EQ(listed(*m_system, AudioDeviceKind::Render, m_name), 1u);
    EXPECT_EQ(listed(*m_system, AudioDeviceKind::Capture, m_name + ".monitor"), 1u);
    // The studio may speak into it.
    auto sink = open_virtual_mic(*m_system, m_name);
    ASSERT_TRUE(sink) << sink.error();
    run_task((*sink)->close());

    // Asking again finds the same cable rather than making a second one.
    auto again = create_null_sink_cable(m_name);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *cable);
    EXPECT_EQ(listed(*m_system, AudioDeviceKind::Render, m_name), 1u);

    ASSERT_TRUE(remove_null_sink_cable(m_name));
    EXPECT_EQ(listed(*m_system, AudioDeviceKind::Render, m_name), 0u);
    EXPECT_EQ(listed(*m_system, AudioDeviceKind::Capture, m_name + ".monitor"), 0u);
    EXPECT_EQ(remove_null_sink_cable(m_name).error(), "移除虚拟声卡失败：没有设备 " + m_name);
}

// Other devices stay, whatever id the page sends, even a null sink that looks like a cable.
TEST_F(VirtualCable, RemovesNothingItDidNotMake) {
    TestOutput foreign;
    ASSERT_TRUE(foreign.loaded());
    for (const auto& id :
         std::vector<std::string>{"parlox_cable", "parlox_speakers", foreign.name}) {
        EXPECT_EQ(remove_null_sink_cable(id).error(), "只能移除由 Parlox 创建的虚拟声卡") << id;
    }
    EXPECT_EQ(listed(*m_system, AudioDeviceKind::Render, "parlox_cable"), 1u);
    EXPECT_EQ(listed(*m_system, AudioDeviceKind::Render, foreign.name), 1u);
    EXPECT_FALSE(remove_null_sink_cable(""));

    // Nor is another program's device of the same name taken for ours.
    EXPECT_EQ(create_null_sink_cable(foreign.name).error(),
              "创建虚拟声卡失败：已有名为 " + foreign.name + " 的其他设备");
}

} // namespace
} // namespace parlox
