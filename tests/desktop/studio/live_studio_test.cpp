// The studio with the real PulseAudio backend of the private test server and the cloud
// clients against the in-process simulators: what a streamer does, heard from the
// recording side of the virtual cable as a meeting app would hear it.

#include "cloud.hpp"
#include "platform/audio/pulse_support.hpp"

#include "parlox/fakes/fake_tts.hpp"

#include <fstream>

namespace parlox::studio::test {
namespace {

using parlox::test::Child;
using parlox::test::Listener;
using parlox::test::TestOutput;

// Taken from the source tree, so the test does not depend on the directory it is run from.
const fs::path recording = fs::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.wav";

// What the recording says, as the simulated recogniser is told.
const std::vector<mockcloud::FunAsrSentence> recorded{{"大家好，欢迎来到直播间。", 4237},
                                                      {"今天我们用 OBS 一起玩新游戏。", 4299},
                                                      {"喜欢的话请点个关注。", 4110}};

// A microphone of the test's own: it hears whatever is played into its feed.
class TestMicrophone {
public:
    // Builds a capture device by remapping the monitor of `feed`, so that sound played into the
    // feed comes out as microphone input. `feed` is declared before `m_module` and exists by the
    // time this body runs.
    TestMicrophone() {
        // The process id keeps the names of tests running side by side on one server apart.
        name = "parlox_test_mic_" + std::to_string(::getpid());
        // The command prints the id of the loaded module, which is kept for unloading. An empty
        // text means that loading failed, as loaded() checks.
        m_module = parlox::test::shell_output(
            "pactl load-module module-remap-source source_name=" + name + " master=" +
            feed.monitor() + " source_properties=device.description=Studio-Test-Microphone");
    }
    // Runs before the members are destroyed, so the remapped source goes before the feed it draws
    // from.
    ~TestMicrophone() { unload(); }
    TestMicrophone(const TestMicrophone&) = delete;
    TestMicrophone& operator=(const TestMicrophone&) = delete;

    bool loaded() const { return feed.loaded() && !m_module.empty(); }
    // Takes the microphone away, as unplugging it would.
    void unload() {
        // The exchange empties the id as it is used, so the destructor does nothing after a test
        // has already unplugged the microphone.
        if (!m_module.empty())
            (void)std::system(("pactl unload-module " + std::exchange(m_module, {})).c_str());
    }

    TestOutput feed{"Feed", 44100};
    std::string name;

private:
    std::string m_module;
};

// Sets up a cable, a microphone and a controller on the real audio backend. A test writes the
// configuration with use(), chooses the devices, then sends actions and polls snapshots.
class LiveStudio : public parlox::test::PulseAudio {
protected:
    void SetUp() override {
        PulseAudio::SetUp();
        // The base may skip the test, but that does not leave this function, so it has to return
        // before it touches devices that may not exist.
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_cable.loaded() && m_microphone.loaded());
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The controller goes first, while the runtime can still run its tasks; the runtime is
        // shut down next, and only then is the folder they use removed.
        m_studio.reset();
        m_runtime.shutdown();
        fs::remove_all(m_dir);
    }

    void use(const Cloud& cloud) const {
        std::ofstream(m_dir / "config.json") << cloud.config().dump();
    }

    // Built on first use, so a test can write its configuration beforehand. Later calls return the
    // same controller.
    StudioController& studio() {
        if (!m_studio) {
            m_studio = std::make_unique<StudioController>(
                m_dir / "app", studio_services(std::shared_ptr<AudioSystem>(make_audio_system()),
                                               std::make_shared<parlox::test::MemoryKeys>(),
                                               m_dir / "config.json", m_runtime));
        }
        return *m_studio;
    }
    Result<Json> execute(std::string action, Json members = Json::object()) {
        members["action"] = std::move(action);
        return block_on(m_runtime, studio().execute(std::move(members)));
    }
    // Gives back the last snapshot even when the time is up, so callers check the condition again
    // on the result. The long limit leaves room for sound that is played in real time.
    Json wait_for(const std::function<bool(const Json&)>& condition,
                  std::chrono::milliseconds limit = 40s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        auto last = execute("snapshot").value();
        while (!condition(last) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            last = execute("snapshot").value();
        }
        return last;
    }
    // The device names on the server serve as the ids. A failed assertion here ends only this
    // helper, not the test that called it.
    void choose_devices() {
        ASSERT_TRUE(execute("input", {{"id", m_microphone.name}}));
        ASSERT_TRUE(execute("output", {{"id", m_cable.name}}));
    }

