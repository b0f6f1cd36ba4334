/*
 * Pins down how MiniMax answers are read and how clone requests and host lists are built, with
 * literal JSON in place of any network call. The status check reports codes in the same wording as
 * explain_error, while the voice list parser skips or defaults odd entries and reports no error.
 * Smaller cases fix the mode names, the file types and which voices are the user's own. No state
 * passes between the tests.
 */
#include "parlox/voices/voice_manager.hpp"

#include "support/error_of.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::voices {
namespace {

using parlox::test::error_of;

using Json = nlohmann::json;

// A known code keeps its fixed text even when the provider sends a message, so "rpm" does not
// show. An unknown code shows the message as sent; an empty one leaves just the prefix and its
// colon.
TEST(ExplainError, KnownCodesGetTheirExplanationOthersTheProvidersMessage) {
    struct Case {
        std::int64_t code;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {1004, "anything",
         "MiniMax 错误 1004：鉴权失败：Key 无效，或域名与账号区域不匹配（国内 Key "
         "不能打海外域名）"},
        {2056, "",
         "MiniMax 错误 2056：**Token Plan 用量已达上限**：克隆不走订阅额度，需要按量付费的 API "
         "Key"},
        {1002, "rpm", "MiniMax 错误 1002：触发 RPM 限流（每分钟请求数超限），稍后重试"},
        {9999, "boom", "MiniMax 错误 9999：boom"},
        {-1, "", "MiniMax 错误 -1："},
    };
    for (const auto& c : cases)
        EXPECT_EQ(explain_error(c.code, c.message), c.expected) << c.code;
}

TEST(CheckBaseResp, OnlyAnIntegerZeroPasses) {
    struct Case {
        const char* answer;
        std::optional<std::string> error;
    };
    // A missing, null, string or fractional status_code all read as no status code, so "0" does
    // not pass as 0. A status_msg that isn't text counts as empty, and code 2013 has an
    // explanation that wins over "bad".
    const Case cases[] = {
        {R"({"base_resp":{"status_code":0,"status_msg":"success"}})", std::nullopt},
        {R"({"base_resp":{"status_code":0}})", std::nullopt},
        {R"({"data":[]})", "MiniMax 响应缺少状态码"},
        {"null", "MiniMax 响应缺少状态码"},
        {R"({"base_resp":null})", "MiniMax 响应缺少状态码"},
        {R"({"base_resp":{"status_code":"0"}})", "MiniMax 响应缺少状态码"},
        {R"({"base_resp":{"status_code":1.5}})", "MiniMax 响应缺少状态码"},
        {R"({"base_resp":{"status_code":2013,"status_msg":"bad"}})",
         "MiniMax 错误 2013：请求参数非法"},
        {R"({"base_resp":{"status_code":77}})", "MiniMax 错误 77："},
        {R"({"base_resp":{"status_code":77,"status_msg":5}})", "MiniMax 错误 77："},
    };
    for (const auto& c : cases) {
        auto status = check_base_resp(Json::parse(c.answer));
        if (c.error)
            EXPECT_EQ(error_of(status), *c.error) << c.answer;
        else
            EXPECT_TRUE(status.has_value()) << c.answer;
    }
}

TEST(ParseVoiceList, KeepsGroupOrderNamesAndTypes) {
    // The groups stand here in a different order from the result, which lists system voices,
    // clones, generated voices and then "voices". The three entries with an empty, absent or
    // numeric id drop out.
    auto answer = Json::parse(R"({
        "voices": [{"voice_id": "legacy", "voice_name": "Old"}],
        "voice_generation": [{"voice_id": "gen-1", "description": ["hello", "world"]}],
        "voice_cloning": [
            {"voice_id": "", "voice_name": "empty id"},
            {"voice_name": "no id"},
            {"voice_id": 7},
            {"voice_id": "clone-1", "voice_name": null, "description": ["hello"],
             "create_time": 1700000000000},
            {"voice_id": "clone-2", "description": "only a description",
             "create_time": 18446744073709551615}
        ],
        "system_voice": [
            {"voice_id": "male-qn-qingse", "voice_name": "青涩青年",
             "preview_audio": "https://example.com/a.mp3", "voice_type": "custom"},
            {"voice_id": "nameless", "description": [], "create_time": 1.5}
        ],
        "base_resp": {"status_code": 0}
    })");
    // A name falls back to the description, or to its first item if that is a list, and then to
    // empty text. The type is the entry's own voice_type or else comes from the group, with
    // "voices" counted as system. Creation times of 1.5 and 18446744073709551615, which is past
    // the signed 64-bit range, become nullopt.
    std::vector<VoiceInfo> expected{
        {std::nullopt, "male-qn-qingse", "custom", "青涩青年", "https://example.com/a.mp3"},
        {std::nullopt, "nameless", "system", "", std::nullopt},
        {1700000000000, "clone-1", "voice_cloning", "hello", std::nullopt},
        {std::nullopt, "clone-2", "voice_cloning", "only a description", std::nullopt},
        {std::nullopt, "gen-1", "voice_generation", "hello", std::nullopt},
        {std::nullopt, "legacy", "system", "Old", std::nullopt},
    };
    EXPECT_EQ(parse_voice_list(answer), expected);
}

