/*
 * Follows soniox data from configuration to events: the first message built from a SonioxConfig,
 * responses parsed into tokens or a readable error, and SonioxSegment turning those tokens into
 * partial and final events. The segment cases feed it through parse_response, so they exercise
 * both steps together. A segment keeps state between responses, which is why each case gets a
 * fresh one and the order of its responses matters. The final test covers a session that was never
 * connected.
 */
#include "parlox/stt/soniox.hpp"
#include "parlox/util/text.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

namespace parlox::stt {
namespace {

SttEvent partial(std::string text) {
    return SttEvent{SttEvent::Partial{std::move(text)}};
}

// Leaves the end time of Final unset. The one case that expects a time spells out the whole event
// instead.
SttEvent final_text(std::string text, std::optional<std::string> translation = std::nullopt) {
    return SttEvent{SttEvent::Final{std::move(text), std::move(translation)}};
}

TEST(SonioxProtocol, FirstMessageLeavesOutWhatIsNotSet) {
    // A default config must produce no "language_hints", "translation" or "context" key at all,
    // rather than empty ones.
    EXPECT_EQ(soniox::build_first_message(SonioxConfig{}),
              R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,)"
              R"("num_channels":1,"enable_endpoint_detection":true})");

    // The source language turns into the one-element hint list, and the target goes into the
    // "translation" object. Terms and translation terms share one "context" object.
    auto config = SonioxConfig::one_way("zh", "en");
    config.terms = {"帕洛"};
    config.translation_terms = {{"帕洛", "Parlox"}};
    EXPECT_EQ(
        soniox::build_first_message(config),
        R"({"model":"stt-rt-v6","language_hints":["zh"],"audio_format":"pcm_s16le",)"
        R"("sample_rate":16000,"num_channels":1,"enable_endpoint_detection":true,)"
        R"("translation":{"type":"one_way","target_language":"en"},)"
        R"("context":{"terms":["帕洛"],"translation_terms":[{"source":"帕洛","target":"Parlox"}]}})");

    // With only translation terms set, "context" still appears but has no empty "terms" array in
    // it.
    SonioxConfig glossary_only;
    glossary_only.translation_terms = {{"a", "b"}};
    EXPECT_EQ(soniox::build_first_message(glossary_only),
              R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,)"
              R"("num_channels":1,"enable_endpoint_detection":true,)"
              R"("context":{"translation_terms":[{"source":"a","target":"b"}]}})");

    // A term that is not valid UTF-8 costs the whole message, model and audio format included,
    // leaving "{}". The fun_asr builder differs here: it replaces the bad byte and keeps the rest.
    SonioxConfig broken;
    broken.terms = {"\xFF"};
    EXPECT_EQ(soniox::build_first_message(broken), "{}");
}

TEST(SonioxProtocol, ConfigFromTheRecognitionConfig) {
    // The absent source language must stay absent through the conversion, and the glossary arrives
    // under the name translation_terms.
    auto stt = SttConfig::one_way(std::nullopt, "vi");
    stt.terms = {"x"};
    stt.glossary = {{"s", "t"}};
    auto config = SonioxConfig::from(stt);
    EXPECT_EQ(config.model, "stt-rt-v6");
    EXPECT_EQ(config.terms, stt.terms);
    EXPECT_EQ(config.translation_terms, stt.glossary);
    EXPECT_EQ(config.source_language, std::nullopt);
    EXPECT_EQ(config.target_language, "vi");
}

