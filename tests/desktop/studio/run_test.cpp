/*
 * Runs a single studio run as a spawned task and checks how it ends and what it leaves in the
 * shared conversation. run_route() builds an observer around a fresh conversation and the release
 * flag, starts the run, waits for a condition on the conversation, ends the run by release or by
 * unplugging, and returns the final status with a copy of the state. The tests shape a run
 * beforehand through config.json, the vault entries and the mock cloud, and afterwards look at the
 * devices and servers it reached. The release flag is shared by all runs of a test and stays set
 * once raised.
 */
#include "studio_fixture.hpp"

namespace parlox::studio::test {
namespace {

// One run straight from its task body, against the fixture's scripted devices and cloud.
class RunTest : public StudioTest {
protected:
    // The conversation is a copy made after the wait for the end, so it can be examined without
    // locking.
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
        auto conversation = std::make_shared<SharedConversation>();
        // The observer gets the same conversation and release flag the test holds; through them
        // the test watches the run and tells it to stop.
        auto observer = std::make_shared<Observer>(std::move(settings), conversation, m_release,
                                                   Speaker::Me, system_millis);
        auto services = this->services();
        auto task = spawn(m_runtime, run(std::move(route), m_dir / "config.json", observer, {},
                                         {services.audio, services.keys, services.voice_sessions}));
        if (until) {
            EXPECT_TRUE(eventually([&] {
                // A run that fails early ends this wait too; otherwise the test would sit out the
                // full timeout for a condition that can no longer come true.
                return task.finished() ||
                       conversation->with([&](Conversation& state) { return until(state); });
            }));
            if (ending == Ending::Release)
                m_release->store(true);
            else
                m_audio->end_microphones();
        }
        EXPECT_TRUE(eventually([&] { return task.finished(); }));
        // The result is taken only from a finished task. A run that did not stop is reported as an
        // error, so the caller's check fails instead of blocking.
        auto status = task.finished() ? *task.take_result() : fail("still running");
        return {std::move(status), conversation->with([](Conversation& state) { return state; })};
    }

    // Two caption lines mean that both scripted sentences have arrived.
    static bool spoken_twice(const Conversation& state) { return state.lines.size() == 2; }

