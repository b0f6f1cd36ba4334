/*
 * Checks how an engine id, a key and options become a TTS session. The registry table supplies
 * labels, credential names and sample rates; build() looks an id up there, then demands a key,
 * then makes the session. build_tts() sits above it and finds the key itself, while tts_options()
 * pulls per-engine extras out of the config. The sessions are only built and inspected, never
 * connected.
 */
#include "parlox/config/app_config.hpp"
#include "parlox/tts/cartesia.hpp"
#include "parlox/tts/minimax.hpp"
#include "parlox/tts/registry.hpp"
#include "support/memory_keys.hpp"
#include "support/result.hpp"

#include <gtest/gtest.h>

namespace parlox::tts {
namespace {

using test::error_of;

TEST(TtsEngines, TableRowsInOrder) {
    auto rows = engines();
    // An assertion, since the lines below index both rows and would read past the end of a shorter
    // table.
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].id, "minimax-speech");
    EXPECT_EQ(rows[0].label, "MiniMax Speech 2.6（国内首选）");
    EXPECT_EQ(rows[0].credential_key, "ZMV/tts/minimax/api_key");
    ASSERT_EQ(rows[0].extra_fields.size(), 1U);
    EXPECT_EQ(rows[0].extra_fields[0].credential_key, "ZMV/tts/minimax/group_id");
    EXPECT_EQ(rows[0].extra_fields[0].label, "GroupId");
    EXPECT_FALSE(rows[0].extra_fields[0].required);
    EXPECT_EQ(rows[1].id, "cartesia-sonic");
    EXPECT_EQ(rows[1].label, "Cartesia Sonic 3.6（对照 / 备份）");
    EXPECT_EQ(rows[1].credential_key, "ZMV/cartesia/api_key");
    EXPECT_TRUE(rows[1].extra_fields.empty());
    for (const auto& engine : rows)
        EXPECT_EQ(engine.sample_rate, 24000U);
}

TEST(TtsEngines, FindIsExact) {
    EXPECT_TRUE(TtsEngineSpec::find("cartesia-sonic").has_value());
    // No case folding, prefix match or trimming takes place: the third id differs from a real one
    // only by its trailing space.
    for (std::string_view id : {"MiniMax-Speech", "minimax", "minimax-speech ", ""})
        EXPECT_FALSE(TtsEngineSpec::find(id).has_value()) << id;
}

TEST(TtsBuild, ReportsUnknownEngineBeforeTheKey) {
    TtsBuildOptions options("en", "");
    // The key is empty as well, so these cases would report a missing key if the two checks
    // changed places.
    for (std::string_view id : {"minimax", "Cartesia-Sonic"}) {
        auto built = build(id, "", options);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), "未注册的 TTS 引擎：" + std::string(id));
    }
}

TEST(TtsBuild, BlankKeyNamesTheEngineLabel) {
    // A key of spaces and tabs counts as absent, and the error shows the table's label rather than
    // the id.
    auto built = build("minimax-speech", " \t ", TtsBuildOptions("en", ""));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "尚未配置 MiniMax Speech 2.6（国内首选） 的 API Key");
}

TEST(TtsBuild, SessionsNameTheirEngineAndRate) {
    // A session's id() is the short name, which is not a registry id: find() refuses "minimax".
    for (auto [engine, short_name] :
         {std::pair{"minimax-speech", "minimax"}, std::pair{"cartesia-sonic", "cartesia"}}) {
        auto built = build(engine, "key", TtsBuildOptions("en", ""));
        ASSERT_TRUE(built.has_value()) << built.error();
        EXPECT_EQ((*built)->id(), short_name);
        EXPECT_EQ((*built)->sample_rate(), 24000U);
    }
}