TEST(SonioxProtocol, ParsesResponses) {
    // The first token has no "translation_status" and still counts as spoken text; the second is a
    // translation because of its status. Extra fields such as "confidence" must not make the parse
    // fail.
    auto response = soniox::parse_response(
        R"({"tokens":[{"text":"你","is_final":true,"confidence":0.9},)"
        R"({"text":"you","is_final":false,"translation_status":"translation"},)"
        R"({"text":"好","is_final":true,"translation":"good","translation_status":"original"}],)"
        R"("final_audio_proc_ms":10})");
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->tokens.size(), 3u);
    EXPECT_FALSE(response->tokens[0].is_translation());
    EXPECT_TRUE(response->tokens[1].is_translation());
    EXPECT_EQ(response->tokens[2].translation, "good");
    EXPECT_FALSE(response->finished);
    EXPECT_EQ(response->error_code, std::nullopt);

    // An error sent by the service is a successful parse whose error_code is set. Missing tokens
    // then read as an empty list, and a missing message stays std::nullopt.
    auto error = soniox::parse_response(R"({"error_code":401})");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->tokens.empty());
    EXPECT_EQ(error->error_code, 401);
    EXPECT_EQ(error->error_message, std::nullopt);

    EXPECT_TRUE(soniox::parse_response(R"({"tokens":[],"finished":true})")->finished);

    // A token needs both "text" and "is_final", and fields of the wrong type fail the whole
    // response. The code 401 above is accepted, but -1 and 70000 are out of range. The last two
    // inputs hold a stray byte B9, which an error text quoting its input could carry along.
    for (auto bad : {"not json", "[]", R"({"tokens":{}})", R"({"tokens":[{"is_final":true}]})",
                     R"({"tokens":[{"text":"a"}]})", R"({"finished":"yes"})",
                     R"({"error_code":70000})", R"({"error_code":-1})", R"({"error_message":3})",
                     R"({"tokens":[],"n":1e999})", "\xb9", "{\"a\":\"\xb9"}) {
        auto parsed = soniox::parse_response(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_FALSE(parsed.error().empty());
        // Shown to the user: no reader internals, and no quoted byte that splits a character.
        EXPECT_TRUE(is_valid_utf8(parsed.error())) << parsed.error();
        EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
    }
}

TEST(SonioxProtocol, ErrorTexts) {
    using Kind = SonioxError::Kind;
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // the comma inside them would otherwise split the macro's arguments.
    EXPECT_EQ((SonioxError{Kind::Handshake, "连接超时"}.display()), "WebSocket 握手失败：连接超时");
    EXPECT_EQ((SonioxError{Kind::Transport, "x"}.display()), "WebSocket 传输失败：x");
    EXPECT_EQ((SonioxError{Kind::Json, "x"}.display()), "响应不是合法 JSON：x");
    EXPECT_EQ((SonioxError{Kind::Service, "401: unknown error"}.display()),
              "服务端返回错误：401: unknown error");
    EXPECT_EQ((SonioxError{Kind::Audio, "x"}.display()), "音频参数不合法：x");
}

