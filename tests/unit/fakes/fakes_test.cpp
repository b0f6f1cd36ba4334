/*
 * Pins down the exact output of the fakes that stand in for audio input, recognition, translation
 * and speech synthesis, so that tests built on them can rely on it. Each fake is driven through
 * its asynchronous calls with run_task, which hands back the result. Recognition and synthesis are
 * fed first and then polled, and an empty result means that nothing is ready or left. The sample
 * counts follow from the sample rate and the durations in milliseconds.
 */
#include "parlox/fakes/fake_mt.hpp"
#include "parlox/fakes/fake_stt.hpp"
#include "parlox/fakes/fake_tts.hpp"
#include "parlox/fakes/scripted_source.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

using test::run_task;

// Drains the source until it returns no block. A sample takes two bytes, so the size in bytes is
// divided by twice the channel count to get frames.
std::vector<std::size_t> block_frames_of(ScriptedSource& source) {
    std::vector<std::size_t> frames;
    while (auto block = run_task(source.next_block())) {
        frames.push_back(block->size() / (2U * source.channels()));
    }
    return frames;
}

TEST(ScriptedSource, BlocksNeverSpanSegments) {
    // At 16000 Hz, 100 ms are 1600 frames, sent as 1024 + 576. The 576 block is not topped up from
    // the next segment, whose 10 ms follow as 160 frames.
    ScriptedSource source(16000, 1, {100, 10});
    EXPECT_EQ(block_frames_of(source), (std::vector<std::size_t>{1024, 576, 160}));
    EXPECT_FALSE(run_task(source.next_block()).has_value());
    EXPECT_EQ(source.bytes_total(), 1760U * 2U);
}

TEST(ScriptedSource, ZeroChannelsAndBlockSizeBecomeOne) {
    // Zero would mean a division by zero in the frame count and blocks that never advance. With
    // both raised to one, 1 ms at 8000 Hz gives eight blocks of one frame.
    auto source = ScriptedSource(8000, 0, {1}).with_block_frames(0);
    EXPECT_EQ(source.channels(), 1);
    EXPECT_EQ(block_frames_of(source), (std::vector<std::size_t>(8, 1)));
}

TEST(ScriptedSource, StereoRepeatsEachFrameAndFollowsTheTone) {
    ScriptedSource source(8000, 2, {10});
    auto block = run_task(source.next_block());
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->size(), 80U * 4U);
    // Joins two bytes into a sample, low byte first. Channels alternate, so samples 18 and 19 are
    // the two channels of frame 9.
    auto sample = [&](std::size_t i) {
        return static_cast<std::int16_t>((*block)[2 * i] | ((*block)[2 * i + 1] << 8));
    };
    EXPECT_EQ(sample(0), 0);
    // Frame 9 of a 220 Hz tone at 8000 Hz: 3000 sin(2π·220·9/8000), cut toward zero.
    EXPECT_EQ(sample(18), 2999);
    EXPECT_EQ(sample(19), 2999);
}

TEST(FakeStt, EmitsAnUtteranceOnceItsAudioHasArrived) {
    auto stt = FakeStt({{"你好世界", "hello world", 1000}}).with_format(16000, 1);
    // The utterance lasts 1000 ms, or 16000 samples at this rate, so this is one sample short.
    std::vector<std::int16_t> almost(15999);
    ASSERT_TRUE(run_task(stt.send_audio(almost)));
    EXPECT_FALSE(run_task(stt.next_event()).has_value());

    std::vector<std::int16_t> one(1);
    ASSERT_TRUE(run_task(stt.send_audio(one)));
    // The partial is the first half of the text: two of four characters.
    EXPECT_EQ(run_task(stt.next_event()), (stt::SttEvent{stt::SttEvent::Partial{"你好"}}));
    // The final says where its audio ended, for the recogniser's share of the delay.
    EXPECT_EQ(run_task(stt.next_event()),
              (stt::SttEvent{stt::SttEvent::Final{"你好世界", "hello world", 1000}}));
    ASSERT_TRUE(run_task(stt.send_audio(one)));
    EXPECT_FALSE(run_task(stt.next_event()).has_value());
}

