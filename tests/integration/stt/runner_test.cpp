// Whole sessions of the runner with each recognition client against its simulator: tone
// audio in, captions out.
#include "harness.hpp"
#include "parlox/audio/null_sink.hpp"
#include "parlox/fakes/fake_mt.hpp"
#include "parlox/fakes/fake_tts.hpp"
#include "parlox/fakes/scripted_source.hpp"
#include "parlox/mockcloud/funasr.hpp"
#include "parlox/mockcloud/hypotheses.hpp"
#include "parlox/mockcloud/soniox.hpp"
#include "parlox/session/runner.hpp"
#include "parlox/stt/fun_asr.hpp"
#include "parlox/stt/soniox.hpp"
#include "support/paced_source.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

class RecognitionSession : public testing::Test {
protected:
    // Runs a whole session to its end, so a test can read the observer and the simulator
    // afterwards without the runner still adding to them.
    Status run(Task<Status> task) { return test::run_task(m_runtime, std::move(task)); }

private:
    Runtime m_runtime{2};
};

// Takes copies in the order of the events, partial and final captions alike, so the result does
// not depend on the observer's list.
std::vector<SessionEvent::Caption> captions(const CollectingObserver& observer) {
    std::vector<SessionEvent::Caption> found;
    for (const auto& event : observer.events()) {
        if (auto* caption = std::get_if<SessionEvent::Caption>(&event.value))
            found.push_back(*caption);
    }
    return found;
}

// Pairs of source and translation for the final captions only; the tests compare them with the
// scripted sentences by position.
std::vector<std::pair<std::string, std::string>> final_lines(const CollectingObserver& observer) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& caption : captions(observer)) {
        if (caption.is_final)
            lines.emplace_back(caption.source_text, caption.translated_text);
    }
    return lines;
}

// Each state event overwrites the one before, so the last one wins. With no state event at all the
// result is empty, which is unequal to any state.
std::optional<PipelineState> last_state(const CollectingObserver& observer) {
    std::optional<PipelineState> state;
    for (const auto& event : observer.events()) {
        if (auto* change = std::get_if<SessionEvent::State>(&event.value))
            state = change->state;
    }
    return state;
}

TEST_F(RecognitionSession, FunAsrDecoupledWithTranslationAndSpeech) {
    const std::vector<mockcloud::FunAsrSentence> sentences = {
        {"大家好，欢迎来到直播间。", 1200}, {"今天我们聊聊帕洛。", 900}, {"谢谢大家！", 600}};
    mockcloud::FunAsrSimulator simulator(sentences);

    stt::FunAsrOptions options;
    options.endpoint.base_url = simulator.base_url();
    SessionInput input;
    // The three lengths repeat the sentences' durations, so the audio ends with the last sentence.
    // Change them together, or the simulator hears too little or too much; the byte count at the
    // end relies on the total.
    input.source =
        std::make_unique<ScriptedSource>(16000, 1, std::vector<std::uint64_t>{1200, 900, 600});
    input.stt = std::make_unique<stt::FunAsrSession>(
        "sk-demo", stt::SttConfig::recognition_only("zh"), Glossary{{"帕洛", "Parlox"}}, options);
    // The recogniser is set to recognition only, so the translations have to come from a
    // translator of their own.
    input.translator = std::make_shared<FakeMtProvider>();
    // The playback is moved into the run. This shared pointer is what lets the test still see the
    // spoken texts afterwards.
    auto recorder = std::make_shared<TtsRecorder>();
    Playback playback{std::make_unique<FakeTts>(FakeTts().with_recorder(recorder)),
                      std::make_unique<NullSink>()};
    SessionConfig config;
    config.engine_mode = EngineMode::Decoupled;
    // The same term goes to the recogniser above and to the session here; the two are configured
    // separately.
    config.glossary = {{"帕洛", "Parlox"}};
    auto observer = std::make_shared<CollectingObserver>();

    auto result = run(SessionRunner::run_conversation(config, std::move(input), std::move(playback),
                                                      observer, {}));
    ASSERT_TRUE(result) << result.error();

    auto lines = final_lines(*observer);
    ASSERT_EQ(lines.size(), 3u);
    // The source has to match word for word. The translation comes from a fake, so it is enough
    // that there is one.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        EXPECT_EQ(lines[index].first, sentences[index].text);
        EXPECT_FALSE(lines[index].second.empty());
    }
    // The first partial of the session always reaches the captions.
    auto all = captions(*observer);
    ASSERT_FALSE(all.empty());
    EXPECT_FALSE(all.front().is_final);
    // The first share of the opening sentence: 3 of its 12 characters.
    EXPECT_EQ(all.front().source_text, "大家好");
    EXPECT_EQ(all.front().id, 1u);
    {
        // The recorder is shared with the speech side and has its own mutex, so it is read under
        // the lock; the block releases it before the checks that follow.
        std::lock_guard lock(recorder->mutex);
        EXPECT_EQ(recorder->texts.size(), 3u);
    }
    EXPECT_EQ(last_state(*observer), PipelineState::Idle);
    EXPECT_EQ(simulator.problems(), std::vector<std::string>{});
    // 1200, 900 and 600 ms make 2700 ms, and 16000 samples of two bytes a second make 32 bytes a
    // millisecond: 86400 bytes. No audio may be lost or added on the way.
    EXPECT_EQ(simulator.connections().at(0).audio_bytes, 2700u * 32u);
}

