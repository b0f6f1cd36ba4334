/*
 * Runs the speech probe against a scripted session and checks both the text it returns and how it
 * treats the session. A test fills a Script with answers, run() hands it to probe() inside a
 * ScriptedTts and blocks until the coroutine ends, and the test then looks at what the session
 * recorded. The Script is held by shared_ptr on both sides because the probe owns the session and
 * destroys it, so the Script is all that is left to inspect.
 */
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/tts/probe.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

namespace parlox::tts {
namespace {

using namespace std::chrono_literals;
using Next = Result<std::optional<TtsChunk>>;

// Plays back a fixed list of next_chunk answers, then "nothing ready" for ever.
struct Script {
    // Left at their defaults, both steps succeed, so a test sets only the one that it wants to
    // fail.
    Status connect;
    Status synthesize;
    // Always given a new deque: assigning into the old one element by element makes g++ 12
    // warn falsely inside std::expected once optimising.
    std::deque<Next> answers;
    // What the session saw.
    std::vector<TtsConfig> requests;
    bool finished = false;
    // Set by the session's destructor: shows that the probe has let go of the session by the time
    // run() returns.
    bool dropped = false;
};

class ScriptedTts final : public TtsSession {
public:
    explicit ScriptedTts(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    ~ScriptedTts() override { m_script->dropped = true; }

    std::string_view id() const override { return "scripted"; }
    std::uint32_t sample_rate() const override { return 24000; }
    Task<Status> connect() override { co_return m_script->connect; }
    Task<Status> synthesize(TtsConfig config) override {
        m_script->requests.push_back(std::move(config));
        co_return m_script->synthesize;
    }
    Task<Next> next_chunk() override {
        // Next{} is a success holding an empty optional, which keeps "not ready yet" apart from an
        // error and from a chunk without samples.
        if (m_script->answers.empty())
            co_return Next{};
        auto next = std::move(m_script->answers.front());
        m_script->answers.pop_front();
        co_return next;
    }
    Task<Status> finish() override {
        m_script->finished = true;
        // Fails on purpose after recording the call, so the counting test also shows that a failed
        // finish does not spoil a good result.
        co_return fail("finish failures are ignored");
    }

private:
    std::shared_ptr<Script> m_script;
};

Next chunk(std::size_t samples, bool is_final) {
    return std::optional<TtsChunk>{
        TtsChunk{std::vector<std::int16_t>(samples, 7), 24000, is_final}};
}

struct ProbeTest : ::testing::Test {
    Runtime runtime{1};
    std::shared_ptr<Script> script = std::make_shared<Script>();

    Result<std::string> run(ProbeLimits limits = {.audio_wait = 200ms, .poll_interval = 1ms}) {
        return block_on(runtime, probe(std::make_unique<ScriptedTts>(script),
                                       TtsBuildOptions("vi", "voice-1"), limits));
    }
};

TEST_F(ProbeTest, CountsSamplesUntilTheFinalChunk) {
    // 100 + 20 + 0 makes the 120 samples of the message; the empty answers between them neither
    // count nor end the probe.
    script->answers = std::deque<Next>{Next{},           chunk(100, false), Next{},
                                       chunk(20, false), chunk(0, true),    chunk(999, false)};
    auto result = run();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(std::regex_match(*result, std::regex("端点可达（\\d+ms，120 样本）"))) << *result;
    ASSERT_EQ(script->requests.size(), 1U);
    EXPECT_EQ(script->requests[0].text, "你好");
    EXPECT_EQ(script->requests[0].voice, "voice-1");
    EXPECT_EQ(script->requests[0].language, "vi");
    EXPECT_EQ(script->requests[0].speed, 1.0F);
    EXPECT_FALSE(script->requests[0].continuation);
    EXPECT_TRUE(script->finished);
    EXPECT_TRUE(script->dropped);
    EXPECT_EQ(script->answers.size(), 1U); // nothing read past the final chunk
}

TEST_F(ProbeTest, FinalChunkWithoutSamples) {
    // A final chunk with a total of zero gives its own error, not the one for running out of time.
    script->answers = std::deque<Next>{chunk(0, false), chunk(0, true)};
    EXPECT_EQ(run().error(), "没有拿到音频（可能被限流或 Key 无该模型权限）");
}

TEST_F(ProbeTest, NoAudioBeforeTheDeadline) {
    EXPECT_EQ(run({.audio_wait = 50ms, .poll_interval = 5ms}).error(),
              "探活超时（15 秒没等到音频）");
    // After a timeout the session is destroyed without finish being called.
    EXPECT_FALSE(script->finished);
    EXPECT_TRUE(script->dropped);
}

TEST_F(ProbeTest, SessionErrorsEndTheProbe) {
    script->connect = fail("连不上");
    EXPECT_EQ(run().error(), "连不上");
    EXPECT_TRUE(script->requests.empty());

    // Each case needs a new Script, as the old one still carries its failure.
    script = std::make_shared<Script>();
    script->synthesize = fail("发不出去");
    EXPECT_EQ(run().error(), "发不出去");

    script = std::make_shared<Script>();
    // The ten samples already received do not rescue the probe: the later error is returned in
    // place of a count.
    script->answers = std::deque<Next>{chunk(10, false), Next{fail("断了")}};
    EXPECT_EQ(run().error(), "断了");
    EXPECT_TRUE(script->dropped);
}

} // namespace
} // namespace parlox::tts