TEST(ParseVoiceList, SkipsGroupsThatAreNotLists) {
    EXPECT_TRUE(parse_voice_list(Json::parse(R"({"system_voice": {"voice_id": "x"}})")).empty());
    EXPECT_TRUE(parse_voice_list(Json::parse("[1, 2]")).empty());
    EXPECT_TRUE(parse_voice_list(Json()).empty());
}

TEST(VoiceInfo, ClonedAndGeneratedVoicesAreTheUsersOwn) {
    VoiceInfo voice;
    for (auto [type, cloned] : {std::pair{"voice_cloning", true},
                                {"voice_generation", true},
                                {"system", false},
                                {"Voice_Cloning", false}}) {
        // The type is matched exactly, so "Voice_Cloning" doesn't count.
        voice.voice_type = type;
        EXPECT_EQ(voice.is_cloned(), cloned) << type;
    }
}

TEST(GuessMime, LooksAtTheLastFourCharactersIgnoringCase) {
    // Four characters include the dot: "wav" is too short and "a.wave" ends in "wave", so both get
    // the default audio/mpeg.
    for (auto [name, mime] : {std::pair{"Sample.WAV", "audio/wav"},
                              {"a.wav", "audio/wav"},
                              {"voice.M4a", "audio/mp4"},
                              {"a.mp3", "audio/mpeg"},
                              {"ab", "audio/mpeg"},
                              {"wav", "audio/mpeg"},
                              {".wav", "audio/wav"},
                              {"a.wave", "audio/mpeg"}})
        EXPECT_EQ(guess_mime(name), mime) << name;
}

TEST(CloneRequest, BodyHasSortedKeysAndOnlyTheTextsItCarries) {
    auto request = CloneRequest::make("parlox-abc", 42);
    EXPECT_EQ(request.mode, CloneMode::Stability);
    EXPECT_EQ(request.body(),
              R"({"file_id":42,"model":"speech-2.6-hd","need_noise_reduction":false,)"
              R"("need_volume_normalization":false,"text":"Xin chào các bạn, đây là bản thử )"
              R"(giọng nói.","voice_id":"parlox-abc"})");

    // Clearing the preview text removes "model" along with "text", and setting a validation text
    // adds "accuracy" beside it.
    request.preview_text.clear();
    request.text_validation = "你好";
    request.need_noise_reduction = true;
    EXPECT_EQ(
        request.body(),
        R"({"accuracy":0.7,"file_id":42,"need_noise_reduction":true,)"
        R"("need_volume_normalization":false,"text_validation":"你好","voice_id":"parlox-abc"})");
}

TEST(CloneMode, ReadsAndWritesItsNames) {
    EXPECT_EQ(to_string(CloneMode::Similarity), "similarity");
    EXPECT_EQ(to_string(CloneMode::Stability), "stability");
    EXPECT_EQ(clone_mode_from_string("similarity"), CloneMode::Similarity);
    EXPECT_EQ(clone_mode_from_string("Stability"), std::nullopt);
}

TEST(VoiceManager, UsesTheOfficialHostsInOrderUnlessGivenOthers) {
    std::vector<std::string> official{"https://api-bj.minimaxi.com", "https://api.minimaxi.com",
                                      "https://api.minimax.chat", "https://api.minimax.io"};
    EXPECT_EQ(VoiceManager::with_hosts("key", {}).base_urls(), official);
    // A given list replaces the official one whole, and a bare host name gains the https scheme.
    EXPECT_EQ(VoiceManager::with_hosts("key", {"api.minimax.io"}).base_urls(),
              std::vector<std::string>{"https://api.minimax.io"});
}

} // namespace
} // namespace parlox::voices