TEST_F(RecognitionSession, SonioxFusedOverTls) {
    mockcloud::TestCertificates certificates;
    const std::vector<mockcloud::SonioxSentence> sentences = {
        {"你好，欢迎。", "Xin chào, chào mừng.", 800}, {"再见。", "Tạm biệt.", 500}};
    // The simulator holds the certificates and the client gets the matching `ca_file` below,
    // without which it would have no ground to accept the test certificate.
    mockcloud::SonioxSimulator simulator(sentences, &certificates);

    stt::SonioxOptions options;
    options.endpoint.base_url = simulator.base_url();
    options.endpoint.ca_file = certificates.ca_file();
    SessionInput input;
    // Stereo 48 kHz, so the runner down-mixes and resamples before recognition.
    input.source = std::make_unique<ScriptedSource>(48000, 2, std::vector<std::uint64_t>{800, 500});
    // Recognition and translation come in one stream here, so no translator is set, and the run is
    // given no playback either.
    input.stt = std::make_unique<stt::SonioxSession>(
        "soniox-demo", stt::SonioxConfig::from(stt::SttConfig::one_way("zh", "vi")), options);
    auto observer = std::make_shared<CollectingObserver>();

    auto result = run(SessionRunner::run_conversation(SessionConfig{}, std::move(input),
                                                      std::nullopt, observer, {}));
    ASSERT_TRUE(result) << result.error();

    using Line = std::pair<std::string, std::string>;
    // Unlike the test with the fake translator, the translations are compared exactly, because the
    // simulator's script supplies them.
    EXPECT_EQ(final_lines(*observer), (std::vector<Line>{{"你好，欢迎。", "Xin chào, chào mừng."},
                                                         {"再见。", "Tạm biệt."}}));
    auto all = captions(*observer);
    ASSERT_FALSE(all.empty());
    EXPECT_FALSE(all.front().is_final);
    EXPECT_EQ(all.front().source_text, "你");
    EXPECT_EQ(last_state(*observer), PipelineState::Idle);
    EXPECT_EQ(simulator.problems(), std::vector<std::string>{});
    // The service has to be told that the audio is over, not merely cut off.
    EXPECT_TRUE(simulator.connections().at(0).end_of_audio);
}

// A sink that takes as long to write as a virtual cable takes to play.
class SlowSink final : public AudioSink {
public:
    std::uint32_t sample_rate() const override { return 48000; }
    // Throws the samples away and takes 300 ms for each call, however long the block is. That
    // keeps the speaking stage busy while later hypotheses arrive.
    Task<Status> write(std::span<const std::int16_t>) override {
        co_await sleep_for(std::chrono::milliseconds(300));
        co_return Status{};
    }
    Task<Status> close() override { co_return Status{}; }
};