// Each case feeds its responses to one segment and expects all queued events in order.
TEST(SonioxSegment, TurnsTokensIntoEvents) {
    // The expected list covers the whole case, not one response, so a response that should add
    // nothing is checked by the absence of an event.
    struct Case {
        const char* name;
        std::vector<std::string> responses;
        std::vector<SttEvent> expected;
    };
    // Final tokens accumulate while provisional ones are replaced by each response: a final "你"
    // plus a provisional "好吗" gives "你好吗". In the timing case the end is 620, from "好", the last
    // final spoken token; the translation's 900 and the marker's 1000 do not count, and -5 yields
    // no time. Both "<end>" and "<fin>" close a sentence when final. Closing also clears the
    // translation, so the "Hi" of a dropped blank sentence must not turn up on "新".
    const Case cases[] = {
        {"each partial is the whole hypothesis: final tokens and the provisional rest",
         {R"({"tokens":[{"text":"你","is_final":false}]})",
          R"({"tokens":[{"text":"你好","is_final":false}]})",
          R"({"tokens":[{"text":"你","is_final":true},{"text":"好吗","is_final":false}]})"},
         {partial("你"), partial("你好"), partial("你好吗")}},
        {"a hypothesis that no longer extends the last one replaces it",
         {R"({"tokens":[{"text":"你好","is_final":false}]})",
          R"({"tokens":[{"text":"您好","is_final":false}]})"},
         {partial("你好"), partial("您好")}},
        {"an unchanged or only longer-by-space hypothesis gives nothing",
         {R"({"tokens":[{"text":"hi","is_final":false}]})",
          R"({"tokens":[{"text":"hi ","is_final":false}]})",
          R"({"tokens":[{"text":"hi","is_final":true}]})"},
         {partial("hi")}},
        {"a final <end> completes the sentence and later tokens start the next",
         {R"({"tokens":[{"text":"Hello","is_final":true},{"text":" world","is_final":true},)"
          R"({"text":"<end>","is_final":true},{"text":"Next","is_final":false}]})"},
         {final_text("Hello world"), partial("Next")}},
        {"the final says where its last final token's audio ended",
         {R"({"tokens":[{"text":"你","is_final":true,"start_ms":0,"end_ms":300},)"
          R"({"text":"好","is_final":true,"start_ms":300,"end_ms":620},)"
          R"({"text":"hi","is_final":true,"translation_status":"translation","end_ms":900},)"
          R"({"text":"<end>","is_final":true,"end_ms":1000}]})",
          R"({"tokens":[{"text":"再","is_final":true,"end_ms":-5},)"
          R"({"text":"<end>","is_final":true}]})"},
         {SttEvent{SttEvent::Final{"你好", "hi", 620}}, final_text("再")}},
        {"a provisional <end> is ignored",
         {R"({"tokens":[{"text":"a","is_final":true},{"text":"<end>","is_final":false}]})"},
         {partial("a")}},
        {"translation tokens join into the final's translation",
         {R"({"tokens":[{"text":"你好","is_final":true},)"
          R"({"text":"Hel","is_final":true,"translation_status":"translation"},)"
          R"({"text":"lo","is_final":true,"translation_status":"translation"},)"
          R"({"text":"!?","is_final":false,"translation_status":"translation"},)"
          R"({"text":"<fin>","is_final":true}]})"},
         {final_text("你好", "Hello")}},
        {"a white-space final is dropped with its translation",
         {R"({"tokens":[{"text":"  ","is_final":true},)"
          R"({"text":"Hi","is_final":true,"translation_status":"translation"},)"
          R"({"text":"<end>","is_final":true}]})",
          R"({"tokens":[{"text":"新","is_final":true},{"text":"<end>","is_final":true}]})"},
         {final_text("新")}},
        {"finished completes the open sentence, trimmed",
         {R"({"tokens":[{"text":" 最后 ","is_final":true}],"finished":true})"},
         {final_text("最后")}},
        {"a hypothesis that vanishes gives no empty partial",
         {R"({"tokens":[{"text":"嗯","is_final":false}]})", R"({"tokens":[]})",
          R"({"tokens":[{"text":"好","is_final":false}]})"},
         {partial("嗯"), partial("好")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop over cases but outside the one over responses: text must carry
        // over between the responses of a case and never into the next case.
        SonioxSegment segment;
        std::deque<SttEvent> events;
        for (const auto& text : c.responses) {
            auto response = soniox::parse_response(text);
            ASSERT_TRUE(response) << response.error();
            // Appends to the queue, and one call may add several events, as when "<end>" is
            // followed by "Next": first the final, then a new partial.
            segment.update(*response, events);
        }
        // Copied into a vector because a deque and a vector cannot be compared directly.
        EXPECT_EQ(std::vector<SttEvent>(events.begin(), events.end()), c.expected);
    }
}

TEST(SonioxSession, NeverConnectedSessionIsQuiet) {
    SonioxSession session("key", SonioxConfig{});
    EXPECT_EQ(session.id(), "soniox");
    // Finishing without a connection succeeds here, whereas FunAsrSession answers the same call
    // with an error.
    EXPECT_TRUE(test::run_task(session.finish()));
    EXPECT_EQ(test::run_task(session.next_event()), std::nullopt);
    // The buffer is not empty, so the refusal below comes from the missing connection and not from
    // a lack of samples.
    std::vector<std::int16_t> samples(10, 0);
    auto sent = test::run_task(session.send_audio(samples));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "会话尚未连接");
}

} // namespace
} // namespace parlox::stt
