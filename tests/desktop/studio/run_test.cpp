/*
 * Starts a voice run as a task of its own, without the studio controller, and judges it by its
 * final status, the conversation it filled and what the fake devices and cloud simulators
 * recorded. run_route carries every test: it spawns the run, waits for a condition on the shared
 * conversation, ends the run by release or unplugging, and collects the outcome. The configuration
 * is read from the file in the test folder, so a test that changes credentials or engines has to
 * write it before calling run_route. The release flag is shared by successive runs of one test and
 * stays set once a run was released.
 */
#include "studio_fixture.hpp"

namespace parlox::studio::test {
namespace {

// One run straight from its task body, against the fixture's scripted devices and cloud.
class RunTest : public StudioTest {
protected:
    struct Outcome {
        Status status;
        Conversation conversation;
    };

    Settings mine() const {
        Settings run;
        run.source_lang = "zh";
        run.target_lang = "en";
        run.separate_mt = false;
        return run;
    }

    // How the run is brought to an end once `until` holds: the user lets go, or the
    // microphone is unplugged.
    enum class Ending { Release, Unplug };

    // Runs a route; without `until` the run ends however it ends by itself.
    Outcome run_route(Route route, Settings settings,
                      std::function<bool(const Conversation&)> until = {},
                      Ending ending = Ending::Release) {
        // Shared with the observer, so the test can look at the conversation while the run is
        // still filling it.
        auto conversation = std::make_shared<SharedConversation>();
        auto observer = std::make_shared<Observer>(std::move(settings), conversation, m_release,
                                                   Speaker::Me, system_millis);
        // this-> is needed: the new local already hides the member function of the same name
        // inside its own initializer.
        auto services = this->services();
        auto task = spawn(m_runtime, run(std::move(route), m_dir / "config.json", observer, {},
                                         {services.audio, services.keys, services.voice_sessions}));
        if (until) {
            // A finished task also ends the wait, so a run that fails early reports its error at
            // once instead of using up the time limit.
            EXPECT_TRUE(eventually([&] {
                return task.finished() ||
                       conversation->with([&](Conversation& state) { return until(state); });
            }));
            if (ending == Ending::Release)
                m_release->store(true);
            else
                m_audio->end_microphones();
        }
        EXPECT_TRUE(eventually([&] { return task.finished(); }));
        // The result is taken from a finished task alone. A stuck run becomes an ordinary failure
        // that the test can print.
        auto status = task.finished() ? *task.take_result() : fail("still running");
        return {std::move(status), conversation->with([](Conversation& state) { return state; })};
    }

    // The scripted speech has two sentences, so two lines mean that all of it was captioned.
    static bool spoken_twice(const Conversation& state) { return state.lines.size() == 2; }