// A translator that takes its time, as one with a glossary does when it asks twice.
class SlowTranslator final : public mt::TranslationProvider {
public:
    std::string_view id() const override { return "slow"; }
    // The half second passes before the fake translates, so the result is the usual one, only
    // late. The temporary provider lives until the whole `co_await` expression is done, so it
    // outlasts the task it started.
    Task<mt::TranslationOutcome> translate(mt::TranslationRequest request) override {
        co_await sleep_for(std::chrono::milliseconds(500));
        co_return co_await FakeMtProvider().translate(std::move(request));
    }
};

// The drafts of a line, in order.
std::vector<std::string> drafts_of(const CollectingObserver& observer, std::uint64_t line) {
    // Line ids separate the sentences; the final caption of the same line is left out because it
    // is not a draft.
    std::vector<std::string> drafts;
    for (const auto& caption : captions(observer)) {
        if (caption.id == line && !caption.is_final)
            drafts.push_back(caption.source_text);
    }
    return drafts;
}

// Every draft is one of the hypotheses, in order; on the loss of a character, a repeat or
// anything else, the first draft that is not.
std::optional<std::string> stray_draft(const std::vector<std::string>& drafts,
                                       const std::vector<mockcloud::Hypothesis>& hypotheses) {
    // The search for a draft starts at the last match and does not go back, which is what enforces
    // the order. Hypotheses may be skipped: with A, B and C, the drafts A, C pass, while C, A
    // return A.
    auto next = hypotheses.begin();
    for (const auto& draft : drafts) {
        next = std::find_if(next, hypotheses.end(), [&](const auto& h) { return h.text == draft; });
        if (next == hypotheses.end())
            return draft;
    }
    return std::nullopt;
}