TEST(FakeStt, FinishEmitsTheRestInOrderAndCountsBytes) {
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto stt = FakeStt({{"a", std::nullopt, 10}, {"bc", std::nullopt, 10}, {"", std::nullopt, 10}})
                   .with_format(16000, 1)
                   .with_counter(counter);
    std::vector<std::int16_t> ten_ms(160);
    ASSERT_TRUE(run_task(stt.send_audio(ten_ms)));
    EXPECT_EQ(counter->load(), 320U);
    // Only the first utterance has had its 10 ms of audio. Finishing releases the other two
    // without waiting for theirs.
    ASSERT_TRUE(run_task(stt.finish()));

    std::vector<stt::SttEvent> events;
    while (auto event = run_task(stt.next_event())) {
        events.push_back(*event);
    }
    // A one-character or empty text has no first half to show, so it gets no partial. The end
    // times add up over the script: 10, 20, 30.
    EXPECT_EQ(events, (std::vector<stt::SttEvent>{{stt::SttEvent::Final{"a", {}, 10}},
                                                  {stt::SttEvent::Partial{"b"}},
                                                  {stt::SttEvent::Final{"bc", {}, 20}},
                                                  {stt::SttEvent::Final{"", {}, 30}}}));
}

TEST(FakeMtProvider, Rewrites) {
    struct Case {
        std::string input;
        std::string output;
    };
    // A closed marker vanishes with its content, an unclosed one takes the rest of the text along,
    // and outer blanks are trimmed. A Han character becomes a letter by its code: 0x4F60 is 20320,
    // which leaves 14 modulo 26, so the result is an o.
    const std::vector<Case> cases{
        {"a\u27E6T0\u27E7b", "[vi] ab"},
        {"", "[vi] "},
        {"  x \u27E6unclosed rest", "[vi] x"},
        {"你", std::string("[vi] ") + static_cast<char>('a' + 0x4F60 % 26)},
        {"é!", "[vi] é!"},
    };
    FakeMtProvider provider;
    for (const auto& c : cases) {
        auto result = run_task(provider.translate(mt::TranslationRequest(c.input, "zh", "vi")));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->text, c.output) << c.input;
        EXPECT_TRUE(result->unrestored_terms.empty());
    }
    FakeMtProvider fixed("固定");
    EXPECT_EQ(run_task(fixed.translate(mt::TranslationRequest("x", "zh", "vi")))->text, "固定");
    EXPECT_EQ(provider.id(), "fake");
    EXPECT_FALSE(provider.supports_native_glossary());
}

TEST(FakeTts, ChunkFollowsTheRequest) {
    auto recorder = std::make_shared<TtsRecorder>();
    auto tts = FakeTts(24000).with_recorder(recorder);
    auto config = tts::TtsConfig::sentence("Xin chào", "", "vi");
    config.continuation = true;
    ASSERT_TRUE(run_task(tts.synthesize(config)));
    auto chunk = run_task(tts.next_chunk());
    ASSERT_TRUE(chunk.has_value() && chunk->has_value());
    EXPECT_FALSE((*chunk)->is_final);
    // The length counts characters, not bytes: the accented letter takes two bytes in UTF-8 but
    // adds only 40 ms. This gives 320 ms, or 7680 samples.
    EXPECT_EQ((*chunk)->samples.size(), 24000U * 320U / 1000U); // 8 characters × 40 ms
    EXPECT_EQ((*chunk)->samples.front(), 0);                    // faded in
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"Xin chào"});
    // The end of the audio is a successful result holding no chunk, which keeps it apart from an
    // error.
    EXPECT_FALSE(run_task(tts.next_chunk())->has_value());
}

TEST(FakeTts, PitchAndMinimumDuration) {
    EXPECT_EQ(FakeTts::pitch_hz(""), 278.0);
    EXPECT_EQ(FakeTts::render("", 24000).size(), 4800U); // 200 ms at least
    // At 1 Hz, 200 ms would round down to no samples at all, so the length is held at one or more.
    EXPECT_EQ(FakeTts::render("", 1).size(), 1U);
    FakeTts tts;
    ASSERT_TRUE(run_task(tts.synthesize(tts::TtsConfig::sentence("a", "", "en"))));
    // Finishing drops the chunk that was waiting, while the last text stays readable.
    ASSERT_TRUE(run_task(tts.finish()));
    EXPECT_FALSE(run_task(tts.next_chunk())->has_value());
    EXPECT_EQ(tts.last_text(), "a");
}

} // namespace
} // namespace parlox
