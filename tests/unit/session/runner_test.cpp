/*
 * Runs whole sessions through SessionRunner::run_conversation with doubles for the source,
 * recogniser, translator, synthesiser and sink, then checks the events, the samples and the
 * teardown. A test builds its input and playback and mostly passes them to run(), which blocks
 * until the session ends and returns its result with the collected events. The session takes the
 * doubles over, so what a test needs afterwards goes through a shared Probe or recorder. Each
 * engine double has one odd behaviour, such as never ending, failing or being slow, which puts the
 * trouble in a single stage.
 */
#include "parlox/fakes/fake_mt.hpp"
#include "parlox/fakes/fake_stt.hpp"
#include "parlox/fakes/fake_tts.hpp"
#include "parlox/fakes/scripted_source.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/session/runner.hpp"
#include "support/paced_source.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace parlox {
namespace {

using namespace std::chrono_literals;
using S = PipelineState;

// What the doubles below saw, shared with the test after the run took them.
struct Probe {
    // The fields are atomic because the doubles write them on runtime threads while a test may be
    // reading, as the test that drops a run does with alive.
    std::atomic<bool> source_closed{false};
    std::atomic<bool> sink_closed{false};
    std::atomic<bool> playback_finished{false};
    std::atomic<int> alive{0}; // doubles not yet destroyed
    std::atomic<std::size_t> samples_written{0};
};

class ProbedSource final : public AudioSource {
public:
    ProbedSource(std::shared_ptr<Probe> probe, ScriptedSource inner)
        : m_probe(std::move(probe)), m_inner(std::move(inner)) {
        // Paired with the decrement in the destructor, here and in ProbedSink, so a source and a
        // sink together make 2 until the session lets them go.
        ++m_probe->alive;
    }
    ~ProbedSource() override { --m_probe->alive; }
    std::uint32_t sample_rate() const override { return m_inner.sample_rate(); }
    std::uint16_t channels() const override { return m_inner.channels(); }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override {
        return m_inner.next_block();
    }
    Task<void> close() override {
        // Only records the call; the scripted source inside is not closed.
        m_probe->source_closed = true;
        co_return;
    }

private:
    std::shared_ptr<Probe> m_probe;
    ScriptedSource m_inner;
};

class ProbedSink final : public AudioSink {
public:
    // The defaults give a 48 kHz sink that takes samples at once and closes without error. A test
    // passes a failed close_result to spoil the end, a rate of 0 to spoil the start, or a write
    // time to act as a slow device.
    explicit ProbedSink(std::shared_ptr<Probe> probe, Status close_result = {},
                        std::uint32_t rate = 48000, Duration write_time = {})
        : m_probe(std::move(probe)), m_close_result(std::move(close_result)), m_rate(rate),
          m_write_time(write_time) {
        ++m_probe->alive;
    }
    ~ProbedSink() override { --m_probe->alive; }
    std::uint32_t sample_rate() const override { return m_rate; }
    // Takes as long as playing would, like a sink whose queue is full.
    Task<Status> write(std::span<const std::int16_t> samples) override {
        if (m_write_time > Duration::zero())
            co_await sleep_for(m_write_time);
        // Counted after the wait, so a write that is cancelled halfway adds nothing. These are
        // samples at the sink's rate, after any resampling.
        m_probe->samples_written += samples.size();
        co_return Status{};
    }
    Task<Status> finish_playback() override {
        m_probe->playback_finished = true;
        co_return Status{};
    }
    Task<Status> close() override {
        // Set before the result is given, so a close that fails still counts as called.
        m_probe->sink_closed = true;
        co_return m_close_result;
    }

private:
    std::shared_ptr<Probe> m_probe;
    Status m_close_result;
    std::uint32_t m_rate;
    Duration m_write_time;
};

// Synthesis whose chunks never end for the first `endless` requests: each poll yields a
// short non-final chunk. Later requests get one final chunk.
class EndlessTts final : public tts::TtsSession {
public:
    // By default no request gets past the limit and every sentence is endless; EndlessTts(1) makes
    // only the first one so.
    explicit EndlessTts(int endless = std::numeric_limits<int>::max()) : m_endless(endless) {}
    std::string_view id() const override { return "endless"; }
    std::uint32_t sample_rate() const override { return 24000; }
    Task<Status> connect() override { co_return Status{}; }
    Task<Status> synthesize(tts::TtsConfig) override {
        // With m_endless at 1, the first request compares 1 > 1 and stays endless; the second
        // compares 2 > 1 and gets its final chunk.
        m_final_pending = ++m_requests > m_endless;
        co_return Status{};
    }
    Task<Result<std::optional<tts::TtsChunk>>> next_chunk() override {
        // Reached by a limited request whose final chunk has gone out. An endless request fails
        // the first test and goes on to yield another chunk.
        if (m_requests > m_endless && !m_final_pending)
            co_return std::optional<tts::TtsChunk>{};
        // Takes the mark and clears it in one step, so a final chunk is given once. Each chunk is
        // 24 samples, 1 ms at 24 kHz.
        const bool last = std::exchange(m_final_pending, false);
        co_return std::optional<tts::TtsChunk>{
            tts::TtsChunk{std::vector<std::int16_t>(24, 100), 24000, last}};
    }
    Task<Status> finish() override { co_return Status{}; }

private:
    int m_endless;
    int m_requests = 0;
    bool m_final_pending = false;
};

// A translator that never answers, so the processing stage stays busy.
class StuckProvider final : public mt::TranslationProvider {
public:
    std::string_view id() const override { return "stuck"; }
    Task<mt::TranslationOutcome> translate(mt::TranslationRequest) override {
        // Far longer than the test, so the wait ends by cancellation and not with the answer
        // below.
        co_await sleep_for(1h);
        co_return std::unexpected(mt::TranslationError::timeout());
    }
};

// Synthesis whose whole sentence is ready at once: `chunks` chunks, the last one final.
class ReadyTts final : public tts::TtsSession {
public:
    explicit ReadyTts(int chunks) : m_chunks(chunks) {}
    std::string_view id() const override { return "ready"; }
    std::uint32_t sample_rate() const override { return 24000; }
    Task<Status> connect() override { co_return Status{}; }
    Task<Status> synthesize(tts::TtsConfig) override {
        m_left = m_chunks;
        co_return Status{};
    }
    Task<Result<std::optional<tts::TtsChunk>>> next_chunk() override {
        if (m_left == 0)
            co_return std::optional<tts::TtsChunk>{};
        // Counted down before the chunk is built, so the one that brings m_left to 0 is marked
        // final: with 8 chunks, the eighth. Each holds 2400 samples, 100 ms at 24 kHz.
        --m_left;
        co_return std::optional<tts::TtsChunk>{
            tts::TtsChunk{std::vector<std::int16_t>(2400, 100), 24000, m_left == 0}};
    }
    Task<Status> finish() override { co_return Status{}; }

private:
    int m_chunks;
    int m_left = 0;
};

// A translator whose library throws, as a JSON reader does on a number out of range.
class ThrowingProvider final : public mt::TranslationProvider {
public:
    std::string_view id() const override { return "throwing"; }
    Task<mt::TranslationOutcome> translate(mt::TranslationRequest) override {
        throw std::out_of_range("number overflow parsing '1e999'");
        // Not reached, but this co_return makes the function a coroutine, so the exception comes
        // out where the task is awaited and not from the call itself.
        co_return std::unexpected(mt::TranslationError::timeout());
    }
};

// Recognition that says what it was given, one event per call, then finishes.
class ListedStt final : public stt::SttSession {
public:
    explicit ListedStt(std::vector<stt::SttEvent> events)
        : m_events(events.begin(), events.end()) {}
    std::string_view id() const override { return "listed"; }
    Task<Status> connect() override { co_return Status{}; }
    Task<Status> send_audio(std::span<const std::int16_t>) override { co_return Status{}; }
    Task<std::optional<stt::SttEvent>> next_event() override {
        if (m_events.empty())
            co_return std::nullopt;
        auto event = std::move(m_events.front());
        m_events.pop_front();
        co_return event;
    }
    Task<Status> finish() override { co_return Status{}; }

private:
    std::deque<stt::SttEvent> m_events;
};

// Recognition that cannot connect; given a handle, it stops the session first, as a
// teardown racing the connection would.
class FailingStt final : public stt::SttSession {
public:
    explicit FailingStt(std::optional<SessionHandle> stop_first = std::nullopt)
        : m_stop_first(std::move(stop_first)) {}
    std::string_view id() const override { return "failing"; }
    Task<Status> connect() override {
        // Stops before failing, so that the stop is already set when the session sees the error.
        if (m_stop_first)
            m_stop_first->stop();
        co_return fail("连接识别服务失败");
    }
    Task<Status> send_audio(std::span<const std::int16_t>) override { co_return Status{}; }
    Task<std::optional<stt::SttEvent>> next_event() override { co_return std::nullopt; }
    Task<Status> finish() override { co_return Status{}; }

private:
    std::optional<SessionHandle> m_stop_first;
};

// Recognition that says each event once it has heard so many milliseconds of audio.
class HearingStt final : public stt::SttSession {
public:
    struct Heard {
        // Counts audio received, not time passed. The script must be in rising order, as
        // next_event() looks only at the front entry.
        std::uint64_t after_ms;
        stt::SttEvent event;
    };
    explicit HearingStt(std::vector<Heard> script) : m_script(script.begin(), script.end()) {}
    std::string_view id() const override { return "hearing"; }
    Task<Status> connect() override { co_return Status{}; }
    Task<Status> send_audio(std::span<const std::int16_t> samples) override {
        m_samples += samples.size();
        co_return Status{};
    }
    Task<std::optional<stt::SttEvent>> next_event() override {
        // At 16 kHz mono a millisecond is 16 samples, so an event at 300 ms is due once 4800 have
        // come in. An empty result here may only mean that nothing is due yet, so a later call can
        // still give an event.
        if (m_script.empty() || m_script.front().after_ms * 16 > m_samples)
            co_return std::nullopt;
        auto event = std::move(m_script.front().event);
        m_script.pop_front();
        co_return event;
    }
    Task<Status> finish() override {
        // Makes the rest of the script due at once, so nothing is left unsaid when the audio ends.
        // Half the maximum leaves room for further samples to be added without wrapping round to a
        // small count.
        m_samples = std::numeric_limits<std::uint64_t>::max() / 2;
        co_return Status{};
    }

private:
    std::deque<Heard> m_script;
    std::uint64_t m_samples = 0;
};

// Synthesis that fails at its first chunk.
class FailingTts final : public tts::TtsSession {
public:
    std::string_view id() const override { return "failing"; }
    std::uint32_t sample_rate() const override { return 24000; }
    Task<Status> connect() override { co_return Status{}; }
    Task<Status> synthesize(tts::TtsConfig) override { co_return Status{}; }
    // The request itself was accepted, so the failure comes after synthesis has begun and before
    // any sample exists.
    Task<Result<std::optional<tts::TtsChunk>>> next_chunk() override { co_return fail("连接断开"); }
    Task<Status> finish() override { co_return Status{}; }
};

// A translator that takes its time.
class SlowProvider final : public mt::TranslationProvider {
public:
    explicit SlowProvider(Duration pause) : m_pause(pause) {}
    std::string_view id() const override { return "slow"; }
    Task<mt::TranslationOutcome> translate(mt::TranslationRequest request) override {
        co_await sleep_for(m_pause);
        // The request is a parameter by value, so it lives in this frame across the pause. The
        // answer is the one FakeMtProvider gives, only later.
        co_return co_await m_inner.translate(std::move(request));
    }

private:
    Duration m_pause;
    FakeMtProvider m_inner;
};

// What a run returned, with a copy of the events the observer holds once it has ended.
struct RunLog {
    Status result;
    std::vector<SessionEvent> events;