// The second sentence is spoken while the first is translated and spoken slowly: most of
// its hypotheses meet a busy stage and are dropped, one is revised. The draft shows only
// the recogniser's whole hypotheses, in order, with every character.
TEST_F(RecognitionSession, DraftsKeepEveryCharacterWhileTheStageIsBusy) {
    const std::vector<mockcloud::FunAsrSentence> sentences = {
        {"大家好，欢迎来到直播间。", 1000}, {"今天我们用 OBS 一起玩新游戏。", 2400}};
    // The 100 ms interval has to be the same here and in both scripts below. With another one the
    // simulators would say hypotheses missing from this list, and correct drafts would count as
    // strays.
    const auto hypotheses = mockcloud::hypotheses_of(sentences[1].text, 2400, 100);

    for (const bool fun_asr : {true, false}) {
        SCOPED_TRACE(fun_asr ? "fun-asr" : "soniox");
        SessionInput input;
        // The sentences last 3400 ms and the source 3600, so some audio follows the last one.
        // Blocks of 320 frames are 20 ms at 16 kHz, finer than the 100 ms between hypotheses, so
        // these are not released in bunches.
        input.source = std::make_unique<test::PacedSource>(std::make_unique<ScriptedSource>(
            ScriptedSource(16000, 1, {3600}).with_block_frames(320)));
        SessionConfig config;
        // Declared outside the branches because the chosen simulator has to live through the run
        // further down; the other pointer stays empty.
        std::unique_ptr<mockcloud::FunAsrSimulator> fun_asr_service;
        std::unique_ptr<mockcloud::SonioxSimulator> soniox_service;
        if (fun_asr) {
            mockcloud::FunAsrScript script;
            script.steps = mockcloud::FunAsrScript::steps_of(sentences, 100);
            fun_asr_service = std::make_unique<mockcloud::FunAsrSimulator>(script);
            stt::FunAsrOptions options;
            options.endpoint.base_url = fun_asr_service->base_url();
            input.stt = std::make_unique<stt::FunAsrSession>(
                "sk-demo", stt::SttConfig::recognition_only("zh"), Glossary{}, options);
            // Only this branch has a translating stage to slow down. With Soniox the translation
            // arrives in the stream, and the slow sink alone makes the stage busy.
            input.translator = std::make_shared<SlowTranslator>();
            config.engine_mode = EngineMode::Decoupled;
        } else {
            mockcloud::SonioxScript script;
            // Hypotheses are timed from the start of their own sentence, while script steps count
            // bytes from the start of the stream. The offset joins the two: 200 ms into the second
            // sentence is (1000 + 200) * 32 = 38400 bytes.
            std::uint64_t start_ms = 0;
            for (const auto& sentence : sentences) {
                for (const auto& hypothesis :
                     mockcloud::hypotheses_of(sentence.text, sentence.duration_ms, 100))
                    script.steps.push_back(mockcloud::SonioxStep::respond(
                        (start_ms + hypothesis.at_ms) * 32, {{hypothesis.text}}));
                // Moved on before the closing response, which therefore falls on the sentence's
                // end: 32000 bytes for the first and 108800 for the second. The next sentence then
                // starts from the same point.
                start_ms += sentence.duration_ms;
                // One response ends the sentence: its whole text as final, a final translation,
                // and `<end>` to close the line.
                script.steps.push_back(mockcloud::SonioxStep::respond(
                    start_ms * 32, {{sentence.text, true}, {"译文", true, true}, {"<end>", true}}));
            }
            soniox_service = std::make_unique<mockcloud::SonioxSimulator>(script);
            stt::SonioxOptions options;
            options.endpoint.base_url = soniox_service->base_url();
            input.stt = std::make_unique<stt::SonioxSession>(
                "soniox-demo", stt::SonioxConfig::from(stt::SttConfig::one_way("zh", "vi")),
                options);
        }
        Playback playback{std::make_unique<FakeTts>(), std::make_unique<SlowSink>()};
        auto observer = std::make_shared<CollectingObserver>();

        auto result = run(SessionRunner::run_conversation(config, std::move(input),
                                                          std::move(playback), observer, {}));
        ASSERT_TRUE(result) << result.error();

        auto drafts = drafts_of(*observer, 2);
        // Without drafts `stray_draft` would find nothing wrong, and the test would pass without
        // having checked anything.
        ASSERT_FALSE(drafts.empty());
        EXPECT_EQ(stray_draft(drafts, hypotheses), std::nullopt) << testing::PrintToString(drafts);
        // However many drafts were dropped, the final caption has to carry the complete sentence.
        EXPECT_EQ(final_lines(*observer).at(1).first, sentences[1].text);
    }
}

TEST_F(RecognitionSession, FunAsrFailureEndsTheRun) {
    mockcloud::FunAsrScript script;
    // 6400 bytes are 200 ms of a 3000 ms source, so the failure strikes while audio is still being
    // sent. The run has to end on it and not wait for the source to run out.
    script.steps = {mockcloud::FunAsrStep::failed(6400, "\"ServerError\"", "overloaded")};
    mockcloud::FunAsrSimulator simulator(script);

    stt::FunAsrOptions options;
    options.endpoint.base_url = simulator.base_url();
    SessionInput input;
    input.source = std::make_unique<ScriptedSource>(16000, 1, std::vector<std::uint64_t>{3000});
    input.stt = std::make_unique<stt::FunAsrSession>(
        "sk-demo", stt::SttConfig::recognition_only("zh"), Glossary{}, options);
    input.translator = std::make_shared<FakeMtProvider>();
    SessionConfig config;
    config.engine_mode = EngineMode::Decoupled;
    auto observer = std::make_shared<CollectingObserver>();

    auto result =
        run(SessionRunner::run_conversation(config, std::move(input), std::nullopt, observer, {}));
    ASSERT_FALSE(result);
    // The recogniser's message becomes the result of the run unchanged, with nothing put before or
    // after it.
    EXPECT_EQ(result.error(), "Fun-ASR 任务失败（ServerError）：overloaded");
}

} // namespace
} // namespace parlox