    static bool listed(const Json& devices, const std::string& id) {
        return std::ranges::any_of(devices, [&](const Json& device) { return device["id"] == id; });
    }
    // Both flags are needed: a run that is still being set up is not listening yet but is
    // requested.
    static bool stopped(const Json& snapshot) {
        return snapshot["listening"] == false && snapshot["requesting"] == false;
    }

    // Counts finished lines, each comparison adding 0 or 1. Unlike a check on the whole list, it
    // is not held up by a further line still in progress.
    static bool said(const Json& snapshot, std::size_t count) {
        std::size_t done = 0;
        for (const auto& line : snapshot["lines"])
            done += line["state"] == "已出字幕" && line.contains("latency");
        return done >= count;
    }
    // Seconds of the cable's sound at the pitch the simulated voice gives a text.
    double heard_saying(const std::vector<std::int16_t>& heard, const std::string& text) const {
        // Each text is given a pitch, so the sound of one sentence can be measured within a
        // recording that holds several.
        return parlox::test::seconds_sounding(heard, m_meeting->rate(), FakeTts::pitch_hz(text));
    }
    // Rendering at 1000 samples a second makes the length easy to read: 1200 samples are 1.2
    // seconds.
    static double speech_seconds(const std::string& text) {
        return static_cast<double>(FakeTts::render(text, 1000).size()) / 1000;
    }

    TestOutput m_cable;
    TestMicrophone m_microphone;
    fs::path m_dir = test_folder("parlox-live-studio");
    // Filled only by the tests that listen at the cable, once the cable is known to be loaded.
    std::optional<Listener> m_meeting;
    Runtime m_runtime{2};
    std::unique_ptr<StudioController> m_studio;
};

TEST_F(LiveStudio, SpeaksTheMicrophoneIntoTheCable) {
    Cloud cloud(recorded);
    use(cloud);
    choose_devices();
    // The listener starts before the run, so that the beginning of the speech is recorded too.
    m_meeting.emplace(m_cable.monitor());
    ASSERT_EQ(m_meeting->error(), "");

    EXPECT_TRUE(execute("listen").value()["requesting"]);
    auto state = wait_for([](const Json& s) { return s["listening"] == true; });
    ASSERT_TRUE(state["listening"]) << state.dump();
    EXPECT_FALSE(state["requesting"]);
    // The recording is played only once the run is listening; started earlier, its first words
    // would be lost.
    Child speaker({"paplay", "--device=" + m_microphone.feed.name, recording.string()});

    state = wait_for([](const Json& s) { return said(s, recorded.size()); });
    ASSERT_TRUE(said(state, recorded.size())) << state.dump();
    std::vector<std::string> translations;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(state["lines"][i]["source"], recorded[i].text);
        translations.push_back(state["lines"][i]["target"]);
        EXPECT_EQ(translations.back(), "[English] " + recorded[i].text);
    }
    // Each translation comes back from the cable's recording side in its own voice.
    EXPECT_TRUE(parlox::test::eventually([&] {
        auto heard = m_meeting->heard();
        return std::ranges::all_of(translations, [&](const std::string& text) {
            return heard_saying(heard, text) >= speech_seconds(text) - 0.3;
        });
    }));

    auto stopped = execute("stop").value();
    EXPECT_FALSE(stopped["listening"]);
    EXPECT_FALSE(stopped["requesting"]);
    EXPECT_EQ(stopped["notice"], "");
    // Measured once more on the complete recording, now that the run has ended and nothing more
    // can arrive.
    const auto& heard = m_meeting->stop();
    for (const auto& text : translations)
        EXPECT_GE(heard_saying(heard, text), speech_seconds(text) - 0.3) << text;
}

