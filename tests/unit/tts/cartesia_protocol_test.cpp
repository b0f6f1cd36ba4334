/*
 * Pins down the text exchanged with the Cartesia websocket without opening a connection. The
 * outgoing side compares whole request and address strings, so a change in key order or spacing
 * fails too. The incoming side turns raw frames into Reply values and sorts error texts into rate
 * limits and other failures. Context ids tie the two together, so their shape and growing counter
 * are checked as well.
 */
#include "parlox/tts/cartesia.hpp"

#include <gtest/gtest.h>

#include <set>

namespace parlox::tts::cartesia {
namespace {

TEST(CartesiaMessages, RequestKeysInDocumentedOrder) {
    CartesiaConfig config;
    config.language = "vi";
    config.generation["speed"] = 1.25;
    // The sentence's own voice and language must not reach the message: the voice comes from the
    // CartesiaVoice argument, and config's "vi" wins over "zh" here.
    auto request = TtsConfig::sentence("Xin chào", "ignored here", "zh");
    request.continuation = true;
    EXPECT_EQ(request_message(config, CartesiaVoice::by_id("v-1"), "zmv-ctx", request),
              R"({"model_id":"sonic-3.6","transcript":"Xin chào","voice":{"mode":"id","id":"v-1"},)"
              R"("context_id":"zmv-ctx","output_format":{"container":"raw","encoding":"pcm_s16le",)"
              R"("sample_rate":24000},"language":"vi","generation_config":{"speed":1.25},)"
              R"("continue":true})");
}

TEST(CartesiaMessages, AddressCarriesOnlyTheVersion) {
    EXPECT_EQ(endpoint_address({}),
              "wss://api.cartesia.ai/tts/websocket?cartesia_version=2025-04-16");
    EXPECT_EQ(endpoint_address({"ws://127.0.0.1:9"}),
              "ws://127.0.0.1:9/tts/websocket?cartesia_version=2025-04-16");
}

TEST(CartesiaContext, IdFormatAndCounter) {
    std::set<std::string> seen;
    std::uint64_t previous_counter = 0;
    for (int i = 0; i < 3; ++i) {
        auto id = make_context_id();
        ASSERT_TRUE(id.starts_with("zmv-")) << id;
        // The search starts at index 4 to skip the dash of "zmv-" and find the one between time
        // and counter.
        auto dash = id.find('-', 4);
        ASSERT_NE(dash, std::string::npos);
        auto time = id.substr(4, dash - 4);
        auto counter = id.substr(dash + 1);
        EXPECT_GE(time.size(), 16U);
        EXPECT_GE(counter.size(), 8U);
        EXPECT_EQ(time.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(counter.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        auto value = std::stoull(counter, nullptr, 16);
        if (i > 0) {
            // Strict growth keeps ids distinct even when two share the same time part.
            EXPECT_GT(value, previous_counter);
        }
        previous_counter = value;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 3U);
}

TEST(CartesiaReplies, RateLimitedMessages) {
    for (std::string_view text :
         {"Too Many requests", "CONCURRENCY limit", "rate limit hit", "you hit a Rate Limit"})
        EXPECT_TRUE(is_rate_limited(text)) << text;
    // Case is ignored but the wording is literal, so a hyphen or a doubled space is no match.
    for (std::string_view text : {"", "invalid voice", "rate-limit", "too  many"})
        EXPECT_FALSE(is_rate_limited(text)) << text;
}

TEST(CartesiaReplies, Parsing) {
    struct Case {
        std::string text;
        Reply expected;
    };
    // The message is the first string among "message", "error" and "title", so a numeric 7 falls
    // through to "t". A status of -3 or "429" leaves the default.
    const Case cases[] = {
        {R"({"type":"chunk","data":"AAE=","context_id":"c"})",
         {.context_id = "c", .type = "chunk", .data = "AAE=", .message = "未知错误"}},
        {R"({"type":"chunk","data":5})", {.type = "chunk", .message = "未知错误"}},
        {R"({"type":"error","message":"m","error":"e","title":"t","status_code":429})",
         {.type = "error", .message = "m", .status = 429}},
        {R"({"type":"error","error":"e","title":"t"})", {.type = "error", .message = "e"}},
        {R"({"type":"error","message":7,"title":"t","status_code":-3})",
         {.type = "error", .message = "t"}},
        {R"({"type":"error","status_code":"429","context_id":5})",
         {.type = "error", .message = "未知错误"}},
        {"[]", {.message = ""}},
    };
    for (const auto& c : cases) {
        auto reply = parse_reply(c.text);
        ASSERT_TRUE(reply.has_value()) << c.text;
        EXPECT_EQ(*reply, c.expected) << c.text;
    }
    EXPECT_FALSE(parse_reply("{oops").has_value());
    // 1e999 does not fit a double, which makes the whole frame unreadable.
    EXPECT_FALSE(parse_reply(R"({"type":"chunk","n":1e999})").has_value());
}

} // namespace
} // namespace parlox::tts::cartesia
