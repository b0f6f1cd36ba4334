/*
 * Checks the behaviour that the engine interfaces carry themselves: error texts, request and
 * config builders, and base-class defaults. PlainSink and PlainProvider override only part of
 * their interface, so a call to a method they leave out shows what an implementation gets for
 * free.
 */
#include "parlox/audio/audio_io.hpp"
#include "parlox/mt/translation.hpp"
#include "parlox/stt/stt_session.hpp"
#include "parlox/tts/tts_session.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

TEST(TranslationError, DisplayTexts) {
    EXPECT_EQ(mt::TranslationError::timeout().message(), "翻译超时");
    EXPECT_EQ(mt::TranslationError::empty_response().message(), "翻译返回空正文");
    // These two kinds append a detail to a fixed prefix; the time-out and the empty response have
    // a complete text of their own.
    EXPECT_EQ(mt::TranslationError::request("HTTP 403 Forbidden").message(),
              "翻译请求失败：HTTP 403 Forbidden");
    EXPECT_EQ(mt::TranslationError::unavailable("缺少密钥").message(), "翻译引擎不可用：缺少密钥");
}

TEST(TranslationRequest, GlossaryIsReplaced) {
    mt::TranslationRequest request("你好", "zh", "en");
    EXPECT_TRUE(request.glossary.empty());
    // The new glossary takes the place of the old one and is not merged with it, so passing an
    // empty one below clears the entry. The text and the languages are carried over.
    auto with = request.with_glossary({{"直播", "live"}});
    ASSERT_EQ(with.glossary.size(), 1U);
    EXPECT_EQ(with.text, "你好");
    EXPECT_EQ(with.target_lang, "en");
    auto replaced = std::move(with).with_glossary({});
    EXPECT_TRUE(replaced.glossary.empty());
}

TEST(SttConfig, Constructors) {
    auto one_way = stt::SttConfig::one_way(std::nullopt, "en");
    EXPECT_FALSE(one_way.source_language.has_value());
    EXPECT_EQ(one_way.target_language, "en");
    EXPECT_TRUE(one_way.terms.empty());
    EXPECT_TRUE(one_way.glossary.empty());

    // The mirror image of one_way above: here the source is known and the target is absent, which
    // is told by an empty optional and not by an empty string.
    auto recognition = stt::SttConfig::recognition_only("zh");
    EXPECT_EQ(recognition.source_language, "zh");
    EXPECT_FALSE(recognition.target_language.has_value());
}

TEST(TtsConfig, SentenceHasNormalSpeedAndNoContinuation) {
    // Empty strings are a case as well: sentence() takes the text as it is and still sets the same
    // speed.
    for (auto [text, voice, language] :
         {std::tuple{"", "", ""}, std::tuple{"Xin chào", "v1", "vi"}}) {
        auto config = tts::TtsConfig::sentence(text, voice, language);
        EXPECT_EQ(config.speed, 1.0F);
        EXPECT_FALSE(config.continuation);
        EXPECT_EQ(config.text, text);
    }
}

// Leaves finish_playback() out, so the call in the test below reaches the default in AudioSink.
class PlainSink final : public AudioSink {
public:
    std::uint32_t sample_rate() const override { return 48000; }
    Task<Status> write(std::span<const std::int16_t>) override { co_return Status{}; }
    Task<Status> close() override { co_return Status{}; }
};

TEST(AudioSink, DefaultFinishPlaybackSucceedsAtOnce) {
    PlainSink sink;
    EXPECT_TRUE(test::run_task(sink.finish_playback()).has_value());
}

class PlainProvider final : public mt::TranslationProvider {
public:
    std::string_view id() const override { return "plain"; }
    Task<mt::TranslationOutcome> translate(mt::TranslationRequest request) override {
        co_return mt::TranslationResult{
            .text = request.text, .unrestored_terms = {}, .detected_source = {}};
    }
};

TEST(TranslationProvider, Defaults) {
    PlainProvider provider;
    // Neither method is overridden, so a provider that says nothing counts as a model without a
    // glossary of its own.
    EXPECT_FALSE(provider.supports_native_glossary());
    EXPECT_EQ(provider.engine_kind(), mt::MtEngineKind::Model);
}

} // namespace
} // namespace parlox