TEST_F(LiveStudio, HoldModeSpeaksPressesInPressOrder) {
    // Each press is recognised by a recogniser of its own (every run reads config.json
    // again), so the two presses say different things. The first says more, so the second
    // is ready while the first still plays.
    const std::string first = "第一句：今天的直播内容非常丰富，我们会一起聊很多有意思的话题。";
    const std::string second = "第二句。";
    // The main simulator knows only the first sentence; the one below knows only the second.
    Cloud cloud({{first, 800}});
    mockcloud::FunAsrSimulator second_recogniser({{second, 800}});
    use(cloud);
    choose_devices();
    ASSERT_TRUE(execute("preferences", {{"preferences", {{"talkMode", "hold"}}}}));
    m_meeting.emplace(m_cable.monitor());

    ASSERT_TRUE(execute("ptt_down"));
    wait_for([](const Json& s) { return s["listening"] == true; });
    // Keeps the key down long enough for the sentence to be recognised before the release.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(execute("ptt_up"));
    // Rewritten between the presses: the first run has already read its settings, so only the
    // second goes to the other recogniser.
    auto config = cloud.config();
    config["credentials"]["fun-asr"]["endpoint"] = second_recogniser.base_url();
    std::ofstream(m_dir / "config.json") << config.dump();
    // Pressed without waiting for the first press to be spoken, which is what puts the order to
    // the test.
    ASSERT_TRUE(execute("ptt_down"));
    wait_for([](const Json& s) { return s["listening"] == true; });
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(execute("ptt_up"));

    // Both captions are ready at this point, but the speech may still be playing.
    auto state = wait_for([](const Json& s) { return said(s, 2); });
    ASSERT_TRUE(said(state, 2)) << state.dump();
    ASSERT_EQ(state["lines"][0]["source"], first);
    ASSERT_EQ(state["lines"][1]["source"], second);
    const std::string said_first = state["lines"][0]["target"];
    const std::string said_second = state["lines"][1]["target"];
    // Waiting for the second sentence is enough, because it has to be spoken last.
    EXPECT_TRUE(parlox::test::eventually([&] {
        return heard_saying(m_meeting->heard(), said_second) >= speech_seconds(said_second) - 0.2;
    }));
    const auto& heard = m_meeting->stop();
    // Gives the places in the recording where each pitch sounds. If the last place of the first
    // sentence lies before the first of the second, the two neither overlap nor change places.
    auto first_windows =
        parlox::test::sounding_windows(heard, m_meeting->rate(), FakeTts::pitch_hz(said_first));
    auto second_windows =
        parlox::test::sounding_windows(heard, m_meeting->rate(), FakeTts::pitch_hz(said_second));
    // Reading the ends of an empty list is undefined, so both are asserted to hold something.
    ASSERT_FALSE(first_windows.empty());
    ASSERT_FALSE(second_windows.empty());
    EXPECT_LT(first_windows.back(), second_windows.front());
    EXPECT_EQ(execute("snapshot").value()["notice"], "");
}

TEST_F(LiveStudio, PeerRunCaptionsAPlayerInTheOtherDirection) {
    Cloud cloud;
    use(cloud);
    // The player gets an output of its own; the cable and the microphone take no part in this
    // test.
    TestOutput speakers("Speakers", 44100);
    ASSERT_TRUE(speakers.loaded());
    auto player = parlox::test::player(330, speakers.name);

    auto connecting = execute("peer", {{"id", player.app_id()}}).value();
    EXPECT_EQ(connecting["peerStatus"], "连接中");
    auto state = wait_for([](const Json& s) { return s["lines"].size() >= 1; });
    // The status is read from the same snapshot as the first line, so it shows the run still going
    // after it has delivered.
    EXPECT_EQ(state["peerStatus"], "听译中");
    ASSERT_GE(state["lines"].size(), 1U) << state.dump();
    EXPECT_EQ(state["lines"][0]["speaker"], "peer");
    EXPECT_EQ(state["lines"][0]["sourceLanguage"], "en");
    EXPECT_EQ(state["lines"][0]["targetLanguage"], "zh");
    EXPECT_EQ(state["lines"][0]["target"], "[Chinese] " + spoken.front().text);
    EXPECT_EQ(state["peerAppId"], player.app_id());

    // The capture ends with the application, and that clears the choice without any command.
    player.kill();
    state = wait_for([](const Json& s) { return s["peerStatus"] == ""; });
    EXPECT_EQ(state["peerAppId"], "");
    EXPECT_EQ(state["notice"], "收听的应用已退出。");
}

