/*
 * Checks probe(), which speaks a short text through a session and says in words whether audio came
 * back, and pick_tts_engine(), which chooses an engine by such a probe. Both run against simulated
 * services. PickTest writes the simulators' URLs into the configuration and grants keys through a
 * resolver, so a test decides which engine can work by the server it names and the keys it allows.
 * The simulators' connection counts then show whether an engine was contacted at all.
 */
#include "parlox/mockcloud/cartesia.hpp"
#include "parlox/mockcloud/minimax.hpp"
#include "parlox/tts/probe.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace parlox::tts {
namespace {

using namespace std::chrono_literals;
using mockcloud::CartesiaSimulator;
using mockcloud::MiniMaxAnswer;
using mockcloud::MiniMaxScript;
using mockcloud::MiniMaxSimulator;

// The language decides what the probe says: for "zh" it is 你好, the text from which the test below
// works out the expected sample count.
Result<std::string> probe_minimax(const MiniMaxSimulator& simulator, ProbeLimits limits = {}) {
    auto options = TtsBuildOptions("zh", "").with_endpoint({simulator.url()});
    auto session = build("minimax-speech", simulator.api_key(), options);
    EXPECT_TRUE(session.has_value());
    return test::run_task(probe(std::move(*session), options, limits));
}

TEST(TtsProbe, ThreeOutcomesAgainstTheService) {
    MiniMaxSimulator speaking;
    auto reached = probe_minimax(speaking);
    ASSERT_TRUE(reached.has_value()) << reached.error();
    // The elapsed time differs from run to run and is matched as digits only, while the sample
    // count has to be exactly that of the tone.
    auto samples = std::to_string(MiniMaxSimulator::tone("你好").size());
    EXPECT_TRUE(std::regex_match(*reached, std::regex("端点可达（\\d+ms，" + samples + " 样本）")))
        << *reached;
    // The probe must end the task it opened, not just take the audio and leave. The server may
    // note this slightly later, hence the polling.
    EXPECT_TRUE(test::eventually([&] {
        auto tasks = speaking.tasks();
        return tasks.size() == 1 && tasks[0].finished;
    }));

    // The answer is final and carries no error, yet holds no samples. The probe must treat that as
    // a failure, not as an engine reached with 0 samples.
    MiniMaxSimulator empty(MiniMaxScript{
        .answers = {MiniMaxAnswer::raw({R"({"event":"task_continued","data":{"audio":""},)"
                                        R"("is_final":true})"})}});
    EXPECT_EQ(probe_minimax(empty).error(), "没有拿到音频（可能被限流或 Key 无该模型权限）");

    MiniMaxSimulator silent(
        MiniMaxScript{.answers = {MiniMaxAnswer::of(MiniMaxAnswer::Kind::Silence)}});
    // The wait is cut to 300 ms, polled every 20 ms, to keep the test short; the wording does not
    // follow the limit and still names 15 seconds.
    EXPECT_EQ(probe_minimax(silent, {.audio_wait = 300ms, .poll_interval = 20ms}).error(),
              "探活超时（15 秒没等到音频）");
}

// Two engines behind simulators, named in the configuration by their endpoints.
struct PickTest : ::testing::Test {
    // As fixture members the servers are new for each test, so connection counts start at zero,
    // and they outlive the run inside pick().
    MiniMaxSimulator refusing{MiniMaxScript{.greeting = MiniMaxScript::Greeting::BaseRespError,
                                            .greeting_message = "invalid api key"}};
    MiniMaxSimulator minimax;
    CartesiaSimulator cartesia;

    // The MiniMax server is a parameter so that the same engine name can lead to the refusing
    // server or to the working one.
    AppConfig config(std::string engine, const MiniMaxSimulator& minimax_sim) {
        AppConfig out;
        out.tts.engine = std::move(engine);
        out.credentials["minimax-speech"].extra["endpoint"] = minimax_sim.url();
        out.credentials["cartesia-sonic"].extra["endpoint"] = cartesia.url();
        return out;
    }