    // The second name is the output the speech is played to; a route with std::nullopt there is
    // muted.
    const MicRoute speaking{"desk-mic", "cable"};
    StopFlag m_release = make_stop_flag();
};

TEST_F(RunTest, ReleasedBeforeItStartsOpensNothing) {
    m_release->store(true);
    auto outcome = run_route(speaking, mine());
    EXPECT_TRUE(outcome.status.has_value());
    // The flag was up before the start, so the run must end well without even opening the
    // microphone.
    EXPECT_EQ(m_audio->sources_opened(), 0U);
    EXPECT_EQ(outcome.conversation.notice, "");
}

TEST_F(RunTest, MutedRunCaptionsWithoutSpeech) {
    auto outcome = run_route(MicRoute{"desk-mic", std::nullopt}, mine(), spoken_twice);
    ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
    ASSERT_EQ(outcome.conversation.lines.size(), 2U);
    EXPECT_EQ(outcome.conversation.lines[1].target, "[English] 欢迎来到直播间。");
    // Latency stays empty because no speech was played for the line.
    EXPECT_EQ(outcome.conversation.lines[1].latency, std::nullopt);
    EXPECT_TRUE(m_audio->playbacks().empty());
    // A sum of zero means neither speech server was contacted, so a muted run does not probe for
    // an engine either.
    EXPECT_EQ(m_cloud->voice.connections() + m_cloud->backup.connections(), 0U);
}

TEST_F(RunTest, MicrophoneThatStopsByItselfIsReported) {
    // Unplugging waits until the run is listening, so that capture ends in the middle of a run and
    // not before it began.
    auto listening = [](const Conversation& state) {
        return state.listening;
    };
    auto outcome = run_route(speaking, mine(), listening, Ending::Unplug);
    EXPECT_EQ(error_of(outcome.status), "麦克风采集已结束，请检查设备。");
}

TEST_F(RunTest, SpeechFallsBackToAnEngineThatAnswers) {
    // Without a MiniMax key Cartesia speaks, and that is no news to the user.
    auto config = m_cloud->config();
    // The vault has no entry either, which leaves the backup as the one engine with a key.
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
    // Replaces the whole mock cloud, so config.json has to be written again from the new one.
    m_cloud.emplace(spoken, refusing);
    write_config(m_cloud->config());
    auto outcome = run_route(speaking, mine(),
                             [](const Conversation& state) { return !state.notice.empty(); });
    EXPECT_TRUE(outcome.conversation.notice.starts_with("TTS 引擎 minimax-speech 不可用（"))
        << outcome.conversation.notice;
    EXPECT_TRUE(
        outcome.conversation.notice.ends_with("），已自动切换到 Cartesia Sonic 3.6（对照 / 备份）"))
        << outcome.conversation.notice;

    auto config = m_cloud->config();
    // With the backup's credentials gone too there is nothing to switch to, and the failed probe
    // ends the run with an error instead of a notice.
    config["credentials"].erase("cartesia-sonic");
    write_config(config);
    // The first run was ended by raising the old flag. Reusing it would end this run before it
    // opened anything.
    m_release = make_stop_flag();
    outcome = run_route(speaking, mine());
    EXPECT_TRUE(error_of(outcome.status).starts_with("没有可用的 TTS 引擎（minimax-speech）："))
        << error_of(outcome.status);
}

TEST_F(RunTest, AChosenVoiceSpeaksWithoutAProbe) {
    auto settings = mine();
    settings.voice = "presenter_male";
    auto outcome = run_route(speaking, settings, [](const Conversation& state) {
        // A line can appear before its speech is measured, so the run is kept going until the
        // second line has a latency.
        return spoken_twice(state) && state.lines[1].latency.has_value();
    });
    ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
    auto tasks = m_cloud->voice.tasks();
    ASSERT_FALSE(tasks.empty());
    EXPECT_NE(tasks[0].task_start.find("presenter_male"), std::string::npos) << tasks[0].task_start;
    // No task may carry the probe's text: with a chosen voice the first thing sent is real speech.
    for (const auto& task : tasks)
        EXPECT_TRUE(std::ranges::find(task.texts, "你好") == task.texts.end());
}

// The key in config.json comes first for a chosen voice too, as the console says: one
// saved in the vault does not override it.
TEST_F(RunTest, AChosenVoiceTakesTheFilesKeyBeforeTheVaults) {
    // This key differs from the one in the file, so a run that preferred the vault could not speak
    // and the task list would stay empty.
    m_keys->entries.emplace(accounts::minimax, "an-old-key");
    auto settings = mine();
    settings.voice = "presenter_male";
    auto outcome = run_route(speaking, settings, spoken_twice);
    ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
    EXPECT_FALSE(m_cloud->voice.tasks().empty());
}

// A refused key says which one to fix, in words of its own; the key itself never shows.
TEST_F(RunTest, ARefusedKeySaysWhichKeyItWas) {
    struct Case {
        const char* where;
        bool in_file;
        std::string notice;
    };
    const Case cases[] = {
        {"file", true,
         "MiniMax 连接失败：API Key 被拒绝（配置文件中的 Key；1004: authorized failed）"},
        {"vault", false,
         "MiniMax 连接失败：API Key 被拒绝（系统密钥环中保存的 Key；1004: authorized failed）"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so the refused key written for the file case is gone when
        // the vault case begins.
        auto config = m_cloud->config();
        if (c.in_file) {
            config["credentials"]["minimax-speech"]["apiKey"] = "sk-refused";
        } else {
            // The file's key comes first, so it has to be removed before the vault's key is used
            // at all.
            config["credentials"]["minimax-speech"].erase("apiKey");
            m_keys->entries.insert_or_assign(std::string(accounts::minimax), "sk-refused");
        }
        write_config(config);
        auto settings = mine();
        settings.voice = "presenter_male";
        // Given no condition to wait for: the refusal has to end the run by itself.
        auto outcome = run_route(speaking, settings);
        EXPECT_EQ(error_of(outcome.status), c.notice) << c.where;
    }
}

// The probe finds the synthesis key; the run's own session does not read the vault again.
TEST_F(RunTest, TheSynthesisKeyIsReadOnce) {
    auto config = m_cloud->config();
    config["credentials"]["minimax-speech"].erase("apiKey");
    write_config(config);
    m_keys->entries.emplace(accounts::minimax, m_cloud->voice.api_key());
    auto outcome = run_route(speaking, mine(), spoken_twice);
    ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
    // One read covers the probe and the session that follows it.
    EXPECT_EQ(m_keys->reads, 1);
}

TEST_F(RunTest, ConfigurationProblemsEndTheRun) {
    auto config = m_cloud->config();
    // This choice offers no separate translation service, which the chosen recognition engine
    // needs, so the run ends with a configuration error.
    config["mt"]["engine"] = "soniox-fused";
    write_config(config);
    EXPECT_EQ(error_of(run_route(speaking, mine()).status),
              "所选识别引擎需要独立翻译服务，请在配置文件中选择 MT 引擎。");

    // The temporary stream closes at the end of this statement, so the broken text is on disk
    // before the run reads it.
    std::ofstream(m_dir / "config.json") << "{";
    EXPECT_TRUE(error_of(run_route(speaking, mine()).status).starts_with("config.json 解析失败："));
    // Counts over both runs: each problem was found before a microphone was opened.
    EXPECT_EQ(m_audio->sources_opened(), 0U);
}

} // namespace
} // namespace parlox::studio::test