    // Microphone first, then the playback device. Having no playback device is what makes a run
    // muted.
    const MicRoute speaking{"desk-mic", "cable"};
    StopFlag m_release = make_stop_flag();
};

TEST_F(RunTest, ReleasedBeforeItStartsOpensNothing) {
    m_release->store(true);
    auto outcome = run_route(speaking, mine());
    EXPECT_TRUE(outcome.status.has_value());
    // The flag was set beforehand, so the run ends successfully without touching the microphone.
    EXPECT_EQ(m_audio->sources_opened(), 0U);
    EXPECT_EQ(outcome.conversation.notice, "");
}

TEST_F(RunTest, MutedRunCaptionsWithoutSpeech) {
    auto outcome = run_route(MicRoute{"desk-mic", std::nullopt}, mine(), spoken_twice);
    ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
    ASSERT_EQ(outcome.conversation.lines.size(), 2U);
    EXPECT_EQ(outcome.conversation.lines[1].target, "[English] 欢迎来到直播间。");
    // Latency belongs to spoken lines; a muted run leaves it unset although the translation is
    // there.
    EXPECT_EQ(outcome.conversation.lines[1].latency, std::nullopt);
    EXPECT_TRUE(m_audio->playbacks().empty());
    EXPECT_EQ(m_cloud->voice.connections() + m_cloud->backup.connections(), 0U);
}

TEST_F(RunTest, MicrophoneThatStopsByItselfIsReported) {
    // Waiting for listening makes sure the run is under way before the microphones end.
    auto listening = [](const Conversation& state) {
        return state.listening;
    };
    auto outcome = run_route(speaking, mine(), listening, Ending::Unplug);
    // Unlike a release, which ends a run with success, an ended capture is an error.
    EXPECT_EQ(error_of(outcome.status), "麦克风采集已结束，请检查设备。");
}

TEST_F(RunTest, SpeechFallsBackToAnEngineThatAnswers) {
    // Without a MiniMax key Cartesia speaks, and that is no news to the user.
    auto config = m_cloud->config();
    config["credentials"].erase("minimax-speech");
    write_config(config);
    auto outcome = run_route(speaking, mine(), spoken_twice);
    ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
    EXPECT_EQ(outcome.conversation.notice, "");
    EXPECT_EQ(m_cloud->voice.connections(), 0U);
    EXPECT_GE(m_cloud->backup.requests().size(), 3U); // the probe and both sentences
}

TEST_F(RunTest, AFailedProbeNamesBothEngines) {
    mockcloud::MiniMaxScript refusing;
    refusing.greeting = mockcloud::MiniMaxScript::Greeting::BaseRespError;
    // New simulators replace the ones SetUp wrote the configuration for, so the file has to be
    // written again to point at these.
    m_cloud.emplace(spoken, refusing);
    write_config(m_cloud->config());
    auto outcome = run_route(speaking, mine(),
                             [](const Conversation& state) { return !state.notice.empty(); });
    EXPECT_TRUE(outcome.conversation.notice.starts_with("TTS 引擎 minimax-speech 不可用（"))
        << outcome.conversation.notice;
    EXPECT_TRUE(
        outcome.conversation.notice.ends_with("），已自动切换到 Cartesia Sonic 3.6（对照 / 备份）"))
        << outcome.conversation.notice;

    // Second half: MiniMax still refuses and the backup has lost its key, so no engine is left and
    // the run fails by itself.
    auto config = m_cloud->config();
    config["credentials"].erase("cartesia-sonic");
    write_config(config);
    // The first run_route set the old flag. With it, this run would end successfully before trying
    // any engine.
    m_release = make_stop_flag();
    outcome = run_route(speaking, mine());
    EXPECT_TRUE(error_of(outcome.status).starts_with("没有可用的 TTS 引擎（minimax-speech）："))
        << error_of(outcome.status);
}

TEST_F(RunTest, AChosenVoiceSpeaksWithoutAProbe) {
    auto settings = mine();
    settings.voice = "presenter_male";
    auto outcome = run_route(speaking, settings, [](const Conversation& state) {
        // Two lines alone could be reached before the second one is spoken; its latency shows that
        // speech got that far.
        return spoken_twice(state) && state.lines[1].latency.has_value();
    });
    ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
    auto tasks = m_cloud->voice.tasks();
    ASSERT_FALSE(tasks.empty());
    EXPECT_NE(tasks[0].task_start.find("presenter_male"), std::string::npos) << tasks[0].task_start;
    // No task may contain the probe's text; each one must come from the conversation.
    for (const auto& task : tasks)
        EXPECT_TRUE(std::ranges::find(task.texts, "你好") == task.texts.end());
}

TEST_F(RunTest, ConfigurationProblemsEndTheRun) {
    auto config = m_cloud->config();
    config["mt"]["engine"] = "soniox-fused";
    write_config(config);
    EXPECT_EQ(error_of(run_route(speaking, mine()).status),
              "所选识别引擎需要独立翻译服务，请在配置文件中选择 MT 引擎。");

    // The temporary stream closes at the end of this statement, so the broken file is complete
    // before the run reads it.
    std::ofstream(m_dir / "config.json") << "{";
    EXPECT_TRUE(error_of(run_route(speaking, mine()).status).starts_with("config.json 解析失败："));
    // Covers both runs above: each configuration error came before a microphone was opened.
    EXPECT_EQ(m_audio->sources_opened(), 0U);
}

} // namespace
} // namespace parlox::studio::test