    // Keys for the engines named; the others have none.
    TtsKeyResolver keys(std::vector<std::string> engines) {
        return
            [this, engines](std::string_view engine, std::string_view account) -> Result<ApiKey> {
                if (std::ranges::find(engines, engine) == engines.end())
                    return fail("no key");
                // An engine without a key has returned by now, so an unknown name such as "espeak"
                // never reaches this lookup, which needs a known engine.
                EXPECT_EQ(account, TtsEngineSpec::find(engine)->credential_key);
                return key_of(engine);
            };
    }
    // `refusing` is offered the key of `minimax` too; its script turns down the greeting in any
    // case.
    ApiKey key_of(std::string_view engine) const {
        return {engine == "cartesia-sonic" ? cartesia.api_key() : minimax.api_key(),
                KeyOrigin::Vault};
    }

    Result<TtsPick> pick(AppConfig cfg, TtsKeyResolver resolver) {
        return test::run_task(pick_tts_engine(std::move(cfg), "vi", std::move(resolver)));
    }
};

TEST_F(PickTest, ConfiguredEngineFirst) {
    auto picked =
        pick(config("cartesia-sonic", minimax), keys({"minimax-speech", "cartesia-sonic"}));
    ASSERT_TRUE(picked.has_value()) << picked.error();
    // The run speaks with the key the probe found; it is not looked up again.
    EXPECT_EQ(*picked, (TtsPick{.engine_id = "cartesia-sonic",
                                .key = key_of("cartesia-sonic"),
                                .switch_notice = std::nullopt}));
    // MiniMax has a key as well, but must not be contacted once the configured engine has
    // answered.
    EXPECT_EQ(minimax.connections(), 0U);
}

TEST_F(PickTest, FailedProbeSwitchesWithANotice) {
    auto picked =
        pick(config("minimax-speech", refusing), keys({"minimax-speech", "cartesia-sonic"}));
    ASSERT_TRUE(picked.has_value()) << picked.error();
    EXPECT_EQ(picked->engine_id, "cartesia-sonic");
    // The notice joins the failed engine's id, its complete probe error and the display name of
    // the replacement. The key ring is mentioned because key_of() sets the origin to Vault.
    EXPECT_EQ(
        picked->switch_notice,
        "TTS 引擎 minimax-speech 不可用（MiniMax 连接失败：API Key 被拒绝（系统密钥环中保存的 "
        "Key；1004: invalid api key）），已自动切换到 Cartesia Sonic 3.6（对照 / 备份）");
}

TEST_F(PickTest, EngineWithoutKeyIsSkippedSilently) {
    auto picked = pick(config("minimax-speech", minimax), keys({"cartesia-sonic"}));
    ASSERT_TRUE(picked.has_value()) << picked.error();
    // Unlike a failed probe, a missing key leaves switch_notice empty even though the engine
    // differs from the configured one.
    EXPECT_EQ(*picked, (TtsPick{.engine_id = "cartesia-sonic",
                                .key = key_of("cartesia-sonic"),
                                .switch_notice = std::nullopt}));
    EXPECT_EQ(minimax.connections(), 0U);
}

TEST_F(PickTest, NoEngineAnswers) {
    // Without keys nothing is probed, so nothing follows the colon; the resolver's "no key" is not
    // passed on. In the second call Cartesia is again left out, and MiniMax's probe error is the
    // only one listed.
    EXPECT_EQ(pick(config("minimax-speech", minimax), keys({})).error(),
              "没有可用的 TTS 引擎（minimax-speech）：");
    EXPECT_EQ(pick(config("minimax-speech", refusing), keys({"minimax-speech"})).error(),
              "没有可用的 TTS 引擎（minimax-speech）：MiniMax 连接失败：API Key "
              "被拒绝（系统密钥环中保存的 "
              "Key；1004: invalid api key）");
    // An unknown configured engine is skipped; the others are still tried.
    auto picked = pick(config("espeak", minimax), keys({"minimax-speech"}));
    ASSERT_TRUE(picked.has_value()) << picked.error();
    EXPECT_EQ(picked->engine_id, "minimax-speech");
}

} // namespace
} // namespace parlox::tts