    std::vector<S> states() const {
        std::vector<S> out;
        for (auto& event : events) {
            if (auto* state = std::get_if<SessionEvent::State>(&event.value)) {
                out.push_back(state->state);
            }
        }
        return out;
    }
    // Picks out one kind of event in the order it was observed. The items are copies, so a test
    // may filter them without touching the log.
    template <typename T> std::vector<T> all() const {
        std::vector<T> out;
        for (auto& event : events) {
            if (auto* item = std::get_if<T>(&event.value)) {
                out.push_back(*item);
            }
        }
        return out;
    }
};

struct RunnerTest : ::testing::Test {
    Runtime runtime{2};
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::shared_ptr<CollectingObserver> observer = std::make_shared<CollectingObserver>();
    // Copies share one flag, so a test or a double can stop the session that run() started with
    // this handle.
    SessionHandle handle;

    // The source gives 48 kHz stereo and the recogniser takes 16 kHz mono, so these runs also pass
    // through the conversion between them. Without a translator the pointer is null, which fused
    // mode accepts and decoupled mode reports as a failure.
    SessionInput input(std::vector<std::uint64_t> segments, std::vector<ScriptedUtterance> script,
                       std::shared_ptr<mt::TranslationProvider> translator = nullptr) {
        return SessionInput{
            std::make_unique<ProbedSource>(probe, ScriptedSource(48000, 2, std::move(segments))),
            std::make_unique<FakeStt>(FakeStt(std::move(script)).with_format(16000, 1)),
            std::move(translator)};
    }