TEST(TtsBuild, ForARunTheKeyComesFromTheFileOrTheVault) {
    AppConfig config;
    test::MemoryKeys keys;
    EXPECT_EQ(error_of(build_tts("minimax", config, keys, "", "en")), "未注册的 TTS 引擎：minimax");
    // Neither source holds a key yet. Unlike build(), this error uses the engine id, because the
    // id is also the path segment the user must fill in under credentials.
    EXPECT_EQ(error_of(build_tts("cartesia-sonic", config, keys, "", "en")),
              "尚未配置 cartesia-sonic 的 API Key —— 请在 config.json 的 "
              "credentials.cartesia-sonic.apiKey 填写");
    // The entry name is the credential_key of the engine's table row; the config is still empty,
    // so the key can only come from here.
    keys.entries["ZMV/cartesia/api_key"] = "from-the-vault";
    auto built = build_tts("cartesia-sonic", config, keys, "", "en");
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ((*built)->id(), "cartesia");
}

TEST(TtsBuild, CartesiaVoiceFallsBackToTheDefault) {
    // The session is known only by its base type, so the cast reaches the Cartesia part. The
    // lambda returns by value, which matters because the session dies when it ends.
    auto voice_of = [](std::string voice) {
        auto built = build("cartesia-sonic", "key", TtsBuildOptions("vi", std::move(voice)));
        auto* session = dynamic_cast<CartesiaSession*>(built->get());
        return session->default_voice();
    };
    EXPECT_EQ(voice_of("  ").id, "228fca29-3a0a-435c-8728-5cb483251068");
    EXPECT_EQ(voice_of("  ").mode, "id");
    EXPECT_EQ(voice_of(" my-voice ").id, "my-voice");
}

TEST(TtsBuild, MiniMaxHosts) {
    auto hosts_of = [](TtsBuildOptions options) {
        auto built = build("minimax-speech", "key", options);
        return dynamic_cast<MiniMaxSession*>(built->get())->base_urls();
    };
    const auto built_in = MiniMaxOptions{}.base_urls();
    ASSERT_EQ(built_in.size(), 4U);
    EXPECT_EQ(built_in[0], "wss://api.minimaxi.com");

    EXPECT_EQ(hosts_of(TtsBuildOptions("en", "")), built_in);
    EXPECT_EQ(hosts_of(TtsBuildOptions("en", "").with_host("   ")), built_in);
    EXPECT_EQ(hosts_of(TtsBuildOptions("en", "").with_host(" api.example.com ")),
              std::vector<std::string>{"wss://api.example.com"});
    // The endpoint override wins over the host extra.
    EXPECT_EQ(hosts_of(TtsBuildOptions("en", "")
                           .with_host("api.example.com")
                           .with_endpoint({"ws://127.0.0.1:9"})),
              std::vector<std::string>{"ws://127.0.0.1:9"});
}

TEST(TtsOptions, ReadsTheEngineExtras) {
    // The extras carry stray characters on purpose: " 123 " must lose its spaces, and the endpoint
    // its final slash, since the request path appended later starts with one.
    auto config = AppConfig::from_json(R"({"credentials": {"minimax-speech": {
        "apiKey": "k", "GroupId": " 123 ", "host": "api.example.com",
        "endpoint": "ws://127.0.0.1:9/"}}})");
    ASSERT_TRUE(config.has_value()) << config.error();
    auto options = tts_options(*config, "minimax-speech", "voice", "ja");
    EXPECT_EQ(options.voice, "voice");
    EXPECT_EQ(options.language, "ja");
    EXPECT_EQ(options.group_id, "123");
    EXPECT_EQ(options.host, "api.example.com");
    EXPECT_EQ(options.endpoint.base_url, "ws://127.0.0.1:9");

    auto bare = tts_options(*config, "cartesia-sonic", "", "en");
    // False only if the group id and host are both unset and the base URL is empty, so one
    // engine's extras do not leak into another's options.
    EXPECT_FALSE(bare.group_id || bare.host || !bare.endpoint.base_url.empty());
}

TEST(TtsConfigSentence, SpeedOneAndNoContinuation) {
    auto request = TtsConfig::sentence("你好", "v", "zh");
    EXPECT_EQ(request.text, "你好");
    EXPECT_EQ(request.voice, "v");
    EXPECT_EQ(request.language, "zh");
    EXPECT_EQ(request.speed, 1.0F);
    EXPECT_FALSE(request.continuation);
}

} // namespace
} // namespace parlox::tts
