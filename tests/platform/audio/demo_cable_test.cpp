// The offline demo with live devices: parlox-e2e listens to a simulated microphone that
// plays the bundled recording, and speaks into a virtual cable whose recording side this
// test listens to, as a meeting app would.

#include "pulse_support.hpp"

#include "parlox/audio/wav.hpp"
#include "parlox/fakes/fake_tts.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace parlox {
namespace {

using namespace parlox::test;

const std::filesystem::path recording =
    std::filesystem::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.wav";

// What the recording says, as the demo's translator translates it.
const std::vector<std::string> translations = {
    "Hello everyone, welcome to the live stream.",
    "Today we are playing a new game together with OBS.",
    "If you like it, please give us a follow.",
};

std::vector<std::int16_t> wav_samples(const std::filesystem::path& path) {
    auto file = WavFileSource::open(path);
    std::vector<std::int16_t> samples;
    if (!file)
        return samples;
    while (auto block = run_task(file->next_block())) {
        auto part = bytes_to_pcm(*block);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    return samples;
}

class DemoIntoTheCable : public PulseAudio {};

TEST_F(DemoIntoTheCable, SpeechOfTheMicrophoneComesBackFromTheCable) {
    TestOutput cable;
    TestOutput feed("Microphone-Feed", 44100);
    ASSERT_TRUE(cable.loaded() && feed.loaded());
    Listener meeting_app(cable.monitor());
    ASSERT_EQ(meeting_app.error(), "");

    auto out = std::filesystem::temp_directory_path() /
               ("parlox-demo-cable-" + std::to_string(::getpid()));
    std::filesystem::remove_all(out);
    // The mic is the feed's monitor: it hears whatever is played into the feed. Each
    // sentence is spoken as a tone of its own, so its voice can be told apart by pitch. The
    // demo listens until the whole recording has been played (a loaded machine may start or
    // play it late, so no fixed time fits); --seconds only bounds a demo that hangs. The
    // shell prints its pid and becomes the demo, so the demo can be told to stop.
    auto command = "echo $$; exec " + std::string(PARLOX_E2E) + " --mic " + feed.monitor() +
                   " --cable " + cable.name + " --demo-voice tone --seconds 120 --out " +
                   out.string() + " 2>&1";
    auto* demo = ::popen(command.c_str(), "r");
    ASSERT_NE(demo, nullptr);
    std::string output;
    pid_t demo_pid = 0;
    std::optional<Child> speaker;
    std::jthread stopper;
    char line[1024];
    while (std::fgets(line, sizeof(line), demo)) {
        if (demo_pid == 0) {
            demo_pid = std::atoi(line);
            continue;
        }
        output += line;
        // Play the recording once the demo listens, so none of it is missed.
        if (!speaker && demo_pid > 0 && std::string_view(line).starts_with("Listening")) {
            speaker.emplace(
                std::vector<std::string>{"paplay", "--device=" + feed.name, recording.string()});
            // Once it has all been played (the player is waited for, not reaped), the
            // monitor gets a moment to pass its end on, then the demo stops as at Ctrl-C.
            stopper = std::jthread([player = static_cast<pid_t>(speaker->pid()), demo_pid] {
                siginfo_t info{};
                ::waitid(P_PID, static_cast<id_t>(player), &info, WEXITED | WNOWAIT);
                std::this_thread::sleep_for(1s);
                ::kill(demo_pid, SIGINT);
            });
        }
    }
    // The stopper is done before the demo is reaped, so its signal never reaches a stranger.
    stopper = {};
    const int status = ::pclose(demo);
    const auto& heard = meeting_app.stop();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    ASSERT_TRUE(speaker.has_value()) << output;

    // Each sentence was recognised, translated and spoken into the cable in its own voice.
    // Underruns on a loaded machine cut some of a voice, never most of it.
    for (const auto& translated : translations) {
        EXPECT_NE(output.find("→ " + translated), std::string::npos) << output;
        auto spoken = static_cast<double>(FakeTts::render(translated, 1000).size()) / 1000;
        EXPECT_GE(seconds_sounding(heard, meeting_app.rate(), FakeTts::pitch_hz(translated)),
                  spoken / 2)
            << translated << " at " << FakeTts::pitch_hz(translated) << " Hz";
    }
    // What the microphone heard was the recording, and it was kept.
    auto microphone = wav_samples(out / "microphone.wav");
    auto original = wav_samples(recording);
    EXPECT_GE(seconds_sounding(microphone, 44100), seconds_sounding(original, 16000) - 0.5);
    EXPECT_TRUE(std::filesystem::exists(out / "speech.wav"));
    EXPECT_TRUE(std::filesystem::exists(out / "report.md"));
    std::filesystem::remove_all(out);
}

TEST_F(DemoIntoTheCable, ListsTheDevicesAndRefusesAnOrdinaryOutput) {
    TestOutput cable;
    ASSERT_TRUE(cable.loaded());
    auto listing = shell_output(std::string(PARLOX_E2E) + " --list-devices");
    EXPECT_NE(
        listing.find("output  " + cable.name + "  Test-Cable-" + cable.name + "  [virtual cable]"),
        std::string::npos)
        << listing;
    EXPECT_NE(listing.find("input   parlox_mic  Parlox Test Microphone"), std::string::npos)
        << listing;

    auto refused =
        shell_output(std::string(PARLOX_E2E) + " --cable parlox_speakers --fast 2>&1 >/dev/null");
    EXPECT_EQ(refused, "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。");
}

} // namespace
} // namespace parlox
