// The console demo's microphone (scripts/demo-mic) on a microphone and feed of the test's
// own: the recording plays only while a program records the microphone, from its start for
// each new recording.

#include "pulse_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace parlox {
namespace {

using namespace parlox::test;

const std::string script = std::string(PARLOX_SOURCE_DIR) + "/scripts/demo-mic";
const std::string recording = std::string(PARLOX_SOURCE_DIR) + "/assets/demo/welcome.wav";

// A microphone that hears a feed, made the way the test sound server makes parlox_mic: a
// remap module, whose own stream records the feed's monitor.
class HeardFeed {
public:
    HeardFeed() : m_mic(feed.name + "_mic") {
        m_module = shell_output("pactl load-module module-remap-source source_name=" + m_mic +
                                " master=" + feed.monitor());
    }
    ~HeardFeed() {
        if (!m_module.empty())
            (void)std::system(("pactl unload-module " + m_module).c_str());
    }
    HeardFeed(const HeardFeed&) = delete;
    HeardFeed& operator=(const HeardFeed&) = delete;

    bool loaded() const { return feed.loaded() && !m_module.empty(); }
    const std::string& mic() const { return m_mic; }
    // The playback streams into the feed, by index.
    std::string playing() const {
        return shell_output("pactl list short sink-inputs | awk -v sink=\"$(pactl list short "
                            "sinks | awk '$2 == \"" +
                            feed.name + "\" { print $1 }')\" '$2 == sink { print $1 }'");
    }

    TestOutput feed{"Feed", 44100};

private:
    std::string m_mic;
    std::string m_module;
};

// A program recording the microphone, as the console does while it listens.
Child recorder(const std::string& mic) {
    return Child({"sh", "-c", "exec pacat --record --device=" + mic + " >/dev/null"});
}

class DemoMicrophone : public PulseAudio {};

TEST_F(DemoMicrophone, PlaysOnlyWhileAProgramRecordsIt) {
    HeardFeed heard;
    ASSERT_TRUE(heard.loaded());
    Child demo({"bash", script, heard.mic(), heard.feed.name, recording});

    // The microphone's own module stream is no listener.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(heard.playing(), "");

    std::string first;
    {
        auto console = recorder(heard.mic());
        ASSERT_TRUE(eventually([&] { return !(first = heard.playing()).empty(); }));
    }
    EXPECT_TRUE(eventually([&] { return heard.playing().empty(); }));

    // The next run hears the recording again from its start: a new playback.
    auto console = recorder(heard.mic());
    std::string second;
    ASSERT_TRUE(eventually([&] { return !(second = heard.playing()).empty(); }));
    EXPECT_NE(second, first);
}

} // namespace
} // namespace parlox