    // Uses the probe that is current at the call. A test that needs other sink settings builds its
    // Playback itself.
    Playback playback(std::unique_ptr<tts::TtsSession> tts = std::make_unique<FakeTts>()) {
        return Playback{std::move(tts), std::make_unique<ProbedSink>(probe)};
    }

    RunLog run(SessionConfig config, SessionInput in, std::optional<Playback> out,
               RunnerLimits limits = {}) {
        auto result = block_on(
            runtime, SessionRunner::run_conversation(std::move(config), std::move(in),
                                                     std::move(out), observer, handle, limits));
        // The observer belongs to the fixture and keeps its events, so a second run in the same
        // test also returns those of the first.
        return RunLog{std::move(result), observer->events()};
    }
};

// Decoupled mode translates through the TranslationProvider. A default SessionConfig is fused: the
// translation comes with the recogniser's final text.
SessionConfig decoupled() {
    return SessionConfig{.engine_mode = EngineMode::Decoupled};
}

TEST_F(RunnerTest, SpeaksEachSentenceInOrder) {
    auto recorder = std::make_shared<TtsRecorder>();
    auto result = run(decoupled(),
                      input({300, 300}, {{"你好", std::nullopt, 200}, {"再见", std::nullopt, 200}},
                            std::make_shared<FakeMtProvider>()),
                      playback(std::make_unique<FakeTts>(FakeTts().with_recorder(recorder))));

    ASSERT_TRUE(result.result.has_value()) << result.result.error();
    // Each sentence is one step to Translating and back. Stopping follows the second return to
    // Listening, so teardown starts only after both are done.
    EXPECT_EQ(result.states(),
              (std::vector<S>{S::Connecting, S::Listening, S::Translating, S::Listening,
                              S::Translating, S::Listening, S::Stopping, S::Idle}));
    auto finals = result.all<SessionEvent::Caption>();
    // Partials are captions too and share the id of their final, so they are taken out before
    // counting.
    std::erase_if(finals, [](auto& c) { return !c.is_final; });
    ASSERT_EQ(finals.size(), 2U);
    EXPECT_EQ(finals[0].id, 1U);
    EXPECT_EQ(finals[0].source_text, "你好");
    EXPECT_EQ(finals[0].translated_text, FakeMtProvider::rewrite("你好"));
    EXPECT_EQ(finals[1].id, 2U);
    EXPECT_EQ(recorder->texts, (std::vector<std::string>{FakeMtProvider::rewrite("你好"),
                                                         FakeMtProvider::rewrite("再见")}));
    EXPECT_EQ(result.all<SessionEvent::Latency>().size(), 2U);
    EXPECT_FALSE(result.all<SessionEvent::Level>().empty());
    // Two 7-character translations, 280 ms each at 24 kHz, doubled to 48 kHz; the flush
    // adds the last few held-back samples.
    EXPECT_GE(probe->samples_written.load(), 2U * 13440U);
    EXPECT_LE(probe->samples_written.load(), 2U * 13440U + 64U);
    EXPECT_TRUE(probe->playback_finished);
    EXPECT_TRUE(probe->source_closed);
    EXPECT_TRUE(probe->sink_closed);
}

TEST_F(RunnerTest, SourceThatEndsAtOnce) {
    auto result = run(decoupled(), input({}, {}, std::make_shared<FakeMtProvider>()), playback());
    ASSERT_TRUE(result.result.has_value());
    // No sentence means no Translating, yet the sink is still asked to finish playing.
    EXPECT_EQ(result.states(), (std::vector<S>{S::Connecting, S::Listening, S::Stopping, S::Idle}));
    EXPECT_TRUE(probe->playback_finished);
}

TEST_F(RunnerTest, FusedWithoutServiceTranslationWarnsAndStaysSilent) {
    // The utterance has no translation and fused mode has no translator to ask, so the caption
    // closes with an empty text, one warning goes out and nothing is synthesised.
    auto result = run(SessionConfig{}, input({100}, {{"你好", std::nullopt, 10}}), playback());
    ASSERT_TRUE(result.result.has_value());
    auto captions = result.all<SessionEvent::Caption>();
    ASSERT_FALSE(captions.empty());
    EXPECT_TRUE(captions.back().is_final);
    EXPECT_EQ(captions.back().translated_text, "");
    EXPECT_EQ(result.all<SessionEvent::Notice>(), std::vector{empty_translation_notice()});
    EXPECT_EQ(probe->samples_written.load(), 0U);
    EXPECT_TRUE(result.all<SessionEvent::Latency>().empty());
}

TEST_F(RunnerTest, BlankFinalOnlyMovesTheState) {
    // The text is a space and U+3000, the ideographic space: blank though not empty. Its
    // translation must not show as a final caption.
    auto result = run(SessionConfig{}, input({100}, {{" \u3000", "x", 10}}), playback());
    ASSERT_TRUE(result.result.has_value());
    for (auto& caption : result.all<SessionEvent::Caption>()) {
        EXPECT_FALSE(caption.is_final);
    }
    // Translating is entered but not left for Listening, since there is no sentence to finish;
    // Stopping follows straight from it.
    EXPECT_EQ(result.states(),
              (std::vector<S>{S::Connecting, S::Listening, S::Translating, S::Stopping, S::Idle}));
}

TEST_F(RunnerTest, WithoutPlaybackThereIsNoLatency) {
    auto result = run(SessionConfig{}, input({100}, {{"你好", "hi", 10}}), std::nullopt);
    ASSERT_TRUE(result.result.has_value());
    EXPECT_TRUE(result.all<SessionEvent::Latency>().empty());
    EXPECT_EQ(result.all<SessionEvent::Caption>().back().translated_text, "hi");
}

struct FailureCase {
    const char* name;
    SessionConfig config;
    bool failing_connect;
    std::string expected;
    // Last and defaulted, so only the case with a bad sink has to name it.
    std::uint32_t sink_rate = 48000;
};

TEST_F(RunnerTest, FailuresEndTheRunWithTheirText) {
    const std::vector<FailureCase> cases{
        {"recognition connect", SessionConfig{}, true, "连接识别服务失败"},
        {"decoupled without translator", decoupled(), false, "解耦模式缺少 MT 引擎"},
        {"sink without a rate", SessionConfig{}, false, "采样率必须为正", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh probe for each case; otherwise the closed flags left by an earlier case would
        // satisfy the checks of the next.
        probe = std::make_shared<Probe>();
        // No translator is given, which is what the decoupled case needs in order to fail.
        auto in = input({100}, {{"你好", std::nullopt, 10}});
        if (c.failing_connect) {
            in.stt = std::make_unique<FailingStt>();
        }
        auto result = run(c.config, std::move(in),
                          Playback{std::make_unique<FakeTts>(),
                                   std::make_unique<ProbedSink>(probe, Status{}, c.sink_rate)});
        ASSERT_FALSE(result.result.has_value());
        EXPECT_EQ(result.result.error(), c.expected);
        EXPECT_TRUE(probe->source_closed);
        EXPECT_TRUE(probe->sink_closed);
        // Idle as the last state marks a clean end, so a failed run must not show it. The list may
        // be empty, as a run can fail before it reports any state.
        EXPECT_TRUE(result.states().empty() || result.states().back() != S::Idle);
    }
}

// The stop is looked at first: what the work met while being torn down is no failure.
TEST_F(RunnerTest, FailureAfterAStopEndsTheRunCleanly) {
    auto in = input({100}, {});
    // Gets the fixture's own handle, so the recogniser stops this very session and then returns
    // its error.
    in.stt = std::make_unique<FailingStt>(handle);
    auto result = run(SessionConfig{}, std::move(in), playback());
    ASSERT_TRUE(result.result.has_value()) << result.result.error();
    EXPECT_EQ(result.states().back(), S::Idle);
    EXPECT_TRUE(probe->source_closed && probe->sink_closed);
}

TEST_F(RunnerTest, FailedSinkCloseSkipsStopAndReset) {
    auto in = input({}, {});
    auto result = run(SessionConfig{}, std::move(in),
                      Playback{std::make_unique<FakeTts>(),
                               std::make_unique<ProbedSink>(probe, fail("设备已拔出"))});
    ASSERT_FALSE(result.result.has_value());
    EXPECT_EQ(result.result.error(), "设备已拔出");
    // Neither Stopping nor Idle appears: the sink is closed before both, and its error ends the
    // run there.
    EXPECT_EQ(result.states(), (std::vector<S>{S::Connecting, S::Listening}));
}

TEST_F(RunnerTest, BacklogOfFinalsStopsTheSession) {
    // All 300 finals are due at once while the translator holds on to the first. The rest pile up
    // until the session gives up with an error, instead of waiting or dropping sentences in
    // silence.
    std::vector<ScriptedUtterance> script(300, ScriptedUtterance{"句子", std::nullopt, 0});
    auto result =
        run(decoupled(), input({100}, std::move(script), std::make_shared<StuckProvider>()),
            playback());
    ASSERT_FALSE(result.result.has_value());
    EXPECT_EQ(result.result.error(), "翻译或播报积压过多，会话已停止");
}

TEST_F(RunnerTest, StopDuringSynthesisEndsCleanly) {
    // Needs a thread of its own because run() blocks this one. The 300 ms let the session get as
    // far as the synthesis, which would not end by itself.
    std::thread stopper([this] {
        std::this_thread::sleep_for(300ms);
        handle.stop();
    });
    auto result = run(SessionConfig{}, input({100}, {{"你好", "hi", 10}}),
                      playback(std::make_unique<EndlessTts>()));
    // Joined before the first ASSERT, which leaves the test on failure: destroying a thread that
    // is still joinable terminates the program.
    stopper.join();
    ASSERT_TRUE(result.result.has_value());
    auto states = result.states();
    ASSERT_GE(states.size(), 2U);
    // Only the last two states are checked, as how far the session got before the stop depends on
    // timing.
    EXPECT_EQ(states[states.size() - 2], S::Stopping);
    EXPECT_EQ(states.back(), S::Idle);
    EXPECT_TRUE(result.all<SessionEvent::Latency>().empty());
}

TEST_F(RunnerTest, EndlessSynthesisTimesOutAndTheNextSentenceFollows) {
    // The first sentence stays endless and is cut off at 300 ms with a notice; the second gets its
    // final chunk and ends normally.
    auto result =
        run(SessionConfig{}, input({100}, {{"一", "one", 10}, {"二", "two", 10}}),
            playback(std::make_unique<EndlessTts>(1)), RunnerLimits{.synthesis_limit = 300ms});
    ASSERT_TRUE(result.result.has_value());
    EXPECT_EQ(result.all<SessionEvent::Notice>(), (std::vector{tts_timeout_notice()}));
    // The sentence that was cut off reports its latency as well, hence two.
    EXPECT_EQ(result.all<SessionEvent::Latency>().size(), 2U);
}

// The limit is on the wait for the service: a sentence whose speech is all there plays to
// its end however long the sink takes to play it.
TEST_F(RunnerTest, PlayingASentenceDoesNotCountAgainstTheSynthesisLimit) {
    // Eight chunks at 60 ms a write make at least 480 ms of playing, over twice the 200 ms limit,
    // so counting that time would cut the sentence short.
    const int chunks = 8;
    auto result = run(SessionConfig{}, input({100}, {{"一", "one", 10}}),
                      Playback{std::make_unique<ReadyTts>(chunks),
                               std::make_unique<ProbedSink>(probe, Status{}, 24000, 60ms)},
                      RunnerLimits{.synthesis_limit = 200ms});
    ASSERT_TRUE(result.result.has_value()) << result.result.error();
    EXPECT_EQ(result.all<SessionEvent::Notice>(), std::vector<SessionEvent::Notice>{});
    // Sink and synthesiser both run at 24 kHz, so the count is exact: 8 times 2400 is 19200, with
    // no resampler tail.
    EXPECT_EQ(probe->samples_written.load(), chunks * 2400U);
    EXPECT_EQ(result.all<SessionEvent::Latency>().size(), 1U);
}

// An exception from a library below the engines ends the run with a failure text, and the
// source and the sink are closed all the same.
TEST_F(RunnerTest, AnExceptionBelowTheEnginesEndsTheRunAndClosesEverything) {
    auto result =
        run(decoupled(),
            input({100}, {{"你好", std::nullopt, 10}}, std::make_shared<ThrowingProvider>()),
            playback());
    ASSERT_FALSE(result.result.has_value());
    // Looks for a part of the text only, which leaves open what the session puts around the
    // exception's own message.
    EXPECT_NE(result.result.error().find("number overflow"), std::string::npos)
        << result.result.error();
    EXPECT_TRUE(probe->source_closed);
    EXPECT_TRUE(probe->sink_closed);
}

// A final that turns out blank closes the line its partials opened, so the next sentence
// starts a line of its own.
TEST_F(RunnerTest, BlankFinalClosesTheOpenLine) {
    using stt::SttEvent;
    auto in = input({100}, {});
    in.stt = std::make_unique<ListedStt>(std::vector<SttEvent>{
        SttEvent{SttEvent::Partial{"嗯"}}, SttEvent{SttEvent::Final{" \u3000", std::nullopt}},
        SttEvent{SttEvent::Partial{"你"}}, SttEvent{SttEvent::Final{"你好", "hi"}}});
    auto result = run(SessionConfig{}, std::move(in), std::nullopt);
    ASSERT_TRUE(result.result.has_value()) << result.result.error();
    std::vector<std::tuple<std::uint64_t, std::string, bool>> lines;
    for (const auto& caption : result.all<SessionEvent::Caption>())
        lines.emplace_back(caption.id, caption.source_text, caption.is_final);
    using Line = std::tuple<std::uint64_t, std::string, bool>;
    EXPECT_EQ(lines, (std::vector<Line>{{1, "嗯", false}, {2, "你", false}, {2, "你好", true}}));
}

TEST_F(RunnerTest, DroppingTheRunReleasesEverything) {
    // Spawned directly and not through run(), because the test needs the task's handle to abort it
    // midway.
    auto task = spawn(runtime, SessionRunner::run_conversation(
                                   SessionConfig{}, input({100}, {{"你好", "hi", 10}}),
                                   playback(std::make_unique<EndlessTts>()), observer, handle));
    std::this_thread::sleep_for(100ms);
    // One source and one sink: the endless synthesis keeps the session from ending before the
    // abort.
    EXPECT_EQ(probe->alive.load(), 2);
    task.abort();
    task.wait();
    EXPECT_EQ(task.outcome(), TaskOutcome::Cancelled);
    // Read right after wait(), so the doubles must be destroyed by the time the task counts as
    // ended.
    EXPECT_EQ(probe->alive.load(), 0);
}

// While the previous sentence is translated and spoken, the next one's hypotheses mostly
// find the queue busy and are dropped; one of them is later revised. Whatever reaches the
// screen is one of the recogniser's hypotheses, whole and in order: nothing is lost from a
// dropped one, and a revision replaces the text instead of adding to it.
TEST_F(RunnerTest, TheDraftIsAlwaysTheRecognisersWholeHypothesis) {
    using stt::SttEvent;
    const std::vector<std::string> second = {"今",
                                             "今天",
                                             "今天我们",
                                             "今天我们用 OB",
                                             "今天我们用 OBS 一起。",
                                             "今天我们用 OBS 一起玩"};
    std::vector<HearingStt::Heard> script = {
        {100, {SttEvent::Partial{"大家好"}}},
        {200, {SttEvent::Final{"大家好。", std::nullopt, 200}}},
    };
    // The first three while the stage is busy with the first sentence, the rest after.
    const std::uint64_t heard_at[] = {300, 400, 500, 1100, 1300, 1500};
    for (std::size_t index = 0; index < second.size(); ++index)
        script.push_back({heard_at[index], {SttEvent::Partial{second[index]}}});
    script.push_back(
        {1700, {SttEvent::Final{"今天我们用 OBS 一起玩新游戏。", std::nullopt, 1700}}});

    // The script counts audio while the translator and the sink count real time; pacing the source
    // is what lets the two be set against each other. A block of 320 frames is 20 ms at 16 kHz.
    SessionInput in{std::make_unique<test::PacedSource>(std::make_unique<ScriptedSource>(
                        ScriptedSource(16000, 1, {2000}).with_block_frames(320))),
                    std::make_unique<HearingStt>(std::move(script)),
                    std::make_shared<SlowProvider>(400ms)};
    auto result = run(decoupled(), std::move(in),
                      Playback{std::make_unique<FakeTts>(),
                               std::make_unique<ProbedSink>(probe, Status{}, 48000, 100ms)});
    ASSERT_TRUE(result.result.has_value()) << result.result.error();

    std::vector<std::string> drafts;
    for (const auto& caption : result.all<SessionEvent::Caption>()) {
        if (caption.id == 2 && !caption.is_final)
            drafts.push_back(caption.source_text);
    }
    ASSERT_FALSE(drafts.empty());
    auto next = second.begin();
    for (const auto& draft : drafts) {
        // Searching on from the last match also checks the order: a draft that goes back finds
        // nothing. The position stays on the match, so the same hypothesis shown twice would still
        // pass.
        next = std::find(next, second.end(), draft);
        ASSERT_NE(next, second.end()) << "not a hypothesis, or out of order: " << draft;
    }
    // Once the stage is free again every hypothesis shows, the revision and its correction.
    EXPECT_EQ(drafts.back(), second.back());
    // Entry 4 is the text that the last hypothesis corrects, so both have to be seen.
    EXPECT_NE(std::find(drafts.begin(), drafts.end(), second[4]), drafts.end());
}

// The delay is how long the listener waited: from the final text to the first sample of its
// speech, as the wait in the queue, the translation and the speech; the recogniser's share
// is how long after the sentence's last audio went out its final came.
TEST_F(RunnerTest, EachSpokenSentenceReportsItsDelay) {
    using stt::SttEvent;
    SessionInput in{std::make_unique<test::PacedSource>(std::make_unique<ScriptedSource>(
                        ScriptedSource(16000, 1, {1000}).with_block_frames(320))),
                    std::make_unique<HearingStt>(std::vector<HearingStt::Heard>{
                        // Its audio ended 200 ms before the service said so.
                        {500, {SttEvent::Final{"一", std::nullopt, 300}}},
                        // Right behind it, so it waits while the first is translated and spoken.
                        {520, {SttEvent::Final{"二", std::nullopt}}},
                    }),
                    std::make_shared<SlowProvider>(300ms)};
    auto result = run(decoupled(), std::move(in),
                      Playback{std::make_unique<FakeTts>(),
                               std::make_unique<ProbedSink>(probe, Status{}, 48000, 100ms)});
    ASSERT_TRUE(result.result.has_value()) << result.result.error();

    auto delays = result.all<SessionEvent::Delay>();
    ASSERT_EQ(delays.size(), 2U);
    // The three parts must add up exactly. The recogniser's share stands apart and is not in the
    // sum.
    for (const auto& delay : delays)
        EXPECT_EQ(delay.delay_ms, delay.queued_ms + delay.translation_ms + delay.synthesis_ms);
    ASSERT_TRUE(delays[0].recognition_ms.has_value());
    // The final comes at 500 ms of audio for speech that ended at 300, so about 200 ms; 180 is
    // that less one 20 ms block.
    EXPECT_GE(*delays[0].recognition_ms, 180U);
    EXPECT_LT(*delays[0].recognition_ms, 2000U); // hang guard only
    EXPECT_LT(delays[0].queued_ms, 100U);
    EXPECT_GE(delays[0].translation_ms, 300U);
    EXPECT_GE(delays[0].synthesis_ms, 100U); // the first write takes that long
    // Said without where its audio ended: no share for the recogniser.
    EXPECT_EQ(delays[1].recognition_ms, std::nullopt);
    // This final came 20 ms of audio after the first, then waited for the rest of a 300 ms
    // translation and a speech whose first write takes 100 ms: roughly 380 ms.
    EXPECT_GE(delays[1].queued_ms, 300U);
    // The delay comes with the first sample, before the sentence's own latency figures.
    std::vector<std::size_t> order;
    // Writes 0 for a delay and 1 for a latency, so 0, 1, 0, 1 means that each sentence reported
    // both before the next one began to report.
    for (const auto& event : result.events) {
        if (std::holds_alternative<SessionEvent::Delay>(event.value))
            order.push_back(0);
        else if (std::holds_alternative<SessionEvent::Latency>(event.value))
            order.push_back(1);
    }
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 0, 1}));
}

// A sentence whose speech never starts has no delay.
TEST_F(RunnerTest, SpeechThatNeverStartsHasNoDelay) {
    auto result = run(SessionConfig{}, input({100}, {{"你好", "hi", 10}}),
                      playback(std::make_unique<FailingTts>()));
    // A failed synthesis costs the sentence its speech but does not fail the session.
    ASSERT_TRUE(result.result.has_value()) << result.result.error();
    EXPECT_TRUE(result.all<SessionEvent::Delay>().empty());
    // Latency is reported all the same, since it does not depend on a first sample as the delay
    // does.
    EXPECT_EQ(result.all<SessionEvent::Latency>().size(), 1U);
}

} // namespace
} // namespace parlox
