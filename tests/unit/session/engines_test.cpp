/*
 * Checks how a recogniser, an optional translator and a mode are chosen from the configuration,
 * the session's settings and the stored keys. The helpers build a configuration from engine names
 * and keys, and settings from a single switch. A successful build is compared by engine ids, a
 * failed one by the exact message shown to the user. Keys can come from the configuration or from
 * a key store, which is an in-memory one here.
 */
#include "parlox/session/engines.hpp"

#include "support/memory_keys.hpp"

#include "support/result.hpp"

#include <gtest/gtest.h>

namespace parlox {
namespace {

using test::error_of;

// Engines left out of the map get no credentials entry, which is how the cases below express a
// missing key.
AppConfig configured(std::string stt, std::string mt,
                     std::map<std::string, std::string> keys = {}) {
    AppConfig config;
    config.stt.provider = std::move(stt);
    config.mt.engine = std::move(mt);
    for (auto& [engine, key] : keys)
        config.credentials[engine].api_key = key;
    return config;
}

Settings asking(bool separate_mt) {
    Settings settings;
    settings.source_lang = "zh";
    settings.target_lang = "en";
    settings.separate_mt = separate_mt;
    return settings;
}

TEST(Recognition, ChoosesTheModeAndTheTranslator) {
    // An empty second id in the expected pair means that no translator may be built.
    struct Case {
        std::string name;
        AppConfig config;
        bool separate_mt;
        // The recogniser's id and the translator's, or the error.
        Result<std::pair<std::string, std::string>> built;
    };
    // The keys matter as much as the names. The first case gives fun-asr no key of its own, only
    // one under qwen-mt-plus. The third selects deepl without a key and must still succeed,
    // because soniox translates by itself. The unknown recogniser has no key either, so its name
    // has to be reported before any missing key.
    const std::vector<Case> cases{
        {"transcription only with a translator",
         configured("fun-asr", "deepl", {{"qwen-mt-plus", "dash"}, {"deepl", "d"}}), false,
         std::pair<std::string, std::string>{"fun-asr", "deepl"}},
        {"transcription only with the fused engine",
         configured("fun-asr", "soniox-fused", {{"fun-asr", "dash"}}), false,
         fail("所选识别引擎需要独立翻译服务，请在配置文件中选择 MT 引擎。")},
        {"a recogniser that translates keeps its own translation",
         configured("soniox", "deepl", {{"soniox", "s"}}), false,
         std::pair<std::string, std::string>{"soniox", ""}},
        {"unless a separate step is asked for",
         configured("soniox", "deepl", {{"soniox", "s"}, {"deepl", "d"}}), true,
         std::pair<std::string, std::string>{"soniox", "deepl"}},
        {"a separate step needs a real translator",
         configured("soniox", "soniox-fused", {{"soniox", "s"}}), true,
         fail("所选识别引擎需要独立翻译服务，请在配置文件中选择 MT 引擎。")},
        {"unknown recogniser", configured("whisper", "deepl"), false,
         fail("未注册的 STT 厂商：whisper")},
        {"unknown translator", configured("fun-asr", "google", {{"fun-asr", "dash"}}), false,
         fail("未注册的 MT 引擎：google")},
        {"no key", configured("soniox", "soniox-fused"), false,
         fail("尚未配置 soniox 的 API Key —— 请在 config.json 的 credentials.soniox.apiKey 填写")},
    };
    for (const auto& c : cases) {
        // A new, empty store for each case leaves the configuration as the only source of keys.
        test::MemoryKeys keys;
        auto built = recognition(c.config, asking(c.separate_mt), keys);
        if (!c.built) {
            EXPECT_EQ(error_of(built), c.built.error()) << c.name;
            continue;
        }
        ASSERT_TRUE(built.has_value()) << c.name << ": " << built.error();
        EXPECT_EQ(built->stt->id(), c.built->first) << c.name;
        EXPECT_EQ(built->translator ? built->translator->id() : "", c.built->second) << c.name;
        // The mode has to agree with the parts: Decoupled when there is a translator, Fused when
        // the recogniser does both jobs.
        EXPECT_EQ(built->mode, built->translator ? EngineMode::Decoupled : EngineMode::Fused)
            << c.name;
    }
}

TEST(Recognition, FunAsrUsesTheKeyOfItsCompanionTranslatorFromTheVault) {
    test::MemoryKeys keys;
    // The configuration holds no keys here, so this one entry has to serve both the recogniser and
    // the translator.
    keys.entries["ZMV/mt/qwen-mt-plus/api_key"] = "dashscope";
    auto built = recognition(configured("fun-asr", "qwen-mt-plus"), asking(false), keys);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->mode, EngineMode::Decoupled);

    keys.entries.clear();
    // With the entry gone the same configuration fails, and the message names qwen-mt-plus, the
    // engine whose key is to be filled in, rather than fun-asr.
    EXPECT_EQ(error_of(recognition(configured("fun-asr", "qwen-mt-plus"), asking(false), keys)),
              "尚未配置 qwen-mt-plus 的 API Key —— 请在 config.json 的 "
              "credentials.qwen-mt-plus.apiKey 填写");
}

} // namespace
} // namespace parlox