// The speech never follows the server to another output: the run ends and says why, even
// while it is between two sentences.
TEST_F(LiveStudio, ACableThatGoesAwayEndsTheRunAndNothingPlaysElsewhere) {
    const std::string first = "第一句。";
    // The second sentence is scripted to end well after the first, so the cable can be pulled in
    // between.
    Cloud cloud({{first, 400}, {"电缆拔掉以后才说完的第二句。", 4000}});
    use(cloud);
    choose_devices();
    m_meeting.emplace(m_cable.monitor());
    // Listens where the server might move a stream whose device has gone.
    Listener speakers("parlox_speakers.monitor");
    ASSERT_EQ(speakers.error(), "");

    ASSERT_TRUE(execute("listen"));
    auto state = wait_for([](const Json& s) { return said(s, 1); });
    ASSERT_TRUE(said(state, 1)) << state.dump();
    const std::string spoken_first = state["lines"][0]["target"];
    // The first sentence must be heard on the cable before it is pulled, or silence on the
    // speakers would prove nothing.
    EXPECT_TRUE(parlox::test::eventually(
        [&] { return heard_saying(m_meeting->heard(), spoken_first) > 0.2; }));

    m_cable.unload();
    // The shorter limit is part of the check: the run has to notice the loss soon, not when the
    // next sentence is due.
    state = wait_for(stopped, 10s);
    EXPECT_TRUE(stopped(state)) << state.dump();
    EXPECT_EQ(state["notice"], std::string(virtual_mic_unavailable));
    // The list has been read again without a refresh command, while the chosen id is kept even
    // though it is no longer in it.
    EXPECT_FALSE(listed(state["outputs"], m_cable.name)) << "the list shows what is there";
    EXPECT_EQ(state["outputId"], m_cable.name) << "the page shows the chosen output as gone";
    EXPECT_EQ(parlox::test::own_playback_streams(), 0u) << "the speech went on elsewhere";
    const auto& heard = speakers.stop();
    // Not a single window at the first sentence's pitch may be found on the speakers.
    EXPECT_EQ(
        parlox::test::seconds_sounding(heard, speakers.rate(), FakeTts::pitch_hz(spoken_first)),
        0.0);
}

TEST_F(LiveStudio, AMicrophoneThatGoesAwayEndsTheRun) {
    Cloud cloud({{"只说一句。", 400}});
    use(cloud);
    choose_devices();
    ASSERT_TRUE(execute("listen"));
    auto state = wait_for([](const Json& s) { return s["listening"] == true; });
    ASSERT_TRUE(state["listening"]) << state.dump();

    // Unplugged only after the run is known to listen, so this is a capture that ends and not one
    // that fails to open.
    m_microphone.unload();
    state = wait_for(stopped);
    EXPECT_TRUE(stopped(state)) << "another microphone took over: " << state.dump();
    EXPECT_EQ(state["notice"], "麦克风采集已结束，请检查设备。");
    // As with the cable, the device list follows the loss without a command.
    EXPECT_FALSE(listed(state["inputs"], m_microphone.name));
}

TEST_F(LiveStudio, TestToneReachesTheCable) {
    Cloud cloud;
    use(cloud);
    choose_devices();
    // No run is started here: the tone plays by itself, so the listener only has to be ready
    // before the command.
    m_meeting.emplace(m_cable.monitor());
    EXPECT_TRUE(execute("test_output").value()["testingOutput"]);
    auto state = wait_for([](const Json& s) { return s["testingOutput"] == false; });
    EXPECT_EQ(state["notice"], "测试音已送至所选播放端。");
    const auto& heard = m_meeting->stop();
    // The tone is recognised by its pitch of 440 Hz, and at least 0.8 seconds of it must have come
    // through the cable.
    EXPECT_GE(parlox::test::seconds_sounding(heard, m_meeting->rate(), 440.0), 0.8);
}

} // namespace
} // namespace parlox::studio::test
