/*
 * Fixes the JSON text of session events and the behaviour of the small types around them.
 * Serialized events are compared as whole strings, so field order, number format and left-out
 * fields count as part of the format. The rest covers the ready-made notices, an observer fed from
 * several threads and the stop flag shared by copies of a handle.
 */
#include "parlox/session/events.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <thread>

namespace parlox {
namespace {

struct JsonCase {
    const char* name;
    SessionEvent event;
    const char* json;
};

// The cases hold the edges. The timestamp is the largest unsigned 64-bit value, which a double
// could not carry exactly; 0.1F must print as 0.1 and not as its widened form 0.10000000149011612;
// and an absent recognition time drops its key.
TEST(SessionEvent, JsonFormKeepsTypeFirstAndFieldOrder) {
    const std::vector<JsonCase> cases{
        {"state",
         {SessionEvent::State{PipelineState::Listening}},
         R"({"type":"state","state":"listening"})"},
        {"caption",
         {SessionEvent::Caption{3, "me", "你好", "hello", true, 18446744073709551615ULL}},
         R"({"type":"caption","id":3,"role":"me","sourceText":"你好","translatedText":"hello","isFinal":true,"timestampMs":18446744073709551615})"},
        {"level", {SessionEvent::Level{0.5F}}, R"({"type":"level","rms":0.5})"},
        {"level not exact in binary", {SessionEvent::Level{0.1F}}, R"({"type":"level","rms":0.1})"},
        {"latency",
         {SessionEvent::Latency{1, 0, 250, 900, 4000}},
         R"({"type":"latency","captureMs":1,"sttMs":0,"mtMs":250,"ttsMs":900,"totalMs":4000})"},
        {"delay",
         {SessionEvent::Delay{320, 0, 250, 600, 850}},
         R"({"type":"delay","recognitionMs":320,"queuedMs":0,"translationMs":250,"synthesisMs":600,"delayMs":850})"},
        {"delay without the recogniser's share",
         {SessionEvent::Delay{std::nullopt, 5, 1, 2, 8}},
         R"({"type":"delay","queuedMs":5,"translationMs":1,"synthesisMs":2,"delayMs":8})"},
        {"notice",
         {empty_translation_notice()},
         R"({"type":"notice","code":"empty_translation","severity":"warn","message":"未收到本句译文。"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialize(c.event), c.json) << c.name;
    }
}

// JSON has no NaN or infinity. The key stays with a null value, unlike an absent recognition time,
// whose key is left out.
TEST(SessionEvent, NonFiniteLevelIsNull) {
    for (float value :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(serialize({SessionEvent::Level{value}}), R"({"type":"level","rms":null})");
    }
}

TEST(SessionEvent, InvalidUtf8InTextsDoesNotThrow) {
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one.
    SessionEvent event{SessionEvent::Caption{1, "me",
                                             std::string("a\xff"
                                                         "b"),
                                             "", false, 0}};
    std::string text;
    EXPECT_NO_THROW(text = serialize(event));
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and the letters on both sides
    // survive.
    EXPECT_NE(text.find("a\xEF\xBF\xBD"
                        "b"),
              std::string::npos);
}

TEST(SessionNotices, CarryCodesSeveritiesAndTexts) {
    EXPECT_EQ(tts_timeout_notice(),
              (SessionEvent::Notice{"tts_timeout", "warn",
                                    "语音合成超时（未收到结束标记），已跳过本句播报"}));
    EXPECT_EQ(tts_error_notice("连接断开"),
              (SessionEvent::Notice{"tts_error", "error", "语音合成失败：连接断开"}));
}

// Four threads send 250 events each, so 1000 must be kept; an unguarded container could lose some.
// The count is read only after the joins.
TEST(CollectingObserver, KeepsEveryEventFromEveryThread) {
    CollectingObserver observer;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&observer] {
            for (int i = 0; i < 250; ++i) {
                observer.on_event({SessionEvent::Level{0.1F}});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(observer.events().size(), 1000U);
}

TEST(SessionHandle, CopiesShareOneFlagThatStaysSet) {
    SessionHandle caller;
    // Copied before the stop, so the later checks show shared state and not a copied value.
    SessionHandle session = caller;
    EXPECT_FALSE(session.is_cancelled());
    caller.stop();
    EXPECT_TRUE(session.is_cancelled());
    // A second stop changes nothing: the flag does not toggle.
    caller.stop();
    EXPECT_TRUE(caller.is_cancelled());
}

} // namespace
} // namespace parlox
