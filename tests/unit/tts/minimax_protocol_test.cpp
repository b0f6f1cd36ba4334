/*
 * Covers the MiniMax wire format as pure text conversions, with no socket involved. A session's
 * messages go out as task_start, task_continue and task_finish; answers come back as frames that
 * parse_event() sorts into kinds, and the hex audio inside them goes through decode_hex_audio() to
 * become 16-bit samples. Address building is checked separately, including how a group id is
 * escaped.
 */
#include "parlox/tts/minimax.hpp"

#include <gtest/gtest.h>

namespace parlox::tts::minimax {
namespace {

// Keys are in alphabetical order at each level, nested objects included, and the comparison covers
// the entire string.
TEST(MiniMaxMessages, TaskStartIsCompactWithSortedKeys) {
    EXPECT_EQ(
        task_start_message("male-qn-qingse", 1.0F, "en"),
        R"({"audio_setting":{"bitrate":128000,"channel":1,"format":"pcm","sample_rate":24000},)"
        R"("event":"task_start","language_boost":"English","model":"speech-2.6-hd",)"
        R"("text_normalization_mode":"basic","voice_setting":{"pitch":0,"speed":1.0,)"
        R"("text_normalization":true,"voice_id":"male-qn-qingse","vol":1.0}})");
}

// 1.1F widened directly to double would print as roughly 1.10000002, so the float has to be
// written in its short form.
TEST(MiniMaxMessages, SpeedIsWrittenAsTheNumberGiven) {
    auto message = task_start_message("v", 1.1F, "en");
    EXPECT_NE(message.find(R"("speed":1.1,)"), std::string::npos) << message;
}

TEST(MiniMaxMessages, LanguageBoostFromTheTable) {
    EXPECT_NE(task_start_message("v", 1.0F, "tl").find(R"("language_boost":"Filipino")"),
              std::string::npos);
    // A code with no table entry is passed through unchanged instead of being refused.
    EXPECT_NE(task_start_message("v", 1.0F, "xx").find(R"("language_boost":"xx")"),
              std::string::npos);
}

TEST(MiniMaxMessages, ContinueAndFinish) {
    EXPECT_EQ(task_continue_message("Xin \"chào\""),
              R"({"event":"task_continue","text":"Xin \"chào\""})");
    EXPECT_EQ(task_finish_message(), R"({"event":"task_finish"})");
}

TEST(MiniMaxEvents, Parsing) {
    using K = Event::Kind;
    struct Case {
        std::string frame;
        Event expected;
    };
    // A non-zero status_code decides first, then the event name. A frame without an event still
    // counts as audio if it has audio or is_final, and a failure without a code gets -1 and a
    // default text. Frames that cannot be read or are not recognised give a default Event, so
    // callers have no error path here.
    const Case cases[] = {
        {R"({"event":"connected_success","base_resp":{"status_code":0}})", {.kind = K::Connected}},
        {"  data: {\"event\":\"connected_success\"}\n\n", {.kind = K::Connected}},
        {R"({"event":"task_started"})", {.kind = K::Started}},
        {R"({"event":"task_finished"})", {.kind = K::Finished}},
        {R"({"event":"task_failed"})", {.kind = K::Failure, .code = -1, .message = "任务失败"}},
        // base_resp comes before the event name.
        {R"({"event":"task_started","base_resp":{"status_code":1004,"status_msg":"auth"}})",
         {.kind = K::Failure, .code = 1004, .message = "auth"}},
        {R"({"base_resp":{"status_code":2013}})", {.kind = K::Failure, .code = 2013}},
        {R"({"event":"task_continued","data":{"audio":"ff7f"},"is_final":false})",
         {.kind = K::Audio, .audio_hex = "ff7f"}},
        // The top-level flag wins over the one inside "data".
        {R"({"event":"task_continued","data":{"audio":"00","is_final":false},"is_final":true})",
         {.kind = K::Audio, .audio_hex = "00", .is_final = true}},
        {R"({"event":"task_continued","data":{"is_final":true}})",
         {.kind = K::Audio, .is_final = true}},
        {R"({"data":{"audio":"0100"}})", {.kind = K::Audio, .audio_hex = "0100"}},
        {R"({"is_final":true})", {.kind = K::Audio, .is_final = true}},
        {R"({"event":"something_new"})", {}},
        {R"({"base_resp":{"status_code":0}})", {}},
        {"data:", {}},
        {"not json", {}},
        {"[1,2]", {}},
        // A number beyond a double makes the frame unreadable, never an exception.
        {R"({"event":"task_continued","data":{"audio":"00"},"n":1e999})", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_event(c.frame), c.expected) << c.frame;
}

TEST(MiniMaxAudio, HexDecoding) {
    // Samples are little-endian: the bytes ff 7f form 0x7FFF, which is 32767.
    EXPECT_EQ(decode_hex_audio("ff7f"), (std::vector<std::int16_t>{32767}));
    // The bytes 00 80 form 0x8000, or -32768 as a signed sample; surrounding whitespace and letter
    // case do not matter.
    EXPECT_EQ(decode_hex_audio(" 0080FF7F\n"), (std::vector<std::int16_t>{-32768, 32767}));
    EXPECT_EQ(decode_hex_audio(""), std::vector<std::int16_t>{});
    // A lone byte cannot make a sample.
    EXPECT_EQ(decode_hex_audio("0102ff"), (std::vector<std::int16_t>{0x0201}));

    // All three digits are valid, so only the odd length can be at fault.
    EXPECT_EQ(decode_hex_audio("abc").error(), "MiniMax 返回的音频 hex 长度不是偶数");
    EXPECT_EQ(decode_hex_audio("0z").error(), "非法 hex 字符：z");
    EXPECT_EQ(decode_hex_audio("z0").error(), "非法 hex 字符：z");
    // The text has 2 + 3 + 1 = 6 bytes, an even length, so the digit check must refuse it. The
    // error quotes the whole three-byte character, not its first byte.
    EXPECT_EQ(decode_hex_audio("00好0").error(), "非法 hex 字符：好");
}

TEST(MiniMaxAddress, PathAndGroupId) {
    EXPECT_EQ(endpoint_address("wss://api.minimaxi.com", ""),
              "wss://api.minimaxi.com/ws/v1/t2a_v2");
    EXPECT_EQ(endpoint_address("wss://api.minimaxi.com", "  "),
              "wss://api.minimaxi.com/ws/v1/t2a_v2");
    EXPECT_EQ(endpoint_address("ws://127.0.0.1:9", "1234"),
              "ws://127.0.0.1:9/ws/v1/t2a_v2?GroupId=1234");
    // A group id cannot add parameters of its own.
    EXPECT_EQ(endpoint_address("wss://h", "1&x=y"), "wss://h/ws/v1/t2a_v2?GroupId=1%26x%3Dy");
    // A scheme without a host is an error, not an address.
    EXPECT_FALSE(endpoint_address("wss://", "").has_value());
}

} // namespace
} // namespace parlox::tts::minimax
