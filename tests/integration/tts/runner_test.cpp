/*
 * Runs whole conversations with fake recognition and translation but a real TTS client, and checks
 * the audio that would be played. run_session plays into a temporary WAV file and reads it back,
 * and expect_spoken compares its length and loudness with the tones the simulators make for the
 * translated sentences. The last test records samples directly and gives up on a slow sentence, to
 * show that its late audio does not leak into the next one.
 */
#include "parlox/audio/samples.hpp"
#include "parlox/audio/wav.hpp"
#include "parlox/fakes/fake_mt.hpp"
#include "parlox/fakes/fake_stt.hpp"
#include "parlox/fakes/scripted_source.hpp"
#include "parlox/mockcloud/cartesia.hpp"
#include "parlox/mockcloud/minimax.hpp"
#include "parlox/runtime/runtime.hpp"
#include "parlox/runtime/task_handle.hpp"
#include "parlox/session/runner.hpp"
#include "parlox/tts/registry.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace parlox {
namespace {

namespace fs = std::filesystem;

// A session over scripted audio and fake recognition and translation that speaks through
// a real client into a WAV file; returns the file's samples.
struct SpokenRun {
    Status result;
    std::vector<SessionEvent> events;
    std::vector<std::int16_t> wav;
};

const std::vector<std::string> sentences{"你好", "今天天气很好"};

SpokenRun run_session(std::unique_ptr<tts::TtsSession> tts) {
    // The process id and engine id keep parallel test processes and the two engines from sharing a
    // file. The id must be read here, before the session is moved into the playback.
    auto path = fs::temp_directory_path() / ("parlox-tts-" + std::to_string(::getpid()) + "-" +
                                             std::string(tts->id()) + ".wav");
    auto sink = WavFileSink::create(path, 48000);
    EXPECT_TRUE(sink.has_value());

    std::vector<ScriptedUtterance> script;
    for (const auto& text : sentences)
        script.push_back({text, std::nullopt, 300});
    SessionInput input{
        std::make_unique<ScriptedSource>(48000, 2, std::vector<std::uint64_t>{400, 400}),
        std::make_unique<FakeStt>(FakeStt(std::move(script)).with_format(16000, 1)),
        std::make_shared<FakeMtProvider>()};
    Playback playback{std::move(tts), std::make_unique<WavFileSink>(std::move(*sink))};
    // Shared with the runner, so the events can still be read once the conversation is over.
    auto observer = std::make_shared<CollectingObserver>();

    Runtime runtime(2);
    // Blocks until the conversation has ended, so the file is not opened for reading while speech
    // is still being written to it.
    auto result =
        block_on(runtime, SessionRunner::run_conversation(
                              SessionConfig{.engine_mode = EngineMode::Decoupled}, std::move(input),
                              std::move(playback), observer, SessionHandle()));
    SpokenRun run{std::move(result), observer->events(), {}};
    auto wav = WavFileSource::open(path);
    // A failed open is recorded without leaving the function: the fatal ASSERT macros need a void
    // return type, and the file below should be removed either way.
    EXPECT_TRUE(wav.has_value()) << wav.error();
    if (wav) {
        EXPECT_EQ(wav->sample_rate(), 48000U);
        while (auto block = block_on(runtime, wav->next_block())) {
            auto samples = bytes_to_pcm(*block);
            run.wav.insert(run.wav.end(), samples.begin(), samples.end());
        }
    }
    fs::remove(path);
    return run;
}

// The 24 kHz speech of every translated sentence, as samples at 48 kHz.
std::size_t expected_samples(std::vector<std::int16_t> (*tone)(std::string_view)) {
    // The text spoken is the translation, so the tone is taken from the rewritten sentence.
    // Doubling covers the change of rate: a tone of 24000 samples, one second, becomes 48000 in
    // the file.
    std::size_t total = 0;
    for (const auto& text : sentences)
        total += 2 * tone(FakeMtProvider::rewrite(text)).size();
    return total;
}

// 10 ms windows that carry sound.
std::size_t loud_windows(const std::vector<std::int16_t>& samples) {
    std::size_t loud = 0;
    // At 48 kHz, 480 samples last 10 ms. A shorter rest is left out: 1000 samples give windows at
    // 0 and 480, and the last 40 are not measured.
    for (std::size_t at = 0; at + 480 <= samples.size(); at += 480) {
        if (rms(std::span(samples).subspan(at, 480)) > 0.02F)
            ++loud;
    }
    return loud;
}

void expect_spoken(const SpokenRun& run, std::size_t expected) {
    // ASSERT stops only this helper, not the test that called it, so the caller's later checks
    // still run.
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    std::size_t latencies = 0;
    for (const auto& event : run.events) {
        // No notice is expected in a run that goes well, so each one is a failure, printed with
        // its code and message.
        if (auto* notice = std::get_if<SessionEvent::Notice>(&event.value))
            ADD_FAILURE() << notice->code << ": " << notice->message;
        // The bool adds 0 or 1, which counts the latency events; there must be one for each
        // sentence.
        latencies += std::holds_alternative<SessionEvent::Latency>(event.value);
    }
    EXPECT_EQ(latencies, sentences.size());
    EXPECT_GE(run.wav.size(), expected);
    // No sample may be missing, while up to 128 extra ones, under 3 ms at 48 kHz, are accepted.
    EXPECT_LE(run.wav.size(), expected + 128);
    // Fades at the ends of each tone are quiet; everything else is speech.
    EXPECT_GE(loud_windows(run.wav), expected / 480 - 4 * sentences.size());
}

TEST(TtsRunner, SpeaksThroughMiniMax) {
    mockcloud::MiniMaxSimulator simulator;
    // build is found without its namespace through the TtsBuildOptions argument, which belongs to
    // parlox::tts.
    auto tts = build("minimax-speech", simulator.api_key(),
                     tts::TtsBuildOptions("vi", "").with_endpoint({simulator.url()}));
    ASSERT_TRUE(tts.has_value()) << tts.error();
    auto run = run_session(std::move(*tts));
    expect_spoken(run, expected_samples(&mockcloud::MiniMaxSimulator::tone));

    auto tasks = simulator.tasks();
    // Both sentences must go through one task on one connection. Cartesia, in the next test, gets
    // a separate request for each sentence.
    ASSERT_EQ(tasks.size(), 1U);
    EXPECT_EQ(tasks[0].texts.size(), sentences.size());
    EXPECT_NE(tasks[0].task_start.find(R"("language_boost":"Vietnamese")"), std::string::npos);
    EXPECT_TRUE(simulator.problems().empty());
}

TEST(TtsRunner, SpeaksThroughCartesia) {
    mockcloud::CartesiaSimulator simulator;
    auto tts = build("cartesia-sonic", simulator.api_key(),
                     tts::TtsBuildOptions("vi", "").with_endpoint({simulator.url()}));
    ASSERT_TRUE(tts.has_value()) << tts.error();
    auto run = run_session(std::move(*tts));
    expect_spoken(run, expected_samples(&mockcloud::CartesiaSimulator::tone));
    EXPECT_EQ(simulator.requests().size(), sentences.size());
    EXPECT_TRUE(simulator.problems().empty());
}

// Keeps what the session plays, at the synthesis rate, so it compares sample for sample.
class RecordingSink final : public AudioSink {
public:
    explicit RecordingSink(std::shared_ptr<std::vector<std::int16_t>> played)
        : m_played(std::move(played)) {}
    // The speech is generated at this same rate, so it needs no resampling and can be compared
    // exactly.
    std::uint32_t sample_rate() const override { return 24000; }
    Task<Status> write(std::span<const std::int16_t> samples) override {
        // The span only borrows the samples, so they are copied before the call returns.
        m_played->insert(m_played->end(), samples.begin(), samples.end());
        co_return Status{};
    }
    Task<Status> close() override { co_return Status{}; }

private:
    // Shared with the test because the sink itself is moved into the session and cannot be asked
    // afterwards.
    std::shared_ptr<std::vector<std::int16_t>> m_played;
};

// MiniMax tags no audio with its request: what the service still owed a sentence given up
// on must not play as the next sentence's speech.
TEST(TtsRunner, MiniMaxStartsAfreshAfterASentenceGivenUpOn) {
    using namespace std::chrono_literals;
    // Speech that comes as slowly as it is spoken, so the long sentence outlasts the limit
    // while its chunks keep coming.
    mockcloud::MiniMaxSimulator simulator(mockcloud::MiniMaxScript{.chunk_interval = 100ms});
    // Ten repeats make a sentence whose speech lasts longer than the one-second synthesis limit
    // set below, while the short one must fit within it.
    std::string long_sentence;
    for (int i = 0; i < 10; ++i)
        long_sentence += "今天天气很好";
    const std::string short_sentence = "你好";

    auto tts = tts::build("minimax-speech", simulator.api_key(),
                          tts::TtsBuildOptions("vi", "").with_endpoint({simulator.url()}));
    ASSERT_TRUE(tts.has_value()) << tts.error();
    auto played = std::make_shared<std::vector<std::int16_t>>();
    SessionInput input{
        std::make_unique<ScriptedSource>(48000, 2, std::vector<std::uint64_t>{400, 400}),
        std::make_unique<FakeStt>(
            FakeStt({{long_sentence, std::nullopt, 300}, {short_sentence, std::nullopt, 300}})
                .with_format(16000, 1)),
        std::make_shared<FakeMtProvider>()};
    Playback playback{std::move(*tts), std::make_unique<RecordingSink>(played)};
    auto observer = std::make_shared<CollectingObserver>();

    Runtime runtime(2);
    auto result = block_on(runtime, SessionRunner::run_conversation(
                                        SessionConfig{.engine_mode = EngineMode::Decoupled},
                                        std::move(input), std::move(playback), observer,
                                        SessionHandle(), RunnerLimits{.synthesis_limit = 1s}));
    ASSERT_TRUE(result.has_value()) << result.error();

    std::vector<SessionEvent::Notice> notices;
    for (const auto& event : observer->events()) {
        if (auto* notice = std::get_if<SessionEvent::Notice>(&event.value))
            notices.push_back(*notice);
    }
    // Exactly one timeout: the long sentence is given up on, and the short one must finish without
    // a notice of its own.
    EXPECT_EQ(notices, std::vector{tts_timeout_notice()});
    // The short sentence's own speech is the last thing played.
    auto spoken = mockcloud::MiniMaxSimulator::tone(FakeMtProvider::rewrite(short_sentence));
    ASSERT_GE(played->size(), spoken.size());
    // How much of the long sentence was played depends on timing, so only the tail is compared.
    // The size check before it keeps the start of that tail inside the vector.
    EXPECT_TRUE(std::equal(spoken.begin(), spoken.end(), played->end() - spoken.size()));
    auto tasks = simulator.tasks();
    // Giving up has to cost the old task: the short sentence gets a second one, whose texts hold
    // nothing of the first sentence.
    ASSERT_EQ(tasks.size(), 2U);
    EXPECT_EQ(tasks[1].texts, std::vector{FakeMtProvider::rewrite(short_sentence)});
    EXPECT_TRUE(simulator.problems().empty()) << simulator.problems().front();
}

} // namespace
} // namespace parlox
